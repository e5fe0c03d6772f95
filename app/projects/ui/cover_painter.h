#pragma once

// Draws a novel's cover into an image: the uploaded picture scaled to fill
// the size, or the palette's diagonal gradient with the title's first
// character in the middle.

#include "projects/store/cover_store.h"
#include "projects/ui/project_switcher.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>

namespace pnd {

// The switcher's thumbnail is drawn at twice its 27 × 36 box, sharp on
// high-density screens and scaled down smoothly elsewhere.
inline constexpr QSize kCoverThumbImageSize{54, 72};

// An uploaded image above this many pixels is not decoded: a small file
// can unpack into a picture that would take gigabytes.
inline constexpr qint64 kCoverMaxPixels = 40'000'000;

// Decodes the uploaded image at the least size that still fills `size`
// (scaled while decoding, never up), turned as its EXIF data says. Nothing,
// with the reason in `error`, for a file that is not an image, is broken, or
// is too large. Safe on any thread.
std::optional<QImage> decodeCoverImage(const QString& path, QSize size, QString* error = nullptr);

// The width an uploaded image is re-encoded at.
inline constexpr int kCoverUploadWidth = 720;

// The compressor of uploads (see CoverStore): the first frame decoded at
// 720 pixels wide (the height keeping the aspect ratio, narrower images
// scaled up) and encoded as PNG; nothing, logged, when either step fails.
// Safe on any thread.
std::optional<QByteArray> compressCoverImage(const QByteArray& bytes);

// The palette's cover: the gradient from the first colour at the top-left to
// the second at the bottom-right, the faint line art, and the first
// character of the title (whole, also beyond the basic plane) centred in a
// colour that stands out from the gradient.
QImage paintPresetCover(const CoverPreset& preset, const QString& title, QSize size);
// The picture scaled to fill the size, cut evenly at the overflowing sides,
// over the palette (seen only through transparent parts of the picture).
QImage paintImageCover(const QImage& picture, const CoverPreset& preset, QSize size);

// The cover drawn at `size`: the uploaded image (decoded off the calling
// thread), else — or when the image cannot be decoded — the palette.
QCoro::Task<QImage> renderCover(ProjectCover cover, QString title, QSize size);

// The loader of the switcher's thumbnail: the cover store's answer for the
// novel, drawn at `size`. Without a store it uses one of its own.
CoverLoader makeCoverLoader(std::shared_ptr<const CoverStore> store = {}, QSize size = kCoverThumbImageSize);

}  // namespace pnd
