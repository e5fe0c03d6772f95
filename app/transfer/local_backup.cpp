#include "transfer/local_backup.h"

#include "core/atomic_write.h"
#include "core/json.h"
#include "core/paths.h"
#include "transfer/zip_reader.h"

#include <QDir>
#include <QDirIterator>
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
  while (it.hasNext()) files << it.next();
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
  m["contains"] = Json::array({"小说作品与快照", "skill", "备忘录", "会话记录"});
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
    addAppFile(archive, folders.conversationsFile(), QStringLiteral("appdata/ai_conversations.json"), count);
    addAppFile(archive, folders.memosFile(), QStringLiteral("appdata/memos.json"), count);
    // The manifest straight from memory: no file of a fixed name in a
    // shared temporary folder that another user could plant or read.
    archive.addBytes(QStringLiteral("manifest.json"), manifestBytes(folders, now));
    archive.close();
    syncPath(path, O_RDONLY);
    syncPath(targetFolder, O_RDONLY | O_DIRECTORY);
    return {true, QStringLiteral("已导出 ") + QString::number(count) + QStringLiteral(" 个文件"), path, count};
  } catch (const std::exception& e) {
    return {false, QStringLiteral("导出失败：") + describeLocalDataFailure(&e), path, 0};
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

// A restored file under a fresh name beside its target, waiting for the
// rename that puts it in place.
struct StagedFile {
  QString temporary;
  QString target;
};

// A new file (never through a link) that an entry is inflated into chunk
// by chunk, without a flush of its own: the restore flushes once for all
// its files before the first of them takes its name, so every renamed file
// is whole on the disk while a flush per file does not cost a restore of
// thousands of files minutes. Removed again unless kept.
class StagingFile {
 public:
  explicit StagingFile(const QString& path) : path_(path), name_(QFile::encodeName(path)) {
    fd_ = ::open(name_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) fail(errno);
  }
  ~StagingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(name_.constData());
  }
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;

  void write(const char* at, qint64 left) {
    while (left > 0) {
      const ssize_t n = ::write(fd_, at, size_t(left));
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(errno);
      }
      at += n;
      left -= n;
    }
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
    throw LocalDataFailure(QStringLiteral("写不进 ") + path_ + QStringLiteral("（") +
                           QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral("）"));
  }
  QString path_;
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

QString restoreTemporaryName(const QString& target) {
  return target + QStringLiteral(".restore-") +
         QString::number(QRandomGenerator::system()->generate64(), 36) + QStringLiteral(".tmp");
}

struct Mapped {
  QString root;
  QString target;
};

// Where an entry goes; none for the manifest and anything else unknown.
std::optional<Mapped> mapEntry(const LocalDataFolders& folders, const QString& name) {
  const auto under = [&](const QString& prefix, const QString& root) -> std::optional<Mapped> {
    const std::optional<QString> t = resolveInsideRoot(root, name.mid(prefix.size()));
    if (!t) return std::nullopt;
    return Mapped{root, *t};
  };
  if (name.startsWith(QStringLiteral("works/"))) return under(QStringLiteral("works/"), folders.works);
  if (name.startsWith(QStringLiteral("skills/"))) return under(QStringLiteral("skills/"), folders.skills);
  if (name == QStringLiteral("appdata/ai_conversations.json"))
    return Mapped{folders.supportFolder, folders.conversationsFile()};
  if (name == QStringLiteral("appdata/memos.json")) return Mapped{folders.supportFolder, folders.memosFile()};
  return std::nullopt;
}

}  // namespace

LocalDataResult restoreBackup(const LocalDataFolders& folders, const QString& backupFile) {
  int count = 0;
  QStringList unsafe;
  // Files are written under temporary names first and renamed together
  // after one flush; a failure before the renames leaves no file changed.
  std::vector<StagedFile> staged;
  size_t placed = 0;
  QSet<QString> roots;
  const auto discardStaged = [&] {
    for (size_t k = placed; k < staged.size(); ++k) ::unlink(QFile::encodeName(staged[k].temporary).constData());
  };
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
    QSet<QString> seen;
    QSet<QString> madeFolders;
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
      const std::optional<Mapped> mapped = mapEntry(folders, name);
      if (!mapped) continue;
      if (!placeIsSafe(mapped->root, mapped->target)) {
        unsafe << entry.name;
        continue;
      }
      const QString folder = QFileInfo(mapped->target).absolutePath();
      if (!madeFolders.contains(folder)) {
        if (!QDir().mkpath(folder)) throw LocalDataFailure(QStringLiteral("建不了文件夹：") + folder);
        madeFolders.insert(folder);
      }
      const QString temporary = restoreTemporaryName(mapped->target);
      StagingFile out(temporary);
      if (!reader.readIndexTo(i, [&](const char* data, qint64 size) { out.write(data, size); })) continue;
      out.keep();
      staged.push_back({temporary, mapped->target});
      roots.insert(mapped->root);
    }
    // Every byte on the disk before the first file takes its name; then
    // the names themselves.
    flushFileSystems(roots);
    for (; placed < staged.size(); ++placed) {
      const StagedFile& f = staged[placed];
      if (::rename(QFile::encodeName(f.temporary).constData(), QFile::encodeName(f.target).constData()) != 0)
        throw LocalDataFailure(QStringLiteral("写不进 ") + f.target + QStringLiteral("（") +
                               QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral("）"));
      ++count;
    }
    flushFileSystems(roots);
  } catch (const ZipOpenError& e) {
    discardStaged();
    return {false, QStringLiteral("恢复失败：") + e.message(), backupFile, count};
  } catch (const std::exception& e) {
    discardStaged();
    return {false, QStringLiteral("恢复失败：") + describeLocalDataFailure(&e), backupFile, count};
  }
  if (count > 0) {
    QString message = QStringLiteral("已恢复 ") + QString::number(count) + QStringLiteral(" 个文件（同名文件已覆盖，其余保留）");
    if (!unsafe.isEmpty())
      message += QStringLiteral("；跳过 ") + QString::number(unsafe.size()) + QStringLiteral(" 条不安全的条目：") +
                 summarizeNames(unsafe);
    return {true, message, backupFile, count};
  }
  if (unsafe.isEmpty())
    return {false, QStringLiteral("这个文件里没有可恢复的数据，请选「导出全部数据」生成的备份"), backupFile, 0};
  return {false,
          QStringLiteral("这个备份里 ") + QString::number(unsafe.size()) + QStringLiteral(" 条记录的名字不安全（") +
              summarizeNames(unsafe) + QStringLiteral("），一条都没有恢复。"),
          backupFile, 0};
}

}  // namespace pnd
