// The checkpoint beside a novel's change journal (events.checkpoint): its
// format, writing it from the journal's index, reading its head, its row
// tables, and the full check of the journal prefix it stands for.
#include "writing/protocol/journal_checkpoint.h"

#include <QFile>
#include <QtEndian>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_set>

namespace pnd::journal_detail {

// ---- The checkpoint --------------------------------------------------------
//
// events.checkpoint, little-endian. The head, read whole on opening: the
// magic, its own length, the prefix's facts (its length, lines, events, and
// the last line's sequence, place and hash), the length and checksum of each
// row table after it, sorted 32-bit fingerprints of the ids, keys,
// aggregates and settled intents, the intents the prefix leaves open, and a
// checksum of the head. Then the row tables, each read only when a lookup
// finds a fingerprint: the place of every line by its aggregate's
// fingerprint, and of the first receipt of each key. A fingerprint found is
// confirmed on the journal's own line, or by the full index; one not found
// is a sure miss.

uint64_t loadWord(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

uint32_t fingerprint(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, folded
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// Detects damage (a torn or altered file), word by word in four lanes (so
// the lanes' multiplications overlap); every step is a bijection of its
// lane, and so is the final mix, so one changed word always shows.
uint64_t checksum(QByteArrayView b) {
  constexpr uint64_t kMul = 0xff51afd7ed558ccdull;
  const auto step = [](uint64_t h, uint64_t w) {
    h = (h ^ w) * kMul;
    return h ^ (h >> 29);
  };
  uint64_t lane[4] = {0x9e3779b97f4a7c15ull ^ uint64_t(b.size()), 1, 2, 3};
  const char* p = b.data();
  qsizetype i = 0;
  for (; i + 32 <= b.size(); i += 32)
    for (int k = 0; k < 4; ++k) lane[k] = step(lane[k], qFromLittleEndian(loadWord(p + i + 8 * k)));
  for (; i + 8 <= b.size(); i += 8) lane[0] = step(lane[0], qFromLittleEndian(loadWord(p + i)));
  for (; i < b.size(); ++i) lane[1] = step(lane[1], static_cast<unsigned char>(p[i]));
  return step(step(step(lane[0], lane[1]), lane[2]), lane[3]);
}

constexpr char kCheckpointMagic[] = "PNDJCKP3";
constexpr qsizetype kMagicSize = 8;
constexpr qsizetype kRowSize = 16;

class CheckpointWriter {
 public:
  void u32(uint32_t v) {
    v = qToLittleEndian(v);
    bytes.append(reinterpret_cast<const char*>(&v), 4);
  }
  void u64(uint64_t v) {
    v = qToLittleEndian(v);
    bytes.append(reinterpret_cast<const char*>(&v), 8);
  }
  void text(const std::string& s) {
    u64(s.size());
    bytes.append(s.data(), qsizetype(s.size()));
  }
  void fingerprints(std::vector<uint32_t> t) {
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    u64(t.size());
    for (uint32_t f : t) u32(f);
  }
  QByteArray bytes;
};

class CheckpointReader {
 public:
  explicit CheckpointReader(QByteArrayView b, qsizetype from) : b_(b), p_(from) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return p_ == b_.size(); }
  uint64_t u64() {
    if (!ok_ || b_.size() - p_ < 8) {
      ok_ = false;
      return 0;
    }
    p_ += 8;
    return loadLE<uint64_t>(b_.data() + p_ - 8);
  }
  int64_t i64() { return static_cast<int64_t>(u64()); }
  // A count of items of `size` bytes each that the rest can hold.
  size_t count(size_t size) {
    const uint64_t n = u64();
    if (n > uint64_t(b_.size() - p_) / size) ok_ = false;
    return ok_ ? size_t(n) : 0;
  }
  const char* take(size_t n) {
    const char* at = b_.data() + p_;
    p_ += qsizetype(n);
    return at;
  }
  std::string text() {
    const size_t n = count(1);
    return std::string(take(n), n);
  }
  JournalCheckpoint::Fingerprints fingerprints() {
    const size_t n = count(4);
    JournalCheckpoint::Fingerprints t{take(4 * n), n};
    if (!t.sorted()) ok_ = false;
    return t;
  }
  JournalRowTable rows() {
    const size_t n = count(kRowSize);
    return {take(kRowSize * n), n};
  }

 private:
  QByteArrayView b_;
  qsizetype p_ = 0;
  bool ok_ = true;
};

std::vector<uint32_t> fingerprintsOf(const std::unordered_set<std::string>& set) {
  std::vector<uint32_t> t;
  t.reserve(set.size());
  for (const std::string& s : set) t.push_back(fingerprint(s));
  return t;
}

// The checkpoint of an index read from the start of the file; the same
// index always gives the same bytes.
QByteArray encodeCheckpoint(const JournalIndex& x) {
  struct Row {
    uint32_t fingerprint;
    int64_t offset;
    int64_t length;
    auto operator<=>(const Row&) const = default;
  };
  const auto rowTable = [](std::vector<Row> t) {
    std::sort(t.begin(), t.end());
    CheckpointWriter w;
    w.u64(t.size());
    for (const Row& r : t) {
      w.u32(r.fingerprint);
      w.u32(uint32_t(r.length));
      w.u64(uint64_t(r.offset));
    }
    return std::move(w.bytes);
  };
  std::vector<Row> aggregates;
  aggregates.reserve(x.entries.size());
  for (const auto& e : x.entries) aggregates.push_back({fingerprint(e.aggregateId), e.offset, e.length});
  std::vector<Row> receipts;
  receipts.reserve(x.firstReceiptByKey.size());
  for (const auto& [key, idx] : x.firstReceiptByKey)
    receipts.push_back({fingerprint(key), x.entries[idx].offset, x.entries[idx].length});
  const QByteArray rows[2] = {rowTable(std::move(aggregates)), rowTable(std::move(receipts))};

  const JournalIndex::Entry& last = x.entries.back();
  CheckpointWriter w;
  w.bytes.append(kCheckpointMagic, kMagicSize);
  w.u64(0);  // the head's length, set below
  w.u64(uint64_t(x.consumed));
  w.u64(uint64_t(x.lineCount));
  w.u64(x.entries.size());
  w.u64(uint64_t(last.sequence));
  w.u64(uint64_t(last.offset));
  w.u64(uint64_t(last.length));
  w.text(last.lineHash);
  for (const QByteArray& table : rows) {
    w.u64(uint64_t(table.size()));
    w.u64(checksum(table));
  }
  w.fingerprints(fingerprintsOf(x.ids));
  // Intents are never refused by key, so their keys are never looked up.
  const std::string intentPrefix = std::string(event_types::kCommitIntent) + '\n';
  std::vector<uint32_t> typed;
  for (const std::string& k : x.typedKeys)
    if (k.rfind(intentPrefix, 0) != 0) typed.push_back(fingerprint(k));
  w.fingerprints(std::move(typed));
  std::vector<uint32_t> aggregateIds;
  aggregateIds.reserve(x.byAggregate.size());
  for (const auto& [id, lines] : x.byAggregate) aggregateIds.push_back(fingerprint(id));
  w.fingerprints(std::move(aggregateIds));
  w.fingerprints(fingerprintsOf(x.committedKeys));
  w.fingerprints(fingerprintsOf(x.settledIntents));
  std::vector<const JournalIndex::IntentRef*> open;
  for (const auto& ref : x.intents)
    if (!x.settledIntents.count(ref.intentId) && !x.committedKeys.count(ref.key)) open.push_back(&ref);
  w.u64(open.size());
  for (const JournalIndex::IntentRef* ref : open) {
    w.u64(uint64_t(x.entries[ref->entry].offset));
    w.u64(uint64_t(x.entries[ref->entry].length));
    w.text(ref->intentId);
    w.text(ref->key);
  }
  const uint64_t headLength = qToLittleEndian(uint64_t(w.bytes.size() + 8));
  std::memcpy(w.bytes.data() + kMagicSize, &headLength, 8);
  w.u64(checksum(w.bytes));
  return w.bytes + rows[0] + rows[1];
}

// Reads the head of the checkpoint file open at `fd` (of `fileSize` bytes);
// nothing when it is not a whole, sound checkpoint.
std::unique_ptr<JournalCheckpoint> readCheckpointHead(int fd, int64_t fileSize) {
  const auto bytesAt = [fd](int64_t offset, int64_t length) {
    QByteArray b(length, Qt::Uninitialized);
    b.truncate(std::max<int64_t>(readAt(fd, b.data(), offset, length), 0));
    return b;
  };
  const QByteArray probe = bytesAt(0, kMagicSize + 8);
  if (probe.size() != kMagicSize + 8 || !probe.startsWith(QByteArrayView(kCheckpointMagic, kMagicSize))) return {};
  const uint64_t headLength = loadLE<uint64_t>(probe.constData() + kMagicSize);
  if (headLength < uint64_t(kMagicSize + 16) || headLength > uint64_t(fileSize)) return {};
  QByteArray head = bytesAt(0, int64_t(headLength));
  if (head.size() != qsizetype(headLength)) return {};
  const QByteArrayView body = QByteArrayView(head).chopped(8);
  if (loadLE<uint64_t>(head.constData() + body.size()) != checksum(body)) return {};

  auto cp = std::make_unique<JournalCheckpoint>();
  CheckpointReader r(body, kMagicSize + 8);
  cp->consumed = r.i64();
  cp->lineCount = r.i64();
  cp->eventCount = r.i64();
  cp->lastSequence = r.i64();
  cp->lastOffset = r.i64();
  cp->lastLength = r.i64();
  cp->lastHash = r.text();
  for (JournalCheckpoint::Rows& rows : cp->rows) {
    rows.length = r.u64();
    rows.checksum = r.u64();
  }
  cp->ids = r.fingerprints();
  cp->typedKeys = r.fingerprints();
  cp->aggregates = r.fingerprints();
  cp->committedKeys = r.fingerprints();
  cp->settledIntents = r.fingerprints();
  const size_t open = r.count(32);
  for (size_t i = 0; i < open && r.ok(); ++i) {
    JournalCheckpoint::OpenIntent oi;
    oi.offset = r.i64();
    oi.length = r.i64();
    oi.intentId = r.text();
    oi.key = r.text();
    cp->openIntents.push_back(std::move(oi));
  }
  uint64_t total = headLength;
  for (const JournalCheckpoint::Rows& rows : cp->rows) {
    if (rows.length > uint64_t(fileSize)) return {};
    total += rows.length;
  }
  if (!r.ok() || !r.atEnd() || total != uint64_t(fileSize)) return {};
  const auto within = [&](int64_t offset, int64_t length) {
    return offset >= 0 && length > 0 && offset <= cp->consumed && length <= cp->consumed - offset;
  };
  if (cp->eventCount <= 0 || cp->lineCount < cp->eventCount || cp->lastHash.size() != 64 ||
      !within(cp->lastOffset, cp->lastLength) || cp->lastOffset + cp->lastLength + 1 != cp->consumed)
    return {};
  for (const auto& oi : cp->openIntents)
    if (!within(oi.offset, oi.length)) return {};
  cp->head = std::move(head);  // the views above point into its buffer, which moving keeps
  return cp;
}

// A row table, read and checked against the head on first need; nothing
// when it cannot be read or is not what the head says.
const JournalRowTable* checkpointTable(JournalCheckpoint& cp, JournalCheckpoint::Table which) {
  JournalCheckpoint::Rows& rows = cp.rows[which];
  if (rows.tried) return rows.table ? &*rows.table : nullptr;
  rows.tried = true;
  int64_t at = cp.head.size();
  for (int i = 0; i < which; ++i) at += int64_t(cp.rows[i].length);
  QByteArray b(qsizetype(rows.length), Qt::Uninitialized);
  if (readAt(cp.fd, b.data(), at, b.size()) != b.size() || checksum(b) != rows.checksum) return nullptr;
  CheckpointReader r(b, 0);
  const JournalRowTable table = r.rows();
  if (!r.ok() || !r.atEnd()) return nullptr;
  for (size_t i = 0; i < table.count; ++i) {
    const JournalLineRef line = table.lineAt(i);
    if (line.offset < 0 || line.length <= 0 || line.offset + line.length > cp.consumed) return nullptr;
  }
  rows.bytes = std::move(b);  // the table's pointers stay valid: the buffer moves with it
  rows.table = table;
  return &*rows.table;
}

// Reads the prefix from the start as a reader without a checkpoint would,
// and compares what it finds with the checkpoint's head. Runs on a worker
// thread and touches nothing but the journal file and its own result.
void checkPrefix(QPromise<std::shared_ptr<PrefixCheck>>& promise, const QString& path, int64_t length,
                 const QByteArray& head, const std::function<void()>& testHook) {
  if (testHook) testHook();
  auto check = std::make_shared<PrefixCheck>();
  JournalIndex& x = check->index;
  x.quiet = true;
  try {
    indexRange(x, [&](int64_t o, int64_t n) { return readFileRange(path, o, n); }, 0, length,
               [&] { return promise.isCanceled(); });
    if (promise.isCanceled()) return;
    if (!x.problems.isEmpty())
      check->mismatch = QStringLiteral("line %1: %2").arg(x.problems[0].lineNumber).arg(x.problems[0].reason);
    else if (x.entries.empty() || x.consumed != length || x.needsLineFeed)
      check->mismatch = QStringLiteral("the journal's first %1 bytes are not whole lines").arg(length);
    else if (!encodeCheckpoint(x).startsWith(head))
      check->mismatch = QStringLiteral("the checkpoint's tables differ from the journal's first %1 bytes").arg(length);
  } catch (const std::exception& e) {
    check->mismatch = QString::fromUtf8(e.what());
  }
  promise.addResult(std::move(check));
}


}  // namespace pnd::journal_detail
