#include "projects/store/atomic_file_store.h"

#include "projects/store/store_errors.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pnd {
namespace {

constexpr int kTries = 4;

// One thread for every asynchronous write of the process: writes run in call
// order, so two writes of one file never share its temporary file.
QThreadPool* writerPool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(1);
    return p;
  }();
  return pool;
}

QByteArray native(const QString& path) { return QFile::encodeName(path); }

bool entryExists(const QString& path) {
  struct stat st;
  return ::lstat(native(path).constData(), &st) == 0;
}

void removeQuietly(const QString& path) { ::unlink(native(path).constData()); }

// Writes all bytes to a file descriptor; false with errno set on failure.
bool writeAll(int fd, const QByteArray& bytes) {
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

// Creates or truncates `path`, writes the bytes and flushes them to the disk.
std::optional<QString> writeDurably(const QString& path, const QByteArray& bytes, int flags) {
  const int fd = ::open(native(path).constData(), flags | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return systemReason(errno);
  if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return systemReason(err);
  }
  if (::close(fd) != 0) return systemReason(errno);
  return std::nullopt;
}

void syncFolderOf(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

RenameOutcome systemRename(const QString& from, const QString& to) {
  if (::rename(native(from).constData(), native(to).constData()) == 0) return RenameOutcome::success();
  return RenameOutcome{RenameOutcome::Kind::fileSystem, systemReason(errno)};
}

std::optional<QString> readUtf8File(const QString& path, QString* error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (error) *error = f.errorString();
    return std::nullopt;
  }
  const QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError) {
    if (error) *error = f.errorString();
    return std::nullopt;
  }
  QStringDecoder decode(QStringDecoder::Utf8);
  QString text = decode(bytes);
  if (decode.hasError()) {
    if (error) *error = QStringLiteral("不是有效的 UTF-8 文本");
    return std::nullopt;
  }
  return text;
}

AtomicFileStore::AtomicFileStore() : AtomicFileStore(Options{}) {}

AtomicFileStore::AtomicFileStore(Options options) : options_(std::move(options)) {}

RenameOutcome AtomicFileStore::rename(const QString& from, const QString& to) const {
  return options_.rename ? options_.rename(from, to) : systemRename(from, to);
}

void AtomicFileStore::sleep(std::chrono::milliseconds ms) const {
  if (options_.sleep)
    options_.sleep(ms);
  else
    QThread::msleep(static_cast<unsigned long>(ms.count()));
}

VoidResult AtomicFileStore::commitTemp(const QString& path, const QString& temp) const {
  const QString backup = backupPathOf(path);
  bool movedToBackup = false;
  std::optional<MutationError> failure;

  const bool existed = entryExists(path);
  bool linkedBackup = false;
  if (existed && options_.linkBackup) {
    // A second name for the old file, put in place of the old backup in one
    // step; the target itself stays where it is until the final rename.
    const QString link = tempPathOf(backup);
    removeQuietly(link);
    if (::link(native(path).constData(), native(link).constData()) == 0) {
      if (::rename(native(link).constData(), native(backup).constData()) == 0)
        linkedBackup = true;
      else
        removeQuietly(link);
    }
  }
  if (existed && !linkedBackup) {
    // The old backup is not deleted first: rename(2) replaces it in one step,
    // and when the move fails the old backup is all the writer has left.
    for (int attempt = 1; attempt <= kTries; ++attempt) {
      const RenameOutcome r = rename(path, backup);
      if (r.ok()) {
        movedToBackup = true;
        break;
      }
      if (r.kind != RenameOutcome::Kind::fileSystem) {
        failure = fileSystemError(QStringLiteral("备份原文件失败"), path, r.error);
        break;
      }
      sleep(std::chrono::milliseconds(10 * attempt));
    }
    if (!failure && !movedToBackup) {
      // The file is held open elsewhere: write the new content into it.
      QString reason;
      const auto bytes = [&]() -> std::optional<QByteArray> {
        QFile t(temp);
        if (!t.open(QIODevice::ReadOnly)) {
          reason = t.errorString();
          return std::nullopt;
        }
        return t.readAll();
      }();
      if (!bytes) {
        failure = fileSystemError(QStringLiteral("读临时文件失败"), temp, reason);
      } else if (const auto err = writeDurably(path, *bytes, O_TRUNC | O_NOFOLLOW)) {
        failure = fileSystemError(QStringLiteral("覆盖原文件失败"), path, *err);
      } else {
        removeQuietly(temp);
        return VoidResult::success();
      }
    }
  }

  if (!failure) {
    for (int attempt = 1; attempt <= kTries; ++attempt) {
      const RenameOutcome r = rename(temp, path);
      if (r.ok()) return VoidResult::success();
      if (r.kind != RenameOutcome::Kind::fileSystem || attempt == kTries) {
        failure = fileSystemError(QStringLiteral("替换文件失败"), path, r.error);
        break;
      }
      sleep(std::chrono::milliseconds(10 * attempt));
    }
  }

  removeQuietly(temp);
  if (movedToBackup && !entryExists(path) && entryExists(backup)) systemRename(backup, path);
  return VoidResult::failure(*failure);
}

VoidResult AtomicFileStore::writeBytesToDisk(const QString& path, const QByteArray& bytes) const {
  if (path.contains(QChar(0))) return VoidResult::failure(invalidArgument(QStringLiteral("NUL segment is not supported")));
  const QString temp = tempPathOf(path);
  const QString folder = QFileInfo(temp).absolutePath();
  if (!QDir().mkpath(folder)) return VoidResult::failure(fileSystemError(QStringLiteral("创建文件夹失败"), folder));
  // A leftover temporary file is replaced, never written through: a link
  // planted under that name must not carry the text out of the folder.
  removeQuietly(temp);
  if (const auto err = writeDurably(temp, bytes, O_CREAT | O_EXCL))
    return VoidResult::failure(fileSystemError(QStringLiteral("写临时文件失败"), temp, *err));
  VoidResult committed = commitTemp(path, temp);
  if (committed.isSuccess()) syncFolderOf(path);
  return committed;
}

VoidResult AtomicFileStore::writeBytesNow(const QString& path, const QByteArray& bytes) const {
  return writeBytesToDisk(path, bytes);
}

VoidResult AtomicFileStore::writeTextNow(const QString& path, const QString& text) const {
  if (path.contains(QChar(0))) return VoidResult::failure(invalidArgument(QStringLiteral("NUL segment is not supported")));
  const auto journal = options_.journal;
  const qint64 previous = journal ? journal->previousWords(path) : 0;
  VoidResult r = writeBytesToDisk(path, text.toUtf8());
  if (r.isSuccess() && journal) journal->append(text, path, previous);
  return r;
}

QCoro::Task<VoidResult> AtomicFileStore::writeBytes(QString path, QByteArray bytes) const {
  if (path.contains(QChar(0)))
    co_return VoidResult::failure(invalidArgument(QStringLiteral("NUL segment is not supported")));
  const AtomicFileStore store = *this;
  auto writing = QtConcurrent::run(writerPool(), [store, path, bytes] { return store.writeBytesToDisk(path, bytes); });
  co_return co_await std::move(writing);
}

QCoro::Task<VoidResult> AtomicFileStore::writeText(QString path, QString text) const {
  if (path.contains(QChar(0)))
    co_return VoidResult::failure(invalidArgument(QStringLiteral("NUL segment is not supported")));
  const AtomicFileStore store = *this;
  const auto journal = options_.journal;
  // Asked before any file is touched, so it is the count of the old content.
  const qint64 previous = journal ? journal->previousWords(path) : 0;
  QByteArray bytes = text.toUtf8();
  auto writing = QtConcurrent::run(writerPool(), [store, path, bytes] { return store.writeBytesToDisk(path, bytes); });
  VoidResult r = co_await std::move(writing);
  if (r.isSuccess() && journal) journal->append(text, path, previous);
  co_return r;
}

std::optional<QString> AtomicFileStore::readTextWithBackupNow(const QString& path, const Validator& validator) const {
  for (const QString& candidate : {path, backupPathOf(path)}) {
    if (!QFileInfo::exists(candidate)) continue;
    const auto text = readUtf8File(candidate);
    if (!text) continue;
    if (validator && !validator(*text)) continue;
    return text;
  }
  return std::nullopt;
}

QCoro::Task<std::optional<QString>> AtomicFileStore::readTextWithBackup(QString path, Validator validator) const {
  const AtomicFileStore store = *this;
  auto reading = QtConcurrent::run([store, path, validator] { return store.readTextWithBackupNow(path, validator); });
  co_return co_await std::move(reading);
}

}  // namespace pnd
