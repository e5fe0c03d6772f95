#pragma once

// What the change journal and its checkpoint file share (internal to the
// journal): the checkpoint's parsed head and row tables, the check of the
// prefix it stands for, and the journal's own readers of the file.

#include "writing/protocol/mutation_event_log.h"

#include <QByteArray>
#include <QPromise>
#include <QString>
#include <QtEndian>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace pnd {

namespace journal_detail {

template <typename T>
T loadLE(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return qFromLittleEndian(v);
}

// The first of `count` sorted fingerprints, read by `at`, that is not below `f`.
template <typename At>
size_t lowerBound(size_t count, uint32_t f, At at) {
  size_t lo = 0, hi = count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (at(mid) < f) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

uint32_t fingerprint(std::string_view s);

// A checkpoint is written once this much follows the one on disk, which
// bounds what opening reads beyond it.
inline constexpr int64_t kCheckpointEveryBytes = 256 << 10;
inline constexpr int64_t kCheckpointEveryEvents = 1000;

std::runtime_error ioError(const QString& what, int err);  // what + ": " + the system's text
std::string typedKey(const std::string& type, const std::string& key);
QByteArray lineHashOf(QByteArrayView line);

// The journal's readers of its own file.
int64_t readAt(int fd, char* into, int64_t offset, int64_t length);
QByteArray readFileRange(const QString& path, int64_t offset, int64_t length);
using RangeReader = std::function<QByteArray(int64_t offset, int64_t length)>;
// Reads [offset, end) of the journal into the index piece by piece, so a
// long journal is never held in memory whole; `cancelled` is asked between
// pieces.
void indexRange(JournalIndex& index, const RangeReader& read, int64_t offset, int64_t end,
                const std::function<bool()>& cancelled = {});

}  // namespace journal_detail

// Lines by fingerprint (sorted by fingerprint, then place): 4 bytes of
// fingerprint, 4 of length, 8 of offset.
struct JournalRowTable {
  const char* data = nullptr;
  size_t count = 0;
  uint32_t fingerprintAt(size_t i) const { return journal_detail::loadLE<uint32_t>(data + 16 * i); }
  JournalLineRef lineAt(size_t i) const {
    return {journal_detail::loadLE<int64_t>(data + 16 * i + 8), int64_t(journal_detail::loadLE<uint32_t>(data + 16 * i + 4))};
  }
  std::vector<JournalLineRef> linesOf(uint32_t f) const {
    std::vector<JournalLineRef> out;
    for (size_t i = journal_detail::lowerBound(count, f, [this](size_t k) { return fingerprintAt(k); });
         i < count && fingerprintAt(i) == f; ++i)
      out.push_back(lineAt(i));
    return out;
  }
};

struct JournalCheckpoint {
  // A sorted table of fingerprints inside the bytes read.
  struct Fingerprints {
    const char* data = nullptr;
    size_t count = 0;
    uint32_t at(size_t i) const { return journal_detail::loadLE<uint32_t>(data + 4 * i); }
    bool contains(uint32_t f) const {
      const size_t i = journal_detail::lowerBound(count, f, [this](size_t k) { return at(k); });
      return i < count && at(i) == f;
    }
    bool sorted() const {
      for (size_t i = 1; i < count; ++i)
        if (at(i - 1) > at(i)) return false;
      return true;
    }
  };
  struct OpenIntent {
    int64_t offset;
    int64_t length;
    std::string intentId;
    std::string key;
  };

  int64_t consumed = 0;
  int64_t lineCount = 0;
  int64_t eventCount = 0;
  int64_t lastSequence = 0;
  int64_t lastOffset = 0;
  int64_t lastLength = 0;
  std::string lastHash;
  Fingerprints ids;
  Fingerprints typedKeys;  // type + "\n" + key, of the keyed events that are not intents
  Fingerprints aggregates;
  Fingerprints committedKeys;
  Fingerprints settledIntents;
  std::vector<OpenIntent> openIntents;  // in file order
  QByteArray head;                      // as read, for the verification to compare with

  // The row tables after the head (lines by aggregate, first receipts by
  // key), each read on first need from the file as opened.
  enum Table { aggregateRows, receiptRows };
  struct Rows {
    uint64_t length = 0;
    uint64_t checksum = 0;
    bool tried = false;
    std::optional<JournalRowTable> table;
    QByteArray bytes;  // what the table points into
  };
  Rows rows[2];
  int fd = -1;

  ~JournalCheckpoint() {
    if (fd >= 0) ::close(fd);
  }
};

// The full reading of a checkpoint's prefix, done on a worker thread.
struct PrefixCheck {
  JournalIndex index;
  QString mismatch;  // empty when the prefix reads as its checkpoint says
};

namespace journal_detail {

QByteArray encodeCheckpoint(const JournalIndex& x);
std::unique_ptr<JournalCheckpoint> readCheckpointHead(int fd, int64_t fileSize);
const JournalRowTable* checkpointTable(JournalCheckpoint& cp, JournalCheckpoint::Table which);
void checkPrefix(QPromise<std::shared_ptr<PrefixCheck>>& promise, const QString& path, int64_t length,
                 const QByteArray& head, const std::function<void()>& testHook);

}  // namespace journal_detail

}  // namespace pnd
