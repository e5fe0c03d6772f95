/*
 * Places the items left to right in one pass that either moves them or just measures the height
 * they need.
 */
#include "assistant/ui/flow_row.h"

#include <QWidget>

namespace pnd {

FlowRow::FlowRow(QWidget* parent, int hSpacing, int vSpacing) : QLayout(parent), h_(hSpacing), v_(vSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

// A layout owns its items, so they are deleted here; takeAt() ends the loop with null.
FlowRow::~FlowRow() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

QSize FlowRow::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowRow::arrange(const QRect& outer, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect rect = outer.marginsRemoved(m);
  int x = rect.x(), y = rect.y(), lineHeight = 0;
  for (QLayoutItem* item : items_) {
    if (item->widget() && item->widget()->isHidden()) continue;
    const QSize hint = item->sizeHint();
    // In a width of 100 with spacing 8, items 60 and 30 wide end at 98; a third wraps. The
    // lineHeight test keeps an item wider than the row from leaving an empty line above it.
    if (x + hint.width() > rect.right() + 1 && lineHeight > 0) {
      x = rect.x();
      y += lineHeight + v_;
      lineHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + h_;
    lineHeight = std::max(lineHeight, hint.height());
  }
  return y + lineHeight - rect.y() + m.top() + m.bottom();
}

}  // namespace pnd
