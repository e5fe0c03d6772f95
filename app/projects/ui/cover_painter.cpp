/*
 * Produces cover pictures of a requested size, either from an image file or from a two-colour
 * preset with the title's first character. renderCover decodes on a worker thread, then fits the
 * picture to the size; if decoding fails it logs the reason and paints the preset instead.
 * Decoding only brings a picture near the wanted size, and paintImageCover does the exact scaling
 * and cropping. Compression of uploads is a separate path that works from bytes in memory to PNG
 * bytes. makeCoverLoader joins a cover store to this rendering.
 */
#include "projects/ui/cover_painter.h"

#include "core/log.h"
#include "core/text.h"
#include "shell/app_palette.h"
#include "shell/app_theme.h"
#include "shell/ui/painters.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QFont>
#include <QGuiApplication>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QtConcurrent>
#include <cmath>

namespace pnd {

namespace {

// The allocation the image reader may make for one decode (megabytes).
constexpr int kDecodeAllocationLimitMb = 192;

// An invalid or zero size would give a null image to paint on and a zero scale, so the thumbnail
// size stands in.
QSize validSize(QSize size) { return size.isValid() && !size.isEmpty() ? size : kCoverThumbImageSize; }

// The first character of the trimmed title, both units of a surrogate pair.
QString firstCharacter(const QString& title) {
  const QString t = trimmed(title);
  if (t.isEmpty()) return {};
  return t.left(t.at(0).isHighSurrogate() && t.size() > 1 && t.at(1).isLowSurrogate() ? 2 : 1);
}

void fillGradient(QPainter& p, const CoverPreset& preset, QSize size) {
  QLinearGradient gradient(QPointF(0, 0), QPointF(size.width(), size.height()));
  gradient.setColorAt(0, qcolor(preset.first));
  gradient.setColorAt(1, qcolor(preset.second));
  p.fillRect(QRect(QPoint(0, 0), size), gradient);
}

void setFail(QString* error, const QString& text) {
  if (error) *error = text;
}

}  // namespace

// The result covers the wanted size but seldom equals it, and a small picture comes back at its
// own size. On failure `error`, when given, receives the reason.
std::optional<QImage> decodeCoverImage(const QString& path, QSize size, QString* error) {
  size = validSize(size);
  QImageReader reader(path);
  // Uploads keep the chosen file's own bytes under the name cover.png, so
  // the content decides the format, not the name.
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
  reader.setAllocationLimit(kDecodeAllocationLimitMb);
  // The size is asked for before the pixels are decoded, so an oversized picture is refused before
  // memory is spent on it.
  const QSize raw = reader.size();
  if (!raw.isValid() || raw.isEmpty()) {
    setFail(error, QStringLiteral("封面图读不出尺寸：") + reader.errorString());
    return std::nullopt;
  }
  // Widened before multiplying: 50000 × 50000 is 2.5 billion, more than an int holds.
  if (qint64(raw.width()) * raw.height() > kCoverMaxPixels) {
    setFail(error, QStringLiteral("封面图有 %1 × %2 像素，太大了").arg(raw.width()).arg(raw.height()));
    return std::nullopt;
  }
  // The scale that fills the wanted size, measured on the picture as it will
  // be turned; the decode itself works on the stored orientation.
  const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
  const QSize upright = turned ? raw.transposed() : raw;
  // The larger ratio makes both sides reach the target. An upright 800 × 400 picture for 300 × 200
  // gives 0.375 and 0.5, so it is decoded at 400 × 200. Rounding up keeps a side from falling a
  // pixel short.
  const double scale =
      std::max(double(size.width()) / upright.width(), double(size.height()) / upright.height());
  if (scale < 1.0) {
    reader.setScaledSize(QSize(std::max(1, int(std::ceil(raw.width() * scale))),
                               std::max(1, int(std::ceil(raw.height() * scale)))));
  }
  QImage image = reader.read();
  if (image.isNull()) {
    setFail(error, QStringLiteral("封面图解不开：") + reader.errorString());
    return std::nullopt;
  }
  return image;
}

// The picture always comes out kCoverUploadWidth wide, so a narrower one is enlarged. Nothing is
// returned on failure, after the reason is logged.
std::optional<QByteArray> compressCoverImage(const QByteArray& bytes) {
  auto fail = [](const QString& error) -> std::optional<QByteArray> {
    logLine(QStringLiteral("[pendraleth] "), QStringLiteral("封面压缩失败，退回原图: ") + error);
    return std::nullopt;
  };
  QBuffer in;
  in.setData(bytes);
  in.open(QIODevice::ReadOnly);
  QImageReader reader(&in);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
  reader.setAllocationLimit(kDecodeAllocationLimitMb);
  const QSize raw = reader.size();
  if (!raw.isValid() || raw.isEmpty()) return fail(QStringLiteral("读不出图片尺寸：") + reader.errorString());
  if (qint64(raw.width()) * raw.height() > kCoverMaxPixels)
    return fail(QStringLiteral("图片有 %1 × %2 像素，太大了").arg(raw.width()).arg(raw.height()));
  const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
  const QSize upright = turned ? raw.transposed() : raw;
  const double scaledHeight = double(upright.height()) * kCoverUploadWidth / upright.width();
  // The source limit is not enough, since a narrow, tall picture grows when widened: 10 × 1000
  // becomes a hundred times as tall as the upload width. Testing the double also comes before the
  // rounding to int.
  if (scaledHeight * kCoverUploadWidth > double(kCoverMaxPixels))
    return fail(QStringLiteral("图片有 %1 × %2 像素，太长了").arg(upright.width()).arg(upright.height()));
  const int height = std::max(1, int(std::lround(scaledHeight)));
  // The scaled size applies to the stored orientation and the turn follows in read(), so a turned
  // picture needs its sides swapped to end up at the upload width.
  reader.setScaledSize(turned ? QSize(height, kCoverUploadWidth) : QSize(kCoverUploadWidth, height));
  QByteArray out;
  {
    // The decoded picture lives only inside this block.
    const QImage image = reader.read();
    if (image.isNull()) return fail(QStringLiteral("图片解不开：") + reader.errorString());
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return fail(QStringLiteral("编码 PNG 失败"));
  }
  return out;
}

// Painted from back to front: gradient, line art, then the character. A blank title leaves out the
// character.
QImage paintPresetCover(const CoverPreset& preset, const QString& title, QSize size) {
  size = validSize(size);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  fillGradient(p, preset, size);
  CoverLineArtPainter().paint(p, QSizeF(size));
  const QString glyph = firstCharacter(title);
  if (!glyph.isEmpty()) {
    QFont font = QGuiApplication::font();
    font.setFamilies({font.family(), kCjkFallbackFamily});
    // Half the shorter side, at least 6 pixels: a 120 × 160 cover gets a 60 pixel character.
    font.setPixelSize(std::max(6, int(std::lround(std::min(size.width(), size.height()) * 0.5))));
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    // The character sits in the middle of the diagonal gradient, so its contrast is measured
    // against the colour halfway between the two.
    p.setPen(qcolor(contrastingTextColor(lerpRgb(preset.first, preset.second, 0.5))));
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, glyph);
  }
  return image;
}

QImage paintImageCover(const QImage& picture, const CoverPreset& preset, QSize size) {
  size = validSize(size);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The gradient goes under the picture and shows through where that is transparent; a null
  // picture leaves it alone.
  fillGradient(p, preset, size);
  if (!picture.isNull()) {
    const QImage filled = picture.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Centres the crop: a 400 × 200 picture on a 300 × 200 cover is drawn from x = 50, losing 50
    // pixels on each side.
    const QPoint from((filled.width() - size.width()) / 2, (filled.height() - size.height()) / 2);
    p.drawImage(QPoint(0, 0), filled, QRect(from, size));
  }
  return image;
}

// The arguments are taken by value because the coroutine may still need them after a suspension,
// when the caller's own are gone.
QCoro::Task<QImage> renderCover(ProjectCover cover, QString title, QSize size) {
  size = validSize(size);
  if (cover.imagePath) {
    struct Decoded {
      std::optional<QImage> image;
      QString error;
    };
    // The lambda owns copies of the path and size, and the error text travels back inside the
    // result, so the two threads share no variable.
    auto decoding = QtConcurrent::run([path = *cover.imagePath, size] {
      Decoded d;
      d.image = decodeCoverImage(path, size, &d.error);
      return d;
    });
    const Decoded decoded = co_await std::move(decoding);
    if (decoded.image) co_return paintImageCover(*decoded.image, cover.preset, size);
    // The image's cover carries the automatic palette of the name: shown instead.
    logLine(QStringLiteral("[pendraleth] "), QStringLiteral("读封面失败，退回自动封面: ") + decoded.error);
  }
  co_return paintPresetCover(cover.preset, title, size);
}

namespace {

// Holding the store by shared pointer keeps it alive while the load is suspended.
QCoro::Task<std::optional<QImage>> loadThumbCover(std::shared_ptr<const CoverStore> store, QString rootPath,
                                                  QString title, QSize size) {
  auto loading = store->load(rootPath, title);
  const ProjectCover cover = co_await std::move(loading);
  auto rendering = renderCover(cover, title, size);
  QImage image = co_await std::move(rendering);
  co_return image;
}

}  // namespace

CoverLoader makeCoverLoader(std::shared_ptr<const CoverStore> store, QSize size) {
  if (!store) store = std::make_shared<CoverStore>();
  // The lambda is no coroutine itself; it passes copies to one. A coroutine lambda would reach its
  // captures through the lambda object, which may be destroyed before the work finishes.
  return [store, size](QString rootPath, QString title) {
    return loadThumbCover(store, std::move(rootPath), std::move(title), size);
  };
}

}  // namespace pnd
