#include "transfer/project_package.h"

#include "projects/store/novel_layout.h"
#include "transfer/outside_text.h"

#include "transfer/document_exporter.h"
#include "transfer/interrupted_work.h"
#include "transfer/zip_writer.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pnd {

namespace {

using Kind = ProjectPackageError::Kind;

// A refusal names what came from the package only as a short quote: a
// field of megabytes would otherwise go whole into the notice.
[[noreturn]] void refuse(const QString& text) {
  throw ProjectPackageError(Kind::format, text.size() > 120 ? quoteOutside(text, 120) : text);
}
[[noreturn]] void fileError(const QString& text) { throw ProjectPackageError(Kind::file, text); }

// Why a file could not be written, in the writer's words ("磁盘空间不够");
// the system's own text goes to the log.
QString writeError(const QString& path) { return writeFailureReason(errno, path); }

// A whole package is read into memory: past this it is not a novel.
constexpr qint64 kMaxPackageBytes = 2LL * 1024 * 1024 * 1024;

QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray readWhole(const QString& path, qint64 cap) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) fileError(QStringLiteral("读不了这个文件：") + path + QStringLiteral("（") + f.errorString() + u'）');
  if (f.size() > cap) fileError(QStringLiteral("文件太大了：") + path);
  QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError) fileError(QStringLiteral("读不了这个文件：") + path + QStringLiteral("（") + f.errorString() + u'）');
  return bytes;
}

// The path's segments with "." and empty ones dropped; checkPackagePath
// has refused "..", drives and absolute forms before.
QStringList segmentsOf(const QString& path) {
  QStringList out;
  for (const QString& s : QString(path).replace(u'\\', u'/').split(u'/'))
    if (!s.isEmpty() && s != QLatin1String(".")) out << s;
  return out;
}

// A package decoded from one read of its file: every listed file's bytes
// checked against the manifest, kept for the writer when asked.
struct CheckedPackage {
  ProjectPackageManifest manifest;
  QList<QPair<QStringList, QByteArray>> files;  // segments, bytes (manifest order)
};

CheckedPackage checkPackageBytes(const QByteArray& bytes, bool keepBytes) {
  std::optional<ZipReader> zip;
  try {
    zip.emplace(bytes, packageZipLimits());
  } catch (const ZipOpenError& e) {
    refuse(e.message());
  }
  // Index the file entries by exact name; a second entry of one name or a
  // link entry is an archive made to confuse, refused whole.
  QHash<QString, int> byName;
  const QList<ZipEntry>& entries = zip->entries();
  for (int i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    if (e.isLink) refuse(QStringLiteral("Link entry in package: ") + e.name);
    if (e.isFolder) continue;
    if (byName.contains(e.name)) refuse(QStringLiteral("Duplicate entry in package: ") + e.name);
    byName.insert(e.name, i);
  }
  const auto manifestIndex = byName.constFind(QString::fromLatin1(kPackageManifestName));
  if (manifestIndex == byName.constEnd()) refuse(QStringLiteral("Missing manifest"));
  CheckedPackage out;
  try {
    const QByteArray raw = zip->readIndex(*manifestIndex).value_or(QByteArray());
    auto utf8 = QStringDecoder(QStringDecoder::Utf8);
    const QString text = utf8(raw);
    if (utf8.hasError()) refuse(QStringLiteral("Manifest is not valid UTF-8"));
    QString why;
    const std::optional<Json> json = parseJson(text.toUtf8(), &why);
    if (!json || !json->is_object()) refuse(QStringLiteral("Manifest is not a JSON object") + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
    MutationResult<ProjectPackageManifest> read = ProjectPackageManifest::fromJson(*json);
    if (const MutationError* e = read.errorOrNull()) refuse(e->message());
    out.manifest = read.takeValue();
    if (out.manifest.schemaVersion != 1) refuse(QStringLiteral("Unsupported package schema"));
    QSet<QString> written;
    QSet<QString> folders;
    for (const ProjectPackageFile& f : out.manifest.files) {
      checkPackagePath(f.path);
      const auto it = byName.constFind(f.path);
      if (it == byName.constEnd()) refuse(QStringLiteral("Missing ") + f.path);
      // Two listed paths naming one file ("a" and "./a"), or a file where
      // another path needs a folder, would let one write replace another.
      const QStringList segments = segmentsOf(f.path);
      const QString key = segments.join(u'/');
      if (written.contains(key) || folders.contains(key)) refuse(QStringLiteral("Duplicate path in manifest: ") + f.path);
      written.insert(key);
      for (int n = 1; n < segments.size(); ++n) {
        const QString folder = segments.mid(0, n).join(u'/');
        if (written.contains(folder)) refuse(QStringLiteral("Duplicate path in manifest: ") + f.path);
        folders.insert(folder);
      }
      if (entries[*it].declaredBytes != f.size) refuse(QStringLiteral("Checksum mismatch: ") + f.path);
      QByteArray content = zip->readIndex(*it).value_or(QByteArray());
      if (content.size() != f.size || sha256Hex(content) != f.sha256) refuse(QStringLiteral("Checksum mismatch: ") + f.path);
      if (keepBytes) out.files.append({segments, std::move(content)});
    }
  } catch (const ZipOpenError& e) {
    refuse(e.message());
  }
  return out;
}

// One folder step below `parent`, made when missing; an existing entry of
// that name must be a real folder (a link is never followed).
void makeFolderStep(const QByteArray& path) {
  if (::mkdir(path.constData(), 0755) == 0) return;
  if (errno != EEXIST) fileError(QStringLiteral("建不了文件夹：") + QString::fromLocal8Bit(path) + QStringLiteral("：") + writeError(QString::fromLocal8Bit(path)));
  struct stat st;
  if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
    refuse(QStringLiteral("Unsafe package path: ") + QString::fromLocal8Bit(path));
}

// Writes a new file under the staging root: folders made step by step
// without following links, the file created afresh (never through a link
// planted under its name) and written whole.
void writeConfined(const QString& root, const QStringList& segments, const QByteArray& bytes) {
  QByteArray path = QFile::encodeName(root);
  for (int i = 0; i + 1 < segments.size(); ++i) {
    path += '/' + QFile::encodeName(segments[i]);
    makeFolderStep(path);
  }
  path += '/' + QFile::encodeName(segments.last());
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  const QString shown = segments.join(u'/');
  if (fd < 0) fileError(QStringLiteral("写不了文件：") + shown + QStringLiteral("：") + writeError(QString::fromLocal8Bit(path)));
  const bool ok = writeFully(fd, bytes.constData(), size_t(bytes.size()));
  const QString why = ok ? QString() : writeError(QString::fromLocal8Bit(path));
  ::close(fd);
  if (!ok) fileError(QStringLiteral("写不了文件：") + shown + QStringLiteral("：") + why);
}

bool isEmptyFolder(const QString& path) {
  return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

// Puts the finished staging folder in the destination's place: one rename
// (over an empty folder too, which rename(2) replaces); where that is not
// allowed (the destination is a mount point) each top-level entry moves in
// whole.
void placeStaging(const QString& staging, const QString& destination) {
  const QByteArray from = QFile::encodeName(staging);
  const QByteArray to = QFile::encodeName(destination);
  if (::rename(from.constData(), to.constData()) == 0) return;
  const QString why = writeError(destination);
  if (!QFileInfo(destination).isDir()) fileError(QStringLiteral("没能把恢复的文件放到位：") + destination + QStringLiteral("：") + why);
  const QStringList names = QDir(staging).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    const QByteArray a = QFile::encodeName(staging + u'/' + name);
    const QByteArray b = QFile::encodeName(destination + u'/' + name);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) != 0)
      fileError(QStringLiteral("没能把恢复的文件放到位：") + destination + QStringLiteral("：") + writeError(destination));
  }
  ::rmdir(from.constData());
}

}  // namespace

void checkPackagePath(const QString& path) {
  if (path.isEmpty()) refuse(QStringLiteral("Empty package path"));
  for (const QChar c : path)
    if (c.unicode() < 0x20) refuse(QStringLiteral("Control characters in package path: ") + path);
  if (path.contains(u'/') && path.contains(u'\\')) refuse(QStringLiteral("Mixed separators in package path: ") + path);
  if (path.startsWith(u'/') || path.startsWith(u'\\') || path.contains(QLatin1String(":/")) ||
      path.contains(QLatin1String(":\\")))
    refuse(QStringLiteral("Absolute package path: ") + path);
  const QStringList segments = QString(path).replace(u'\\', u'/').split(u'/');
  for (const QString& s : segments)
    if (s == QLatin1String("..")) refuse(QStringLiteral("Traversal in package path: ") + path);
  for (const QString& s : segments)
    if (s.size() >= 2 && s[0].unicode() < 0x80 && s[0].isLetter() && s[1] == u':')
      refuse(QStringLiteral("Drive-qualified package path: ") + path);
  if (segmentsOf(path).isEmpty()) refuse(QStringLiteral("Unsafe package path: ") + path);
}

QString categorizePackagePath(const QString& path) {
  if (path == layout::projectRecordFile()) return QStringLiteral("brief");
  for (const char* kind : {"assets", "canon", "candidates", "versions", "memos", "skills"})
    if (path.startsWith(layout::appFile(QLatin1String(kind)))) return QString::fromLatin1(kind);
  if (path.toLower().endsWith(QLatin1String(".md"))) return QStringLiteral("documents");
  return QStringLiteral("project-data");
}

QString packageFileName(const QString& title) { return exportNovelFileTitle(title) + QLatin1String(kPackageSuffix); }

ZipLimits packageZipLimits() {
  ZipLimits limits;
  limits.maxEntryBytes = 512LL * 1024 * 1024;
  limits.maxTotalBytes = kMaxPackageBytes;
  return limits;
}

ProjectPackageManifest exportProjectNow(const QString& folder, const QString& target, const AtomicFileStore& files) {
  const QFileInfo root(folder);
  if (!root.isDir()) fileError(QStringLiteral("Project directory does not exist: ") + folder);
  const QDir base(root.absoluteFilePath());
  QList<ZipWriteEntry> entries;
  ProjectPackageManifest manifest;
  qint64 total = 0;
  // The iterator descends into real folders only; links of any kind are
  // passed over, so nothing outside the novel is packed.
  QDirIterator it(base.path(), QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString full = it.next();
    struct stat st;
    if (::lstat(QFile::encodeName(full).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const QString relative = base.relativeFilePath(full);
    if (relative.endsWith(QLatin1String(".tmp")) || relative.endsWith(QLatin1String(".bak")) ||
        relative == QLatin1String(kPackageManifestName))
      continue;
    // What the reader would refuse is refused here, before a package that
    // cannot be restored is written.
    const QByteArray bytes = readWhole(full, packageZipLimits().maxEntryBytes);
    total += bytes.size();
    if (total > kMaxPackageBytes) fileError(QStringLiteral("这本小说的文件太多太大，打不成一个项目包"));
    manifest.files.append({relative, sha256Hex(bytes), qint64(bytes.size()), categorizePackagePath(relative)});
    entries.append({relative, bytes});
  }
  std::sort(manifest.files.begin(), manifest.files.end(),
            [](const ProjectPackageFile& a, const ProjectPackageFile& b) { return a.path < b.path; });
  manifest.exportedAt = StoredTime{MicroTime::now(), true};
  entries.append({QString::fromLatin1(kPackageManifestName), dumpJson(manifest.toJson())});
  QString why;
  const std::optional<QByteArray> archive = encodeZipArchive(entries, &why);
  if (!archive) fileError(QStringLiteral("项目包没能生成：") + why);
  entries.clear();
  const VoidResult written = files.writeBytesNow(target, *archive);
  if (const MutationError* e = written.errorOrNull()) fileError(e->message());
  return manifest;
}

PackageCheckResult verifyPackageNow(const QString& packagePath) {
  PackageCheckResult out;
  try {
    out.manifest = checkPackageBytes(readWhole(packagePath, kMaxPackageBytes), false).manifest;
    out.ok = true;
  } catch (const ProjectPackageError& e) {
    out.error = e.message();
  } catch (const std::exception& e) {
    out.error = QString::fromUtf8(e.what());
  }
  return out;
}

ProjectPackageManifest importPackageNow(const QString& packagePath, const QString& destination) {
  // One read: the bytes checked are the bytes written.
  QByteArray bytes = readWhole(packagePath, kMaxPackageBytes);
  CheckedPackage package = checkPackageBytes(bytes, true);
  bytes.clear();
  QString target = QDir::cleanPath(QFileInfo(destination).absoluteFilePath());
  // The folder the writer chose may be reached through a link of their
  // own: the files go where it leads.
  if (QFileInfo(target).isSymLink()) {
    const QString real = QFileInfo(target).canonicalFilePath();
    if (!real.isEmpty()) target = real;
  }
  const QFileInfo info(target);
  // A novel's folder never takes a hidden, staging or reserved name: the
  // start-up repair would take it for one of its own.
  if (!layout::isAcceptableArrivingNovelName(info.fileName()))
    throw ProjectPackageError(Kind::destination, QString::fromLatin1(kReservedDestination));
  if (info.exists() || info.isSymLink()) {
    if (!info.isDir() || info.isSymLink() || !isEmptyFolder(target))
      throw ProjectPackageError(Kind::destination, QStringLiteral("Import destination must be empty"));
  }
  const QString parent = info.absolutePath();
  if (!QDir().mkpath(parent)) fileError(QStringLiteral("建不了文件夹：") + parent);
  // A fresh, unguessable folder beside the destination takes the files;
  // it is noted first, so a start after a kill finds and removes it (and
  // nothing else of that form).
  QString staging;
  for (int attempt = 0; attempt < 8 && staging.isEmpty(); ++attempt) {
    const QString candidate = parent + QStringLiteral("/.") + info.fileName() + QStringLiteral(".importing-") +
                              QString::number(QRandomGenerator::system()->generate64(), 16);
    if (!noteStagingPlace(candidate))
      fileError(QStringLiteral("建不了临时文件夹：") + parent + QStringLiteral("：") + writeError(parent));
    if (::mkdir(QFile::encodeName(candidate).constData(), 0755) == 0) staging = candidate;
  }
  if (staging.isEmpty()) fileError(QStringLiteral("建不了临时文件夹：") + parent + QStringLiteral("：") + writeError(parent));
  try {
    for (const auto& [segments, content] : package.files) writeConfined(staging, segments, content);
    package.files.clear();
    // Everything on the disk before the folder takes its final name.
    const int fd = ::open(QFile::encodeName(staging).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      const int synced = ::syncfs(fd);
      (void)synced;
      ::close(fd);
    }
    placeStaging(staging, target);
  } catch (...) {
    QDir(staging).removeRecursively();
    forgetStagingPlace(staging);
    throw;
  }
  forgetStagingPlace(staging);
  if (const int fd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    const int synced = ::fsync(fd);
    (void)synced;
    ::close(fd);
  }
  return package.manifest;
}

ProjectPackageService::ProjectPackageService(AtomicFileStore files, Registration registration)
    : files_(std::move(files)), registration_(std::move(registration)) {}

namespace {

// A worker's outcome: the value, or the package error it threw.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::optional<ProjectPackageError> error;
};

template <typename T, typename F>
Outcome<T> capture(F&& work) {
  Outcome<T> out;
  try {
    out.value = work();
  } catch (const ProjectPackageError& e) {
    out.error = e;
  } catch (const std::exception& e) {
    out.error = ProjectPackageError(Kind::file, QString::fromUtf8(e.what()));
  }
  return out;
}

}  // namespace

QCoro::Task<ProjectPackageManifest> ProjectPackageService::exportProject(QString folder, QString target) const {
  const AtomicFileStore files = files_;
  auto running = QtConcurrent::run([folder, target, files] {
    return capture<ProjectPackageManifest>([&] { return exportProjectNow(folder, target, files); });
  });
  Outcome<ProjectPackageManifest> out = co_await std::move(running);
  if (out.error) throw *out.error;
  co_return std::move(*out.value);
}

QCoro::Task<PackageCheckResult> ProjectPackageService::verifyPackage(QString packagePath) const {
  auto running = QtConcurrent::run([packagePath] { return verifyPackageNow(packagePath); });
  co_return co_await std::move(running);
}

QCoro::Task<ProjectPackageManifest> ProjectPackageService::importPackage(QString packagePath, QString destination) const {
  auto running = QtConcurrent::run([packagePath, destination] {
    return capture<ProjectPackageManifest>([&] { return importPackageNow(packagePath, destination); });
  });
  Outcome<ProjectPackageManifest> out = co_await std::move(running);
  if (out.error) throw *out.error;
  if (registration_) {
    auto registering = registration_(destination);
    co_await std::move(registering);
  }
  co_return std::move(*out.value);
}

}  // namespace pnd
