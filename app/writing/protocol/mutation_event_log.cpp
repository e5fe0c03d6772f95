#include "writing/protocol/mutation_event_log.h"

#include "core/atomic_write.h"
#include "core/log.h"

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

const QString kLogPrefix = QStringLiteral("MutationEventLog: ");

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

std::runtime_error ioError(const QString& what, int err) {
  return std::runtime_error(QString(what + QStringLiteral(": ") + errnoText(err)).toStdString());
}

bool writeAll(int fd, const char* data, size_t size) {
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

void fsyncFolder(const QString& folder) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string typedKey(const std::string& type, const std::string& key) { return type + '\n' + key; }


// What the index needs of one line, read without building a JSON tree (a
// large journal is read whole when a novel is first used). Strict JSON
// syntax; values read as MutationEvent::fromJson reads them.
struct ScannedLine {
  int64_t sequence = 0;
  std::string eventId, eventType, aggregateId, previousHash;
  std::optional<std::string> key;
  std::string payloadId, payloadIntentId;
  std::optional<std::string> payloadKey;  // only when a text
};

class LineScanner {
 public:
  LineScanner(const char* begin, const char* end) : p_(begin), e_(end) {}

  bool scan(ScannedLine& out) {
    ws();
    const bool ok = object(0, [&](const std::string& k) -> bool {
      if (k == "event_id") return textOr(&out.eventId);
      if (k == "event_type") return textOr(&out.eventType);
      if (k == "aggregate_id") return textOr(&out.aggregateId);
      if (k == "previous_event_hash") return textOr(&out.previousHash);
      if (k == "sequence") return integerOr(&out.sequence);
      if (k == "idempotency_key") {
        std::string v;
        bool isText = false;
        if (!optionalText(&v, &isText)) return false;
        if (isText) out.key = std::move(v);
        else out.key.reset();
        return true;
      }
      if (k == "payload") {
        out.payloadId.clear();
        out.payloadIntentId.clear();
        out.payloadKey.reset();
        if (p_ < e_ && *p_ == '{')
          return object(1, [&](const std::string& pk) -> bool {
            if (pk == "id") return textOr(&out.payloadId);
            if (pk == "intent_id") return textOr(&out.payloadIntentId);
            if (pk == "idempotency_key") {
              std::string v;
              bool isText = false;
              if (!optionalText(&v, &isText)) return false;
              if (isText) out.payloadKey = std::move(v);
              else out.payloadKey.reset();
              return true;
            }
            return skip(2);
          });
        return skip(1);
      }
      return skip(1);
    });
    if (!ok) return false;
    ws();
    return p_ == e_;
  }

 private:
  void ws() {
    while (p_ < e_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  static void putUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
      out->push_back(char(cp));
    } else if (cp < 0x800) {
      out->push_back(char(0xC0 | (cp >> 6)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(char(0xE0 | (cp >> 12)));
      out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(char(0xF0 | (cp >> 18)));
      out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    }
  }

  bool hex4(uint32_t* v) {
    if (e_ - p_ < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      *v <<= 4;
      if (c >= '0' && c <= '9') *v |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') *v |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') *v |= uint32_t(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // At the opening quote; `out` may be null to skip.
  bool text(std::string* out) {
    if (p_ >= e_ || *p_ != '"') return false;
    ++p_;
    while (p_ < e_) {
      const char* run = p_;
      while (p_ < e_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      if (out) out->append(run, size_t(p_ - run));
      if (p_ >= e_) return false;
      const char c = *p_++;
      if (c == '"') return true;
      if (c != '\\') return false;  // a raw control character
      if (p_ >= e_) return false;
      const char x = *p_++;
      char plain = 0;
      switch (x) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(&cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low;
            if (e_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          if (out) putUtf8(out, cp);
          continue;
        }
        default: return false;
      }
      if (out) out->push_back(plain);
    }
    return false;
  }

  bool number(bool* isInt, int64_t* iv, double* dv) {
    const char* start = p_;
    if (p_ < e_ && *p_ == '-') ++p_;
    if (p_ >= e_) return false;
    if (*p_ == '0') ++p_;
    else if (*p_ >= '1' && *p_ <= '9') while (p_ < e_ && *p_ >= '0' && *p_ <= '9') ++p_;
    else return false;
    bool fraction = false;
    if (p_ < e_ && *p_ == '.') {
      fraction = true;
      ++p_;
      if (p_ >= e_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < e_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < e_ && (*p_ == 'e' || *p_ == 'E')) {
      fraction = true;
      ++p_;
      if (p_ < e_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= e_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < e_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    *isInt = false;
    if (!fraction) {
      auto r = std::from_chars(start, p_, *iv);
      if (r.ec == std::errc() && r.ptr == p_) {
        *isInt = true;
        return true;
      }
    }
    *dv = std::strtod(std::string(start, p_).c_str(), nullptr);
    return true;
  }

  bool literal(const char* lit) {
    const size_t n = std::strlen(lit);
    if (size_t(e_ - p_) < n || std::memcmp(p_, lit, n) != 0) return false;
    p_ += n;
    return true;
  }

  bool skip(int depth) {
    if (depth > 512 || p_ >= e_) return false;
    switch (*p_) {
      case '"': return text(nullptr);
      case '{': return object(depth, [&](const std::string&) { return skip(depth + 1); });
      case '[': {
        ++p_;
        ws();
        if (p_ < e_ && *p_ == ']') {
          ++p_;
          return true;
        }
        for (;;) {
          if (!skip(depth + 1)) return false;
          ws();
          if (p_ < e_ && *p_ == ',') {
            ++p_;
            ws();
            continue;
          }
          if (p_ < e_ && *p_ == ']') {
            ++p_;
            return true;
          }
          return false;
        }
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: {
        bool isInt;
        int64_t iv;
        double dv;
        return number(&isInt, &iv, &dv);
      }
    }
  }

  // A value where a text is expected: a text is kept, anything else reads
  // as the empty text.
  bool textOr(std::string* out) {
    out->clear();
    if (p_ < e_ && *p_ == '"') return text(out);
    return skip(1);
  }

  bool optionalText(std::string* out, bool* isText) {
    out->clear();
    *isText = p_ < e_ && *p_ == '"';
    if (*isText) return text(out);
    return skip(1);
  }

  bool integerOr(int64_t* out) {
    *out = 0;
    if (p_ < e_ && (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) {
      bool isInt;
      int64_t iv = 0;
      double dv = 0;
      if (!number(&isInt, &iv, &dv)) return false;
      if (isInt) *out = iv;
      else if (std::isfinite(dv) && dv >= -9.2e18 && dv <= 9.2e18) *out = static_cast<int64_t>(dv);
      return true;
    }
    return skip(1);
  }

  template <typename OnKey>
  bool object(int depth, OnKey&& onKey) {
    if (p_ >= e_ || *p_ != '{') return false;
    ++p_;
    ws();
    if (p_ < e_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string key;
    for (;;) {
      key.clear();
      if (!text(&key)) return false;
      ws();
      if (p_ >= e_ || *p_ != ':') return false;
      ++p_;
      ws();
      if (!onKey(key)) return false;
      ws();
      if (p_ < e_ && *p_ == ',') {
        ++p_;
        ws();
        continue;
      }
      if (p_ < e_ && *p_ == '}') {
        ++p_;
        return true;
      }
      return false;
    }
  }

  const char* p_;
  const char* e_;
};

}  // namespace

// ---- MutationEvent ---------------------------------------------------------

Json MutationEvent::toJson() const {
  Json j = Json::object();
  j["schema_version"] = schemaVersion;
  j["sequence"] = sequence;
  j["event_id"] = toStd(eventId);
  j["event_type"] = toStd(eventType);
  j["aggregate_id"] = toStd(aggregateId);
  j["timestamp"] = toStd(timestamp.value_or(protocolTimeText(MicroTime::now())));
  j["payload_hash"] = toStd(payloadHash);
  j["previous_event_hash"] = toStd(previousEventHash);
  if (idempotencyKey) j["idempotency_key"] = toStd(*idempotencyKey);
  j["payload"] = payload.is_object() ? payload : Json::object();
  return j;
}

MutationEvent MutationEvent::fromJson(const Json& j) {
  if (!j.is_object()) throw RecordFormatError(QStringLiteral("MutationEvent must be a JSON object"));
  MutationEvent e;
  e.schemaVersion = jsonInt(j, {"schema_version"}, 1);
  e.sequence = jsonInt(j, {"sequence"}, 0);
  e.eventId = jsonString(j, {"event_id"});
  e.eventType = jsonString(j, {"event_type"});
  e.aggregateId = jsonString(j, {"aggregate_id"});
  e.timestamp = jsonOptString(j, {"timestamp"});
  e.payloadHash = jsonString(j, {"payload_hash"});
  e.previousEventHash = jsonString(j, {"previous_event_hash"});
  e.idempotencyKey = jsonOptString(j, {"idempotency_key"});
  auto p = j.find("payload");
  e.payload = (p != j.end() && p->is_object()) ? *p : Json::object();
  return e;
}

QString MutationEvent::hash(const MutationEvent& e) {
  const std::string text = e.compactText();
  return sha256Hex(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

MutationEvent MutationEvent::copyWithChain(QString payloadHashValue, QString previousHash, int64_t sequenceValue,
                                           QString timestampValue) const {
  MutationEvent c = *this;
  c.payloadHash = std::move(payloadHashValue);
  c.previousEventHash = std::move(previousHash);
  c.sequence = sequenceValue;
  c.timestamp = std::move(timestampValue);
  return c;
}

// ---- Reading the file ------------------------------------------------------

namespace {

// Reads up to `length` bytes at `offset`: the bytes read (fewer at the end
// of the file), or -1 with errno set.
int64_t readAt(int fd, char* into, int64_t offset, int64_t length) {
  int64_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, into + done, static_cast<size_t>(length - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

QByteArray readFileRange(const QString& path, int64_t offset, int64_t length) {
  QByteArray out;
  if (length <= 0) return out;
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ioError(QStringLiteral("cannot open ") + path, errno);
  out.resize(length);
  const int64_t done = readAt(fd, out.data(), offset, length);
  const int err = errno;
  ::close(fd);
  if (done < 0) throw ioError(QStringLiteral("cannot read ") + path, err);
  out.truncate(done);
  return out;
}

using RangeReader = std::function<QByteArray(int64_t offset, int64_t length)>;

// Reads [offset, end) of the journal into the index piece by piece, so a
// long journal is never held in memory whole; `cancelled` is asked between
// pieces.
void indexRange(JournalIndex& index, const RangeReader& read, int64_t offset, int64_t end,
                const std::function<bool()>& cancelled = {}) {
  constexpr int64_t kPiece = 8 << 20;
  index.tornTail.reset();
  QByteArray carry;
  int64_t carryAt = offset;
  int64_t pos = offset;
  while (pos < end) {
    const QByteArray piece = read(pos, std::min(kPiece, end - pos));
    if (piece.isEmpty()) break;  // the file is shorter than it was
    pos += piece.size();
    carry += piece;
    qsizetype start = 0;
    for (qsizetype lf; (lf = carry.indexOf('\n', start)) >= 0; start = lf + 1) {
      index.indexLine(carryAt + start, QByteArrayView(carry).sliced(start, lf - start), true);
      index.consumed = carryAt + lf + 1;
    }
    carry.remove(0, start);
    carryAt += start;
    if (cancelled && cancelled()) return;
  }
  if (!carry.isEmpty()) index.indexLine(carryAt, carry, false);
}

QByteArray lineHashOf(QByteArrayView line) {
  return QCryptographicHash::hash(line, QCryptographicHash::Sha256).toHex();
}

}  // namespace

void JournalIndex::report(int64_t offset, int64_t lineNumber, const QString& reason) {
  if (!reportedOffsets.insert(offset).second) return;
  problems.append({lineNumber, offset, reason});
  if (!quiet)
    logLine(kLogPrefix, QStringLiteral("变更日志第 %1 行读不了，跳过这一行继续读").arg(lineNumber), reason);
}

void JournalIndex::indexLine(int64_t offset, QByteArrayView line, bool terminated) {
  const int64_t lineNumber = lineCount + 1;
  if (terminated) {
    lineCount = lineNumber;
    needsLineFeed = false;
  }
  const bool blank = std::all_of(line.begin(), line.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
  });
  if (blank) {
    if (!terminated) consumed = offset + line.size();
    return;
  }
  ScannedLine event;
  const char* begin = line.data();
  const char* end = begin + line.size();
  if (line.startsWith("\xEF\xBB\xBF")) begin += 3;
  if (!LineScanner(begin, end).scan(event)) {
    if (!terminated) {
      // A line a killed writer left unfinished: skipped here, moved aside
      // before the next append.
      tornTail = {offset, line.size()};
      report(offset, lineNumber, QStringLiteral("torn tail at byte %1 (%2 bytes)").arg(offset).arg(line.size()));
    } else {
      report(offset, lineNumber, QStringLiteral("not a JSON object"));
    }
    return;
  }
  if (!terminated) {
    // A complete event lacking only its line feed: read it, and end the line
    // before the next append so nothing is glued onto it.
    lineCount = lineNumber;
    needsLineFeed = true;
    consumed = offset + line.size();
  }

  Entry e;
  e.offset = offset;
  e.length = line.size();
  e.sequence = event.sequence;
  e.eventId = std::move(event.eventId);
  e.eventType = std::move(event.eventType);
  e.aggregateId = std::move(event.aggregateId);
  e.lineHash = lineHashOf(line).toStdString();

  // Audit the chain as the line comes in; a break is reported, not refused.
  const int64_t expectedSequence = lastSequence() + 1;
  if (event.previousHash != lastHash())
    report(offset, lineNumber, QStringLiteral("previous_event_hash does not match the line before"));
  else if (event.sequence != expectedSequence)
    report(offset, lineNumber, QStringLiteral("sequence %1 where %2 was expected").arg(event.sequence).arg(expectedSequence));

  const size_t idx = entries.size();
  ids.insert(e.eventId);
  if (event.key) typedKeys.insert(typedKey(e.eventType, *event.key));
  byAggregate[e.aggregateId].push_back(idx);
  if (e.eventType == event_types::kCommitIntent) {
    intents.push_back({idx, event.payloadId, event.payloadKey.value_or(std::string())});
  } else if (e.eventType == event_types::kRecoveryOutcome) {
    settledIntents.insert(event.payloadIntentId);
  } else if (e.eventType == event_types::kCandidateCommitted) {
    committedCandidates.insert(e.aggregateId);
    std::string key;
    if (event.payloadKey) {
      key = *event.payloadKey;
      firstReceiptByKey.emplace(key, idx);
    } else if (event.key) {
      key = *event.key;
    }
    if (!key.empty()) committedKeys.insert(key);
  }
  entries.push_back(std::move(e));
}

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

namespace {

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

template <typename T>
T loadLE(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return qFromLittleEndian(v);
}

}  // namespace

namespace {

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

}  // namespace

// Lines by fingerprint (sorted by fingerprint, then place): 4 bytes of
// fingerprint, 4 of length, 8 of offset.
struct JournalRowTable {
  const char* data = nullptr;
  size_t count = 0;
  uint32_t fingerprintAt(size_t i) const { return loadLE<uint32_t>(data + 16 * i); }
  JournalLineRef lineAt(size_t i) const {
    return {loadLE<int64_t>(data + 16 * i + 8), int64_t(loadLE<uint32_t>(data + 16 * i + 4))};
  }
  std::vector<JournalLineRef> linesOf(uint32_t f) const {
    std::vector<JournalLineRef> out;
    for (size_t i = lowerBound(count, f, [this](size_t k) { return fingerprintAt(k); });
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
    uint32_t at(size_t i) const { return loadLE<uint32_t>(data + 4 * i); }
    bool contains(uint32_t f) const {
      const size_t i = lowerBound(count, f, [this](size_t k) { return at(k); });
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

namespace {

constexpr char kCheckpointMagic[] = "PNDJCKP3";
constexpr qsizetype kMagicSize = 8;
constexpr qsizetype kRowSize = 16;
// A checkpoint is written once this much follows the one on disk, which
// bounds what opening reads beyond it.
constexpr int64_t kCheckpointEveryBytes = 256 << 10;
constexpr int64_t kCheckpointEveryEvents = 1000;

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

QString MutationEventLog::folderPath() const { return root_ + QStringLiteral("/.pendraleth/mutations"); }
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
      logLine(kLogPrefix, QStringLiteral("变更日志的检查点打不开，这次从头读取变更日志"), errnoText(errno));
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
  logLine(kLogPrefix, QStringLiteral("变更日志的检查点与日志对不上，已弃用，从头读取变更日志"), reason);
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
  options.logTag = kLogPrefix;
  options.backup = BackupStep::none;
  if (const auto failure = writeFileDurably(checkpointPath(), encodeCheckpoint(x), options))
    logLine(kLogPrefix, QStringLiteral("变更日志的检查点写不了，下次打开时从头读取变更日志"), failure->text());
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
  const QByteArray qpath = QFile::encodeName(quarantinePath());
  const int qfd = ::open(qpath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (qfd < 0) throw ioError(QStringLiteral("cannot open ") + quarantinePath(), errno);
  const QByteArray record = torn + '\n';
  const bool ok = writeAll(qfd, record.constData(), static_cast<size_t>(record.size())) && ::fsync(qfd) == 0;
  const int qerr = errno;
  ::close(qfd);
  if (!ok) throw ioError(QStringLiteral("cannot write ") + quarantinePath(), qerr);

  const int fd = ::open(QFile::encodeName(filePath()).constData(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw ioError(QStringLiteral("cannot open ") + filePath(), errno);
  const bool cut = ::ftruncate(fd, offset) == 0 && ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!cut) throw ioError(QStringLiteral("cannot truncate ") + filePath(), err);
  logLine(kLogPrefix, QStringLiteral("变更日志末尾有一行没写完，已挪到 events.jsonl.quarantine，从上一条完整记录接着写"),
          QStringLiteral("%1 bytes at %2").arg(length).arg(offset));
  index_.tornTail.reset();
  struct stat st {};
  if (::stat(QFile::encodeName(filePath()).constData(), &st) == 0) {
    size_ = st.st_size;
    mtimeNs_ = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
}

MutationResult<MutationEventLog::AppendOutcome> MutationEventLog::append(const MutationEvent& event) {
  Hold hold(*this);
  try {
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

  const QByteArray path = QFile::encodeName(filePath());
  const bool existed = QFileInfo::exists(filePath());
  const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw ioError(QStringLiteral("cannot open ") + filePath(), errno);
  struct stat before {};
  ::fstat(fd, &before);
  bool ok;
  if (hooks_.midLine) {
    const size_t half = static_cast<size_t>(bytes.size()) / 2;
    ok = writeAll(fd, bytes.constData(), half) && ::fsync(fd) == 0;
    if (ok) hooks_.midLine();
    ok = ok && writeAll(fd, bytes.constData() + half, static_cast<size_t>(bytes.size()) - half);
  } else {
    ok = writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  ok = ok && ::fsync(fd) == 0;
  if (!ok) {
    const int err = errno;
    // Leave no half line behind.
    if (::ftruncate(fd, before.st_size) == 0) ::fsync(fd);
    ::close(fd);
    refresh();
    return MutationResult<AppendOutcome>::failure(
        MutationError(QStringLiteral("STORAGE_FAILURE: cannot append to ") + filePath() + QStringLiteral(": ") + errnoText(err),
                      MutationErrorCode::storageFailure));
  }
  ::close(fd);
  if (!existed) fsyncFolder(folderPath());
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
