/*
 * Replaces whole files through a temporary file and a rename, and appends journal lines with a
 * rollback on failure. writeFileDurably fills the temporary file, then hands it to
 * commitTemporaryFile, which makes the backup first and does the replacing rename last; a direct
 * write into the target is the last resort when the options allow it. The write helpers return
 * optionals that hold the error, so an empty one means success. No state is kept between calls;
 * Steps carries the caller's hooks for rename, wait and folder flush through one commit. Content
 * is flushed before the folder entry that names it.
 */
#include "core/atomic_write.h"

#include "core/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pnd {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Takes the error number as an argument because a later call, such as close(2), may overwrite
// errno before the text is built.
QString reasonOf(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Both flags stay false when lstat(2) fails for whatever reason, so an entry that cannot be
// examined reads as missing.
struct EntryState {
  bool exists = false;
  bool regular = false;
};

// The entry itself, not what a link leads to.
EntryState entryAt(const QString& path) {
  struct stat st {};
  if (::lstat(native(path).constData(), &st) != 0) return {};
  return {true, S_ISREG(st.st_mode)};
}

// Two names of one file (the backup as a hard link of the target).
bool sameFile(const QString& a, const QString& b) {
  // An inode number is unique only within its file system, so the device must match too. If either
  // name cannot be examined the answer is false.
  struct stat sa {}, sb {};
  return ::lstat(native(a).constData(), &sa) == 0 && ::lstat(native(b).constData(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void removeQuietly(const QString& path) { ::unlink(native(path).constData()); }

// Opens `path` with `flags`, writes every byte and flushes them to the disk;
// the system's reason on failure.
std::optional<QString> writeAndSync(const QString& path, const QByteArray& bytes, int flags,
                                   unsigned mode = 0666, bool flush = true) {
  // Without O_CREAT in `flags` the file must already exist, and `mode` then has no effect.
  const int fd = ::open(native(path).constData(), flags | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return reasonOf(errno);
  // The short circuit keeps errno from the step that failed; with `flush` false, fsync(2) is not
  // reached.
  if (!writeFully(fd, bytes.constData(), size_t(bytes.size())) || (flush && ::fsync(fd) != 0)) {
    const int err = errno;
    ::close(fd);
    return reasonOf(err);
  }
  // close(2) can report a write error that came late, so its result counts as part of the write.
  if (::close(fd) != 0) return reasonOf(errno);
  return std::nullopt;
}

// A fresh file under `path`: whatever lies there (a leftover of an earlier
// write, a link someone planted) is removed, never written through.
std::optional<QString> writeFreshFile(const QString& path, const QByteArray& bytes, unsigned mode = 0666,
                                      bool flush = true) {
  // unlink(2) removes a link and not what it leads to. O_EXCL then makes the open fail if
  // something takes the name again in between.
  removeQuietly(path);
  return writeAndSync(path, bytes, O_CREAT | O_EXCL, mode, flush);
}

// A rename or a new name lives in the folder, not in the file, so it needs a flush of its own.
// Best effort: a failure here is not reported to the caller.
void fsyncFolder(const QString& folder) {
  const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The backup as a second name of the old file, put in place of the old
// backup in one step.
bool linkBackup(const QString& path, const QString& backup) {
  // link(2) refuses a name that exists, so the link is made under "<path>.bak.tmp" and renamed
  // over the old backup, which stays in place until then.
  const QString link = temporaryPathOf(backup);
  removeQuietly(link);
  if (::link(native(path).constData(), native(link).constData()) != 0) return false;
  if (::rename(native(link).constData(), native(backup).constData()) == 0) return true;
  removeQuietly(link);
  return false;
}

// The backup as a copy, likewise put in place in one step. A failure only
// costs the backup.
void copyBackup(const QString& path, const QString& backup) {
  QFile old(path);
  if (!old.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = old.readAll();
  // readAll() returns what it got before an error, so without this check a truncated copy could
  // replace a good backup.
  if (old.error() != QFileDevice::NoError) return;
  const QString copy = temporaryPathOf(backup);
  // A value from writeFreshFile is an error and skips the rename; either failure leaves the old
  // backup where it was and clears the partial copy.
  if (writeFreshFile(copy, bytes) || ::rename(native(copy).constData(), native(backup).constData()) != 0)
    removeQuietly(copy);
}

// Resolves each optional hook to its default in one place. It holds a reference, so the options
// must outlive it.
class Steps {
 public:
  explicit Steps(const DurableWriteOptions& o) : o_(o) {}

  RenameOutcome rename(const QString& from, const QString& to) const {
    return o_.rename ? o_.rename(from, to) : systemRename(from, to);
  }
  // Attempts count from 1: the waits are 10, 20, 30 ms and so on.
  void wait(int attempt) const {
    const std::chrono::milliseconds ms(10 * attempt);
    if (o_.sleep)
      o_.sleep(ms);
    else
      QThread::msleep(static_cast<unsigned long>(ms.count()));
  }
  void syncFolderOf(const QString& path) const {
    // With `flush` off the caller's folder hook is skipped as well, not just the built-in fsync.
    if (!o_.flush) return;
    const QString folder = QFileInfo(path).absolutePath();
    if (o_.syncFolder)
      o_.syncFolder(folder);
    else
      fsyncFolder(folder);
  }
  // Zero or a negative count becomes one try. Otherwise the replace loop in commitTemporaryFile
  // would not run, and its empty failure would read as success.
  int tries() const { return std::max(1, o_.tries); }
  const DurableWriteOptions& options() const { return o_; }

 private:
  const DurableWriteOptions& o_;
};

}  // namespace

// If 60 of 100 bytes are taken, the pointer moves on by 60 and the next round offers the remaining
// 40. An interrupted call is repeated with nothing advanced; size 0 succeeds without a write.
bool writeFully(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<DurableWriteFailure> appendLineDurably(const QString& path, const QByteArray& line,
                                                     const AppendOptions& options) {
  using Step = DurableWriteFailure::Step;
  // The system calls take C strings, so a NUL inside the path would cut it short and name a
  // different file.
  if (path.isEmpty() || path.contains(QChar(u'\0')))
    return DurableWriteFailure{Step::append, path, QStringLiteral("路径为空或含有 NUL")};
  if (options.createFolder) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) return DurableWriteFailure{Step::folder, folder, {}};
  }
  QByteArray bytes = line;
  if (!bytes.endsWith('\n')) bytes.append('\n');
  // Looked up before the open, since O_CREAT makes the file and would hide that its folder entry
  // is new.
  const bool existed = entryAt(path).exists;
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  if (options.refuseLink) flags |= O_NOFOLLOW;
  if (options.newFileOnly) flags |= O_EXCL;
  const int fd = ::open(native(path).constData(), flags, static_cast<mode_t>(options.mode));
  if (fd < 0) return DurableWriteFailure{Step::append, path, reasonOf(errno)};
  struct stat before {};
  // The length before the append is the point to cut back to; if it cannot be read, a failed write
  // is not rolled back.
  const bool sized = ::fstat(fd, &before) == 0;
  bool ok;
  if (options.midWrite) {
    // The second part takes the remainder: 7 bytes are written as 3 and then 4. The first part is
    // flushed before the hook runs, so the hook finds it on the disk.
    const size_t half = static_cast<size_t>(bytes.size()) / 2;
    ok = writeFully(fd, bytes.constData(), half) && ::fsync(fd) == 0;
    if (ok) options.midWrite();
    ok = ok && writeFully(fd, bytes.constData() + half, static_cast<size_t>(bytes.size()) - half);
  } else {
    ok = writeFully(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  ok = ok && ::fsync(fd) == 0;
  if (!ok) {
    // Saved first because the rollback below makes calls that can change errno.
    const int err = errno;
    // The cut is flushed too; otherwise a system crash could bring the partial line back.
    if (sized && ::ftruncate(fd, before.st_size) == 0) ::fsync(fd);
    ::close(fd);
    return DurableWriteFailure{Step::append, path, reasonOf(err)};
  }
  if (::close(fd) != 0) return DurableWriteFailure{Step::append, path, reasonOf(errno)};
  // An existing file already has its folder entry on the disk, so only a newly found name pays for
  // this flush.
  if (!existed) fsyncFolder(QFileInfo(path).absolutePath());
  return std::nullopt;
}

RenameOutcome systemRename(const QString& from, const QString& to) {
  if (::rename(native(from).constData(), native(to).constData()) == 0) return RenameOutcome::success();
  // Each errno counts as a file-system error and is therefore retried; Kind::other can come only
  // from a caller's own rename hook.
  return RenameOutcome{RenameOutcome::Kind::fileSystem, reasonOf(errno)};
}

QString DurableWriteFailure::text() const { return reason.isEmpty() ? path : path + QStringLiteral(": ") + reason; }

// Backup, then replacement, then clean-up. A failure in the backup stage skips the replacement, so
// the target is not touched by the final rename.
std::optional<DurableWriteFailure> commitTemporaryFile(const QString& path, const QString& temporary,
                                                       const DurableWriteOptions& options) {
  using Step = DurableWriteFailure::Step;
  const Steps steps(options);
  const QString backup = backupPathOf(path);
  const EntryState target = entryAt(path);
  bool movedToBackup = false;
  std::optional<DurableWriteFailure> failure;

  if (target.exists && options.backup != BackupStep::none) {
    // `move` does not try a link at all. linkOrCopy falls to the copy below, linkOrMove to the
    // rename loop; a successful link skips both and the target keeps its name throughout.
    const bool linked = options.backup != BackupStep::move && linkBackup(path, backup);
    if (!linked && options.backup == BackupStep::linkOrCopy) {
      // A link or other special entry gets no copy, because opening it by name would read what it
      // leads to.
      if (target.regular) copyBackup(path, backup);
    } else if (!linked) {
      // The old backup is not deleted first: rename(2) replaces it in one
      // step, and when the move fails the old backup is all that is left.
      for (int attempt = 1; attempt <= steps.tries(); ++attempt) {
        const RenameOutcome r = steps.rename(path, backup);
        if (r.ok()) {
          movedToBackup = true;
          break;
        }
        // Not worth a retry, and not a sign of a held file either: this ends the write rather than
        // leading to the in-place write.
        if (r.kind != RenameOutcome::Kind::fileSystem) {
          failure = DurableWriteFailure{Step::backup, path, r.error};
          break;
        }
        steps.wait(attempt);
      }
      if (!failure && !movedToBackup) {
        // The file is held open elsewhere: the new content goes into it.
        QFile t(temporary);
        // The optional tells a file that could not be opened from one that is legitimately empty.
        std::optional<QByteArray> bytes;
        if (t.open(QIODevice::ReadOnly)) bytes = t.readAll();
        if (!bytes || t.error() != QFileDevice::NoError) {
          failure = DurableWriteFailure{Step::readTemporary, temporary, t.errorString()};
        } else if (const auto err = writeAndSync(path, *bytes, O_TRUNC | O_NOFOLLOW)) {
          // The in-place write has no O_CREAT and refuses a link, so it goes into the existing
          // file or fails here.
          failure = DurableWriteFailure{Step::overwrite, path, *err};
        } else {
          // No rename uses up the temporary file on this path, so it is removed by hand and the
          // replacement stage is skipped.
          removeQuietly(temporary);
          return std::nullopt;
        }
      }
    }
  }

  if (!failure) {
    for (int attempt = 1; attempt <= steps.tries(); ++attempt) {
      const RenameOutcome r = steps.rename(temporary, path);
      if (r.ok()) {
        steps.syncFolderOf(path);
        return std::nullopt;
      }
      // The last try ends without a wait. With 3 tries that fail: wait 10 ms, wait 20 ms, then the
      // failure is set.
      if (r.kind != RenameOutcome::Kind::fileSystem || attempt == steps.tries()) {
        failure = DurableWriteFailure{Step::replace, path, r.error};
        break;
      }
      steps.wait(attempt);
    }
  }

  removeQuietly(temporary);
  // The old file goes back only if nothing has taken its name meanwhile. The result is ignored,
  // since the caller needs the failure that came first.
  if (movedToBackup && !entryAt(path).exists && entryAt(backup).exists) systemRename(backup, path);
  return failure;
}

std::optional<DurableWriteFailure> writeFileDurably(const QString& path, const QByteArray& bytes,
                                                    const DurableWriteOptions& options) {
  using Step = DurableWriteFailure::Step;
  if (path.isEmpty() || path.contains(QChar(u'\0')))
    return DurableWriteFailure{Step::writeTemporary, path, QStringLiteral("路径为空或含有 NUL")};
  // rename(2) does not cross file systems, so a path given in the options must lie on the target's
  // own.
  const QString temporary = options.temporaryPath.isEmpty() ? temporaryPathOf(path) : options.temporaryPath;
  if (options.createFolder) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) return DurableWriteFailure{Step::folder, folder, {}};
  }
  std::optional<DurableWriteFailure> failure;
  if (const auto err = writeFreshFile(temporary, bytes, options.mode, options.flush)) {
    failure = DurableWriteFailure{Step::writeTemporary, temporary, *err};
    removeQuietly(temporary);
  } else {
    failure = commitTemporaryFile(path, temporary, options);
  }
  // Success and a failure without permission for the fallback both leave here; below, the write
  // gives up atomicity.
  if (!failure || !options.directFallback) return failure;

  if (!options.logTag.isEmpty()) logLine(options.logTag, QStringLiteral("原子写失败，回退到直接写"), failure->text());
  removeQuietly(temporary);
  // A backup that is a second name of the target would take the new
  // content with it: it becomes a copy of its own first.
  const QString backup = backupPathOf(path);
  // Suppose the link step made the backup and the final rename then failed: both names share one
  // inode, and O_TRUNC would empty both. copyBackup renames a separate file over the backup name,
  // which parts them.
  if (options.backup != BackupStep::none && sameFile(path, backup)) copyBackup(path, backup);
  // O_CREAT covers a target that does not exist yet, while a link at its name is refused.
  if (const auto err = writeAndSync(path, bytes, O_CREAT | O_TRUNC | O_NOFOLLOW, options.mode, options.flush))
    return DurableWriteFailure{Step::overwrite, path, *err};
  return std::nullopt;
}

bool flushToDisk(const QString& path, const std::function<void(const QString& folder)>& syncFolder) {
  return flushToDisk(QStringList{path}, syncFolder);
}

bool flushToDisk(const QStringList& paths, const std::function<void(const QString& folder)>& syncFolder) {
  bool all = true;
  QStringList folders;
  for (const QString& path : paths) {
    // A read-only descriptor is enough for fsync(2), so files without write permission can be
    // flushed as well.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const bool flushed = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!flushed) {
      all = false;
      continue;
    }
    const QString folder = QFileInfo(path).absolutePath();
    // Folders are gathered once and flushed after the loop, so the entries follow their contents.
    // Ten files in one folder cost one folder flush; a failed file does not add its folder.
    if (!folders.contains(folder)) folders.append(folder);
  }
  for (const QString& folder : folders) {
    if (syncFolder)
      syncFolder(folder);
    else
      fsyncFolder(folder);
  }
  return all;
}

QString freeAsidePath(const QString& path, const QString& label) {
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  const QString stem = path + u'.' + label + u'-' + stamp;
  QString aside = stem;
  // Numbering starts at 2: "<stem>", "<stem>-2", "<stem>-3". The lookup does not follow links, so
  // a dangling link also counts as taken.
  for (int i = 2; entryAt(aside).exists; ++i) aside = stem + u'-' + QString::number(i);
  return aside;
}

std::optional<QString> keepFileAside(const QString& path, bool move, const QString& label) {
  const QString aside = freeAsidePath(path, label);
  if (move) {
    // rename(2) would replace an existing entry, which is why the free name is sought first;
    // QFile::copy refuses an existing name by itself.
    if (::rename(native(path).constData(), native(aside).constData()) != 0) return std::nullopt;
  } else if (!QFile::copy(path, aside)) {
    return std::nullopt;
  }
  return aside;
}

}  // namespace pnd
