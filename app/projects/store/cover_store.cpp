#include "projects/store/cover_store.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_paths.h"
#include "projects/store/store_errors.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>
#include <cmath>

namespace pnd {

namespace {

const QString kCoverLogPrefix = QStringLiteral("[pendraleth] ");
const QString kImageName = QStringLiteral("cover.png");
const QString kPresetName = QStringLiteral("cover.preset");

// The cover folder and files relative to the novel folder, as the path guard
// takes them.
QString relativeAssetsFolder() { return layout::assetsFolder(); }
QString relativeCoverFile(const QString& name) { return relativeAssetsFolder() + u'/' + name; }

// A failure of reading a cover; the load falls back to the automatic one.
struct CoverReadError {
  QString message;
};

// The file a cover name leads to, only while it stays inside the novel
// folder after links are resolved, and only when it is a plain file (a
// pipe or a device would stall the read).
QString guardedCoverFile(const QString& folder, const QString& name) {
  const auto resolved = confinedPath(folder, relativeCoverFile(name));
  if (!resolved)
    throw CoverReadError{QStringLiteral("「%1」指向小说文件夹之外，不读").arg(joinPath(coverAssetsFolder(folder), name))};
  const QFileInfo info(*resolved);
  if (!info.isFile()) throw CoverReadError{QStringLiteral("「%1」不是普通文件").arg(*resolved)};
  return *resolved;
}

// Whether the first bytes are those of a PNG, JPEG or WebP file, the forms an
// upload stores under the image's name.
bool looksLikeCoverImage(const QByteArray& head) {
  static const QByteArray png("\x89PNG\r\n\x1a\n", 8);
  static const QByteArray jpeg("\xFF\xD8\xFF", 3);
  if (head.startsWith(png) || head.startsWith(jpeg)) return true;
  return head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP";
}

// Checks the uploaded image before the cover names it: inside the novel, not
// above the size limit, an image by its first bytes. Decoding happens where
// the cover is drawn.
QString checkedImagePath(const QString& folder) {
  const QString path = guardedCoverFile(folder, kImageName);
  const qint64 size = QFileInfo(path).size();
  if (size > kCoverMaxBytes)
    throw CoverReadError{QStringLiteral("封面图有 %1 字节，超过 %2 字节的上限").arg(size).arg(kCoverMaxBytes)};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw CoverReadError{file.errorString()};
  if (!looksLikeCoverImage(file.read(12))) throw CoverReadError{QStringLiteral("封面图不是 png / jpg / webp 图片")};
  return path;
}

// Removes one cover file (a link itself, never what it points to). Only
// inside the novel: when the assets folder leads elsewhere nothing is
// touched. A failure is logged and not passed on.
void deleteCoverFile(const QString& folder, const QString& name) {
  const QString path = joinPath(coverAssetsFolder(folder), name);
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return;
  QString error;
  const auto assets = confinedPath(folder, relativeAssetsFolder());
  if (!assets) {
    error = QStringLiteral("「%1」指向小说文件夹之外，不删").arg(coverAssetsFolder(folder));
  } else {
    QFile file(joinPath(*assets, name));
    if (!file.remove()) error = path + QStringLiteral("：") + file.errorString();
  }
  if (!error.isEmpty()) logLine(kCoverLogPrefix, QStringLiteral("删封面文件失败（不影响显示）: ") + error);
}

}  // namespace

const std::array<CoverPreset, 8>& coverPresets() {
  static const std::array<CoverPreset, 8> presets{{
      {0, QStringLiteral("ink"), QStringLiteral("墨金"), 0xFF2A2118, 0xFF6B5636},
      {1, QStringLiteral("bamboo"), QStringLiteral("竹青"), 0xFF212823, 0xFF46584A},
      {2, QStringLiteral("cinnabar"), QStringLiteral("朱砂"), 0xFF3A1F1C, 0xFF8C4A38},
      {3, QStringLiteral("rosewood"), QStringLiteral("紫檀"), 0xFF2B1D22, 0xFF6B4351},
      {4, QStringLiteral("slate"), QStringLiteral("苍灰"), 0xFF262A30, 0xFF55606B},
      {5, QStringLiteral("sand"), QStringLiteral("沙棕"), 0xFF3A3226, 0xFF7A6446},
      {6, QStringLiteral("terracotta"), QStringLiteral("赤陶"), 0xFF40231A, 0xFF9A5B3C},
      {7, QStringLiteral("taupe"), QStringLiteral("黛褐"), 0xFF221E1B, 0xFF4E463E},
  }};
  return presets;
}

quint32 coverNameHash(const QString& text) {
  quint32 hash = 2166136261u;
  for (const QChar c : text) {
    const char16_t unit = c.unicode();
    hash = (hash ^ quint32(unit & 0xFF)) * 16777619u;
    hash = (hash ^ quint32(unit >> 8)) * 16777619u;
  }
  return hash;
}

const CoverPreset& automaticCoverPreset(const QString& name) { return coverPresets()[coverNameHash(name) % 8]; }

ProjectCover automaticCover(const QString& name) { return ProjectCover{automaticCoverPreset(name), std::nullopt}; }

std::optional<CoverPreset> findCoverPreset(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  for (const CoverPreset& preset : coverPresets())
    if (preset.id == text) return preset;
  return std::nullopt;
}

QString coverAssetsFolder(const QString& novelFolder) {
  return joinPath(novelFolder, layout::assetsFolder());
}
QString coverImagePath(const QString& novelFolder) { return joinPath(coverAssetsFolder(novelFolder), kImageName); }
QString coverPresetPath(const QString& novelFolder) { return joinPath(coverAssetsFolder(novelFolder), kPresetName); }

QString coverFileSizeText(qint64 bytes) {
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  if (bytes < 1024 * 1024) return QStringLiteral("%1 KB").arg(qint64(std::llround(double(bytes) / 1024)));
  return QStringLiteral("%1 MB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
}

CoverStore::CoverStore() : CoverStore(AtomicFileStore()) {}
CoverStore::CoverStore(AtomicFileStore store, CoverCompressor compressor)
    : store_(std::move(store)), compressor_(std::move(compressor)) {}

ProjectCover CoverStore::loadNow(const QString& folder, const QString& name) const {
  try {
    // An uploaded image wins over a stored palette.
    if (QFileInfo::exists(coverImagePath(folder)) || QFileInfo(coverImagePath(folder)).isSymLink())
      return ProjectCover{automaticCoverPreset(name), checkedImagePath(folder)};

    const QString presetPath = coverPresetPath(folder);
    const QString backupPath = AtomicFileStore::backupPathOf(presetPath);
    const bool anyPresetFile = QFileInfo(presetPath).exists() || QFileInfo(presetPath).isSymLink() ||
                               QFileInfo(backupPath).exists() || QFileInfo(backupPath).isSymLink();
    if (anyPresetFile) {
      // Both names go through the guard before the store reads either.
      for (const QString& candidate : {kPresetName, QString(kPresetName + QStringLiteral(".bak"))}) {
        const QFileInfo info(joinPath(coverAssetsFolder(folder), candidate));
        if (info.exists() || info.isSymLink()) guardedCoverFile(folder, candidate);
      }
      const auto text = store_.readTextWithBackupNow(presetPath);
      if (!text) throw CoverReadError{QStringLiteral("「%1」和它的备份都读不出来").arg(presetPath)};
      // An id that is not in the table is no failure: the cover is automatic.
      if (const auto preset = findCoverPreset(trimmed(*text))) return ProjectCover{*preset, std::nullopt};
    }
  } catch (const CoverReadError& e) {
    logLine(kCoverLogPrefix, QStringLiteral("读封面失败，退回自动封面: ") + e.message);
  }
  return automaticCover(name);
}

QCoro::Task<ProjectCover> CoverStore::load(QString folder, QString name) const {
  const CoverStore self = *this;
  auto loading = QtConcurrent::run([self, folder, name] { return self.loadNow(folder, name); });
  co_return co_await std::move(loading);
}

QCoro::Task<QMap<QString, ProjectCover>> CoverStore::loadAll(QList<Project> projects) const {
  const CoverStore self = *this;
  // One trip to a worker for the whole shelf: a trip per novel costs more
  // in waiting for the event loop than the few file checks it makes.
  auto loading = QtConcurrent::run([self, projects = std::move(projects)] {
    QMap<QString, ProjectCover> covers;
    for (const Project& project : projects) covers.insert(project.id, self.loadNow(project.directoryPath, project.name));
    return covers;
  });
  co_return co_await std::move(loading);
}

QCoro::Task<MutationResult<ProjectCover>> CoverStore::setPreset(QString folder, QString presetId) const {
  const CoverStore self = *this;
  const auto preset = findCoverPreset(presetId);
  if (!preset) {
    // Nothing is written; the current cover, named after the folder.
    auto loading = self.load(folder, QFileInfo(QDir::cleanPath(folder)).fileName());
    co_return MutationResult<ProjectCover>::success(co_await std::move(loading));
  }
  // The palette goes only where the novel's own folder leads.
  const auto assets = confinedPath(folder, relativeAssetsFolder());
  VoidResult written = VoidResult::failure(
      fileSystemError(QStringLiteral("封面文件夹指向小说文件夹之外"), coverAssetsFolder(folder)));
  if (assets) {
    auto writing = self.store_.writeText(joinPath(*assets, kPresetName), preset->id);
    written = co_await std::move(writing);
  }
  if (const auto* error = written.errorOrNull()) {
    // The stored cover stays as it was, image included.
    logLine(kCoverLogPrefix, QStringLiteral("写封面预设失败: ") + error->message());
    co_return MutationResult<ProjectCover>::failure(
        MutationError(QStringLiteral("封面没存上，再试一次。"), MutationErrorCode::storageFailure));
  }
  auto removing = QtConcurrent::run([folder] { deleteCoverFile(folder, kImageName); });
  co_await std::move(removing);
  co_return MutationResult<ProjectCover>::success(ProjectCover{*preset, std::nullopt});
}

QCoro::Task<ProjectCover> CoverStore::resetToAutomatic(QString folder, QString name) const {
  auto removing = QtConcurrent::run([folder] {
    deleteCoverFile(folder, kImageName);
    deleteCoverFile(folder, kPresetName);
    deleteCoverFile(folder, kPresetName + QStringLiteral(".bak"));
  });
  co_await std::move(removing);
  co_return automaticCover(name);
}

namespace {

// The extension without its dot, lower-cased; none for a name whose only dot
// is its first character.
QString lowerExtension(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

struct SourceRead {
  std::optional<QByteArray> data;  // nothing: the file could not be read
  QString error;
};

}  // namespace

QCoro::Task<CoverUploadResult> CoverStore::uploadImage(QString folder, QString source, QString name) const {
  const CoverStore self = *this;
  const QString ext = lowerExtension(source);
  static const QStringList kAccepted{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                     QStringLiteral("webp")};
  if (!kAccepted.contains(ext)) {
    co_return CoverUploadResult{false, std::nullopt,
                                QStringLiteral("封面只认 png / jpg / jpeg / webp，") +
                                    (ext.isEmpty() ? QStringLiteral("这个文件没有扩展名") : QString(u'.' + ext)) +
                                    QStringLiteral(" 这种格式不行。")};
  }

  // Reading and re-encoding stay off the calling thread.
  auto preparing = QtConcurrent::run([source, compressor = self.compressor_] {
    SourceRead r;
    QFile file(source);
    if (!QFileInfo(source).isFile()) {
      r.error = source + QStringLiteral("：不是文件");
      return r;
    }
    if (!file.open(QIODevice::ReadOnly)) {
      r.error = source + QStringLiteral("：") + file.errorString();
      return r;
    }
    const QByteArray original = file.readAll();
    if (file.error() != QFileDevice::NoError) {
      r.error = source + QStringLiteral("：") + file.errorString();
      return r;
    }
    const std::optional<QByteArray> smaller = compressor ? compressor(original) : std::nullopt;
    r.data = smaller && smaller->size() < original.size() ? *smaller : original;
    return r;
  });
  const SourceRead read = co_await std::move(preparing);
  if (!read.data) {
    logLine(kCoverLogPrefix, QStringLiteral("读封面原图失败: ") + read.error);
    co_return CoverUploadResult{false, std::nullopt, QStringLiteral("读不动这个文件，换一张再试一次。")};
  }
  const QByteArray& data = *read.data;
  if (data.size() > kCoverMaxBytes) {
    co_return CoverUploadResult{false, std::nullopt,
                                QStringLiteral("这张图有 ") + coverFileSizeText(data.size()) +
                                    QStringLiteral("，超过 5 MB 上限，换一张小一点的吧。")};
  }

  // The image goes only where the novel's own folder leads.
  const auto assets = confinedPath(folder, relativeAssetsFolder());
  VoidResult written = VoidResult::failure(
      fileSystemError(QStringLiteral("封面文件夹指向小说文件夹之外"), coverAssetsFolder(folder)));
  if (assets) {
    auto writing = self.store_.writeBytes(joinPath(*assets, kImageName), data);
    written = co_await std::move(writing);
  }
  if (const auto* error = written.errorOrNull()) {
    logLine(kCoverLogPrefix, QStringLiteral("写封面失败: ") + error->message());
    co_return CoverUploadResult{false, std::nullopt, QStringLiteral("封面没存上，再试一次。")};
  }
  auto removing = QtConcurrent::run([folder] { deleteCoverFile(folder, kPresetName); });
  co_await std::move(removing);
  co_return CoverUploadResult{false, ProjectCover{automaticCoverPreset(name), joinPath(*assets, kImageName)}, QString()};
}

}  // namespace pnd
