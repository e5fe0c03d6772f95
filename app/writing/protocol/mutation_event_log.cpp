#include "writing/protocol/mutation_event_log.h"

#include "core/log.h"

#include <QDir>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pnd {

namespace {

const QString kZeroHash = QString(64, u'0');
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

// ---- MutationEventLog ------------------------------------------------------

std::shared_ptr<MutationEventLog> MutationEventLog::forRoot(const QString& projectRoot) {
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
  if (lockFd_ >= 0) ::close(lockFd_);
}

QString MutationEventLog::folderPath() const { return root_ + QStringLiteral("/.pendraleth/mutations"); }
QString MutationEventLog::filePath() const { return folderPath() + QStringLiteral("/events.jsonl"); }
QString MutationEventLog::quarantinePath() const { return folderPath() + QStringLiteral("/events.jsonl.quarantine"); }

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
  entries_.clear();
  ids_.clear();
  typedKeys_.clear();
  byAggregate_.clear();
  firstReceiptByKey_.clear();
  committedCandidates_.clear();
  intents_.clear();
  settledIntents_.clear();
  committedKeys_.clear();
  problems_.clear();
  reportedOffsets_.clear();
  consumed_ = 0;
  lineCount_ = 0;
  needsLineFeed_ = false;
  tornTail_.reset();
  known_ = false;
  size_ = 0;
  mtimeNs_ = 0;
}

QByteArray MutationEventLog::readRange(int64_t offset, int64_t length) const {
  QByteArray out;
  if (length <= 0) return out;
  const int fd = ::open(QFile::encodeName(filePath()).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ioError(QStringLiteral("cannot open ") + filePath(), errno);
  out.resize(length);
  int64_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out.data() + done, static_cast<size_t>(length - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw ioError(QStringLiteral("cannot read ") + filePath(), err);
    }
    if (n == 0) break;
    done += n;
  }
  ::close(fd);
  out.truncate(done);
  return out;
}

// Brings the index up to date with the file: nothing when the file is as
// last seen, the new tail when it grew, everything when it was replaced,
// shrank or was rewritten.
void MutationEventLog::refresh() {
  struct stat st {};
  if (::stat(QFile::encodeName(filePath()).constData(), &st) != 0) {
    if (errno != ENOENT) throw ioError(QStringLiteral("cannot stat ") + filePath(), errno);
    if (known_ || !entries_.empty()) resetIndex();
    return;
  }
  const int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  const int64_t size = st.st_size;
  bool full = !known_ || uint64_t(st.st_dev) != dev_ || uint64_t(st.st_ino) != ino_ || size < size_ ||
              (size == size_ && mtime != mtimeNs_);
  if (!full && size == size_) return;
  if (!full && !entries_.empty()) {
    // The lines already indexed must still be the same bytes.
    const Entry& last = entries_.back();
    if (sha256Hex(readRange(last.offset, last.length)).toStdString() != last.lineHash) full = true;
  }
  if (full) {
    resetIndex();
    known_ = true;
  }
  dev_ = uint64_t(st.st_dev);
  ino_ = uint64_t(st.st_ino);
  loadFrom(consumed_, size);
  size_ = size;
  mtimeNs_ = mtime;
}

void MutationEventLog::loadFrom(int64_t offset, int64_t endOffset) {
  tornTail_.reset();
  const QByteArray data = readRange(offset, endOffset - offset);
  qsizetype pos = 0;
  while (pos < data.size()) {
    const qsizetype lf = data.indexOf('\n', pos);
    if (lf < 0) break;
    indexLine(offset + pos, QByteArrayView(data).sliced(pos, lf - pos), true);
    pos = lf + 1;
    consumed_ = offset + pos;
  }
  if (pos < data.size()) indexLine(offset + pos, QByteArrayView(data).sliced(pos), false);
}

void MutationEventLog::report(int64_t offset, int64_t lineNumber, const QString& reason) {
  if (!reportedOffsets_.insert(offset).second) return;
  problems_.append({lineNumber, offset, reason});
  logLine(kLogPrefix, QStringLiteral("变更日志第 %1 行读不了，跳过这一行继续读").arg(lineNumber), reason);
}

void MutationEventLog::indexLine(int64_t offset, QByteArrayView line, bool terminated) {
  const int64_t lineNumber = lineCount_ + 1;
  if (terminated) {
    lineCount_ = lineNumber;
    needsLineFeed_ = false;
  }
  const bool blank = std::all_of(line.begin(), line.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
  });
  if (blank) {
    if (!terminated) consumed_ = offset + line.size();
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
      tornTail_ = {offset, line.size()};
      report(offset, lineNumber, QStringLiteral("torn tail at byte %1 (%2 bytes)").arg(offset).arg(line.size()));
    } else {
      report(offset, lineNumber, QStringLiteral("not a JSON object"));
    }
    return;
  }
  if (!terminated) {
    // A complete event lacking only its line feed: read it, and end the line
    // before the next append so nothing is glued onto it.
    lineCount_ = lineNumber;
    needsLineFeed_ = true;
    consumed_ = offset + line.size();
  }

  Entry e;
  e.offset = offset;
  e.length = line.size();
  e.sequence = event.sequence;
  e.eventId = std::move(event.eventId);
  e.eventType = std::move(event.eventType);
  e.aggregateId = std::move(event.aggregateId);
  e.lineHash = QCryptographicHash::hash(line, QCryptographicHash::Sha256).toHex().toStdString();

  // Audit the chain as the line comes in; a break is reported, not refused.
  const std::string expectedPrevious = entries_.empty() ? kZeroHash.toStdString() : entries_.back().lineHash;
  const int64_t expectedSequence = entries_.empty() ? 1 : entries_.back().sequence + 1;
  if (event.previousHash != expectedPrevious)
    report(offset, lineNumber, QStringLiteral("previous_event_hash does not match the line before"));
  else if (event.sequence != expectedSequence)
    report(offset, lineNumber, QStringLiteral("sequence %1 where %2 was expected").arg(event.sequence).arg(expectedSequence));

  const size_t idx = entries_.size();
  ids_.insert(e.eventId);
  if (event.key) typedKeys_.insert(typedKey(e.eventType, *event.key));
  byAggregate_[e.aggregateId].push_back(idx);
  if (e.eventType == event_types::kCommitIntent) {
    intents_.push_back({idx, event.payloadId, event.payloadKey.value_or(std::string())});
  } else if (e.eventType == event_types::kRecoveryOutcome) {
    settledIntents_.insert(event.payloadIntentId);
  } else if (e.eventType == event_types::kCandidateCommitted) {
    committedCandidates_.insert(e.aggregateId);
    std::string key;
    if (event.payloadKey) {
      key = *event.payloadKey;
      firstReceiptByKey_.emplace(key, idx);
    } else if (event.key) {
      key = *event.key;
    }
    if (!key.empty()) committedKeys_.insert(key);
  }
  entries_.push_back(std::move(e));
}

MutationEvent MutationEventLog::eventAt(size_t entry) const {
  const Entry& e = entries_[entry];
  const QByteArray line = readRange(e.offset, e.length);
  std::optional<Json> j = parseJson(line);
  if (!j || !j->is_object())
    throw std::runtime_error((QStringLiteral("journal line at byte %1 changed while reading").arg(e.offset)).toStdString());
  return MutationEvent::fromJson(*j);
}

QList<MutationEvent> MutationEventLog::readAll() {
  Hold hold(*this);
  refresh();
  QList<MutationEvent> out;
  if (entries_.empty()) return out;
  const QByteArray data = readRange(0, consumed_);
  out.reserve(static_cast<qsizetype>(entries_.size()));
  for (const Entry& e : entries_) {
    std::optional<Json> j = parseJson(QByteArrayView(data).sliced(e.offset, e.length));
    if (j && j->is_object()) out.append(MutationEvent::fromJson(*j));
  }
  return out;
}

QList<MutationEvent> MutationEventLog::eventsFor(const QString& aggregateId) {
  Hold hold(*this);
  refresh();
  QList<MutationEvent> out;
  auto it = byAggregate_.find(aggregateId.toStdString());
  if (it == byAggregate_.end()) return out;
  for (size_t idx : it->second) out.append(eventAt(idx));
  return out;
}

std::optional<CommitReceipt> MutationEventLog::findReceipt(const QString& idempotencyKey) {
  Hold hold(*this);
  refresh();
  auto it = firstReceiptByKey_.find(idempotencyKey.toStdString());
  if (it == firstReceiptByKey_.end()) return std::nullopt;
  return CommitReceipt::fromJson(eventAt(it->second).payload);
}

QList<CommitIntent> MutationEventLog::openIntents() {
  Hold hold(*this);
  refresh();
  QList<CommitIntent> out;
  for (const IntentRef& ref : intents_) {
    if (settledIntents_.count(ref.intentId) || committedKeys_.count(ref.key)) continue;
    CommitIntent intent = CommitIntent::fromJson(eventAt(ref.entry).payload);
    if (settledIntents_.count(intent.id.toStdString()) || committedKeys_.count(intent.idempotencyKey.toStdString()))
      continue;
    out.append(std::move(intent));
  }
  return out;
}

bool MutationEventLog::hasCommitFor(const QString& candidateId) {
  Hold hold(*this);
  refresh();
  return committedCandidates_.count(candidateId.toStdString()) > 0;
}

int64_t MutationEventLog::eventCount() {
  Hold hold(*this);
  refresh();
  return static_cast<int64_t>(entries_.size());
}

QList<JournalProblem> MutationEventLog::problems() {
  Hold hold(*this);
  refresh();
  return problems_;
}

// Moves the unfinished last line aside (kept for inspection) and cuts the
// journal back to its last complete line, so the next event starts a line
// of its own and chains from the last good event.
void MutationEventLog::quarantineTornTail() {
  const auto [offset, length] = *tornTail_;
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
  tornTail_.reset();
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
  const std::string id = event.eventId.toStdString();
  if (ids_.count(id)) return MutationResult<AppendOutcome>::success({false, event});
  if (event.idempotencyKey && event.eventType != QLatin1String(event_types::kCommitIntent) &&
      typedKeys_.count(typedKey(event.eventType.toStdString(), event.idempotencyKey->toStdString())))
    return MutationResult<AppendOutcome>::success({false, event});
  if (tornTail_) quarantineTornTail();

  const QString previous = entries_.empty() ? kZeroHash : QString::fromStdString(entries_.back().lineHash);
  const int64_t sequence = entries_.empty() ? 1 : entries_.back().sequence + 1;
  const std::string payloadText = compactJsonText(event.payload.is_object() ? event.payload : Json::object());
  MutationEvent chained = event.copyWithChain(
      sha256Hex(QByteArrayView(payloadText.data(), static_cast<qsizetype>(payloadText.size()))), previous, sequence,
      protocolTimeText(MicroTime::now()));
  chained.schemaVersion = 1;
  if (!chained.payload.is_object()) chained.payload = Json::object();

  QByteArray bytes;
  if (needsLineFeed_) bytes.append('\n');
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
