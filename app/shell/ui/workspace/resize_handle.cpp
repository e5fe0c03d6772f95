/*
 * Turns left-button drags into horizontal steps: a press stores the pointer's x, and each later
 * move reports the difference and stores the new x.
 */
#include "shell/ui/workspace/resize_handle.h"

#include "shell/app_palette.h"

#include <QMouseEvent>
#include <QPainter>

namespace pnd {

ResizeHandle::ResizeHandle(const QString& key, std::function<void(double)> onDrag, QWidget* parent)
    : QWidget(parent), onDrag_(std::move(onDrag)) {
  setObjectName(key);
  setCursor(Qt::SplitHCursor);
}

void ResizeHandle::mousePressEvent(QMouseEvent* e) {
  last_ = e->globalPosition().x();
  e->accept();
}

void ResizeHandle::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) return;
  // Global x is used because the handle itself may be moved during the drag.
  const double x = e->globalPosition().x();
  const double dx = x - last_;
  last_ = x;
  if (onDrag_ && dx != 0) onDrag_(dx);
}

void ResizeHandle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(width() / 2, 0, 1, height()), qcolor(AppPalette::of(this).border));
}

}  // namespace pnd
