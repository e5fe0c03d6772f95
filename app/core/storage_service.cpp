/*
 * Reads and rewrites JSON collection files on worker threads, while the bookkeeping stays on the
 * service's own thread. A queued change passes from enqueueUpdate to enqueue, which gives it a
 * promise and a timer; pump hands its work to the thread pool, and finishOp or timeoutOp settles
 * the promise and moves the queue on. The work loads the file, applies a transform to its records
 * and writes the whole list back. Worker closures carry copies of the path and hooks, or the
 * shared block, instead of the service pointer, so they do not depend on its lifetime. init has to
 * succeed before any of this.
 */
#include "core/storage_service.h"

#include "core/atomic_write.h"
#include "core/file_stamp.h"
#include "core/log.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPromise>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <cstring>

namespace pnd {

namespace {

const QString kStorageTag = QStringLiteral("StorageService: ");

using WorkResult = std::optional<MutationError>;

MutationError storageError(const QString& message) {
  return MutationError(message, QStringLiteral("STORAGE_FAILURE"));
}

// Reads errno as it stands, so call it before anything else that may change errno.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// A collection name becomes a file name inside the data folder: nothing
// that could leave it.
bool validName(const QString& name) {
  return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(u'\0')) &&
         name != QStringLiteral(".") && name != QStringLiteral("..");
}

// `kind` tells how to read the rest: records are filled only for ok and partial, and error stays
// empty for missing, ok and notList.
struct CollectionRead {
  // `partial`: a list whose non-object elements were left out; the other
  // records are all there.
  enum Kind { missing, ok, partial, notList, corrupt } kind = missing;
  JsonRecords records;
  QString error;
};

// Only classifies what it finds; logging and the fall back to .bak are left to the callers.
CollectionRead readCollectionFile(const QString& path) {
  CollectionRead out;
  QFile f(path);
  // An absent file is no error: callers take it as an empty collection, but as unusable when it is
  // the backup.
  if (!f.exists()) return out;
  if (!f.open(QIODevice::ReadOnly)) {
    out.kind = CollectionRead::corrupt;
    out.error = f.errorString();
    return out;
  }
  const QByteArray bytes = f.readAll();
  // readAll returns whatever bytes it got, so a read that broke off shows only in error(). Without
  // this check the cut text would go to the parser.
  if (f.error() != QFileDevice::NoError) {
    out.kind = CollectionRead::corrupt;
    out.error = f.errorString();
    return out;
  }
  QString parseError;
  auto json = parseJson(bytes, &parseError);
  if (!json) {
    out.kind = CollectionRead::corrupt;
    out.error = parseError;
    return out;
  }
  if (!json->is_array()) {
    out.kind = CollectionRead::notList;
    return out;
  }
  // One stray element must not cost the records beside it (the other
  // novels of the registry, the other rows of the index).
  QStringList skipped;
  // For [{"id":1}, 5, {"id":2}] this keeps two records, names element 2 (counted from 1) in the
  // error text and ends as partial.
  for (size_t i = 0; i < json->size(); ++i) {
    Json& el = (*json)[i];
    if (!el.is_object()) {
      skipped.append(QStringLiteral("第 ") + QString::number(i + 1) + QStringLiteral(" 个"));
      continue;
    }
    out.records.push_back(std::move(el));
  }
  out.kind = skipped.isEmpty() ? CollectionRead::ok : CollectionRead::partial;
  if (!skipped.isEmpty()) out.error = skipped.join(QStringLiteral("、")) + QStringLiteral("元素不是对象");
  return out;
}

// Missing passes here too, so a caller that needs real content from a backup tests for missing as
// well.
bool readable(const CollectionRead& r) {
  return r.kind == CollectionRead::ok || r.kind == CollectionRead::missing || r.kind == CollectionRead::partial;
}

void logUnreadable(const QString& name, const CollectionRead& r) {
  if (r.kind == CollectionRead::partial)
    logLine(kStorageTag, name + QStringLiteral(".json 里有读不了的元素，已跳过，其余 ") + QString::number(r.records.size()) +
                      QStringLiteral(" 条照常读"),
            r.error);
  else if (r.kind == CollectionRead::notList)
    logLine(kStorageTag, name + QStringLiteral(".json 内容不是 List，返回空列表"));
  else
    logLine(kStorageTag, QStringLiteral("损坏的 JSON 文件 ") + name + QStringLiteral(".json，返回空列表"), r.error);
}

// Every file of a collection change goes through here.
struct Hooks {
  StorageService::WriteHook writeHook;
  RenameOperation rename;
};

// Returns nullopt for success and the error otherwise, the meaning WorkResult has throughout the
// queue code.
WorkResult atomicWrite(const QString& path, const QByteArray& bytes, const Hooks& hooks) {
  DurableWriteOptions options;
  options.rename = hooks.rename;
  options.directFallback = true;
  options.logTag = kStorageTag;
  if (auto failure = writeFileDurably(path, bytes, options))
    return storageError(QStringLiteral("写入失败：") + failure->text());
  return std::nullopt;
}

// The records a change starts from. A file that exists but cannot be read
// is moved aside first, so no change ever replaces it; the change then
// starts from its .bak when that is readable. A list that only lost some
// stray elements is copied aside before its first rewrite and the change
// starts from every record it holds.
MutationResult<JsonRecords> loadForChange(const QString& path, const QString& name) {
  CollectionRead r = readCollectionFile(path);
  // A missing file succeeds with no records, which is how the first change to a new collection
  // creates its file.
  if (r.kind == CollectionRead::ok || r.kind == CollectionRead::missing)
    return MutationResult<JsonRecords>::success(std::move(r.records));
  logUnreadable(name, r);
  const bool partial = r.kind == CollectionRead::partial;
  // A broken file is moved away, a partial one copied: its good records are already in r, and the
  // original stays in place until the rewrite replaces it.
  const std::optional<QString> aside = keepFileAside(path, /*move=*/!partial);
  if (!aside) {
    // Taken before logLine runs, since logging may itself change errno.
    const QString err = errnoText();
    logLine(kStorageTag, QStringLiteral("读不全的 ") + name + QStringLiteral(".json 没法另存，这次不写，原文件不动"), err);
    return MutationResult<JsonRecords>::failure(
        storageError(name + QStringLiteral(".json 读不全，也没法另存，这次没写入：") + err));
  }
  const QString asideName = QFileInfo(*aside).fileName();
  if (partial) {
    logLine(kStorageTag, QStringLiteral("原来的 ") + name + QStringLiteral(".json 已另存为 ") + asideName +
                      QStringLiteral("，其余记录照常写回"));
    return MutationResult<JsonRecords>::success(std::move(r.records));
  }
  CollectionRead bak = readCollectionFile(backupPathOf(path));
  if (readable(bak) && bak.kind != CollectionRead::missing) {
    logLine(kStorageTag, QStringLiteral("读不出来的 ") + name + QStringLiteral(".json 已另存为 ") + asideName +
                      QStringLiteral("，从 .bak 备份接着写"));
    return MutationResult<JsonRecords>::success(std::move(bak.records));
  }
  logLine(kStorageTag, QStringLiteral("读不出来的 ") + name + QStringLiteral(".json 已另存为 ") + asideName +
                    QStringLiteral("，没有可用的备份，从空列表接着写"));
  return MutationResult<JsonRecords>::success({});
}

// One full load, transform and write, run on a worker. It takes no lock of its own: the queue is
// what keeps two queued changes of one collection from overlapping.
WorkResult changeCollection(const QString& path, const QString& name, const Hooks& hooks,
                            const StorageService::Transform& transform) {
  auto loaded = loadForChange(path, name);
  // Stops before the transform and the write, so a collection that could not be kept aside stays
  // untouched.
  if (auto* e = loaded.errorOrNull()) return *e;
  JsonRecords records = transform(loaded.takeValue());
  Json array = Json::array();
  for (auto& r : records) array.push_back(std::move(r));
  if (hooks.writeHook) hooks.writeHook(name);
  return atomicWrite(path, dumpJson(array), hooks);
}

// Replaces in place, so the record keeps its position: with ids 1, 2, 1 an upsert of 1 changes the
// first only. The id is just searched for, not written into the record, so the record must carry
// the same "id" or the next upsert will append again. The captured record is copied, not moved,
// because the transform may be copied and called more than once.
StorageService::Transform upsertTransform(Json id, Json record) {
  return [id = std::move(id), record = std::move(record)](JsonRecords records) {
    for (auto& r : records) {
      auto it = r.find("id");
      if (it != r.end() && *it == id) {
        r = record;
        return records;
      }
    }
    records.push_back(record);
    return records;
  };
}

// Goes through the whole list, unlike the upsert: with ids 1, 2, 1 removing 1 leaves only 2.
// Records without an "id" are kept, and an id that is not found gives the same list back.
StorageService::Transform removeTransform(Json id) {
  return [id = std::move(id)](JsonRecords records) {
    JsonRecords out;
    for (auto& r : records) {
      auto it = r.find("id");
      if (it != r.end() && *it == id) continue;
      out.push_back(std::move(r));
    }
    return out;
  };
}

// Runs fn on the global thread pool; co_await suspends the calling coroutine instead of blocking
// its thread.
template <typename T>
QCoro::Task<T> onWorker(std::function<T()> fn) {
  QFuture<T> future = QtConcurrent::run(std::move(fn));
  T result = co_await future;
  co_return result;
}

}  // namespace

// Held by shared_ptr so that a read on a worker can go on using the prefetch map without the
// service.
struct StorageService::Shared {
  Hooks hooks;
  struct Prefetch {
    FileStamp stamp;  // the file when the read began
    QFuture<JsonRecords> records;
  };
  // Guards `prefetched`, which the service's thread fills and both it and the workers take from.
  std::mutex prefetchLock;
  std::map<QString, Prefetch> prefetched;
};

// One queued change. The queue, running_ and the watcher's callback share ownership, so it lives
// until its work has ended even after the cap has passed.
struct StorageService::Op {
  enum State { queued, running, done };
  QString name;
  std::function<WorkResult()> work;
  State state = queued;
  // Set only when the cap passes while the work is running; finishOp then treats the end as a late
  // one.
  bool timedOut = false;
  bool settled = false;
  QPromise<WorkResult> promise;
  QTimer* timer = nullptr;

  // Both the cap and the end of the work may try to report a result; the first one counts and
  // later calls do nothing, since the promise can finish only once.
  void settle(WorkResult r) {
    if (settled) return;
    settled = true;
    promise.addResult(std::move(r));
    promise.finish();
  }
};

StorageService::StorageService(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {}

// Gives every waiting caller a failure so that no coroutine hangs. Overrun writes were already
// settled at their cap. Work that has started is not cancelled, so a running write may still reach
// the disk.
StorageService::~StorageService() {
  const MutationError gone(QStringLiteral("存储服务已经关闭"));
  for (auto& op : queue_) op->settle(gone);
  if (running_) running_->settle(gone);
}

QString StorageService::notInitialisedMessage() { return QStringLiteral("存储服务还没初始化，不能读写数据"); }

// The cap is divided as a double, so 5000 ms prints as 5 and 1500 ms as 1.5.
QString StorageService::timeoutMessage(const QString& name, std::chrono::milliseconds cap) {
  return QStringLiteral("写 ") + name + QStringLiteral(" 超过 ") + QString::number(cap.count() / 1000.0) +
         QStringLiteral(" 秒没完成");
}

VoidResult StorageService::init(const std::optional<QString>& folder) {
  // The first folder stays: a second call with another folder succeeds without switching to it.
  if (initialised_) return VoidResult::success();
  QString target;
  if (folder) {
    target = *folder;
  } else {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty()) return VoidResult::failure(storageError(QStringLiteral("找不到“文档”文件夹，数据目录无法建立")));
    target = docs + QStringLiteral("/pendraleth_data");
  }
  if (target.isEmpty() || !QDir().mkpath(target))
    return VoidResult::failure(storageError(QStringLiteral("数据目录建不起来：") + target));
  // Set only once the folder exists, so a failed init leaves the service uninitialised and can be
  // tried again.
  folder_ = target;
  initialised_ = true;
  return VoidResult::success();
}

QString StorageService::collectionPath(const QString& name) const {
  if (!initialised_) return {};
  return folder_ + u'/' + name + QStringLiteral(".json");
}

// Changes copy the hooks when they are requested, so a new hook does not reach those already
// queued.
void StorageService::setWriteHookForTests(WriteHook hook) { shared_->hooks.writeHook = std::move(hook); }
void StorageService::setRenameForTests(RenameOperation rename) { shared_->hooks.rename = std::move(rename); }

// Skips the load and the write hook and replaces the file whatever it held. The value is turned
// into bytes on the calling thread, only the write runs on the worker. Anything but an array of
// objects will not read back whole through readList.
QCoro::Task<VoidResult> StorageService::writeJson(QString name, Json value) {
  if (!initialised_) co_return VoidResult::failure(storageError(notInitialisedMessage()));
  if (!validName(name)) co_return VoidResult::failure(storageError(QStringLiteral("集合名不合法：") + name));
  const QString path = collectionPath(name);
  Hooks hooks = shared_->hooks;
  // Named, not a temporary inside co_await (g++ 12 destroys such temporaries twice).
  std::function<WorkResult()> work = [path, hooks, bytes = dumpJson(value)] { return atomicWrite(path, bytes, hooks); };
  const WorkResult r = co_await onWorker<WorkResult>(std::move(work));
  co_return r ? VoidResult::failure(*r) : VoidResult::success();
}

namespace {
// The read-only counterpart of loadForChange: the same order of file, then .bak, then empty, but a
// broken file is left where it is.
JsonRecords readListAt(const QString& path, const QString& name) {
  CollectionRead r = readCollectionFile(path);
  if (r.kind == CollectionRead::ok || r.kind == CollectionRead::missing) return std::move(r.records);
  logUnreadable(name, r);
  if (r.kind == CollectionRead::partial) return std::move(r.records);
  CollectionRead bak = readCollectionFile(backupPathOf(path));
  if (readable(bak) && bak.kind != CollectionRead::missing) {
    logLine(kStorageTag, name + QStringLiteral(".json 读不出来，改读 .bak 备份"));
    return std::move(bak.records);
  }
  return {};
}
}  // namespace

JsonRecords StorageService::readListNow(const QString& name) const {
  if (!initialised_) {
    logLine(kStorageTag, QStringLiteral("还没初始化就读 ") + name + QStringLiteral("，返回空列表"));
    return {};
  }
  if (!validName(name)) return {};
  return takePrefetchedOrRead(shared_, collectionPath(name), name);
}

void StorageService::prefetch(const QString& name) {
  if (!initialised_ || !validName(name)) return;
  const QString path = collectionPath(name);
  Shared::Prefetch ahead;
  // Stamped before the read starts: a rewrite during the read then makes the stamps differ and
  // forces a new read. Stamped afterwards, old records could pass as current.
  ahead.stamp = FileStamp::of(path);
  ahead.records = QtConcurrent::run([path, name] { return readListAt(path, name); });
  const std::lock_guard lock(shared_->prefetchLock);
  // A second prefetch of the same name replaces the first one's entry.
  shared_->prefetched[name] = std::move(ahead);
}

// The read a prefetch began, when the file is still the one it read; else a
// read now. A prefetch serves one read.
JsonRecords StorageService::takePrefetchedOrRead(const std::shared_ptr<Shared>& shared, const QString& path,
                                                 const QString& name) {
  // The entry is moved out under the lock and waited for after it is released, so a slow read does
  // not hold up prefetches or reads of other collections.
  std::optional<Shared::Prefetch> ahead;
  {
    const std::lock_guard lock(shared->prefetchLock);
    if (const auto it = shared->prefetched.find(name); it != shared->prefetched.end()) {
      ahead = std::move(it->second);
      shared->prefetched.erase(it);
    }
  }
  if (ahead) {
    // Waits for the read (or runs it here when no worker has taken it yet).
    // The records are taken, not copied: the prefetch served its one read.
    JsonRecords records = ahead->records.takeResult();
    if (ahead->stamp == FileStamp::of(path)) return records;
  }
  return readListAt(path, name);
}

QCoro::Task<JsonRecords> StorageService::readList(QString name) {
  // readListNow does the refusing here: it returns an empty list for both cases and logs the
  // uninitialised one.
  if (!initialised_ || !validName(name)) co_return readListNow(name);
  const QString path = collectionPath(name);
  // Captures the shared block, not `this`, because the worker may still be reading when the
  // service is gone.
  std::function<JsonRecords()> work = [shared = shared_, path, name] { return takePrefetchedOrRead(shared, path, name); };
  JsonRecords records = co_await onWorker<JsonRecords>(std::move(work));
  co_return records;
}

QCoro::Task<VoidResult> StorageService::upsertRecord(QString name, Json id, Json record) {
  if (!initialised_) co_return VoidResult::failure(storageError(notInitialisedMessage()));
  if (!validName(name)) co_return VoidResult::failure(storageError(QStringLiteral("集合名不合法：") + name));
  const QString path = collectionPath(name);
  Hooks hooks = shared_->hooks;
  Transform t = upsertTransform(std::move(id), std::move(record));
  std::function<WorkResult()> work = [path, name, hooks, t] { return changeCollection(path, name, hooks, t); };
  const WorkResult r = co_await onWorker<WorkResult>(std::move(work));
  co_return r ? VoidResult::failure(*r) : VoidResult::success();
}

QCoro::Task<VoidResult> StorageService::enqueueWrite(QString name, Json id, Json record) {
  return enqueueUpdate(std::move(name), upsertTransform(std::move(id), std::move(record)));
}

QCoro::Task<VoidResult> StorageService::enqueueRemove(QString name, Json id) {
  return enqueueUpdate(std::move(name), removeTransform(std::move(id)));
}

QCoro::Task<VoidResult> StorageService::enqueueUpdate(QString name, Transform transform) {
  // Empty work stands for a bad name. enqueue checks for initialisation first, so each of the two
  // cases gets its own error.
  if (!initialised_ || !validName(name)) {
    return enqueue(std::move(name), {});
  }
  const QString path = collectionPath(name);
  Hooks hooks = shared_->hooks;
  return enqueue(name, [path, name, hooks, transform = std::move(transform)]() {
    return changeCollection(path, name, hooks, transform);
  });
}

QCoro::Task<VoidResult> StorageService::enqueue(QString name, std::function<WorkResult()> work) {
  if (!initialised_) {
    logLine(kStorageTag, QStringLiteral("还没初始化就要写 ") + name + QStringLiteral("，这次不写"));
    co_return VoidResult::failure(storageError(notInitialisedMessage()));
  }
  if (!work) co_return VoidResult::failure(storageError(QStringLiteral("集合名不合法：") + name));
  auto op = std::make_shared<Op>();
  op->name = name;
  op->work = std::move(work);
  op->promise.start();
  QFuture<WorkResult> future = op->promise.future();
  op->timer = new QTimer(this);
  op->timer->setSingleShot(true);
  // Weak, so that the timer's connection does not keep a finished operation alive.
  std::weak_ptr<Op> weak = op;
  connect(op->timer, &QTimer::timeout, this, [this, weak] {
    if (auto o = weak.lock()) timeoutOp(o);
  });
  // Started before the operation is queued for running, so time spent waiting behind other writes
  // counts towards the cap.
  op->timer->start(cap_);
  queue_.push_back(op);
  pump();
  const WorkResult r = co_await future;
  co_return r ? VoidResult::failure(*r) : VoidResult::success();
}

// Starts at most one operation, the oldest whose collection has no late write. With A's first
// write late and A2, B1 queued, it passes over A2 and starts B1; A2 gets its turn once the late
// write has ended and B1 is done. Call it after each change that may free a slot.
void StorageService::pump() {
  if (running_) return;
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    // A collection whose overrun write has not settled yet waits for it, so
    // an older write can never land over a newer one.
    if (lateCollections_.count((*it)->name)) continue;
    std::shared_ptr<Op> op = *it;
    queue_.erase(it);
    running_ = op;
    op->state = Op::running;
    auto* watcher = new QFutureWatcher<WorkResult>(this);
    // Connected before setFuture so the finished signal cannot be missed. The watcher lives on the
    // service's thread, so finishOp runs there and the queue needs no lock. Holding op by value
    // keeps an overrun operation alive.
    connect(watcher, &QFutureWatcher<WorkResult>::finished, this, [this, watcher, op] {
      // A future that ended without a result is reported as a failure, as result() would have
      // nothing to return.
      const WorkResult r = watcher->future().resultCount() > 0 ? watcher->result()
                                                                : WorkResult(storageError(QStringLiteral("写入被中断")));
      watcher->deleteLater();
      finishOp(op, r);
    });
    watcher->setFuture(QtConcurrent::run(op->work));
    return;
  }
  checkIdle();
}

void StorageService::finishOp(const std::shared_ptr<Op>& op, WorkResult result) {
  op->state = Op::done;
  if (op->timer) {
    op->timer->stop();
    op->timer->deleteLater();
    op->timer = nullptr;
  }
  // running_ is left alone here: timeoutOp has already released it, and it may hold a newer
  // operation by now.
  if (op->timedOut) {
    // The overrun write has settled; its collection may take the next one.
    lateCollections_.erase(op->name);
    logLine(kStorageTag, QStringLiteral("超时的写 ") + op->name + QStringLiteral(" 现在才结束") +
                      (result ? QStringLiteral("，没写成") : QStringLiteral("，已落盘")),
            result ? result->message() : QString());
  } else {
    op->settle(std::move(result));
    if (running_ == op) running_.reset();
  }
  pump();
}

void StorageService::timeoutOp(const std::shared_ptr<Op>& op) {
  if (op->state == Op::done || op->settled) return;
  logLine(kStorageTag, QStringLiteral("写 ") + op->name + QStringLiteral(" 超过 ") + QString::number(cap_.count() / 1000.0) +
                    QStringLiteral(" 秒没完成，跳过这一次"));
  // The caller gets its answer now in both cases below; what differs is whether the work can still
  // touch the file.
  op->settle(MutationError(timeoutMessage(op->name, cap_), QStringLiteral("WRITE_TIMEOUT")));
  if (op->state == Op::queued) {
    // Never started: it will not run, so the caller's error is the truth.
    op->state = Op::done;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (*it == op) {
        queue_.erase(it);
        break;
      }
    }
    // deleteLater, since this runs inside the timer's own timeout signal.
    op->timer->deleteLater();
    op->timer = nullptr;
    // No pump needed: removing a waiting operation makes no other one startable, but it may have
    // been the last.
    checkIdle();
    return;
  }
  op->timedOut = true;
  // A set is enough, because pump starts nothing for a collection that is in it, so a collection
  // has at most one late write.
  lateCollections_.insert(op->name);
  if (running_ == op) running_.reset();
  pump();
}

void StorageService::checkIdle() {
  if (isIdle()) Q_EMIT becameIdle();
}

bool StorageService::isIdle() const { return queue_.empty() && !running_ && lateCollections_.empty(); }

QCoro::Task<void> StorageService::drain() {
  // The loop checks again after each signal, as new work may have been queued before this resumes.
  // The guarded pointer ends it if the service is deleted meanwhile.
  QPointer<StorageService> self(this);
  while (self && !self->isIdle()) co_await qCoro(self.data(), &StorageService::becameIdle);
}

QCoro::Task<JsonRecords> StorageService::query(QString name, Json filter) {
  JsonRecords all = co_await readList(name);
  JsonRecords out;
  // Null and {} skip the key comparison, so each record matches until the limit is reached.
  const bool noFilter = filter.is_null() || (filter.is_object() && filter.empty());
  for (auto& r : all) {
    if (int(out.size()) >= kQueryLimit) break;
    bool match = true;
    if (!noFilter && filter.is_object()) {
      for (auto it = filter.begin(); it != filter.end(); ++it) {
        auto f = r.find(it.key());
        // A missing key is no match, even when the filter asks for null.
        if (f == r.end() || *f != it.value()) {
          match = false;
          break;
        }
      }
    }
    if (match) out.push_back(std::move(r));
  }
  co_return out;
}

QCoro::Task<std::optional<Json>> StorageService::get(QString name, Json id) {
  JsonRecords all = co_await readList(name);
  for (auto& r : all) {
    auto it = r.find("id");
    if (it != r.end() && *it == id) co_return std::move(r);
  }
  co_return std::nullopt;
}

}  // namespace pnd
