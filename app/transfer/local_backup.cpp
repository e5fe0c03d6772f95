#include "transfer/local_backup.h"

#include "core/atomic_write.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "projects/store/novel_layout.h"
#include "transfer/interrupted_work.h"
#include "transfer/zip_reader.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QHash>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <optional>
#include <vector>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

namespace pnd {

namespace {


// One file of the backup, read when the archive is written (at its close):
// to its end as it is then, so a file that grew after the listing is never
// stored cut to the length it had when it was added. Opened without
// following a link put in its place since.
struct FileSource {
  QString path;
  time_t mtime = 0;
  const BackupOptions* options = nullptr;
  int fd = -1;
  zip_error_t error;
  FileSource() { zip_error_init(&error); }
  ~FileSource() {
    if (fd >= 0) ::close(fd);
    zip_error_fini(&error);
  }
};

zip_int64_t fail(FileSource* s, int zipError, int systemCode) {
  zip_error_set(&s->error, zipError, systemCode);
  return -1;
}

zip_int64_t fileSourceCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* s = static_cast<FileSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN: {
      if (s->options && s->options->beforeRead) s->options->beforeRead(s->path);
      s->fd = ::open(QFile::encodeName(s->path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (s->fd < 0) return fail(s, ZIP_ER_OPEN, errno);
      struct stat st;
      if (::fstat(s->fd, &st) != 0) return fail(s, ZIP_ER_READ, errno);
      if (!S_ISREG(st.st_mode)) return fail(s, ZIP_ER_OPEN, EINVAL);
      return 0;
    }
    case ZIP_SOURCE_READ: {
      for (;;) {
        const ssize_t n = ::read(s->fd, data, size_t(length));
        if (n >= 0) return zip_int64_t(n);
        if (errno != EINTR) return fail(s, ZIP_ER_READ, errno);
      }
    }
    case ZIP_SOURCE_CLOSE:
      if (s->fd >= 0) ::close(s->fd);
      s->fd = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      // No size: the archive takes what the read gives.
      st->mtime = s->mtime;
      st->valid |= ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, length);
    case ZIP_SOURCE_FREE:
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return fail(s, ZIP_ER_OPNOTSUPP, 0);
  }
}

class BackupArchive {
 public:
  BackupArchive(const QString& path, const BackupOptions& options) : options_(options) {
    int code = 0;
    zip_ = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip_) {
      zip_error_t e;
      zip_error_init_with_code(&e, code);
      const QString why = QString::fromUtf8(zip_error_strerror(&e));
      zip_error_fini(&e);
      throw LocalDataFailure(QStringLiteral("备份文件建不出来（") + why + QStringLiteral("）"));
    }
    if (options_.progress)
      zip_register_progress_callback_with_state(
          zip_, 0.01, [](zip_t*, double done, void* self) { static_cast<BackupArchive*>(self)->options_.progress(done); },
          nullptr, this);
  }
  ~BackupArchive() {
    if (zip_) zip_discard(zip_);
  }

  void addFile(const QString& name, const QString& path, const struct stat& st) {
    auto* state = new FileSource;
    state->path = path;
    state->mtime = st.st_mtime;
    state->options = &options_;
    zip_source_t* source = zip_source_function(zip_, fileSourceCallback, state);
    if (!source) {
      delete state;
      throw LocalDataFailure(QStringLiteral("备份时内存不够"));
    }
    add(name, source, st.st_mtime, st.st_mode);
  }

  void addBytes(const QString& name, const QByteArray& bytes) {
    held_.append(bytes);
    zip_source_t* source = zip_source_buffer(zip_, held_.last().constData(), zip_uint64_t(held_.last().size()), 0);
    if (!source) throw LocalDataFailure(QStringLiteral("备份时内存不够"));
    add(name, source, time(nullptr), S_IFREG | 0644);
  }

  void close() {
    if (zip_close(zip_) != 0) {
      const QString why = QString::fromUtf8(zip_strerror(zip_));
      throw LocalDataFailure(QStringLiteral("备份文件没能写完（") + why + QStringLiteral("）"));
    }
    zip_ = nullptr;
  }

 private:
  void add(const QString& name, zip_source_t* source, time_t mtime, mode_t mode) {
    const zip_int64_t index = zip_file_add(zip_, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      throw LocalDataFailure(QStringLiteral("加不进备份：") + name);
    }
    // The fastest deflate: a backup of hundreds of megabytes of text is
    // written in about the time of `zip -1`, a few percent larger than at
    // libzip's default level.
    zip_set_file_compression(zip_, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
    zip_file_set_mtime(zip_, zip_uint64_t(index), mtime, 0);
    zip_file_set_external_attributes(zip_, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(mode & 0xFFFF) << 16);
  }

  const BackupOptions& options_;
  zip_t* zip_ = nullptr;
  QList<QByteArray> held_;
};

// Every regular file below `folder`, links neither followed nor packed.
int addFolder(BackupArchive& archive, const QString& folder, const QString& prefix) {
  if (!QFileInfo(folder).isDir()) return 0;
  const QString root = QDir(folder).absolutePath();
  QStringList files;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // What a restore or an import cut off left behind is no data of the
    // writer's (the next start removes it).
    bool staging = false;
    for (const QString& segment : path.mid(root.size()).split(u'/', Qt::SkipEmptyParts))
      if (isWorkStagingName(segment)) staging = true;
    if (!staging) files << path;
  }
  files.sort();
  int count = 0;
  for (const QString& path : files) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    QString rel = path.mid(root.size());
    while (rel.startsWith(u'/')) rel.remove(0, 1);
    archive.addFile(prefix + u'/' + rel, path, st);
    ++count;
  }
  return count;
}

void addAppFile(BackupArchive& archive, const QString& path, const QString& name, int& count) {
  struct stat st;
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  archive.addFile(name, path, st);
  ++count;
}

QByteArray manifestBytes(const LocalDataFolders& folders, const QDateTime& now) {
  Json m = Json::object();
  m["app"] = "Pendraleth";
  m["kind"] = "pendraleth-backup";
  m["version"] = 1;
  m["exportedAt"] = now.toUTC().toString(Qt::ISODateWithMs).toStdString();
  Json contains = Json::array({"小说作品与快照", "skill"});
  Json appData = Json::array();
  for (const AppDataFile& file : folders.appDataFiles()) {
    contains.push_back(file.label.toStdString());
    appData.push_back(file.entry.toStdString());
  }
  m["contains"] = std::move(contains);
  // The store files by their names in this archive; a backup made before
  // some of them existed restores what it has.
  m["appData"] = std::move(appData);
  m["excludes"] = Json::array({"软件设置", "本机账号凭据"});
  m["novelRoot"] = folders.works.toStdString();
  m["skillRoot"] = folders.skills.toStdString();
  return QByteArray::fromStdString(m.dump(2, ' ', false));
}

void syncPath(const QString& path, int flags) {
  const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

QString backupFileName(const QDateTime& t) {
  return QStringLiteral("Pendraleth备份-") + QString::number(t.date().year()) + t.toString(QStringLiteral("MMdd-HHmm")) +
         QStringLiteral(".zip");
}

LocalDataResult exportAllData(const LocalDataFolders& folders, const QString& targetFolder,
                              const BackupOptions& options) {
  const QDateTime now = options.now.isValid() ? options.now : QDateTime::currentDateTime();
  const QString path = joinPath(targetFolder, backupFileName(now.toLocalTime()));
  try {
    if (!QDir().mkpath(targetFolder)) throw LocalDataFailure(QStringLiteral("备份目录建不出来：") + targetFolder);
    BackupArchive archive(path, options);
    int count = addFolder(archive, folders.works, QStringLiteral("works"));
    count += addFolder(archive, folders.skills, QStringLiteral("skills"));
    for (const AppDataFile& file : folders.appDataFiles()) addAppFile(archive, file.path, file.entry, count);
    // The manifest straight from memory: no file of a fixed name in a
    // shared temporary folder that another user could plant or read.
    archive.addBytes(QStringLiteral("manifest.json"), manifestBytes(folders, now));
    archive.close();
    syncPath(path, O_RDONLY);
    syncPath(targetFolder, O_RDONLY | O_DIRECTORY);
    return {true, QStringLiteral("已导出 ") + QString::number(count) + QStringLiteral(" 个文件"), path, count, {}};
  } catch (const std::exception& e) {
    return {false, QStringLiteral("导出失败：") + describeLocalDataFailure(&e), path, 0, {}};
  }
}

std::optional<QStringList> safeBackupSegments(const QString& name) {
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
  if (name.isEmpty() || name.startsWith(u'/') || scheme.match(name).hasMatch()) return std::nullopt;
  QStringList out;
  for (const QString& segment : name.split(u'/')) {
    if (segment.isEmpty() || segment == QStringLiteral(".")) continue;
    if (segment == QStringLiteral("..") || segment.contains(u':')) return std::nullopt;
    for (const QChar c : segment)
      if (c.unicode() < 0x20 || c.unicode() == 0x7F) return std::nullopt;
    out << segment;
  }
  if (out.isEmpty()) return std::nullopt;
  return out;
}

std::optional<QString> resolveInsideRoot(const QString& root, const QString& rest) {
  const std::optional<QStringList> segments = safeBackupSegments(rest);
  if (!segments || root.isEmpty()) return std::nullopt;
  const QString base = QDir::cleanPath(QDir(root).absolutePath());
  const QString target = QDir::cleanPath(base + u'/' + segments->join(u'/'));
  if (samePath(base, target) || !isPathInside(base, target)) return std::nullopt;
  return target;
}

namespace {

// Whether every folder between `root` and `target` is a real folder or
// missing, never a link (a link would carry the write elsewhere), and the
// target itself no folder.
bool placeIsSafe(const QString& root, const QString& target) {
  const QString base = QDir::cleanPath(QDir(root).absolutePath());
  const QStringList parts = target.mid(base.size() + 1).split(u'/');
  QString at = base;
  for (int i = 0; i < parts.size(); ++i) {
    at += u'/' + parts[i];
    struct stat st;
    if (::lstat(QFile::encodeName(at).constData(), &st) != 0) return errno == ENOENT;
    const bool last = i == parts.size() - 1;
    if (!last && !S_ISDIR(st.st_mode)) return false;
    if (last && S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

// A new file (never through a link) that an entry is inflated into chunk
// by chunk, without a flush of its own: the restore flushes once for all
// its files before the first of them takes its name, so every renamed file
// is whole on the disk while a flush per file does not cost a restore of
// thousands of files minutes. Removed again unless kept.
class StagingFile {
 public:
  StagingFile(const QString& path, const QString& shown) : shown_(shown), name_(QFile::encodeName(path)) {
    fd_ = ::open(name_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) fail(errno);
  }
  ~StagingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(name_.constData());
  }
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;

  void write(const char* at, qint64 size) {
    // Short and interrupted writes are handled by the one writer of core.
    if (!writeFully(fd_, at, size_t(size))) fail(errno);
  }
  // Closes the file and leaves it for the rename.
  void keep() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
    kept_ = true;
  }

 private:
  [[noreturn]] void fail(int error) const {
    throw LocalDataFailure(QStringLiteral("写不进 ") + shown_ + QStringLiteral("：") + writeFailureReason(error, shown_));
  }
  QString shown_;
  QByteArray name_;
  int fd_ = -1;
  bool kept_ = false;
};

// One flush of each file system the folders are on.
void flushFileSystems(const QSet<QString>& folders) {
  for (const QString& folder : folders) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    ::syncfs(fd);
    ::close(fd);
  }
}

QString randomTag() { return QString::number(QRandomGenerator::system()->generate64(), 36); }

struct Mapped {
  QString root;
  QString target;
  bool appData = false;
  // A novel's own text: its novel folder and its path inside it.
  QString novelRoot;
  QString novelPath;
};

// A Markdown file of a novel below the works folder, outside the novel's
// hidden folders: a chapter or a material whose replaced text is kept as a
// version.
void markNovelText(Mapped& mapped, const QString& rest) {
  const std::optional<QStringList> segments = safeBackupSegments(rest);
  if (!segments || segments->size() < 2 || !segments->last().endsWith(QStringLiteral(".md"), Qt::CaseInsensitive)) return;
  for (const QString& segment : *segments)
    if (segment.startsWith(u'.')) return;
  mapped.novelRoot = joinPath(QDir::cleanPath(QDir(mapped.root).absolutePath()), segments->first());
  mapped.novelPath = segments->mid(1).join(u'/');
}

// Where an entry goes; none for the manifest and anything else unknown.
std::optional<Mapped> mapEntry(const LocalDataFolders& folders, const QList<AppDataFile>& appFiles, const QString& name) {
  const auto under = [&](const QString& prefix, const QString& root) -> std::optional<Mapped> {
    const std::optional<QString> t = resolveInsideRoot(root, name.mid(prefix.size()));
    if (!t) return std::nullopt;
    return Mapped{root, *t, false, {}, {}};
  };
  if (name.startsWith(QStringLiteral("works/"))) {
    std::optional<Mapped> mapped = under(QStringLiteral("works/"), folders.works);
    if (mapped) markNovelText(*mapped, name.mid(6));
    return mapped;
  }
  if (name.startsWith(QStringLiteral("skills/"))) return under(QStringLiteral("skills/"), folders.skills);
  for (const AppDataFile& file : appFiles)
    if (name == file.entry && !file.path.isEmpty()) return Mapped{QFileInfo(file.path).absolutePath(), file.path, true, {}, {}};
  return std::nullopt;
}

// A novel's folder that arrives in a backup never takes a hidden, staging
// or reserved name, and no folder on the way is named like a staging
// folder: the start-up repair would take it for one.
bool arrivingNameIsFine(const QString& name) {
  const std::optional<QStringList> segments = safeBackupSegments(name);
  if (!segments) return false;
  for (const QString& segment : *segments)
    if (isWorkStagingName(segment)) return false;
  // The works folder's own recycle bin of whole novels is the writer's
  // data a backup carries; every novel in it keeps the rule too.
  if (segments->first() != QStringLiteral("works") || segments->size() < 2) return true;
  const int novel = segments->at(1) == QStringLiteral(".回收站") && segments->size() > 2 ? 2 : 1;
  return layout::isAcceptableArrivingNovelName(segments->at(novel));
}

bool exists(const QString& path, struct stat* st) { return ::lstat(QFile::encodeName(path).constData(), st) == 0; }

// The restore in three steps: every entry inflated and checked into a
// staging folder of its root, then moved into place one by one with the
// file it replaces moved aside, and at the end either all of it kept or
// all of it taken back. A failure at any point leaves the folders as they
// were: no file changed, no folder made. The moves are written down on the
// disk before the first of them, so a run cut off by a kill is finished or
// taken back by the next start from that record.
class RestoreRun {
 public:
  RestoreRun(const LocalDataFolders& folders, const RestoreOptions& options)
      : options_(options), folders_(folders), appFiles_(folders.appDataFiles()) {}
  ~RestoreRun() { rollBack(); }

  struct Staged {
    QString staged;
    QString target;
    QString root;
    bool appData = false;
    QString novelRoot;
    QString novelPath;
  };

  // A folder for this run's staged files inside `root` (made, with the
  // root itself when missing, and removed again unless kept).
  QString stagingIn(const QString& root) {
    if (const auto it = staging_.constFind(root); it != staging_.cend()) return *it;
    makeFolders(root, QString());
    const QString folder = joinPath(QDir::cleanPath(QDir(root).absolutePath()), QLatin1String(kRestoreStagingPrefix) + randomTag());
    // Noted before it is made: the start after a kill removes only what
    // was noted, and acts only on a record in a noted folder.
    if (!noteStagingFolder(folders_.supportFolder, folder))
      throw LocalDataFailure(QStringLiteral("记不下恢复用的临时文件夹：") + folder);
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
      throw LocalDataFailure(QStringLiteral("建不了文件夹：") + folder + QStringLiteral("：") + writeFailureReason(errno, folder));
    staging_.insert(root, folder);
    stagingOrder_ << folder;
    return folder;
  }

  void stage(ZipReader& reader, int index, const Mapped& mapped) {
    const QString folder = stagingIn(mapped.root);
    const QString path = joinPath(folder, QString::number(files_.size()) + QStringLiteral(".part"));
    StagingFile out(path, mapped.target);
    QByteArray held;
    const bool check = mapped.appData;
    if (!reader.readIndexTo(index, [&](const char* data, qint64 size) {
          if (check) held.append(data, qsizetype(size));
          out.write(data, size);
        }))
      return;
    out.keep();
    files_.push_back({path, mapped.target, mapped.root, mapped.appData, mapped.novelRoot, mapped.novelPath});
    if (check) {
      // A store file that its store would not read never replaces the one
      // the writer has.
      if (const std::optional<QString> why = appDataRefusal(QFileInfo(mapped.target).fileName(), held)) {
        refused_ << QFileInfo(mapped.target).fileName() + QStringLiteral("（") + *why + QStringLiteral("）");
        ::unlink(QFile::encodeName(path).constData());
        files_.pop_back();
      }
    }
  }

  int moveIn() {
    if (files_.empty()) return 0;
    QSet<QString> roots;
    for (const auto& [root, folder] : staging_.asKeyValueRange()) roots.insert(root);
    // Every staged file whole on the disk before the first move.
    flushFileSystems(roots);
    // The plan: every folder made and every aside name chosen first, then
    // written down, then the moves.
    for (const Staged& f : files_) {
      makeFolders(f.root, QFileInfo(f.target).absolutePath());
      RestoreMove move;
      move.target = f.target;
      move.staged = f.staged;
      move.appData = f.appData;
      move.novelRoot = f.novelRoot;
      move.novelPath = f.novelPath;
      struct stat st;
      if (exists(f.target, &st)) {
        if (!S_ISREG(st.st_mode)) throw LocalDataFailure(QStringLiteral("这里已经有一个同名的文件夹：") + f.target);
        move.aside = f.staged + QStringLiteral(".replaced");
      }
      journal_.moves.append(move);
    }
    journal_.stagingFolders = stagingOrder_;
    journal_.startedAt = QDateTime::currentMSecsSinceEpoch();
    journal_.createdFolders = createdFolders_;
    journalPath_ = joinPath(staging_.value(files_.front().root), QLatin1String(kRestoreJournalName));
    if (writeRestoreJournal(journalPath_, journal_)) {
      // The durable write tells its failure in the system's words (logged
      // there); the writer hears whether the disk is full.
      struct statvfs fs;
      const bool full = ::statvfs(QFile::encodeName(QFileInfo(journalPath_).absolutePath()).constData(), &fs) == 0 &&
                        quint64(fs.f_bavail) * fs.f_frsize < 64 * 1024;
      throw LocalDataFailure(QStringLiteral("写不进恢复前的记录：") +
                             (full ? QStringLiteral("磁盘空间不够") : QStringLiteral("请确认位置可用、存储空间够用")));
    }
    journaled_ = true;
    for (const RestoreMove& m : std::as_const(journal_.moves)) {
      if (!m.aside.isEmpty()) renameOrFail(m.target, m.aside);
      if (options_.beforePlace) options_.beforePlace(m.target);
      renameOrFail(m.staged, m.target);
    }
    flushFileSystems(roots);
    // Every file in: from here a cut-off run is finished, not taken back.
    journal_.placed = true;
    writeRestoreJournal(journalPath_, journal_);
    if (options_.afterPlaced) options_.afterPlaced();
    return int(files_.size());
  }

  // Keeps what was moved in: a replaced novel text as a version of its
  // file, a replaced store file beside it under a dated name; the rest of
  // the staging goes.
  QStringList commit() {
    QStringList rewritten;
    for (const Staged& f : files_)
      if (f.appData) rewritten << f.target;
    const KeptReplaced kept = keepReplacedFiles(journal_, folders_);
    versions_ = kept.versions;
    keptAside_ = kept.keptAside;
    notPutBack_ = kept.rest;
    files_.clear();
    journal_ = {};
    journaled_ = false;
    createdFolders_.clear();
    removeStaging();
    return rewritten;
  }

  const QStringList& refused() const { return refused_; }
  const QStringList& keptAside() const { return keptAside_; }
  int versions() const { return versions_; }

 private:
  void renameOrFail(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
      throw LocalDataFailure(QStringLiteral("写不进 ") + to + QStringLiteral("：") + writeFailureReason(errno, to));
  }

  // Makes `folder` (below `root`, or the root itself when empty) and every
  // missing folder on the way, each remembered so a failure removes it.
  void makeFolders(const QString& root, const QString& folder) {
    const QString base = QDir::cleanPath(QDir(root).absolutePath());
    QStringList chain;
    for (QString at = folder.isEmpty() ? base : QDir::cleanPath(folder);; at = QFileInfo(at).absolutePath()) {
      chain.prepend(at);
      if (samePath(at, base) || at == QStringLiteral("/") || at.isEmpty()) break;
    }
    if (folder.isEmpty()) {
      // The root: its own missing parents too.
      chain.clear();
      for (QString at = base; at != QStringLiteral("/") && !at.isEmpty(); at = QFileInfo(at).absolutePath()) chain.prepend(at);
    }
    for (const QString& at : chain) {
      struct stat st;
      if (exists(at, &st)) {
        if (!S_ISDIR(st.st_mode)) throw LocalDataFailure(QStringLiteral("这里已经有一个同名的文件：") + at);
        continue;
      }
      if (::mkdir(QFile::encodeName(at).constData(), 0777) != 0 && errno != EEXIST)
        throw LocalDataFailure(QStringLiteral("建不了文件夹：") + at + QStringLiteral("：") + writeFailureReason(errno, at));
      createdFolders_ << at;
    }
  }

  // The folder holding the record goes last.
  void removeStaging() {
    // A text of the writer's that found no place stays with its record,
    // for the next start.
    if (notPutBack_.stuck > 0) return;
    const QString recordFolder = journalPath_.isEmpty() ? QString() : QFileInfo(journalPath_).absolutePath();
    for (const QString& folder : std::as_const(stagingOrder_))
      if (folder != recordFolder) QDir(folder).removeRecursively();
    if (!recordFolder.isEmpty()) QDir(recordFolder).removeRecursively();
    forgetStagingFolders(folders_.supportFolder, stagingOrder_);
    staging_.clear();
    stagingOrder_.clear();
    journalPath_.clear();
  }

  void rollBack() {
    // The files on the disk say how far the moves came; before the record
    // none had begun.
    if (journaled_) notPutBack_ = rollBackRestore(journal_, folders_).rest;
    journal_ = {};
    journaled_ = false;
    files_.clear();
    removeStaging();
    for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it)
      ::rmdir(QFile::encodeName(*it).constData());
    createdFolders_.clear();
  }

  const RestoreOptions& options_;
  const LocalDataFolders folders_;
  const QList<AppDataFile> appFiles_;
  QHash<QString, QString> staging_;  // root → its staging folder
  QStringList stagingOrder_;
  std::vector<Staged> files_;
  RestoreJournal journal_;
  QString journalPath_;
  bool journaled_ = false;
  QStringList createdFolders_;
  QStringList refused_;
  QStringList keptAside_;
  int versions_ = 0;
  NotPutBack notPutBack_;

 public:
  const NotPutBack& notPutBack() const { return notPutBack_; }
  const QList<AppDataFile>& appFiles() const { return appFiles_; }
};

// Whether `target` or a folder on its way is claimed the other way by an
// entry before it (a file where another needs a folder, or the reverse).
bool clashes(const QString& target, const QSet<QString>& files, const QSet<QString>& folders) {
  if (folders.contains(target)) return true;
  for (QString at = QFileInfo(target).absolutePath(); at.size() > 1; at = QFileInfo(at).absolutePath())
    if (files.contains(at)) return true;
  return false;
}

void claim(const QString& target, QSet<QString>& files, QSet<QString>& folders) {
  files.insert(target);
  for (QString at = QFileInfo(target).absolutePath(); at.size() > 1; at = QFileInfo(at).absolutePath())
    if (!folders.contains(at)) folders.insert(at);
    else break;
}

}  // namespace

LocalDataResult restoreBackup(const LocalDataFolders& folders, const QString& backupFile, const RestoreOptions& options) {
  int count = 0;
  QStringList unsafe;
  QStringList rewritten;
  // A restore cut off before this one is finished or taken back first, so
  // its record and its staging never meet this run's.
  const QStringList recovered = recoverInterruptedWork(folders);
  const auto withRecovered = [&recovered](QString message) {
    for (auto it = recovered.crbegin(); it != recovered.crend(); ++it) message.prepend(*it + u'\n');
    return message;
  };
  std::optional<RestoreRun> run;
  run.emplace(folders, options);
  try {
    // Read from the file entry by entry, each inflated straight into its
    // staged file and checked against its CRC on the way: the archive is
    // never held in memory whole, and it is read once.
    {
      QFile file(backupFile);
      if (!file.open(QIODevice::ReadOnly))
        throw LocalDataFailure(QStringLiteral("备份文件打不开（") + file.errorString() + QStringLiteral("）"));
    }
    ZipReader reader{ZipFilePath{backupFile}};
    QSet<QString> seen, claimedFiles, claimedFolders;
    const QList<ZipEntry> entries = reader.entries();
    for (int i = 0; i < entries.size(); ++i) {
      const ZipEntry& entry = entries[i];
      if (entry.isFolder) continue;
      const QString name = QString(entry.name).replace(u'\\', u'/');
      if (!safeBackupSegments(name) || entry.isLink || seen.contains(name)) {
        unsafe << entry.name;
        continue;
      }
      seen.insert(name);
      if (!arrivingNameIsFine(name)) {
        unsafe << entry.name;
        continue;
      }
      const std::optional<Mapped> mapped = mapEntry(folders, run->appFiles(), name);
      if (!mapped) continue;
      if (!placeIsSafe(mapped->root, mapped->target) || clashes(mapped->target, claimedFiles, claimedFolders)) {
        unsafe << entry.name;
        continue;
      }
      claim(mapped->target, claimedFiles, claimedFolders);
      run->stage(reader, i, *mapped);
    }
    count = run->moveIn();
    rewritten = run->commit();
  } catch (const ZipOpenError& e) {
    run.reset();
    return {false, withRecovered(QStringLiteral("恢复失败：") + e.message() + QStringLiteral("。什么都没有改动。")), backupFile, 0, {}};
  } catch (const std::exception& e) {
    run.reset();
    return {false, withRecovered(QStringLiteral("恢复失败：") + describeLocalDataFailure(&e) + QStringLiteral("。什么都没有改动。")),
            backupFile, 0, {}};
  }
  const QStringList refused = run->refused();
  const NotPutBack notPutBack = run->notPutBack();
  const QStringList keptAside = run->keptAside();
  const int versions = run->versions();
  QString tail;
  if (versions > 0) tail += QStringLiteral("；%1 章的现有内容先存进了修改记录").arg(versions);
  if (!refused.isEmpty())
    tail += QStringLiteral("；%1 个数据文件读不出来，没有恢复，现有的保持原样：").arg(refused.size()) + summarizeNames(refused);
  if (!keptAside.isEmpty()) tail += QStringLiteral("；被替换的数据文件另存为 ") + keptAside.join(QStringLiteral("、"));
  if (notPutBack.moved > 0)
    tail += QStringLiteral("；%1 个被替换的文件放不回原处，放进了 ").arg(notPutBack.moved) + summarizeNames(notPutBack.movedTo);
  if (!unsafe.isEmpty())
    tail += QStringLiteral("；跳过 ") + QString::number(unsafe.size()) + QStringLiteral(" 条不安全的条目：") + summarizeNames(unsafe);
  if (count > 0) {
    QString message = QStringLiteral("已恢复 ") + QString::number(count) + QStringLiteral(" 个文件（同名文件已覆盖，其余保留）") + tail;
    return {true, withRecovered(message), backupFile, count, rewritten};
  }
  if (!refused.isEmpty())
    return {false, withRecovered(QStringLiteral("这个备份里没有能恢复的内容") + tail), backupFile, 0, {}};
  if (unsafe.isEmpty())
    return {false, withRecovered(QStringLiteral("这个文件里没有可恢复的数据，请选「导出全部数据」生成的备份")), backupFile, 0, {}};
  return {false,
          withRecovered(QStringLiteral("这个备份里 ") + QString::number(unsafe.size()) + QStringLiteral(" 条记录的名字不安全（") +
              summarizeNames(unsafe) + QStringLiteral("），一条都没有恢复。")),
          backupFile, 0, {}};
}

}  // namespace pnd
