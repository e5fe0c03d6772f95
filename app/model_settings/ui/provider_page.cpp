#include "model_settings/ui/provider_page.h"

#include "ai/model_channels.h"
#include "model_settings/ui/custom_endpoints_pane.h"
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
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  if (!channels) {
    auto* l = plainLabel(QStringLiteral("设置还没加载好，稍后再打开这一页。"), this);
    l->setObjectName(QStringLiteral("provider-not-loaded"));
    outer->setContentsMargins(32, 28, 32, 28);
    outer->addWidget(l);
    outer->addStretch(1);
    return;
  }
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("provider-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(16);
  scroll->setWidget(content);
  outer->addWidget(scroll);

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
