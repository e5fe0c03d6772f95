#include "writing/protocol/mutation_event_log.h"
#include "writing/protocol/journal_checkpoint.h"

#include "core/atomic_write.h"
#include "core/log.h"
#include "core/paths.h"
#include "projects/store/novel_layout.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pnd {

namespace {

const QString kEventLogPrefix = QStringLiteral("MutationEventLog: ");
const QString kJournalFolder = layout::mutationsFolder();

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

}  // namespace

namespace journal_detail {

std::runtime_error ioError(const QString& what, int err) {
  return std::runtime_error(QString(what + QStringLiteral(": ") + errnoText(err)).toStdString());
}

std::string typedKey(const std::string& type, const std::string& key) { return type + '\n' + key; }

}  // namespace journal_detail

using namespace journal_detail;

namespace {

// The verifications' own threads, made before the journals of forRoot so
// that it outlives them at exit (their destructors cancel and await).
QThreadPool& verificationPool() {
  static QThreadPool pool;
  static const bool sized = (pool.setMaxThreadCount(2), true);
  (void)sized;
  return pool;
}

}  // namespace

// ---- MutationEventLog ------------------------------------------------------

std::shared_ptr<MutationEventLog> MutationEventLog::forRoot(const QString& projectRoot) {
  verificationPool();  // made first, so it outlives the journals below
  static std::mutex registryMutex;
  static std::map<QString, std::shared_ptr<MutationEventLog>> registry;
  QString key = QFileInfo(projectRoot).canonicalFilePath();
  if (key.isEmpty()) key = QDir::cleanPath(QDir(projectRoot).absolutePath());
  std::lock_guard<std::mutex> guard(registryMutex);
  auto& slot = registry[key];
  if (!slot) slot = std::make_shared<MutationEventLog>(projectRoot);
  return slot;
}

MutationEventLog::MutationEventLog(QString projectRoot) : root_(std::move(projectRoot)) {}

MutationEventLog::~MutationEventLog() {
  verifying_.cancel();
  verifying_.waitForFinished();
  if (lockFd_ >= 0) ::close(lockFd_);
}

QString MutationEventLog::folderPath() const { return root_ + u'/' + kJournalFolder; }
QString MutationEventLog::filePath() const { return folderPath() + QStringLiteral("/events.jsonl"); }
QString MutationEventLog::quarantinePath() const { return folderPath() + QStringLiteral("/events.jsonl.quarantine"); }
QString MutationEventLog::checkpointPath() const { return folderPath() + QStringLiteral("/events.checkpoint"); }

void MutationEventLog::setTestHooks(TestHooks hooks) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  hooks_ = std::move(hooks);
}

MutationEventLog::Hold::Hold(MutationEventLog& log) : log_(log) { log_.enter(); }
MutationEventLog::Hold::~Hold() { log_.leave(); }

void MutationEventLog::enter() {
  mutex_.lock();
  ++depth_;
  try {
    lockFile(false);
  } catch (...) {
    --depth_;
    mutex_.unlock();
    throw;
  }
}

void MutationEventLog::leave() {
  if (depth_ == 1) startVerification();
  if (--depth_ == 0 && lockFd_ >= 0) {
    ::flock(lockFd_, LOCK_UN);
    ::close(lockFd_);
    lockFd_ = -1;
  }
  mutex_.unlock();
}

// Takes the file lock once per outermost hold. A journal whose folder does
// not exist yet is not created by readers: there is nothing to lock then.
void MutationEventLog::lockFile(bool create) {
  if (lockFd_ >= 0) return;
  // A hidden folder that leads out of the novel (a copied or planted link)
  // is neither read nor written: the journal, its lock and its checkpoint
  // would land in someone else's folder.
  if (!confinedPath(root_, kJournalFolder)) {
    logLine(kEventLogPrefix, QStringLiteral("变更日志的文件夹不在小说里，没有读写"), folderPath());
    throw std::runtime_error(
        QStringLiteral("这本小说的 .pendraleth 文件夹指向小说外面，变更日志不会写到那里").toStdString());
  }
  const QString folder = folderPath();
  if (!QFileInfo(folder).isDir()) {
    if (!create) return;
    if (!QDir().mkpath(folder)) throw ioError(QStringLiteral("cannot create ") + folder, errno ? errno : EIO);
  }
  const QByteArray path = QFile::encodeName(folder + QStringLiteral("/events.lock"));
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw ioError(QStringLiteral("cannot open ") + QString::fromLocal8Bit(path), errno);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    throw ioError(QStringLiteral("cannot lock ") + QString::fromLocal8Bit(path), err);
  }
  lockFd_ = fd;
}

void MutationEventLog::resetIndex() {
  verifying_.cancel();
  verifying_.waitForFinished();
  verifying_ = {};
  verifyPending_ = false;
  prefix_.reset();
  index_ = JournalIndex();
  checkpointBytes_ = 0;
  checkpointEvents_ = 0;
  known_ = false;
  size_ = 0;
  mtimeNs_ = 0;
}

QByteArray MutationEventLog::readRange(int64_t offset, int64_t length) const {
  if (hooks_.read && length > 0) hooks_.read(offset, length);
  return readFileRange(filePath(), offset, length);
}

std::optional<std::pair<JournalLineRef, std::string>> MutationEventLog::lastLine() const {
  if (!index_.entries.empty()) {
    const JournalIndex::Entry& e = index_.entries.back();
    return std::pair{JournalLineRef{e.offset, e.length}, e.lineHash};
  }
  if (prefix_) return std::pair{JournalLineRef{prefix_->lastOffset, prefix_->lastLength}, prefix_->lastHash};
  return std::nullopt;
}

// Brings the index up to date with the file: nothing when the file is as
// last seen, the new tail when it grew, everything when it was replaced,
// shrank or was rewritten.
void MutationEventLog::refresh() {
  adoptVerification(false);
  readNewLines();
  maybeWriteCheckpoint();
}

void MutationEventLog::readNewLines() {
  struct stat st {};
  if (::stat(QFile::encodeName(filePath()).constData(), &st) != 0) {
    if (errno != ENOENT) throw ioError(QStringLiteral("cannot stat ") + filePath(), errno);
    if (known_ || !index_.entries.empty() || prefix_) resetIndex();
    return;
  }
  const int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  const int64_t size = st.st_size;
  bool full = !known_ || uint64_t(st.st_dev) != dev_ || uint64_t(st.st_ino) != ino_ || size < size_ ||
              (size == size_ && mtime != mtimeNs_);
  if (!full && size == size_) return;
  if (!full) {
    // The lines already indexed must still be the same bytes.
    if (const auto last = lastLine())
      if (lineHashOf(readRange(last->first.offset, last->first.length)).toStdString() != last->second) full = true;
  }
  dev_ = uint64_t(st.st_dev);
  ino_ = uint64_t(st.st_ino);
  if (full) openFile(size);
  else loadFrom(index_.consumed, size);
  size_ = size;
  mtimeNs_ = mtime;
}

// Reads a journal seen for the first time (or anew): from its checkpoint
// when that still fits the file, with the prefix verified on the side, else
// from the start.
void MutationEventLog::openFile(int64_t size) {
  resetIndex();
  known_ = true;
  std::unique_ptr<JournalCheckpoint> cp = acceptCheckpoint(size);
  if (!cp) {
    loadFrom(0, size);
    return;
  }
  index_.baseHash = cp->lastHash;
  index_.baseSequence = cp->lastSequence;
  index_.consumed = cp->consumed;
  index_.lineCount = cp->lineCount;
  checkpointBytes_ = cp->consumed;
  checkpointEvents_ = cp->eventCount;
  prefix_ = std::move(cp);
  loadFrom(prefix_->consumed, size);
  // Started when the operation that opened the journal is done, which it
  // would only slow down (or at once when a lookup needs it).
  verifyPending_ = true;
}

void MutationEventLog::startVerification() {
  if (!verifyPending_ || !prefix_) return;
  verifyPending_ = false;
  verifying_ = QtConcurrent::run(&verificationPool(), checkPrefix, filePath(), prefix_->consumed, prefix_->head,
                                 hooks_.verifying);
}

std::unique_ptr<JournalCheckpoint> MutationEventLog::acceptCheckpoint(int64_t size) {
  const int fd = ::open(QFile::encodeName(checkpointPath()).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT)
      logLine(kEventLogPrefix, QStringLiteral("变更日志的检查点打不开，这次从头读取变更日志"), errnoText(errno));
    return {};
  }
  // The file stays open while it is in use, so a newer checkpoint put in its
  // place meanwhile does not mix with it.
  struct stat st {};
  std::unique_ptr<JournalCheckpoint> cp = ::fstat(fd, &st) == 0 ? readCheckpointHead(fd, st.st_size) : nullptr;
  if (!cp) {
    ::close(fd);
    dropCheckpoint(QStringLiteral("the checkpoint is damaged"));
    return {};
  }
  cp->fd = fd;
  if (cp->consumed > size) {
    dropCheckpoint(QStringLiteral("the journal (%1 bytes) is shorter than the checkpoint (%2 bytes)").arg(size).arg(cp->consumed));
    return {};
  }
  // Its last line, with the line feed that ends it, must be the journal's
  // bytes at that place.
  const QByteArray last = readRange(cp->lastOffset, cp->lastLength + 1);
  if (last.size() != cp->lastLength + 1 || !last.endsWith('\n') ||
      lineHashOf(QByteArrayView(last).chopped(1)).toStdString() != cp->lastHash) {
    dropCheckpoint(QStringLiteral("the journal's line at byte %1 is not the checkpoint's last line").arg(cp->lastOffset));
    return {};
  }
  return cp;
}

void MutationEventLog::dropCheckpoint(const QString& reason) {
  logLine(kEventLogPrefix, QStringLiteral("变更日志的检查点与日志对不上，已弃用，从头读取变更日志"), reason);
  QFile::remove(checkpointPath());
  checkpointBytes_ = 0;
  checkpointEvents_ = 0;
}

// Takes in the verification of the checkpoint's prefix once it is done
// (with `wait`, waits for it): the full index of the prefix continues with
// the tail read again; a prefix that disagrees with its checkpoint drops the
// checkpoint and the whole file is read as it would be without one, which
// reports its problems.
void MutationEventLog::adoptVerification(bool wait) {
  if (!prefix_) return;
  if (wait) startVerification();
  if (!wait && (verifyPending_ || !verifying_.isFinished())) return;
  verifying_.waitForFinished();
  std::shared_ptr<PrefixCheck> check = verifying_.resultCount() > 0 ? verifying_.result() : nullptr;
  verifying_ = {};
  const int64_t prefixEnd = prefix_->consumed;
  prefix_.reset();
  if (check && check->mismatch.isEmpty()) {
    index_ = std::move(check->index);
    index_.quiet = true;  // the tail's problems were reported when it was read
    loadFrom(prefixEnd, size_);
    index_.quiet = false;
    maybeWriteCheckpoint();
    return;
  }
  dropCheckpoint(check ? check->mismatch : QStringLiteral("the verification did not finish"));
  resetIndex();
  readNewLines();
}

// Once enough follows the last checkpoint, and only from a whole reading
// whose chain holds, records a new one.
void MutationEventLog::maybeWriteCheckpoint() {
  const JournalIndex& x = index_;
  if (prefix_ || x.entries.empty() || !x.problems.isEmpty() || x.tornTail || x.needsLineFeed) return;
  // It ends with the last event's line feed (not with blanks after it).
  if (x.consumed != x.entries.back().offset + x.entries.back().length + 1) return;
  if (x.consumed - checkpointBytes_ < kCheckpointEveryBytes &&
      int64_t(x.entries.size()) - checkpointEvents_ < kCheckpointEveryEvents)
    return;
  // Counted as written even when it fails, so a failing disk is not tried
  // again on every use.
  checkpointBytes_ = x.consumed;
  checkpointEvents_ = int64_t(x.entries.size());
  DurableWriteOptions options;
  options.logTag = kEventLogPrefix;
  options.backup = BackupStep::none;
  if (const auto failure = writeFileDurably(checkpointPath(), encodeCheckpoint(x), options))
    logLine(kEventLogPrefix, QStringLiteral("变更日志的检查点写不了，下次打开时从头读取变更日志"), failure->text());
}

void MutationEventLog::loadFrom(int64_t offset, int64_t endOffset) {
  indexRange(index_, [this](int64_t o, int64_t n) { return readRange(o, n); }, offset, endOffset);
}

std::optional<MutationEvent> MutationEventLog::eventIn(JournalLineRef line) const {
  std::optional<Json> j = parseJson(readRange(line.offset, line.length));
  if (!j || !j->is_object()) return std::nullopt;
  return MutationEvent::fromJson(*j);
}

MutationEvent MutationEventLog::eventAt(size_t entry) const {
  const JournalIndex::Entry& e = index_.entries[entry];
  std::optional<MutationEvent> event = eventIn({e.offset, e.length});
  if (!event)
    throw std::runtime_error((QStringLiteral("journal line at byte %1 changed while reading").arg(e.offset)).toStdString());
  return *event;
}

bool MutationEventLog::knownId(const std::string& id) {
  if (index_.ids.count(id)) return true;
  if (!prefix_ || !prefix_->ids.contains(fingerprint(id))) return false;
  completeIndex();
  return index_.ids.count(id) > 0;
}

bool MutationEventLog::knownTypedKey(const std::string& key) {
  if (index_.typedKeys.count(key)) return true;
  if (!prefix_ || !prefix_->typedKeys.contains(fingerprint(key))) return false;
  completeIndex();
  return index_.typedKeys.count(key) > 0;
}

const JournalRowTable* MutationEventLog::prefixTable(int which) {
  const auto table = JournalCheckpoint::Table(which);
  const bool first = !prefix_->rows[table].tried;
  const JournalRowTable* rows = checkpointTable(*prefix_, table);
  if (!rows && first) dropCheckpoint(QStringLiteral("the checkpoint's rows are damaged"));
  return rows;
}

// The aggregate's events in the checkpoint's prefix, read at the places its
// rows give; nothing when the rows or one of those lines no longer read.
std::optional<QList<MutationEvent>> MutationEventLog::prefixEventsFor(const std::string& aggregateId) {
  QList<MutationEvent> out;
  const uint32_t f = fingerprint(aggregateId);
  if (!prefix_ || !prefix_->aggregates.contains(f)) return out;
  const JournalRowTable* rows = prefixTable(JournalCheckpoint::aggregateRows);
  if (!rows) return std::nullopt;
  const QString wanted = QString::fromStdString(aggregateId);
  for (const JournalLineRef& line : rows->linesOf(f)) {
    std::optional<MutationEvent> e = eventIn(line);
    if (!e) return std::nullopt;
    if (e->aggregateId == wanted) out.append(std::move(*e));
  }
  return out;
}

QList<MutationEvent> MutationEventLog::readAll() {
  Hold hold(*this);
  refresh();
  completeIndex();
  QList<MutationEvent> out;
  if (index_.entries.empty()) return out;
  const QByteArray data = readRange(0, index_.consumed);
  out.reserve(static_cast<qsizetype>(index_.entries.size()));
  for (const JournalIndex::Entry& e : index_.entries) {
    std::optional<Json> j = parseJson(QByteArrayView(data).sliced(e.offset, e.length));
    if (j && j->is_object()) out.append(MutationEvent::fromJson(*j));
  }
  return out;
}

QList<MutationEvent> MutationEventLog::eventsFor(const QString& aggregateId) {
  Hold hold(*this);
  refresh();
  const std::string key = aggregateId.toStdString();
  QList<MutationEvent> out;
  if (prefix_) {
    if (std::optional<QList<MutationEvent>> early = prefixEventsFor(key)) out = std::move(*early);
    else completeIndex();
  }
  auto it = index_.byAggregate.find(key);
  if (it == index_.byAggregate.end()) return out;
  for (size_t idx : it->second) out.append(eventAt(idx));
  return out;
}

std::optional<CommitReceipt> MutationEventLog::findReceipt(const QString& idempotencyKey) {
  Hold hold(*this);
  refresh();
  const std::string key = idempotencyKey.toStdString();
  const uint32_t f = fingerprint(key);
  if (prefix_ && prefix_->committedKeys.contains(f)) {
    // The prefix's receipts come first in the file; a fingerprint is only a
    // receipt of this key when its line says so.
    const JournalRowTable* rows = prefixTable(JournalCheckpoint::receiptRows);
    for (const JournalLineRef& line : rows ? rows->linesOf(f) : std::vector<JournalLineRef>()) {
      const std::optional<MutationEvent> e = eventIn(line);
      if (!e) {
        rows = nullptr;
        break;
      }
      const auto k = e->payload.find("idempotency_key");
      if (e->eventType == QLatin1String(event_types::kCandidateCommitted) && k != e->payload.end() && k->is_string() &&
          k->get<std::string>() == key)
        return CommitReceipt::fromJson(e->payload);
    }
    if (!rows) completeIndex();
  }
  auto it = index_.firstReceiptByKey.find(key);
  if (it == index_.firstReceiptByKey.end()) return std::nullopt;
  return CommitReceipt::fromJson(eventAt(it->second).payload);
}

QList<CommitIntent> MutationEventLog::openIntents() {
  Hold hold(*this);
  refresh();
  for (;;) {
    // An intent is settled by an outcome or a receipt anywhere in the file;
    // where the prefix's tables only say "perhaps", the full index decides.
    bool unsure = false;
    const auto settled = [&](const std::string& id, const std::string& key) {
      if (index_.settledIntents.count(id) || index_.committedKeys.count(key)) return true;
      if (prefix_ && (prefix_->settledIntents.contains(fingerprint(id)) || prefix_->committedKeys.contains(fingerprint(key))))
        unsure = true;
      return false;
    };
    const auto take = [&](const MutationEvent& e, QList<CommitIntent>& out) {
      CommitIntent intent = CommitIntent::fromJson(e.payload);
      if (!settled(intent.id.toStdString(), intent.idempotencyKey.toStdString())) out.append(std::move(intent));
    };
    QList<CommitIntent> out;
    if (prefix_) {
      for (const JournalCheckpoint::OpenIntent& open : prefix_->openIntents) {
        if (settled(open.intentId, open.key)) continue;
        const std::optional<MutationEvent> e = eventIn({open.offset, open.length});
        if (!e) {
          unsure = true;
          break;
        }
        take(*e, out);
      }
    }
    for (size_t i = 0; i < index_.intents.size() && !unsure; ++i) {
      const JournalIndex::IntentRef& ref = index_.intents[i];
      if (!settled(ref.intentId, ref.key)) take(eventAt(ref.entry), out);
    }
    if (!unsure) return out;
    completeIndex();
  }
}

bool MutationEventLog::hasCommitFor(const QString& candidateId) {
  Hold hold(*this);
  refresh();
  const std::string key = candidateId.toStdString();
  if (index_.committedCandidates.count(key)) return true;
  if (!prefix_) return false;
  const std::optional<QList<MutationEvent>> early = prefixEventsFor(key);
  if (!early) {
    completeIndex();
    return index_.committedCandidates.count(key) > 0;
  }
  return std::any_of(early->begin(), early->end(),
                     [](const MutationEvent& e) { return e.eventType == QLatin1String(event_types::kCandidateCommitted); });
}

int64_t MutationEventLog::eventCount() {
  Hold hold(*this);
  refresh();
  return (prefix_ ? prefix_->eventCount : 0) + static_cast<int64_t>(index_.entries.size());
}

QList<JournalProblem> MutationEventLog::problems() {
  Hold hold(*this);
  refresh();
  completeIndex();
  return index_.problems;
}

// Moves the unfinished last line aside (kept for inspection) and cuts the
// journal back to its last complete line, so the next event starts a line
// of its own and chains from the last good event.
void MutationEventLog::quarantineTornTail() {
  const auto [offset, length] = *index_.tornTail;
  const QByteArray torn = readRange(offset, length);
  AppendOptions keep;
  keep.createFolder = false;
  if (const auto failure = appendLineDurably(quarantinePath(), torn + '\n', keep))
    throw std::runtime_error(QString(QStringLiteral("cannot write ") + failure->text()).toStdString());

  const int fd = ::open(QFile::encodeName(filePath()).constData(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw ioError(QStringLiteral("cannot open ") + filePath(), errno);
  const bool cut = ::ftruncate(fd, offset) == 0 && ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!cut) throw ioError(QStringLiteral("cannot truncate ") + filePath(), err);
  logLine(kEventLogPrefix, QStringLiteral("变更日志末尾有一行没写完，已挪到 events.jsonl.quarantine，从上一条完整记录接着写"),
          QStringLiteral("%1 bytes at %2").arg(length).arg(offset));
  index_.tornTail.reset();
  struct stat st {};
  if (::stat(QFile::encodeName(filePath()).constData(), &st) == 0) {
    size_ = st.st_size;
    mtimeNs_ = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
}

MutationResult<MutationEventLog::AppendOutcome> MutationEventLog::append(const MutationEvent& event) {
  try {
    // Taking the hold may already refuse (a journal folder outside the novel).
    Hold hold(*this);
    lockFile(true);
    refresh();
    return appendLocked(event);
  } catch (const std::exception& e) {
    return MutationResult<AppendOutcome>::failure(
        MutationError(QStringLiteral("STORAGE_FAILURE: ") + QString::fromUtf8(e.what()), MutationErrorCode::storageFailure));
  }
}

MutationResult<MutationEventLog::AppendOutcome> MutationEventLog::appendLocked(const MutationEvent& event) {
  if (knownId(event.eventId.toStdString())) return MutationResult<AppendOutcome>::success({false, event});
  if (event.idempotencyKey && event.eventType != QLatin1String(event_types::kCommitIntent) &&
      knownTypedKey(typedKey(event.eventType.toStdString(), event.idempotencyKey->toStdString())))
    return MutationResult<AppendOutcome>::success({false, event});
  if (index_.tornTail) quarantineTornTail();

  const QString previous = QString::fromStdString(index_.lastHash());
  const int64_t sequence = index_.lastSequence() + 1;
  const std::string payloadText = compactJsonText(event.payload.is_object() ? event.payload : Json::object());
  MutationEvent chained = event.copyWithChain(
      sha256Hex(QByteArrayView(payloadText.data(), static_cast<qsizetype>(payloadText.size()))), previous, sequence,
      protocolTimeText(MicroTime::now()));
  chained.schemaVersion = 1;
  if (!chained.payload.is_object()) chained.payload = Json::object();

  QByteArray bytes;
  if (index_.needsLineFeed) bytes.append('\n');
  const std::string line = chained.compactText();
  bytes.append(line.data(), static_cast<qsizetype>(line.size()));
  bytes.append('\n');

  AppendOptions append;
  append.createFolder = false;
  append.midWrite = hooks_.midLine;
  if (const auto failure = appendLineDurably(filePath(), bytes, append)) {
    refresh();
    return MutationResult<AppendOutcome>::failure(
        MutationError(QStringLiteral("STORAGE_FAILURE: cannot append to ") + filePath() + QStringLiteral(": ") + failure->reason,
                      MutationErrorCode::storageFailure));
  }
  refresh();
  return MutationResult<AppendOutcome>::success({true, std::move(chained)});
}

MutationResult<MutationEventLog::AppendOutcome> MutationEventLog::recordIntent(const CommitIntent& intent) {
  MutationEvent e;
  e.eventId = QStringLiteral("evt-intent-") + intent.id;
  e.eventType = QString::fromLatin1(event_types::kCommitIntent);
  e.aggregateId = intent.candidateId;
  e.idempotencyKey = intent.idempotencyKey;
  e.payload = intent.toJson();
  return append(e);
}

MutationResult<MutationEventLog::AppendOutcome> MutationEventLog::recordOutcome(const RecoveryOutcome& outcome) {
  MutationEvent e;
  e.eventId = QStringLiteral("evt-outcome-") + outcome.id;
  e.eventType = QString::fromLatin1(event_types::kRecoveryOutcome);
  e.aggregateId = outcome.intentId;
  e.payload = outcome.toJson();
  return append(e);
}

}  // namespace pnd
