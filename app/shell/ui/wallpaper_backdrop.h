#pragma once

// The window wallpaper: one picture spread over the whole window width,
// each region of the window showing its own slice of it, veiled by the
// surface at the glass level. Without a wallpaper a region shows the plain
// surface.

#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

namespace pnd {

struct AppPalette;

// Decodes a wallpaper picture at a bounded size (large photos are scaled
// down while decoding); a null pixmap when the file cannot be read.
QPixmap loadWallpaperPicture(const QString& path);

// Paints `picture` scaled to cover `box`, centred, clipped to what the
// painter's clip allows.
void paintCoverPicture(QPainter& p, const QPixmap& picture, const QRect& box);

class WallpaperBackdrop {
 public:
  // An empty path: no wallpaper. The picture is decoded again only when the
  // path changes.
  void set(const QString& path, double glass);
  bool active() const { return !path_.isEmpty(); }
  bool hasPicture() const { return !picture_.isNull(); }
  const QString& path() const { return path_; }

  // Paints the backdrop of `region` (in the painter's coordinates): the
  // picture spread over a box that starts `offset` pixels left of the region
  // and is `totalWidth` wide (the region itself when totalWidth <= 0), the
  // solid surface where the picture cannot be loaded, then the veil; or,
  // without a wallpaper, the plain surface.
  void paint(QPainter& p, const QRect& region, int offset, int totalWidth, const AppPalette& palette);

 private:
  QString path_;
  double glass_ = 0;
  QPixmap picture_;
  // The picture scaled for the last box size, so that a repaint of a slice
  // does not scale the whole picture again.
  QPixmap scaled_;
  QSize scaledFor_;
};

}  // namespace pnd
