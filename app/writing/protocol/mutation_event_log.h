#pragma once

// The append-only, hash-chained change journal of one novel:
// <root>/.pendraleth/mutations/events.jsonl, one compact JSON event a line.
//
// There is one journal object per project root in the process. It keeps an
// index of the file in memory (ids, keys, aggregates, intents and receipts
// with their line positions; payloads stay on disk) and brings it up to date
// from the file's new tail before every use, checking the chain of each new
// line as it goes. Every use runs under an in-process mutex and an flock(2)
// on events.lock, so appends from several operations, threads or processes
// never fork the chain; each append is fsynced before it completes.
//
// Reading a large journal whole takes seconds, so a checkpoint beside it
// (events.checkpoint) records what a verified reading of its first bytes
// found: the length, the last line and its hash, and hashed tables of the
// ids, keys and aggregates with their line positions. When the checkpoint's
// last line is still the journal's bytes at that place, only the tail after
// it is read on opening; once the operation that opened the journal is done,
// the prefix is read and verified in full on a worker thread, and until that
// is done a lookup the tables cannot settle waits for it. A checkpoint that is damaged or disagrees with the journal, then or
// after the verification, is dropped and the whole journal is read as before:
// the journal is the record, the checkpoint only a shortcut.

#include "core/mutation_result.h"
#include "writing/protocol/mutation_records.h"
#include "writing/protocol/protocol_primitives.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFuture>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pnd {

namespace event_types {
inline constexpr const char* kCandidateProposed = "candidate_proposed";
inline constexpr const char* kCandidateApproved = "candidate_approved";
inline constexpr const char* kCommitIntent = "commit_intent";
inline constexpr const char* kCandidateCommitted = "candidate_committed";
inline constexpr const char* kRecoveryOutcome = "recovery_outcome";
}  // namespace event_types

struct MutationEvent {
  int64_t schemaVersion = 1;
  int64_t sequence = 0;
  QString eventId;
  QString eventType;
  QString aggregateId;
  std::optional<QString> timestamp;
  QString payloadHash;
  QString previousEventHash;
  std::optional<QString> idempotencyKey;
  Json payload = Json::object();

  // Keys in the stored order; a missing timestamp is written as now.
  Json toJson() const;
  // Tolerant: missing keys take their defaults. Throws RecordFormatError
  // when the value is not an object.
  static MutationEvent fromJson(const Json& j);
  std::string compactText() const { return pnd::compactJsonText(toJson()); }
  // Hex SHA-256 of the compact JSON text.
  static QString hash(const MutationEvent& e);
  MutationEvent copyWithChain(QString payloadHashValue, QString previousHash, int64_t sequenceValue,
                              QString timestampValue) const;
  bool operator==(const MutationEvent&) const = default;
};

// Something a reader met and stepped over: an undecodable line, a torn tail,
// a break in the chain.
struct JournalProblem {
  int64_t lineNumber = 0;  // 1-based line of the file
  int64_t offset = 0;      // byte offset of the line
  QString reason;
};

// Where one line lies in the journal file, without its line feed.
struct JournalLineRef {
  int64_t offset = 0;
  int64_t length = 0;
};

// What a reader knows of the journal's lines from where it started (the
// start of the file, or the end of a checkpoint's prefix) up to `consumed`.
struct JournalIndex {
  struct Entry {
    int64_t offset = 0;
    int64_t length = 0;
    int64_t sequence = 0;
    std::string eventId;
    std::string eventType;
    std::string aggregateId;
    std::string lineHash;
  };
  struct IntentRef {
    size_t entry;
    std::string intentId;
    std::string key;
  };

  std::vector<Entry> entries;
  std::unordered_set<std::string> ids;
  std::unordered_set<std::string> typedKeys;  // type + "\n" + key
  std::unordered_map<std::string, std::vector<size_t>> byAggregate;
  std::unordered_map<std::string, size_t> firstReceiptByKey;
  std::unordered_set<std::string> committedCandidates;
  std::vector<IntentRef> intents;
  std::unordered_set<std::string> settledIntents;
  std::unordered_set<std::string> committedKeys;
  QList<JournalProblem> problems;
  std::unordered_set<int64_t> reportedOffsets;
  int64_t consumed = 0;   // bytes of complete lines taken into the index
  int64_t lineCount = 0;  // lines consumed
  bool needsLineFeed = false;
  std::optional<std::pair<int64_t, int64_t>> tornTail;
  // The chain before the first entry: the start of the file, or the last
  // line of a checkpoint's prefix.
  std::string baseHash = std::string(64, '0');
  int64_t baseSequence = 0;
  // Problems are recorded without a log line (the reader on a worker
  // thread, or lines read again that were reported already).
  bool quiet = false;

  const std::string& lastHash() const { return entries.empty() ? baseHash : entries.back().lineHash; }
  int64_t lastSequence() const { return entries.empty() ? baseSequence : entries.back().sequence; }
  void indexLine(int64_t offset, QByteArrayView line, bool terminated);
  void report(int64_t offset, int64_t lineNumber, const QString& reason);
};

struct JournalCheckpoint;
struct JournalRowTable;
struct PrefixCheck;

class MutationEventLog {
 public:
  // The journal object of a project root, shared by the whole process.
  static std::shared_ptr<MutationEventLog> forRoot(const QString& projectRoot);

  explicit MutationEventLog(QString projectRoot);
  ~MutationEventLog();
  MutationEventLog(const MutationEventLog&) = delete;
  MutationEventLog& operator=(const MutationEventLog&) = delete;

  const QString& projectRoot() const { return root_; }
  QString folderPath() const;
  QString filePath() const;
  QString quarantinePath() const;
  QString checkpointPath() const;

  struct AppendOutcome {
    bool written = false;  // false: a duplicate, nothing was written
    MutationEvent event;   // as written (or the caller's, for a duplicate)
  };
  // Skips a duplicate event id, and a second candidate_committed (or other
  // keyed event that is not an intent) with a key already recorded for its
  // type; every commit intent is its own write-ahead record. Before writing,
  // a torn tail left by a killed writer moves to the quarantine file.
  MutationResult<AppendOutcome> append(const MutationEvent& event);
  MutationResult<AppendOutcome> recordIntent(const CommitIntent& intent);
  MutationResult<AppendOutcome> recordOutcome(const RecoveryOutcome& outcome);

  // Readers skip (and report) lines that do not decode. File-system failures
  // throw std::runtime_error; payloads that do not read as their record throw
  // the record's error.
  QList<MutationEvent> readAll();
  QList<MutationEvent> eventsFor(const QString& aggregateId);
  std::optional<CommitReceipt> findReceipt(const QString& idempotencyKey);
  QList<CommitIntent> openIntents();
  // Whether a candidate_committed event names the candidate as aggregate.
  bool hasCommitFor(const QString& candidateId);
  int64_t eventCount();
  QList<JournalProblem> problems();

  // Runs `work` holding the journal (mutex and file lock) for its whole
  // length, so a protocol operation's reads and appends are not interleaved
  // with another operation's. Nested calls are fine.
  template <typename F>
  auto exclusive(F&& work) -> decltype(work()) {
    Hold hold(*this);
    return work();
  }

  struct TestHooks {
    // Called after the first half of a line is written and before the rest.
    std::function<void()> midLine;
    // Called for every read of the journal on the caller's thread (not the
    // verification on the worker thread).
    std::function<void(int64_t offset, int64_t length)> read;
    // Called on the worker thread before the prefix is verified.
    std::function<void()> verifying;
  };
  void setTestHooks(TestHooks hooks);

 private:
  class Hold {
   public:
    explicit Hold(MutationEventLog& log);
    ~Hold();

   private:
    MutationEventLog& log_;
  };

  void enter();
  void leave();
  void lockFile(bool create);
  void refresh();
  void readNewLines();
  void resetIndex();
  void openFile(int64_t size);
  std::unique_ptr<JournalCheckpoint> acceptCheckpoint(int64_t size);
  void dropCheckpoint(const QString& reason);
  void startVerification();
  void adoptVerification(bool wait);
  // Until the index covers the whole file (a journal read anew may again
  // start from a checkpoint).
  void completeIndex() {
    while (prefix_) adoptVerification(true);
  }
  void maybeWriteCheckpoint();
  void loadFrom(int64_t offset, int64_t endOffset);
  QByteArray readRange(int64_t offset, int64_t length) const;
  std::optional<MutationEvent> eventIn(JournalLineRef line) const;
  MutationEvent eventAt(size_t entry) const;
  std::optional<std::pair<JournalLineRef, std::string>> lastLine() const;
  bool knownId(const std::string& id);
  bool knownTypedKey(const std::string& typedKey);
  std::optional<QList<MutationEvent>> prefixEventsFor(const std::string& aggregateId);
  const JournalRowTable* prefixTable(int which);
  void quarantineTornTail();
  MutationResult<AppendOutcome> appendLocked(const MutationEvent& event);

  QString root_;
  std::recursive_mutex mutex_;
  int depth_ = 0;
  int lockFd_ = -1;
  TestHooks hooks_;

  // The index of the file as last seen. While a checkpoint's prefix is not
  // verified yet it covers only the tail after it, and prefix_ holds the
  // checkpoint.
  JournalIndex index_;
  std::unique_ptr<JournalCheckpoint> prefix_;
  QFuture<std::shared_ptr<PrefixCheck>> verifying_;
  bool verifyPending_ = false;  // to start when the current hold ends
  // What the checkpoint on disk covers (0: none), so it is rewritten only
  // once enough new lines follow it.
  int64_t checkpointBytes_ = 0;
  int64_t checkpointEvents_ = 0;
  bool known_ = false;  // the file was seen
  uint64_t dev_ = 0, ino_ = 0;
  int64_t size_ = 0;
  int64_t mtimeNs_ = 0;
};

}  // namespace pnd
