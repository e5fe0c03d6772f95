/*
 * Paints a glyph in the accent colour on a rounded, faint tile of the same colour, reading the
 * palette afresh at each paint.
 */
#include "shell/ui/glyph_tile.h"

#include "shell/app_palette.h"

#include <QPainter>

namespace pnd {

GlyphTile::GlyphTile(Glyph glyph, int size, QWidget* parent) : QWidget(parent), glyph_(glyph) {
  setFixedSize(size, size);
}

void GlyphTile::paintEvent(QPaintEvent*) {
  const AppPalette pal = AppPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(qcolor(withAlpha(pal.accent, 0.12)));
  const QRectF r(rect());
  p.drawRoundedRect(r, 8, 8);
  // At size 32 the inset is 7.04, leaving the glyph 17.92 a side.
  const double inset = r.width() * 0.22;
  paintGlyph(p, r.adjusted(inset, inset, -inset, -inset), glyph_, qcolor(pal.accent));
}

}  // namespace pnd
