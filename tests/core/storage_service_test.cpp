/*
 * Runs the storage service against real files under a temporary home, where a collection is a JSON
 * list in a file of its own. A test seeds or breaks such a file by hand, changes it through the
 * service, then compares the records read back, the bytes on disk and the captured log. Service
 * calls are coroutines: runTask drives one to its end, while Started with waitUntil keeps several
 * under way at once. Test hooks replace the rename, block a write or shorten its time cap, so
 * failures and delays come on demand.
 */
#include "core/json.h"
#include "core/storage_service.h"

#include "core_test_util.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QDir>
#include <QFileInfo>
#include <QSemaphore>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;
using namespace std::chrono_literals;

namespace {

// The id is a Json value, not a string, so a test can store 7 and "7" as two different ids.
Json rec(Json id, const char* title) { return Json{{"id", id}, {"title", title}}; }

class Storage : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs on a service without a
    // data folder.
    ASSERT_TRUE(storage.init().isSuccess());
  }
  QString path(const char* name) const { return storage.collectionPath(QString::fromLatin1(name)); }
  // The added star makes the prefix a wildcard, so "projects.json.corrupt-" finds copies whatever
  // their suffix. The result holds bare names; callers join them to dataFolder() before reading.
  QStringList filesLike(const char* prefix) const {
    return QDir(storage.dataFolder()).entryList({QString::fromLatin1(prefix) + u'*'}, QDir::Files);
  }
  // Must stay above storage: members are built in this order and destroyed in reverse, so the home
  // is there before the service and outlives it.
  TempHome home;
  StorageService storage;
};

}  // namespace

TEST_F(Storage, DataFolderIsPendralethDataInDocumentsAndSetOnce) {
  EXPECT_EQ(storage.dataFolder(), home.documents() + QStringLiteral("/pendraleth_data"));
  EXPECT_TRUE(QFileInfo(storage.dataFolder()).isDir());
  // A second init succeeds but changes nothing: the first folder stays in use and the one asked
  // for is not even created.
  EXPECT_TRUE(storage.init(home.root() + QStringLiteral("/elsewhere")).isSuccess());
  EXPECT_EQ(storage.dataFolder(), home.documents() + QStringLiteral("/pendraleth_data"));
  EXPECT_FALSE(QFileInfo::exists(home.root() + QStringLiteral("/elsewhere")));
}

// Uses TEST and not the fixture, whose SetUp would already have called init.
TEST(StorageBeforeInit, NothingTouchesTheDiskAndWritesFail) {
  TempHome home;
  LogCapture log;
  StorageService storage;
  EXPECT_EQ(storage.collectionPath(QStringLiteral("projects")), QString());
  const VoidResult w = runTask(storage.writeJson(QStringLiteral("projects"), Json::array()));
  ASSERT_TRUE(w.isFailure());
  EXPECT_EQ(w.errorOrNull()->message(), StorageService::notInitialisedMessage());
  const VoidResult q = runTask(storage.enqueueWrite(QStringLiteral("projects"), "a", rec("a", "x")));
  EXPECT_TRUE(q.isFailure());
  // Reads stay tolerant without a folder and answer "nothing there", while the two writes above
  // report a failure, since a lost write must not look like a success.
  EXPECT_TRUE(runTask(storage.readList(QStringLiteral("projects"))).empty());
  EXPECT_FALSE(runTask(storage.get(QStringLiteral("projects"), "a")).has_value());
  // An empty folder joined to the file name would give a path in the root of the file system, so
  // that is where a stray write would land.
  EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/projects.json")));
}

TEST_F(Storage, TolerantReads) {
  LogCapture log;
  struct Case {
    const char* content;  // nullptr: no file
    size_t records;
    const char* logPiece;  // nullptr: no log
  };
  // Ids play no part in reading: 1 and "1" are two records. A byte order mark before the list is
  // skipped. Elements that are not objects are dropped and named by position, counted from 1, so
  // in the row with "x" and null they are the 2nd and 3rd. A list cut short yields no records at
  // all.
  const Case cases[] = {
      {nullptr, 0, nullptr},
      {"[]", 0, nullptr},
      {"[{\"id\":1},{\"id\":\"1\"}]", 2, nullptr},
      {"\xEF\xBB\xBF[{\"id\":1}]", 1, nullptr},
      {"{}", 0, "c.json 内容不是 List，返回空列表"},
      {"[1,{\"id\":1}]", 1, "c.json 里有读不了的元素，已跳过，其余 1 条照常读 — 第 1 个元素不是对象"},
      {"[{\"id\":1},\"x\",null,{\"id\":2}]", 2, "第 2 个、第 3 个元素不是对象"},
      {"[{\"id\":1},", 0, "损坏的 JSON 文件 c.json，返回空列表 — "},
  };
  for (const Case& c : cases) {
    // Removing the file first lets a row without content stand for a missing file wherever it sits
    // in the table.
    QFile::remove(path("c"));
    if (c.content) writeAll(path("c"), c.content);
    // The capture spans all rows, so a quiet row is shown by an unchanged line count, not by an
    // empty log.
    const int before = log.lines().size();
    const JsonRecords r = runTask(storage.readList(QStringLiteral("c")));
    EXPECT_EQ(r.size(), c.records) << c.content;
    if (c.logPiece)
      EXPECT_TRUE(log.contains(QString::fromUtf8(c.logPiece))) << c.content;
    else
      EXPECT_EQ(log.lines().size(), before) << (c.content ? c.content : "(none)");
  }
}

// A read taken ahead serves the next read of its collection once, and only
// while the file is still the one it read: a write in between, through the
// queue or by hand, is never hidden by it.
TEST_F(Storage, APrefetchedReadServesOnceAndNeverHidesAWrite) {
  const QString name = QStringLiteral("docs");
  writeAll(path("docs"), R"([{"id":1,"title":"old"}])");
  storage.prefetch(name);
  // There is no wait here on purpose: the read ahead may still be running, and the answer must be
  // the same either way.
  JsonRecords r = storage.readListNow(name);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["title"], "old");

  // Written through the queue after the read began.
  storage.prefetch(name);
  // Lets the read ahead finish with the old content before the write. Without this it might pick
  // up the new content by itself, and the check below would prove nothing.
  QThreadPool::globalInstance()->waitForDone();
  ASSERT_TRUE(runTask(storage.enqueueWrite(name, 1, rec(1, "queued"))).isSuccess());
  r = runTask(storage.readList(name));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["title"], "queued");

  // Written in place (same inode) with another length, and a missing file
  // that appears.
  storage.prefetch(name);
  QThreadPool::globalInstance()->waitForDone();
  writeAll(path("docs"), R"([{"id":1,"title":"by hand"},{"id":2}])");
  // The file had one record when it was read ahead, so an answer of 1 would be the outdated one.
  EXPECT_EQ(storage.readListNow(name).size(), 2u);
  storage.prefetch(QStringLiteral("later"));
  // Here the read ahead has found no file. That absence must not be served as an empty list once
  // the file exists.
  QThreadPool::globalInstance()->waitForDone();
  writeAll(path("later"), R"([{"id":1}])");
  EXPECT_EQ(storage.readListNow(QStringLiteral("later")).size(), 1u);

  // Served once: the next read is a read of the file as it is then.
  storage.prefetch(name);
  EXPECT_EQ(storage.readListNow(name).size(), 2u);
  writeAll(path("docs"), R"([])");
  // The read above used up the prefetch. Served a second time, it would still give 2 records.
  EXPECT_TRUE(storage.readListNow(name).empty());
}

TEST_F(Storage, UpsertsAndRemovalsCompareIdsAsJsonValues) {
  ASSERT_TRUE(runTask(storage.enqueueWrite(QStringLiteral("docs"), 7, rec(7, "number"))).isSuccess());
  EXPECT_EQ(parseJson(readAll(path("docs")))->size(), 1u);
  ASSERT_TRUE(runTask(storage.enqueueWrite(QStringLiteral("docs"), "7", rec("7", "text"))).isSuccess());
  ASSERT_TRUE(runTask(storage.enqueueWrite(QStringLiteral("docs"), 7, rec(7, "again"))).isSuccess());
  // The third write replaced record 7 where it stood instead of appending it, so the order is 7,
  // then "7".
  JsonRecords r = storage.readListNow(QStringLiteral("docs"));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["title"], "again");
  EXPECT_EQ(r[1]["title"], "text");

  // Two records of one id: the upsert takes the first, the removal both.
  writeAll(path("dup"), R"([{"id":"a","n":1},{"id":"b"},{"id":"a","n":2}])");
  ASSERT_TRUE(runTask(storage.enqueueWrite(QStringLiteral("dup"), "a", Json{{"id", "a"}, {"n", 9}})).isSuccess());
  r = storage.readListNow(QStringLiteral("dup"));
  // Still three records: the upsert changed the first "a" from n 1 to 9 in its place and left the
  // second "a" with n 2.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]["n"], 9);
  EXPECT_EQ(r[2]["n"], 2);
  ASSERT_TRUE(runTask(storage.enqueueRemove(QStringLiteral("dup"), "a")).isSuccess());
  r = storage.readListNow(QStringLiteral("dup"));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["id"], "b");

  // Queries: filter keys must all match; get gives the first match.
  const JsonRecords q = runTask(storage.query(QStringLiteral("docs"), Json{{"title", "text"}}));
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0]["id"], "7");
  EXPECT_EQ(runTask(storage.query(QStringLiteral("docs"))).size(), 2u);
  EXPECT_EQ((*runTask(storage.get(QStringLiteral("docs"), 7)))["title"], "again");
  EXPECT_FALSE(runTask(storage.get(QStringLiteral("docs"), 8)).has_value());
}

TEST_F(Storage, TwentyQueuedUpsertsAllLandInCallOrder) {
  // Each task sits behind a pointer, so growing the vector does not move a Started whose task is
  // under way.
  std::vector<std::unique_ptr<Started<VoidResult>>> tasks;
  for (int i = 0; i < 20; ++i)
    tasks.push_back(std::make_unique<Started<VoidResult>>(
        storage.enqueueWrite(QStringLiteral("projects"), i, Json{{"id", i}, {"n", i}})));
  // All twenty are started before any is waited for. An upsert changes one record of a list kept
  // in a single file, so two that overlapped could each write back a list lacking the other's
  // record.
  ASSERT_TRUE(waitUntil([&] {
    for (auto& t : tasks)
      if (!t->done()) return false;
    return true;
  }));
  for (auto& t : tasks) EXPECT_TRUE(t->value().isSuccess());
  const JsonRecords r = storage.readListNow(QStringLiteral("projects"));
  ASSERT_EQ(r.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(r[i]["id"], i);
  EXPECT_TRUE(filesLike("projects.json.tmp").isEmpty());
  EXPECT_TRUE(storage.isIdle());
}

TEST_F(Storage, CorruptCollectionIsKeptAsideAndRebuiltFromItsBackup) {
  LogCapture log;
  // The previous good content survives in .bak; the file itself is broken.
  ASSERT_TRUE(runTask(storage.enqueueWrite(QStringLiteral("projects"), "a", rec("a", "first"))).isSuccess());
  ASSERT_TRUE(runTask(storage.enqueueWrite(QStringLiteral("projects"), "b", rec("b", "second"))).isSuccess());
  // The backup holds the content from before the latest write: after "a" and then "b" it has only
  // "a".
  EXPECT_EQ(parseJson(readAll(path("projects") + QStringLiteral(".bak")))->size(), 1u);
  const QByteArray broken = R"([{"id":"a","title":"first"},{"id":"b","ti)";
  writeAll(path("projects"), broken);

  // A read falls back to the backup rather than reporting nothing.
  EXPECT_EQ(storage.readListNow(QStringLiteral("projects")).size(), 1u);

  // The change builds on the backup, not on the broken file: [a] plus "c" gives a, c. Record "b"
  // survives only in the copy set aside, which must match the broken bytes exactly.
  ASSERT_TRUE(runTask(storage.enqueueWrite(QStringLiteral("projects"), "c", rec("c", "third"))).isSuccess());
  const JsonRecords r = storage.readListNow(QStringLiteral("projects"));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["id"], "a");
  EXPECT_EQ(r[1]["id"], "c");
  const QStringList aside = filesLike("projects.json.corrupt-");
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(readAll(storage.dataFolder() + u'/' + aside[0]), broken);
  EXPECT_TRUE(log.contains(QStringLiteral("已另存为 projects.json.corrupt-")));
}

TEST_F(Storage, NonListCollectionWithoutBackupIsKeptAsideNotOverwritten) {
  writeAll(path("documents"), R"({"id":"x","keep":"me"})");
  // The content is valid JSON but no list, and as it was written by hand there is no backup. The
  // upsert therefore starts from an empty list, and the old object lives on in the copy set aside.
  ASSERT_TRUE(runTask(storage.enqueueWrite(QStringLiteral("documents"), "n", rec("n", "new"))).isSuccess());
  EXPECT_EQ(storage.readListNow(QStringLiteral("documents")).size(), 1u);
  const QStringList aside = filesLike("documents.json.corrupt-");
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(readAll(storage.dataFolder() + u'/' + aside[0]), QByteArray(R"({"id":"x","keep":"me"})"));
}

TEST_F(Storage, StrayElementCostsNoOtherRecordAndTheOriginalIsKeptAside) {
  LogCapture log;
  // Every way a change can reach the file: an upsert, a removal, a batch.
  struct Case {
    const char* what;
    std::function<VoidResult(StorageService&)> change;
    std::vector<const char*> ids;  // the records afterwards, in order
  };
  const Case cases[] = {
      {"upsert", [](StorageService& s) { return runTask(s.enqueueWrite(QStringLiteral("projects"), "c", rec("c", "丙"))); },
       {"a", "b", "c"}},
      {"remove", [](StorageService& s) { return runTask(s.enqueueRemove(QStringLiteral("projects"), "a")); }, {"b"}},
      {"batch", [](StorageService& s) {
         // This batch returns the records untouched, yet the file is still rewritten without the
         // stray 42, so the original has to be kept here too.
         return runTask(s.enqueueUpdate(QStringLiteral("projects"), [](JsonRecords r) { return r; }));
       },
       {"a", "b"}},
  };
  const QByteArray hostile = R"([{"id":"a","title":"甲"},42,{"id":"b","title":"乙"}])";
  for (const Case& c : cases) {
    // Clears backups and set-aside copies of the previous row. A leftover backup could feed the
    // next change, and a leftover copy would spoil the count of exactly one.
    for (const QString& f : QDir(storage.dataFolder()).entryList(QDir::Files)) QFile::remove(storage.dataFolder() + u'/' + f);
    writeAll(path("projects"), hostile);
    ASSERT_TRUE(c.change(storage).isSuccess()) << c.what;
    const JsonRecords r = storage.readListNow(QStringLiteral("projects"));
    ASSERT_EQ(r.size(), c.ids.size()) << c.what;
    for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i]["id"], c.ids[i]) << c.what;
    const QStringList aside = filesLike("projects.json.corrupt-");
    ASSERT_EQ(aside.size(), 1) << c.what;
    EXPECT_EQ(readAll(storage.dataFolder() + u'/' + aside[0]), hostile) << c.what;
  }
  EXPECT_TRUE(log.contains(QStringLiteral("其余记录照常写回")));
  // Once rewritten the file is whole again: the next change keeps nothing aside.
  ASSERT_TRUE(runTask(storage.enqueueWrite(QStringLiteral("projects"), "d", rec("d", "丁"))).isSuccess());
  // The last row left one copy behind; a count still at 1 means this change added none.
  EXPECT_EQ(filesLike("projects.json.corrupt-").size(), 1);
}

TEST_F(Storage, AtomicWriteLeavesNoTemporaryAndFallsBackWhenRenameFails) {
  LogCapture log;
  // Stands for a temporary left by an interrupted write: it must neither block the next write nor
  // leak into the file.
  writeAll(path("c") + QStringLiteral(".tmp"), "stale garbage");
  ASSERT_TRUE(runTask(storage.writeJson(QStringLiteral("c"), Json::array({rec(1, "a")}))).isSuccess());
  EXPECT_EQ(readAll(path("c")), QByteArray(R"([{"id":1,"title":"a"}])"));
  EXPECT_FALSE(QFileInfo::exists(path("c") + QStringLiteral(".tmp")));

  // From here each rename fails, so the new content can reach the file only through the direct
  // write. The temporary has to be removed on that path as well.
  storage.setRenameForTests([](const QString&, const QString&) {
    return RenameOutcome{RenameOutcome::Kind::fileSystem, QStringLiteral("设备或资源忙")};
  });
  ASSERT_TRUE(runTask(storage.writeJson(QStringLiteral("c"), Json::array({rec(2, "b")}))).isSuccess());
  EXPECT_EQ(readAll(path("c")), QByteArray(R"([{"id":2,"title":"b"}])"));
  EXPECT_FALSE(QFileInfo::exists(path("c") + QStringLiteral(".tmp")));
  EXPECT_TRUE(log.contains(QStringLiteral("StorageService: 原子写失败，回退到直接写 — ")));
}

TEST_F(Storage, OverrunWriteFailsWithTimeOutAndHoldsBackItsCollection) {
  LogCapture log;
  QSemaphore release;
  std::atomic<int> slowWrites{0};
  // Blocks the thread that does the write, not the test's own. fetch_add returns the old count, so
  // only the first write of "slow" waits for the semaphore and later ones pass.
  storage.setWriteHookForTests([&](const QString& name) {
    if (name == QStringLiteral("slow") && slowWrites.fetch_add(1) == 0) release.acquire();
  });

  storage.setWriteCap(30ms);
  Started<VoidResult> first(storage.enqueueWrite(QStringLiteral("slow"), 1, rec(1, "first")));
  ASSERT_TRUE(waitUntil([&] { return first.done(); }));
  ASSERT_TRUE(first.value().isFailure());
  EXPECT_EQ(first.value().errorOrNull()->code(), QStringLiteral("WRITE_TIMEOUT"));
  EXPECT_TRUE(log.contains(QStringLiteral("StorageService: 写 slow 超过 0.03 秒没完成，跳过这一次")));

  // Another collection goes on; the same collection waits for the late write.
  storage.setWriteCap(60s);
  // Started under the 60 s cap, so it cannot time out itself while it waits for the late write.
  Started<VoidResult> second(storage.enqueueWrite(QStringLiteral("slow"), 2, rec(2, "second")));
  Started<VoidResult> other(storage.enqueueWrite(QStringLiteral("other"), 1, rec(1, "x")));
  ASSERT_TRUE(waitUntil([&] { return other.done(); }));
  EXPECT_TRUE(other.value().isSuccess());
  EXPECT_FALSE(second.done());
  // Still 1: the second write has not even reached the hook, so it is held back before touching
  // the file.
  EXPECT_EQ(slowWrites.load(), 1);

  // Timing out did not cancel the first write. Its caller got a failure, yet the record lands once
  // the hook lets go.
  release.release();
  ASSERT_TRUE(waitUntil([&] { return second.done(); }));
  EXPECT_TRUE(second.value().isSuccess());
  const JsonRecords r = storage.readListNow(QStringLiteral("slow"));
  ASSERT_EQ(r.size(), 2u);  // the late write landed first, the newer one on top of it
  EXPECT_EQ(r[0]["id"], 1);
  EXPECT_EQ(r[1]["id"], 2);
  runTask(storage.drain());
  EXPECT_TRUE(storage.isIdle());
}

TEST_F(Storage, WriteStillWaitingAtItsCapNeverRuns) {
  QSemaphore release;
  storage.setWriteHookForTests([&](const QString& name) {
    if (name == QStringLiteral("busy")) release.acquire();
  });
  // This write cannot end before the release. The next one is queued behind it although it belongs
  // to another collection, and reaches its 20 ms cap without having started.
  Started<VoidResult> busy(storage.enqueueWrite(QStringLiteral("busy"), 1, rec(1, "b")));
  storage.setWriteCap(20ms);
  Started<VoidResult> waiting(storage.enqueueWrite(QStringLiteral("later"), 1, rec(1, "l")));
  ASSERT_TRUE(waitUntil([&] { return waiting.done(); }));
  EXPECT_EQ(waiting.value().errorOrNull()->code(), QStringLiteral("WRITE_TIMEOUT"));
  release.release();
  ASSERT_TRUE(waitUntil([&] { return busy.done(); }));
  runTask(storage.drain());
  // Checked after drain, when a late run would have left its file. A write that times out while
  // waiting is dropped for good, unlike one that had already begun.
  EXPECT_FALSE(QFileInfo::exists(path("later")));
}
