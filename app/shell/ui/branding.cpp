#include "shell/ui/branding.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The resource lives in a static library: nothing would pull its
// registration in without this call.
static void initBrandingResource() { Q_INIT_RESOURCE(branding); }

namespace pnd {

namespace {
QImage renderedIcon(QSvgRenderer& renderer, int pixels) {
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p, QRectF(0, 0, pixels, pixels));
  return image;
}
}  // namespace

QImage appIconImage(int pixels) {
  static const bool registered = (initBrandingResource(), true);
  (void)registered;
  if (pixels <= 0) return {};
  QSvgRenderer renderer(QString::fromLatin1(kAppIconResource));
  if (!renderer.isValid()) return {};
  return renderedIcon(renderer, pixels);
}

QIcon appIcon() {
  static const bool registered = (initBrandingResource(), true);
  (void)registered;
  // The picture is read once for all its sizes (the window's first step).
  QSvgRenderer renderer(QString::fromLatin1(kAppIconResource));
  if (!renderer.isValid()) return {};
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(renderedIcon(renderer, size)));
  return icon;
}

}  // namespace pnd
