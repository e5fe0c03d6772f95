/*
 * Reads and writes one JSON document of world lines, keeping a copy of content it cannot use
 * before anything replaces it. A read sorts the file into absent, unreadable, malformed or good,
 * and the first three give an empty document. Unreadable leaves a reason set, which the caller
 * must clear through keepUnreadableAside before writing, as write does not check it. Background
 * writes pass through one thread, where a ticket per path lets a newer request cancel the older
 * ones still waiting.
 */
#include "world/world_chat_file.h"

#include "core/thread_pools.h"
#include "core/atomic_write.h"
#include "core/log.h"
#include "core/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QStringDecoder>
#include <QThreadPool>

namespace pnd {

namespace {

const QString kChatFileTag = QStringLiteral("[world-chat] ");

std::optional<QByteArray> readWholeFile(const QString& path, QString* reason) {
  if (QFileInfo(path).isDir()) {
    *reason = QStringLiteral("那里是一个文件夹，不是文件");
    return std::nullopt;
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    *reason = f.errorString();
    return std::nullopt;
  }
  QByteArray bytes = f.readAll();
  // readAll returns whatever it got and reports no failure itself. Without this check a read that
  // broke off would pass for a short or empty file.
  if (f.error() != QFileDevice::NoError) {
    *reason = f.errorString();
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

WorldChatFile::WorldChatFile(QString path, ReadBytes readBytes)
    : path_(std::move(path)), readBytes_(readBytes ? std::move(readBytes) : ReadBytes(readWholeFile)) {}

WorldChatFile WorldChatFile::inFolder(const QString& supportFolder, ReadBytes readBytes) {
  return WorldChatFile(joinPath(supportFolder, QStringLiteral("world_chat.json")), std::move(readBytes));
}

bool WorldChatFile::keepUnreadableAside() {
  if (!unreadable()) return true;
  if (!QFileInfo::exists(path_)) {
    unreadable_.clear();
    return true;
  }
  QString reason;
  // The bytes are read afresh, since the earlier failure may have passed. If it has not, the
  // reason stays set and the file still must not be written.
  const std::optional<QByteArray> bytes = readBytes_(path_, &reason);
  if (!bytes) return false;
  const QString aside = freeAsidePath(path_, QStringLiteral("unreadable"));
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  if (const auto failure = writeFileDurably(aside, *bytes, options)) {
    logLine(kChatFileTag, QStringLiteral("读不出来的 world_chat.json 没能另存：") + failure->text());
    return false;
  }
  keptAside_ = aside;
  // keepBrokenAside compares against these bytes too, so if the next read finds them malformed, no
  // second copy is made.
  keptAsideBytes_ = *bytes;
  unreadable_.clear();
  logLine(kChatFileTag, QStringLiteral("读不出来的 world_chat.json 已另存为 ") + QFileInfo(aside).fileName());
  return true;
}

void WorldChatFile::keepBrokenAside(const QByteArray& bytes) {
  // The same broken content is kept once, not at every read of it.
  if (!keptAside_.isEmpty() && bytes == keptAsideBytes_ && QFileInfo::exists(keptAside_)) return;
  // Path and bytes are remembered only after a successful copy, so a failed one is tried again at
  // the next read.
  if (const auto aside = keepFileAside(path_, false, QStringLiteral("broken"))) {
    keptAside_ = *aside;
    keptAsideBytes_ = bytes;
    logLine(kChatFileTag, QStringLiteral("读不了的 world_chat.json 已另存为 ") + QFileInfo(*aside).fileName());
  } else {
    logLine(kChatFileTag, QStringLiteral("读不了的 world_chat.json 没能另存"));
  }
}

WorldChatDocument WorldChatFile::read() {
  unreadable_.clear();
  if (!QFileInfo::exists(path_)) return {};
  QString reason;
  const std::optional<QByteArray> read = readBytes_(path_, &reason);
  if (!read) {
    // The lines may all be in there: nothing may write over them.
    unreadable_ = reason.isEmpty() ? QStringLiteral("读取失败") : reason;
    logLine(kChatFileTag, QStringLiteral("读取本地世界线失败，先用空的，文件不会被覆盖：") + unreadable_);
    return {};
  }
  const QByteArray& bytes = *read;
  // The decoded text is thrown away; converting it to QString is what runs the decoder and sets
  // hasError. Stateless makes a character cut off at the end count as an error.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)QString(utf8.decode(bytes));
  QString error;
  std::optional<Json> json;
  if (utf8.hasError()) {
    error = QStringLiteral("不是 UTF-8 文本");
  } else {
    json = parseJson(bytes, &error);
  }
  if (!json) {
    logLine(kChatFileTag, QStringLiteral("读取本地世界线失败，先用空的：") + error);
    keepBrokenAside(bytes);
    return {};
  }
  if (!json->is_object()) {
    // Valid JSON of another shape reads as empty too; it is kept aside so
    // the first write does not replace what may be a hand-edited file.
    keepBrokenAside(bytes);
    return {};
  }
  return WorldChatDocument::fromJson(*json, MicroTime::now());
}

bool WorldChatFile::write(const WorldChatDocument& document) {
  // The bytes are complete before the disk is touched, so an exception while building them leaves
  // the file as it was and becomes false.
  try {
    const QByteArray bytes = dumpJson(document.toJson());
    DurableWriteOptions options;
    options.backup = BackupStep::linkOrCopy;
    if (const auto failure = writeFileDurably(path_, bytes, options)) {
      logLine(kChatFileTag, QStringLiteral("写入本地世界线失败，这一次改动只在内存里：") + failure->text());
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    logLine(kChatFileTag, QStringLiteral("写入本地世界线失败，这一次改动只在内存里：") + QString::fromUtf8(e.what()));
    return false;
  }
}

namespace {

QThreadPool& writerThread() {
  // One thread: tasks of equal priority run in the order they were queued.
  static QThreadPool* const pool = ownThreadPool(1);
  return *pool;
}

// The newest write asked for, per file.
QMutex latestMutex;
QHash<QString, quint64> latestByPath;
quint64 lastTicket = 0;

}  // namespace

void writeWorldChatInBackground(const QString& path, WorldChatDocument document, std::function<void(bool)> landed) {
  quint64 ticket = 0;
  {
    QMutexLocker lock(&latestMutex);
    // If three requests for one path take tickets 5, 6 and 7 before the writer reaches them, the
    // map holds 7: tasks 5 and 6 return and only 7 writes.
    ticket = ++lastTicket;
    latestByPath[path] = ticket;
  }
  writerThread().start([path, ticket, document = std::move(document), landed = std::move(landed)] {
    {
      QMutexLocker lock(&latestMutex);
      // A skipped write never calls landed, so callers cannot expect one callback per request. The
      // lock ends with this block, letting new requests queue during the slow disk write.
      if (latestByPath.value(path) != ticket) return;  // superseded
    }
    const bool ok = WorldChatFile(path).write(document);
    if (landed) landed(ok);
  });
}

// Must not be called from landed: that runs on the writer thread, which would then wait for
// itself.
void waitForWorldChatWrites() { writerThread().waitForDone(); }

}  // namespace pnd
