// Reading a novel's change journal into its index: the fast line scanner,
// the event records' JSON form and hash, and the readers of the file.
#include "writing/protocol/mutation_event_log.h"
#include "writing/protocol/journal_checkpoint.h"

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

// Turns the bytes of a change journal into a JournalIndex. indexRange takes the file in pieces,
// cuts them at line feeds and hands each line to JournalIndex::indexLine, which scans it, checks
// it against the line before and enters it in the lookup tables. Lines must arrive in file order,
// because the chain check and the entry numbers build on what was indexed earlier. A line that
// cannot be scanned becomes a reported problem and reading goes on with the next. MutationEvent's
// conversions handle the whole record as a JSON tree, which the scanner avoids.
const QString kLogPrefix = QStringLiteral("MutationEventLog: ");

// What the index needs of one line, read without building a JSON tree (a
// large journal is read whole when a novel is first used). Strict JSON
// syntax; values read as MutationEvent::fromJson reads them.
struct ScannedLine {
  int64_t sequence = 0;
  std::string eventId, eventType, aggregateId, previousHash;
  // Unset when the key is missing or not a text; an empty text still counts as a key.
  std::optional<std::string> key;
  std::string payloadId, payloadIntentId;
  std::optional<std::string> payloadKey;  // only when a text
};

// A cursor that moves only forward over [p_, e_). Each value reader expects to stand on the
// value's first character, since the callers skip the whitespace. After a false result the cursor
// may be anywhere, so the whole scan has to be given up.
class LineScanner {
 public:
  LineScanner(const char* begin, const char* end) : p_(begin), e_(end) {}

  // Members may come in any order, and the last of a repeated name wins because each reader clears
  // its target first. On false, `out` may be partly filled.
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
        // Cleared before reading, so a repeated payload replaces the earlier one whole: {"id":"a"}
        // followed by a payload of 5 leaves payloadId empty.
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
    // Anything but whitespace after the closing brace refuses the line, such as two objects glued
    // together.
    return p_ == e_;
  }

 private:
  void ws() {
    while (p_ < e_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // Writes 1 to 4 bytes by the size of the code point: U+00E9 takes the second branch and gives C3
  // A9. Surrogates never get here, since text() pairs or refuses them first.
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
      // Plain stretches are appended in one go. The unsigned cast matters: where char is signed, a
      // UTF-8 byte of 0x80 or more would compare below 0x20 and be refused as a control character.
      const char* run = p_;
      while (p_ < e_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      if (out) out->append(run, size_t(p_ - run));
      // The input ended before the closing quote, as happens when a line is cut off inside a text.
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
          // A high surrogate must be followed at once by an escaped low one. For D83D and DE00 the
          // sum is 0x10000 + 0xF400 + 0x200 = 0x1F600.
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
          // The code point is already appended, so this skips the push of `plain` below.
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
    // A leading zero stands alone: in 012 the scan stops after the 0, and the caller then refuses
    // the 1 because it expects a comma or a closing bracket.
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
    // A whole number too large for int64_t fails in from_chars and falls through to the double, as
    // do numbers with a fraction or an exponent.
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
    // The depth limit bounds the recursion, so a very deeply nested line is refused instead of
    // exhausting the stack.
    if (depth > 512 || p_ >= e_) return false;
    switch (*p_) {
      case '"': return text(nullptr);
      case '{': return object(depth, [&](const std::string&) { return skip(depth + 1); });
      case '[': {
        ++p_;
        ws();
        // The empty array needs its own case because the loop demands a value before it looks for
        // the bracket. That demand also refuses [1,].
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
      // Whatever starts none of the other values must be a number, so stray characters fail here.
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

  // Unlike textOr, this tells an empty text from no text: "" sets isText, while null or 7 is
  // skipped and leaves it false.
  bool optionalText(std::string* out, bool* isText) {
    out->clear();
    *isText = p_ < e_ && *p_ == '"';
    if (*isText) return text(out);
    return skip(1);
  }

  // 1e3 reads as 1000 and 2.7 as 2. A number outside about ±9.2e18 gives 0, because casting such a
  // double to int64_t would be undefined; so does a quoted "7", which is skipped.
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

  // Calls onKey with the cursor on the member's value; onKey must consume exactly that value or
  // return false. A comma must be followed by another quoted key, so {"a":1,} is refused.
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
  // Without a stored timestamp each call writes the current time, so two calls can give different
  // JSON. copyWithChain fixes the time in the copy.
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
  // A missing or non-object payload becomes {}, the same rule toJson applies, so the payload is an
  // object in both directions.
  auto p = j.find("payload");
  e.payload = (p != j.end() && p->is_object()) ? *p : Json::object();
  return e;
}

// Covers the bytes of compactText, while lineHashOf covers a line as it stands in the file; the
// two agree only if the line holds exactly that text.
QString MutationEvent::hash(const MutationEvent& e) {
  const std::string text = e.compactText();
  return sha256Hex(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

// Sets the four chain fields together on a copy and leaves this event as it was. The values are
// taken as given; nothing here checks the payload hash against the payload.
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

namespace journal_detail {

// Reads up to `length` bytes at `offset`: the bytes read (fewer at the end
// of the file), or -1 with errno set.
int64_t readAt(int fd, char* into, int64_t offset, int64_t length) {
  // pread may return fewer bytes than asked, hence the loop. It leaves the descriptor's own
  // position alone. A failure gives -1 even when some bytes were already read.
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
  // An empty range returns before the open, so it raises no error even when the file does not
  // exist.
  if (length <= 0) return out;
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ioError(QStringLiteral("cannot open ") + path, errno);
  out.resize(length);
  const int64_t done = readAt(fd, out.data(), offset, length);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (done < 0) throw ioError(QStringLiteral("cannot read ") + path, err);
  // Cut to what was read, so a caller sees from the size that the file ended early.
  out.truncate(done);
  return out;
}

using RangeReader = std::function<QByteArray(int64_t offset, int64_t length)>;

// Reads [offset, end) of the journal into the index piece by piece, so a
// long journal is never held in memory whole; `cancelled` is asked between
// pieces.
void indexRange(JournalIndex& index, const RangeReader& read, int64_t offset, int64_t end,
                const std::function<bool()>& cancelled) {
  constexpr int64_t kPiece = 8 << 20;
  // Set again below only if this reading ends in a line that does not scan.
  index.tornTail.reset();
  QByteArray carry;
  // The file offset of carry's first byte. With carryAt 100 and carry "ab\ncd", the line "ab" is
  // indexed at 100, consumed becomes 103, and "cd" stays with carryAt 103.
  int64_t carryAt = offset;
  int64_t pos = offset;
  while (pos < end) {
    const QByteArray piece = read(pos, std::min(kPiece, end - pos));
    if (piece.isEmpty()) break;  // the file is shorter than it was
    pos += piece.size();
    carry += piece;
    qsizetype start = 0;
    for (qsizetype lf; (lf = carry.indexOf('\n', start)) >= 0; start = lf + 1) {
      // The view points into carry, which must not change until indexLine returns; indexLine
      // copies what it keeps.
      index.indexLine(carryAt + start, QByteArrayView(carry).sliced(start, lf - start), true);
      // Advances past unreadable lines too, so a later reading from here does not meet them again.
      index.consumed = carryAt + lf + 1;
    }
    // Keeps the unfinished line for the next piece. A line longer than a piece simply lets carry
    // grow until its line feed arrives.
    carry.remove(0, start);
    carryAt += start;
    // Leaves without looking at the rest, so the index is incomplete and the caller must check for
    // cancellation itself, as checkPrefix does.
    if (cancelled && cancelled()) return;
  }
  // The last bytes have no line feed; indexLine decides whether they are a complete event or a
  // torn one.
  if (!carry.isEmpty()) index.indexLine(carryAt, carry, false);
}

// Takes the line without its line feed but with any byte order mark or carriage return. The hex
// form has 64 characters, the length readCheckpointHead requires of the last hash.
QByteArray lineHashOf(QByteArrayView line) {
  return QCryptographicHash::hash(line, QCryptographicHash::Sha256).toHex();
}

}  // namespace journal_detail

using namespace journal_detail;

void JournalIndex::report(int64_t offset, int64_t lineNumber, const QString& reason) {
  // One problem per offset, so a torn tail met again by a later reading is not reported twice.
  // `quiet` silences the log but still records the problem, which checkPrefix relies on.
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
    // For a terminated line indexRange moves `consumed` itself; without a line feed it has to
    // happen here.
    if (!terminated) consumed = offset + line.size();
    return;
  }
  ScannedLine event;
  const char* begin = line.data();
  const char* end = begin + line.size();
  // Only the scanner steps over the byte order mark; the entry's length and hash still include it.
  if (line.startsWith("\xEF\xBB\xBF")) begin += 3;
  if (!LineScanner(begin, end).scan(event)) {
    // A torn line leaves `consumed` and lineCount alone, so the next reading can start at its
    // first byte again and give it the same number.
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
  // Must run before the entry is appended, while the last hash and sequence are still those of the
  // line before. After sequence 41, 42 is expected. The sequence is compared only when the hash
  // fits.
  if (event.previousHash != lastHash())
    report(offset, lineNumber, QStringLiteral("previous_event_hash does not match the line before"));
  else if (event.sequence != expectedSequence)
    report(offset, lineNumber, QStringLiteral("sequence %1 where %2 was expected").arg(event.sequence).arg(expectedSequence));

  // The position this entry takes at the push_back below; the tables store it, so nothing in
  // between may add an entry.
  const size_t idx = entries.size();
  ids.insert(e.eventId);
  if (event.key) typedKeys.insert(typedKey(e.eventType, *event.key));
  byAggregate[e.aggregateId].push_back(idx);
  if (e.eventType == event_types::kCommitIntent) {
    // The key is empty when the payload has none.
    intents.push_back({idx, event.payloadId, event.payloadKey.value_or(std::string())});
  } else if (e.eventType == event_types::kRecoveryOutcome) {
    settledIntents.insert(event.payloadIntentId);
  } else if (e.eventType == event_types::kCandidateCommitted) {
    committedCandidates.insert(e.aggregateId);
    std::string key;
    if (event.payloadKey) {
      key = *event.payloadKey;
      // emplace keeps the first receipt of a key and ignores later ones. Only a key inside the
      // payload is entered here; the event's own key serves just for committedKeys.
      firstReceiptByKey.emplace(key, idx);
    } else if (event.key) {
      key = *event.key;
    }
    // An empty key stays out, otherwise encodeCheckpoint would take every intent without a key for
    // a committed one and drop it from the open intents.
    if (!key.empty()) committedKeys.insert(key);
  }
  // Moved in last, because the lines above still read its type and aggregate.
  entries.push_back(std::move(e));
}

}  // namespace pnd
