#include "model_settings/ui/provider_page.h"

#include "ai/model_channels.h"
#include "model_settings/ui/custom_endpoints_pane.h"
#include "model_settings/ui/page_parts.h"
#include "shell/ui/controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pnd {

namespace {
const QString kNotBuiltYet = QStringLiteral("这一部分还没做好，现在可以先用「自定义接入」。");
}

ProviderPage::ProviderPage(ModelChannels* channels, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("provider-page"));
  setProperty("pndRole", QStringLiteral("page"));
  setAttribute(Qt::WA_StyledBackground);
  if (!channels) {
    showNotLoaded(this, QStringLiteral("provider-not-loaded"));
    return;
  }
  QVBoxLayout* col = scrollingPageColumn(this, QStringLiteral("provider-scroll"));
  QWidget* content = col->parentWidget();

  auto* top = new QHBoxLayout;
  top->setSpacing(6);
  const struct {
    const char16_t* label;
    const char* key;
    bool built;
  } rail[] = {{u"全部模型", "provider-rail-overview", false},
              {u"Pendraleth", "provider-rail-official", false},
              {u"公益模型", "provider-rail-free", false},
              {u"自定义接入", "provider-rail-custom", true}};
  for (const auto& entry : rail) {
    auto* b = new QPushButton(QString::fromUtf16(entry.label), content);
    b->setObjectName(QString::fromLatin1(entry.key));
    b->setCheckable(true);
    if (entry.built) {
      b->setChecked(true);
    } else {
      markNotReady(b, kNotBuiltYet);
    }
    top->addWidget(b);
  }
  top->addStretch(1);
  auto* search = new QLineEdit(content);
  search->setObjectName(QStringLiteral("provider-search"));
  search->setPlaceholderText(QStringLiteral("搜索模型"));
  search->setFixedWidth(220);
  markNotReady(search, kNotBuiltYet);
  top->addWidget(search);
  col->addLayout(top);
  col->addWidget(new CustomEndpointsPane(channels->settings(), channels->health(), content), 1);
}

}  // namespace pnd
