/*
 * Decodes a picture when its path changes and paints slices of it under a veil of the surface
 * colour. set() drops the scaled copy along with the old picture; paint() makes a new one whenever
 * the box size differs from the last.
 */
#include "shell/ui/wallpaper_backdrop.h"

#include "shell/app_palette.h"

#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace pnd {

QPixmap loadWallpaperPicture(const QString& path) {
  if (path.isEmpty()) return {};
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize full = reader.size();
  // The bound is square, so it holds whichever way the picture is rotated: 5120x2560 decodes at
  // 2560x1280.
  if (full.isValid() && (full.width() > 2560 || full.height() > 2560))
    reader.setScaledSize(full.scaled(2560, 2560, Qt::KeepAspectRatio));
  const QImage img = reader.read();
  return img.isNull() ? QPixmap() : QPixmap::fromImage(img);
}

void paintCoverPicture(QPainter& p, const QPixmap& picture, const QRect& box) {
  if (picture.isNull() || box.isEmpty()) return;
  const QSize scaled = picture.size().scaled(box.size(), Qt::KeepAspectRatioByExpanding);
  // The overhang is split evenly: a 400x200 picture in a 100x100 box becomes 200x100, starting 50
  // pixels left of it.
  const QRect target(QPoint(box.left() + (box.width() - scaled.width()) / 2,
                            box.top() + (box.height() - scaled.height()) / 2),
                     scaled);
  p.drawPixmap(target, picture);
}

void WallpaperBackdrop::set(const QString& path, double glass) {
  // std::clamp would let a NaN through.
  glass_ = std::isnan(glass) ? 0.0 : std::clamp(glass, 0.0, 1.0);
  if (path == path_) return;
  path_ = path;
  picture_ = loadWallpaperPicture(path);
  scaled_ = QPixmap();
  scaledFor_ = QSize();
}

void WallpaperBackdrop::paint(QPainter& p, const QRect& region, int offset, int totalWidth,
                              const AppPalette& palette) {
  if (!active()) {
    p.fillRect(region, qcolor(palette.solidSurface()));
    return;
  }
  p.save();
  p.setClipRect(region, Qt::IntersectClip);
  if (picture_.isNull()) {
    p.fillRect(region, qcolor(palette.solidSurface()));
  } else {
    // With offset 200 the box starts 200 pixels left of the region, so neighbouring slices join
    // up.
    const QRect box = totalWidth > 0 ? QRect(region.left() - offset, region.top(), totalWidth, region.height())
                                     : region;
    if (scaledFor_ != box.size()) {
      const QSize size = picture_.size().scaled(box.size(), Qt::KeepAspectRatioByExpanding);
      scaled_ = picture_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      scaledFor_ = box.size();
    }
    p.drawPixmap(box.left() + (box.width() - scaled_.width()) / 2, box.top() + (box.height() - scaled_.height()) / 2,
                 scaled_);
  }
  // Glass 0.3 gives a veil of alpha 0.7; at 0 the veil hides the picture.
  p.fillRect(region, qcolor(withAlpha(palette.solidSurface(), 1.0 - glass_)));
  p.restore();
}

}  // namespace pnd
