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

QList<QImage> appIconImages() {
  static const bool registered = (initBrandingResource(), true);
  (void)registered;
  // The picture is read once for all its sizes.
  QSvgRenderer renderer(QString::fromLatin1(kAppIconResource));
  if (!renderer.isValid()) return {};
  QList<QImage> images;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) images.append(renderedIcon(renderer, size));
  return images;
}

QIcon iconOf(const QList<QImage>& images) {
  QIcon icon;
  for (const QImage& image : images) icon.addPixmap(QPixmap::fromImage(image));
  return icon;
}

QIcon appIcon() { return iconOf(appIconImages()); }

}  // namespace pnd
