#pragma once

// The cover of a novel: an image the writer uploaded, or one of eight
// two-colour palettes, chosen or picked from the novel's name. The choice
// lives in the "assets" folder of the novel's hidden folder.

#include "projects/store/atomic_file_store.h"
#include "projects/store/project.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <array>
#include <functional>
#include <optional>

namespace pnd {

// One of the fixed palettes. Colours are opaque sRGB, 0xAARRGGBB; a cover
// runs diagonally from `first` at the top-left to `second` at the
// bottom-right.
struct CoverPreset {
  int index = 0;
  QString id;
  QString label;
  quint32 first = 0;
  quint32 second = 0;

  bool operator==(const CoverPreset&) const = default;
};

// The eight palettes in their fixed order (index 0 to 7).
const std::array<CoverPreset, 8>& coverPresets();

// What the library shows for a novel: a palette, and the path of the
// uploaded image when there is one (the palette is then the automatic one
// of the novel's name).
struct ProjectCover {
  CoverPreset preset;
  std::optional<QString> imagePath;

  bool hasImage() const { return imagePath.has_value(); }
  bool operator==(const ProjectCover&) const = default;
};

// The end of an upload: cancelled (the writer chose nothing), the new cover,
// or a message for the writer.
struct CoverUploadResult {
  bool cancelled = false;
  std::optional<ProjectCover> cover;
  QString message;
};

// The largest image a cover may be.
inline constexpr qint64 kCoverMaxBytes = 5'242'880;

// 32-bit FNV-1a over the UTF-16LE bytes of the text.
quint32 coverNameHash(const QString& text);
// The palette at coverNameHash(name) mod 8.
const CoverPreset& automaticCoverPreset(const QString& name);
ProjectCover automaticCover(const QString& name);
// The palette whose id is exactly the text; nothing for an empty text or an
// id not in the table.
std::optional<CoverPreset> findCoverPreset(const QString& text);

// The files of a novel folder's cover.
QString coverAssetsFolder(const QString& novelFolder);
QString coverImagePath(const QString& novelFolder);
QString coverPresetPath(const QString& novelFolder);

// Re-encodes an uploaded image smaller (the shell's image code decodes it at
// 720 pixels wide and encodes a PNG); nothing when it cannot.
using CoverCompressor = std::function<std::optional<QByteArray>(const QByteArray& bytes)>;

// "N B", "N KB" (whole kilobytes of 1,024 bytes) or "N.N MB".
QString coverFileSizeText(qint64 bytes);

class CoverStore {
 public:
  CoverStore();
  // Without a compressor an upload keeps the chosen file's own bytes.
  explicit CoverStore(AtomicFileStore store, CoverCompressor compressor = {});

  // The cover of the novel in `folder` named `name`: the uploaded image,
  // else the stored palette, else the automatic one. Never fails: whatever
  // goes wrong is logged and answered with the automatic cover. The file work
  // runs off the calling thread.
  QCoro::Task<ProjectCover> load(QString folder, QString name) const;
  ProjectCover loadNow(const QString& folder, const QString& name) const;
  // The covers of the novels, by project id, loaded one after the other.
  QCoro::Task<QMap<QString, ProjectCover>> loadAll(QList<Project> projects) const;

  // Stores a palette and drops an uploaded image. An id not in the table
  // writes nothing and answers the current cover (named after the folder).
  // When the palette cannot be stored the stored cover stays as it was and
  // the failure carries the writer's message.
  QCoro::Task<MutationResult<ProjectCover>> setPreset(QString folder, QString presetId) const;
  // Drops the image and the stored palette: later loads are automatic.
  QCoro::Task<ProjectCover> resetToAutomatic(QString folder, QString name) const;
  // Stores the picture at `source` as the novel's image: png, jpg, jpeg or
  // webp by its extension, re-encoded when that is smaller, at most 5 MiB.
  // Every refusal is a message for the writer and leaves the stored cover
  // as it was.
  QCoro::Task<CoverUploadResult> uploadImage(QString folder, QString source, QString name) const;

 private:
  AtomicFileStore store_;
  CoverCompressor compressor_;
};

}  // namespace pnd
