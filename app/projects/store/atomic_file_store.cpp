/*
 * Saves and reads whole files for the project store, turning the core's durable-write failures
 * into results with a message. The asynchronous writes check the path, copy what they need and
 * queue a job on one writer thread shared by all stores, while the "Now" forms do the same work on
 * the calling thread. Plain writes meet in writeBytesToDisk(), whose backup behaviour comes from
 * durableOptions(). Reads do not join the write queue, so a caller who wants to see its own write
 * must await that write first.
 */
#include "projects/store/atomic_file_store.h"

#include "core/thread_pools.h"

#include "projects/store/project_file_manager.h"
#include "projects/store/store_errors.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pnd {
namespace {

constexpr int kTries = 4;

// One thread for every asynchronous write of the process: writes run in call
// order, so two writes of one file never share its temporary file.
QThreadPool* writerPool() {
  // Built once and shared by copies too, so a store from withoutBackup() queues behind the same
  // thread. Calls of the "Now" forms and commitTemp() are outside this order.
  static QThreadPool* const pool = ownThreadPool(1);
  return pool;
}

VoidResult failureOf(const DurableWriteFailure& f) {
  using Step = DurableWriteFailure::Step;
  // There is no default case, so a compiler can point out a step added later; replace leaves the
  // switch for the message below it.
  switch (f.step) {
    case Step::folder: return VoidResult::failure(fileSystemError(QStringLiteral("创建文件夹失败"), f.path));
    case Step::writeTemporary: return VoidResult::failure(fileSystemError(QStringLiteral("写临时文件失败"), f.path, f.reason));
    case Step::readTemporary: return VoidResult::failure(fileSystemError(QStringLiteral("读临时文件失败"), f.path, f.reason));
    case Step::backup: return VoidResult::failure(fileSystemError(QStringLiteral("备份原文件失败"), f.path, f.reason));
    case Step::overwrite: return VoidResult::failure(fileSystemError(QStringLiteral("覆盖原文件失败"), f.path, f.reason));
    case Step::append: return VoidResult::failure(fileSystemError(QStringLiteral("追加写入失败"), f.path, f.reason));
    case Step::replace: break;
  }
  return VoidResult::failure(fileSystemError(QStringLiteral("替换文件失败"), f.path, f.reason));
}

VoidResult resultOf(const std::optional<DurableWriteFailure>& f) { return f ? failureOf(*f) : VoidResult::success(); }

}  // namespace

std::optional<QString> readUtf8File(const QString& path, QString* error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (error) *error = f.errorString();
    return std::nullopt;
  }
  const QByteArray bytes = f.readAll();
  // readAll() returns whatever it got before a failure, so only this check tells a partial read
  // from a whole one.
  if (f.error() != QFileDevice::NoError) {
    if (error) *error = f.errorString();
    return std::nullopt;
  }
  // The plain conversion is much the quicker; a text without a replacement
  // character in it had nothing malformed or cut off, and reads the same
  // either way. Any other goes through the decoder, which tells them apart.
  QByteArrayView body(bytes);
  // The byte order mark must not become part of the text, or a comparison with the editor's text
  // would differ by an invisible character.
  if (body.startsWith("\xEF\xBB\xBF")) body = body.sliced(3);
  QString text = QString::fromUtf8(body);
  if (!text.contains(QChar::ReplacementCharacter)) return text;
  // A file may really store U+FFFD (bytes EF BF BD). It lands here as well, and is accepted
  // because decoding it is no error.
  QStringDecoder decode(QStringDecoder::Utf8);
  text = decode(bytes);
  if (decode.hasError()) {
    if (error) *error = QStringLiteral("不是有效的 UTF-8 文本");
    return std::nullopt;
  }
  return text;
}

AtomicFileStore::AtomicFileStore() : AtomicFileStore(Options{}) {}

AtomicFileStore::AtomicFileStore(Options options) : options_(std::move(options)) {}

// Carries the rename and sleep hooks over, so only the backup differs.
AtomicFileStore AtomicFileStore::withoutBackup() const {
  Options o = options_;
  o.keepBackup = false;
  return AtomicFileStore(std::move(o));
}

DurableWriteOptions AtomicFileStore::durableOptions() const {
  DurableWriteOptions o;
  // keepBackup decides first; linkBackup counts only while a backup is kept at all.
  o.backup = !options_.keepBackup ? BackupStep::none
             : options_.linkBackup ? BackupStep::linkOrMove
                                   : BackupStep::move;
  o.rename = options_.rename;
  o.sleep = options_.sleep;
  o.tries = kTries;
  return o;
}

VoidResult AtomicFileStore::commitTemp(const QString& path, const QString& temp) const {
  return resultOf(commitTemporaryFile(path, temp, durableOptions()));
}

VoidResult AtomicFileStore::writeBytesToDisk(const QString& path, const QByteArray& bytes) const {
  // System calls take the path as a C string, which would end at the NUL and name another file.
  if (path.contains(QChar(0))) return VoidResult::failure(invalidArgument(QStringLiteral("NUL segment is not supported")));
  return resultOf(writeFileDurably(path, bytes, durableOptions()));
}

VoidResult AtomicFileStore::writeBytesNow(const QString& path, const QByteArray& bytes) const {
  return writeBytesToDisk(path, bytes);
}

VoidResult AtomicFileStore::writeTextNow(const QString& path, const QString& text) const {
  if (path.contains(QChar(0))) return VoidResult::failure(invalidArgument(QStringLiteral("NUL segment is not supported")));
  return writeBytesToDisk(path, text.toUtf8());
}

QCoro::Task<VoidResult> AtomicFileStore::writeBytes(QString path, QByteArray bytes) const {
  if (path.contains(QChar(0)))
    co_return VoidResult::failure(invalidArgument(QStringLiteral("NUL segment is not supported")));
  // The job owns copies of the store, path and bytes, so it does not depend on this object still
  // being there when its turn comes.
  const AtomicFileStore store = *this;
  auto writing = QtConcurrent::run(writerPool(), [store, path, bytes] { return store.writeBytesToDisk(path, bytes); });
  co_return co_await std::move(writing);
}

QCoro::Task<VoidResult> AtomicFileStore::writeText(QString path, QString text) const {
  if (path.contains(QChar(0)))
    co_return VoidResult::failure(invalidArgument(QStringLiteral("NUL segment is not supported")));
  const AtomicFileStore store = *this;
  // Converted before queueing, so the writer thread is left with the disk work only.
  QByteArray bytes = text.toUtf8();
  auto writing = QtConcurrent::run(writerPool(), [store, path, bytes] { return store.writeBytesToDisk(path, bytes); });
  co_return co_await std::move(writing);
}

QCoro::Task<VoidResult> AtomicFileStore::createText(QString path, QString text) const {
  if (path.contains(QChar(0)))
    co_return VoidResult::failure(invalidArgument(QStringLiteral("NUL segment is not supported")));
  const AtomicFileStore store = *this;
  QByteArray bytes = text.toUtf8();
  auto writing = QtConcurrent::run(writerPool(), [store, path, bytes]() -> VoidResult {
    // The staged file is hidden beside the target under a name of its own,
    // so no file of the writer's is ever taken for it.
    const QFileInfo target(path);
    QString staged;
    // Staging in the target's own folder keeps both on one file system, as a rename needs. For
    // "a.txt" and the number 0x12ab3f the name is ".a.txt.0012ab3f.new". exists() follows links
    // and answers false for a dangling one, hence the second test.
    do {
      staged = target.absolutePath() + QStringLiteral("/.") + target.fileName() +
               QStringLiteral(".%1.new").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    } while (QFileInfo::exists(staged) || QFileInfo(staged).isSymLink());
    DurableWriteOptions options = store.durableOptions();
    // The staged name is new, so there is no old content to keep.
    options.backup = BackupStep::none;
    if (const auto failure = writeFileDurably(staged, bytes, options)) {
      QFile::remove(staged);
      return failureOf(*failure);
    }
    int err = 0;
    // The rename itself finds out whether the name is taken; an earlier existence check would
    // leave a gap in which another program could create the file.
    if (!renameNoReplace(staged, path, &err)) {
      QFile::remove(staged);
      if (err == EEXIST)
        return VoidResult::failure(MutationError(QStringLiteral("已经有同名的文件了：") + path,
                                                 QString::fromLatin1(kTargetTakenCode)));
      return VoidResult::failure(fileSystemError(QStringLiteral("创建文件失败"), path, QString::fromLocal8Bit(std::strerror(err))));
    }
    // The new name is an entry of the folder, which needs its own flush to survive a power cut. If
    // the folder cannot be opened the answer is still success, since the file is already in place.
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
    return VoidResult::success();
  });
  co_return co_await std::move(writing);
}

QCoro::Task<MutationResult<std::optional<QString>>> AtomicFileStore::writeTextIfUnchanged(QString path, QString expected,
                                                                                          QString text,
                                                                                          bool requireExisting) const {
  using Result = MutationResult<std::optional<QString>>;
  if (path.contains(QChar(0))) co_return Result::failure(invalidArgument(QStringLiteral("NUL segment is not supported")));
  const AtomicFileStore store = *this;
  // A success has two meanings. An empty value says the text was written; a text says the file
  // held something else and was left alone. With "A" expected and "B" on disk the answer is "B",
  // so callers must look at the value as well as at failure.
  auto writing = QtConcurrent::run(writerPool(), [store, path, expected, text, requireExisting]() -> Result {
    if (QFileInfo::exists(path)) {
      const std::optional<QString> disk = readUtf8File(path);
      if (disk && *disk != expected) return Result::success(disk);
    } else if (requireExisting) {
      return Result::failure(MutationError(QStringLiteral("文件已经不在原处：") + path,
                                           QString::fromLatin1(kTargetMissingCode)));
    }
    // Reached when the file matches, cannot be read, or is missing without being required.
    const VoidResult r = store.writeBytesToDisk(path, text.toUtf8());
    if (const auto* e = r.errorOrNull()) return Result::failure(*e);
    return Result::success(std::nullopt);
  });
  co_return co_await std::move(writing);
}

std::optional<QString> AtomicFileStore::readTextWithBackupNow(const QString& path, const Validator& validator) const {
  // The backup is tried when the file itself is missing, unreadable or refused by the validator.
  // The answer does not say which of the two it came from.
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
  // Runs on Qt's global pool, so the validator is called off the caller's thread and must not
  // touch widgets or other state bound to that thread.
  auto reading = QtConcurrent::run([store, path, validator] { return store.readTextWithBackupNow(path, validator); });
  co_return co_await std::move(reading);
}

}  // namespace pnd
