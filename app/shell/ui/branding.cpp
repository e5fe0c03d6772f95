#include "shell/ui/branding.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The resource lives in a static library: nothing would pull its
// registration in without this call.
static void initBrandingResource() { Q_INIT_RESOURCE(branding); }

namespace pnd {

QImage appIconImage(int pixels) {
  static const bool registered = (initBrandingResource(), true);
  (void)registered;
  if (pixels <= 0) return {};
  QSvgRenderer renderer(QString::fromLatin1(kAppIconResource));
  if (!renderer.isValid()) return {};
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p, QRectF(0, 0, pixels, pixels));
  return image;
}

QIcon appIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    const QImage image = appIconImage(size);
    if (image.isNull()) return {};
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace pnd
