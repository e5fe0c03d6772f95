/*
 * Builds the two pieces a tree dialog is put together from and empties the first for a rebuild. A
 * caller adds the area once, fills its row layout, and passes that same layout to the clearing
 * function before filling it again. The caller connects the buttons; nothing here does.
 */
#include "transfer/ui/tree_dialog_parts.h"

#include "shell/ui/controls.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pnd {

TreeRowsArea addTreeRowsArea(QVBoxLayout* col, QWidget* owner, const QString& key) {
  auto* scroll = new QScrollArea(owner);
  scroll->setObjectName(key);
  scroll->setWidgetResizable(true);
  TreeRowsArea area;
  area.host = new QWidget(scroll);
  area.rows = new QVBoxLayout(area.host);
  area.rows->setContentsMargins(4, 4, 4, 4);
  area.rows->setSpacing(0);
  scroll->setWidget(area.host);
  col->addWidget(scroll, 1);
  return area;
}

void clearTreeRows(QVBoxLayout* rows) {
  // Taking index 0 each time keeps the loop right while the layout shrinks; it ends when takeAt
  // answers null.
  while (QLayoutItem* item = rows->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Hidden at once: deleted later, it would still be drawn under the new page.
      w->hide();
      w->deleteLater();
    }
    // A layout item taken out belongs to the taker, and deleting it leaves its widget alone.
    delete item;
  }
}

DialogActions addDialogActions(QVBoxLayout* col, QWidget* owner, const QString& keyPrefix, const QString& confirmText) {
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  DialogActions out;
  out.cancel = new QPushButton(QStringLiteral("取消"), owner);
  out.cancel->setObjectName(keyPrefix + QStringLiteral("-cancel"));
  out.confirm = new QPushButton(confirmText, owner);
  out.confirm->setObjectName(keyPrefix + QStringLiteral("-confirm"));
  setStyleProperty(out.confirm, "pndRole", QStringLiteral("primary"));
  actions->addWidget(out.cancel);
  actions->addWidget(out.confirm);
  col->addLayout(actions);
  return out;
}

}  // namespace pnd
