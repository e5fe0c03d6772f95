/*
 * Each helper installs the page's top-level layout, so a page uses just one of them and only once,
 * because Qt refuses a second layout on the same widget.
 */
#include "model_settings/ui/page_parts.h"

#include "shell/ui/controls.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pnd {

QVBoxLayout* scrollingPageColumn(QWidget* page, const QString& scrollKey) {
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(page);
  scroll->setObjectName(scrollKey);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Created without a parent because setWidget() below hands it to the scroll area, which then
  // owns and deletes it.
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(16);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  return col;
}

void showNotLoaded(QWidget* page, const QString& key) {
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(32, 28, 32, 28);
  auto* l = plainLabel(QStringLiteral("设置还没加载好，稍后再打开这一页。"), page);
  l->setObjectName(key);
  col->addWidget(l);
  col->addStretch(1);
}

}  // namespace pnd
