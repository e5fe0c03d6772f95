/*
 * Paints a novel's cover as a rounded image at a fixed 3:4 size. The setters only drop the
 * finished image; render() makes a new one at the next paint, from the uploaded picture or else
 * from the palette. Palette covers are shared between widgets through a static cache of up to 400
 * images.
 */
#include "library/ui/book_cover.h"

#include "projects/ui/cover_painter.h"

#include <QCache>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace pnd {

BookCover::BookCover(ProjectCover cover, QString title, int width, bool decorated, QWidget* parent)
    : QWidget(parent), cover_(std::move(cover)), title_(std::move(title)), decorated_(decorated) {
  setCoverWidth(width);
}

void BookCover::setCover(ProjectCover cover) {
  cover_ = std::move(cover);
  image_ = QImage();
  update();
}

void BookCover::setCoverWidth(int width) {
  width = std::max(8, width);
  // A width of 56 gives a height of 75 (74.67 rounded); widths below 8 are raised to 8, which
  // gives 11.
  const QSize size(width, int(std::lround(width / 0.75)));
  // The size alone is not proof that it was fixed: a new widget could have it by chance, so the
  // minimum size is compared too.
  if (size == this->size() && minimumSize() == size) return;
  setFixedSize(size);
  image_ = QImage();
}

// Drawn when first painted at its size: a shelf of hundreds of novels
// paints only the covers on screen, and palette covers of the same title
// and size are drawn once.
void BookCover::render() {
  const qreal dpr = devicePixelRatioF();
  const QSize pixels(int(std::lround(width() * dpr)), int(std::lround(height() * dpr)));
  image_ = QImage();
  const bool picture = cover_.imagePath && !cover_.imagePath->isEmpty();
  static QCache<QString, QImage> palettes(400);
  // An undecorated cover shows no title, so the title is left out of the key and such covers share
  // one image per palette and pixel size.
  const QString key = cover_.preset.id + u'|' + (decorated_ ? title_ : QString()) + u'|' + QString::number(pixels.width()) +
                      u'x' + QString::number(pixels.height());
  if (!picture) {
    if (const QImage* cached = palettes.object(key)) {
      image_ = *cached;
      image_.setDevicePixelRatio(dpr);
      return;
    }
  }
  if (cover_.imagePath && !cover_.imagePath->isEmpty()) {
    // Decoded at about three times the shown width, never a whole poster.
    const int decodeWidth = std::clamp(int(std::lround(width() * 3.0)), 1, 4096);
    const QSize decodeSize(decodeWidth, int(std::lround(decodeWidth / 0.75)));
    if (const auto picture = decodeCoverImage(*cover_.imagePath, decodeSize))
      image_ = paintImageCover(*picture, cover_.preset, pixels);
  }
  if (image_.isNull()) {
    image_ = paintPresetCover(cover_.preset, decorated_ ? title_ : QString(), pixels);
    // A picture that failed to decode also ends up with the palette, but that result is not put in
    // the cache.
    if (!picture) palettes.insert(key, new QImage(image_));
  }
  image_.setDevicePixelRatio(dpr);
}

void BookCover::paintEvent(QPaintEvent*) {
  if (image_.isNull() || image_.deviceIndependentSize().toSize() != size()) render();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 8, 8);
  p.setClipPath(clip);
  p.drawImage(rect(), image_);
}

}  // namespace pnd
