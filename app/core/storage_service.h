#pragma once

// The application's data folder (<Documents>/pendraleth_data) and the JSON
// collection files in it. A collection <name>.json is an array of objects,
// each with an "id". Writes go through <name>.json.tmp and a rename; the
// previous content stays in <name>.json.bak. Record changes run one after
// another through a single queue, each capped (5 s by default) from the
// moment it was queued.
//
// Ids are compared as JSON values: "7" and 7 are different ids.
//
// Before init() every operation fails (or reads nothing): the service never
// touches a path it has not been given.

#include "core/atomic_write.h"
#include "core/json.h"
#include "core/mutation_result.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace pnd {

using JsonRecords = std::vector<Json>;

class StorageService : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kDefaultWriteCap{5000};
  static constexpr int kQueryLimit = 1048576;

  explicit StorageService(QObject* parent = nullptr);
  ~StorageService() override;

  // Sets the data folder and creates it with its parents, once; later calls
  // change nothing and succeed. Without a folder: the Documents folder, "/",
  // "pendraleth_data". Fails when Documents cannot be found or the folder
  // cannot be made.
  VoidResult init(const std::optional<QString>& folder = std::nullopt);
  bool isInitialised() const { return initialised_; }
  // Empty before init.
  QString dataFolder() const { return folder_; }
  // <data folder>/<name>.json, empty before init.
  QString collectionPath(const QString& name) const;

  // Writes any JSON value to <name>.json: temporary file, fsync, the old
  // content kept as .bak, rename; a direct write when that fails. Runs on a
  // worker thread. Bypasses the queue.
  QCoro::Task<VoidResult> writeJson(QString name, Json value);

  // The records of <name>.json. A missing file reads as empty silently; a
  // list with elements that are not objects is logged and reads as its
  // other records; a broken or non-list file is logged and reads as its .bak
  // when that is readable, else empty. Never fails.
  QCoro::Task<JsonRecords> readList(QString name);
  JsonRecords readListNow(const QString& name) const;  // the same, on the calling thread
  // Starts reading <name>.json on a worker thread now; the next readList or
  // readListNow of it takes that read instead of reading again, unless the
  // file has changed since the read began (a start reads ahead what it is
  // about to need while it builds the window).
  void prefetch(const QString& name);

  // Read-modify-write of one record, not queued: replaces the first record
  // with this id or appends. A collection that exists but cannot be read is
  // kept aside as <name>.json.corrupt-<time> and rebuilt from its .bak (or
  // from nothing) rather than overwritten; one that only holds stray
  // elements is copied aside so and rewritten with all its records.
  QCoro::Task<VoidResult> upsertRecord(QString name, Json id, Json record);

  // The queued forms. Each completes with the operation's own result, or
  // with a failure "写 <name> 超过 5 秒没完成" (code "WRITE_TIMEOUT") when the
  // cap passes first. An operation still waiting at its cap never runs; one
  // already running is left to finish, and the next operation on the same
  // collection waits until it has settled.
  QCoro::Task<VoidResult> enqueueWrite(QString name, Json id, Json record);
  // Removes every record with this id.
  QCoro::Task<VoidResult> enqueueRemove(QString name, Json id);
  // Any whole-collection change in one read and one write (for batches: many
  // upserts of one refresh). `transform` runs on a worker thread: it must not
  // touch shared state.
  using Transform = std::function<JsonRecords(JsonRecords)>;
  QCoro::Task<VoidResult> enqueueUpdate(QString name, Transform transform);

  // Without a filter (null or empty object): the first 1,048,576 records;
  // with one: the records where every filter key maps to an equal value.
  QCoro::Task<JsonRecords> query(QString name, Json filter = Json());
  // The first record with this id, or nothing (errors too).
  QCoro::Task<std::optional<Json>> get(QString name, Json id);

  // Completes when nothing is queued, running or late (exit, tests).
  QCoro::Task<void> drain();
  bool isIdle() const;

  // Tests: a shorter cap, and a hook run on the worker thread just before a
  // collection file is written (to hold a write past its cap).
  void setWriteCap(std::chrono::milliseconds cap) { cap_ = cap; }
  using WriteHook = std::function<void(const QString& name)>;
  void setWriteHookForTests(WriteHook hook);
  // Tests: replaces rename(2) for the atomic step.
  void setRenameForTests(RenameOperation rename);

  // The failure text of an overrun write.
  static QString timeoutMessage(const QString& name, std::chrono::milliseconds cap);
  static QString notInitialisedMessage();

 Q_SIGNALS:
  void becameIdle();

 private:
  struct Op;
  struct Shared;
  static JsonRecords takePrefetchedOrRead(const std::shared_ptr<Shared>& shared, const QString& path,
                                          const QString& name);
  QCoro::Task<VoidResult> enqueue(QString name, std::function<std::optional<MutationError>()> work);
  void pump();
  void finishOp(const std::shared_ptr<Op>& op, std::optional<MutationError> result);
  void timeoutOp(const std::shared_ptr<Op>& op);
  void checkIdle();

  bool initialised_ = false;
  QString folder_;
  std::chrono::milliseconds cap_ = kDefaultWriteCap;
  std::shared_ptr<Shared> shared_;  // hooks, read by worker threads
  std::deque<std::shared_ptr<Op>> queue_;
  std::shared_ptr<Op> running_;
  std::set<QString> lateCollections_;
};

}  // namespace pnd
