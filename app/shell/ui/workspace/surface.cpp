/*
 * Paints a region as an optional backdrop first and the palette's base colour over it, in that
 * order.
 */
#include "shell/ui/workspace/surface.h"

#include "shell/app_palette.h"

#include <QPainter>

namespace pnd {

Surface::Surface(QWidget* parent, Backdrop backdrop) : QWidget(parent), backdrop_(std::move(backdrop)) {}

void Surface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (backdrop_) backdrop_(p, this);
  p.fillRect(rect(), qcolor(AppPalette::of(this).baseColor()));
}

}  // namespace pnd
