/*
 * Tints its whole area and draws a centred box with the drop hint, taking its colours from the
 * current palette on each paint.
 */
#include "shell/ui/workspace/drop_overlay.h"

#include "shell/app_palette.h"

#include <QPainter>

namespace pnd {

DropOverlay::DropOverlay(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("drop-overlay"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
}

void DropOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppPalette pal = AppPalette::of(this);
  p.fillRect(rect(), qcolor(withAlpha(pal.accent, 0.10)));
  QFont f = font();
  f.setPixelSize(18);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  const QString text = QStringLiteral("松开导入文件");
  const QFontMetrics fm(f);
  // The text gets 28 pixels of room at each side and 18 above and below.
  const QSize box(fm.horizontalAdvance(text) + 56, fm.height() + 36);
  const QRectF r(QPointF((width() - box.width()) / 2.0, (height() - box.height()) / 2.0), QSizeF(box));
  p.setPen(QPen(qcolor(pal.accent), 2));
  p.setBrush(qcolor(pal.surfaceAlt));
  // Pulled in by one pixel so that the two pixel outline stays inside the box.
  p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 12, 12);
  p.drawText(r, Qt::AlignCenter, text);
}

}  // namespace pnd
