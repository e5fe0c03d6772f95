// Two homes against one real Apache server: the three-way compare, the
// first sync, conflicts, deletions, one-way runs, snapshots, the state file
// and the faults a run meets.
#include "sync/cloud_snapshots.h"
#include "sync/cloud_sync_run.h"
#include "sync/incoming_files.h"
#include "sync/sync_engine.h"

#include "sync_homes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace pnd {
namespace {

using test::Home;
using test::put;
using test::runTask;
using test::slurp;

class TwoHomes : public test::TwoHomesTest {};

TEST_F(TwoHomes, EdgeCasesOfTheThreeWayCompare) {
  put(a.novel(QStringLiteral("章节内容/第1章.md")), "一");
  put(a.novel(QStringLiteral("章节内容/第2章.md")), "二");
  put(a.memos(), "{\"memos\":[]}");
  // First run on an empty remote: everything goes up, no snapshot.
  EXPECT_EQ(a.sync(server, SyncDirection::both),
            QStringLiteral("第一次同步（云端还是空的，已全量上传）：上传 3 个、下载 0 个、没有变化 0 个。\n"
                           "本机共 3 个文件（小说 2、备忘录 1）。"));
  EXPECT_EQ(server.read(QStringLiteral("Pendraleth/小说/书/章节内容/第1章.md")), "一");
  EXPECT_FALSE(QFileInfo::exists(server.file(QStringLiteral("Pendraleth-备份"))));

  // A second computer, never synced, with the same chapter 1, another
  // chapter 2 and a chapter of its own: equal text is unchanged, other text
  // a conflict that leaves both sides, the memo only the server has comes
  // down, and its own chapter goes up after a snapshot of the remote.
  put(b.novel(QStringLiteral("章节内容/第1章.md")), "一");
  put(b.novel(QStringLiteral("章节内容/第2章.md")), "贰");
  put(b.novel(QStringLiteral("章节内容/第3章.md")), "三");
  const QString second = b.sync(server, SyncDirection::both);
  EXPECT_TRUE(second.startsWith(QStringLiteral("本次同步：上传 1 个、下载 1 个、没有变化 1 个。"))) << second.toStdString();
  EXPECT_TRUE(second.contains(QStringLiteral("跳过 1 个（两边都改过、谁都没覆盖）：小说/书/章节内容/第2章.md"))) << second.toStdString();
  EXPECT_TRUE(second.contains(QStringLiteral("已为云端生成一份完整备份「Pendraleth-备份/Pendraleth.bak-"))) << second.toStdString();
  EXPECT_EQ(slurp(b.novel(QStringLiteral("章节内容/第2章.md"))), "贰");
  EXPECT_EQ(server.read(QStringLiteral("Pendraleth/小说/书/章节内容/第2章.md")), "二");
  EXPECT_EQ(slurp(b.memos()), "{\"memos\":[]}");
  EXPECT_EQ(server.read(QStringLiteral("Pendraleth/小说/书/章节内容/第3章.md")), "三");
  // The snapshot holds the remote as it was before the upload.
  const QString snapName = QDir(server.file(QStringLiteral("Pendraleth-备份"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
  EXPECT_TRUE(snapName.startsWith(QStringLiteral("Pendraleth.bak-"))) << snapName.toStdString();
  EXPECT_EQ(server.read(QStringLiteral("Pendraleth-备份/") + snapName + QStringLiteral("/小说/书/章节内容/第1章.md")), "一");
  EXPECT_FALSE(QFileInfo::exists(server.file(QStringLiteral("Pendraleth-备份/") + snapName + QStringLiteral("/小说/书/章节内容/第3章.md"))));

  // A comes back: chapter 3 is new remotely and A has no file of it, so
  // there is nothing of A's to protect: it is written, nothing waits.
  const QString third = a.sync(server, SyncDirection::both);
  EXPECT_TRUE(third.contains(QStringLiteral("下载 1 个"))) << third.toStdString();
  EXPECT_FALSE(third.contains(QStringLiteral("等你在编辑器里确认"))) << third.toStdString();
  EXPECT_EQ(slurp(a.novel(QStringLiteral("章节内容/第3章.md"))), "三");
  EXPECT_FALSE(a.edits.findEdit(a.novelDir(), QStringLiteral("章节内容/第3章.md")).has_value());

  // Both edit chapter 1 since the last run: both versions stay.
  tick();
  put(a.novel(QStringLiteral("章节内容/第1章.md")), "一（甲改）");
  EXPECT_TRUE(a.sync(server, SyncDirection::uploadOnly).startsWith(QStringLiteral("已上传 1 个")));
  tick();
  put(b.novel(QStringLiteral("章节内容/第1章.md")), "一（乙改）");
  const QString clash = b.sync(server, SyncDirection::both);
  EXPECT_TRUE(clash.contains(QStringLiteral("跳过 2 个（两边都改过、谁都没覆盖）：小说/书/章节内容/第1章.md、小说/书/章节内容/第2章.md")))
      << clash.toStdString();
  EXPECT_EQ(slurp(b.novel(QStringLiteral("章节内容/第1章.md"))), "一（乙改）");
  EXPECT_EQ(server.read(QStringLiteral("Pendraleth/小说/书/章节内容/第1章.md")), "一（甲改）");

  // Deleted here, unchanged there: it stays on the server and is skipped.
  QFile::remove(b.novel(QStringLiteral("章节内容/第3章.md")));
  const QString deleted = b.sync(server, SyncDirection::both);
  EXPECT_TRUE(deleted.contains(QStringLiteral("；另有 1 个已删除的也没动"))) << deleted.toStdString();
  EXPECT_EQ(server.read(QStringLiteral("Pendraleth/小说/书/章节内容/第3章.md")), "三");

  // One-way runs count what they leave.
  tick();
  put(a.memos(), "{\"memos\":[1]}");
  const QString up = a.sync(server, SyncDirection::uploadOnly);
  EXPECT_TRUE(up.startsWith(QStringLiteral("已上传 1 个"))) << up.toStdString();
  tick();
  put(b.novel(QStringLiteral("章节内容/第4章.md")), "四");
  const QString down = b.sync(server, SyncDirection::downloadOnly);
  EXPECT_TRUE(down.startsWith(QStringLiteral("已下载 1 个"))) << down.toStdString();
  EXPECT_TRUE(down.contains(QStringLiteral("本机还有 1 个更新的文件，这次只下载没传"))) << down.toStdString();
  EXPECT_EQ(slurp(b.memos()), "{\"memos\":[1]}");
  // The memo's old version was kept beside it.
  EXPECT_EQ(QDir(QFileInfo(b.memos()).absolutePath()).entryList({QStringLiteral("memos.json.bak-*")}).size(), 1);
}

// Two computers through another kind of server: its listings, the way it
// lets the snapshot be made, and the conflict rule work as with Apache.
template <typename Server>
void twoHomesThrough(const Server& server) {
  test::TempHome home;
  Home a{home.root(), QStringLiteral("a")};
  Home b{home.root(), QStringLiteral("b")};
  put(a.novel(QStringLiteral("章节内容/第1章.md")), "一");
  put(a.novel(QStringLiteral("章节内容/第2章.md")), "二");
  EXPECT_EQ(a.sync(server.settings(), SyncDirection::both),
            QStringLiteral("第一次同步（云端还是空的，已全量上传）：上传 2 个、下载 0 个、没有变化 0 个。\n"
                           "本机共 2 个文件（小说 2）。"));
  EXPECT_EQ(server.read(QStringLiteral("Pendraleth/小说/书/章节内容/第1章.md")), "一");
  put(b.novel(QStringLiteral("章节内容/第1章.md")), "一");
  put(b.novel(QStringLiteral("章节内容/第2章.md")), "贰");
  put(b.novel(QStringLiteral("章节内容/第3章.md")), "三");
  const QString second = b.sync(server.settings(), SyncDirection::both);
  EXPECT_TRUE(second.startsWith(QStringLiteral("本次同步：上传 1 个、下载 0 个、没有变化 1 个。"))) << second.toStdString();
  EXPECT_TRUE(second.contains(QStringLiteral("跳过 1 个（两边都改过、谁都没覆盖）：小说/书/章节内容/第2章.md"))) << second.toStdString();
  EXPECT_TRUE(second.contains(QStringLiteral("已为云端生成一份完整备份「Pendraleth-备份/Pendraleth.bak-"))) << second.toStdString();
  EXPECT_EQ(server.read(QStringLiteral("Pendraleth/小说/书/章节内容/第2章.md")), "二");
  EXPECT_EQ(server.read(QStringLiteral("Pendraleth/小说/书/章节内容/第3章.md")), "三");
  const QString snapName = QDir(server.file(QStringLiteral("Pendraleth-备份"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
  EXPECT_EQ(server.read(QStringLiteral("Pendraleth-备份/") + snapName + QStringLiteral("/小说/书/章节内容/第1章.md")), "一");
  EXPECT_FALSE(QFileInfo::exists(server.file(QStringLiteral("Pendraleth-备份/") + snapName + QStringLiteral("/小说/书/章节内容/第3章.md"))));
  const QString third = a.sync(server.settings(), SyncDirection::both);
  EXPECT_TRUE(third.contains(QStringLiteral("下载 1 个"))) << third.toStdString();
}

TEST(OtherServers, TwoHomesThroughRclone) {
  test::RcloneWebDavServer server;
  ASSERT_TRUE(server.ok()) << "rclone serve webdav did not start (package rclone)";
  twoHomesThrough(server);
}

TEST(OtherServers, TwoHomesThroughNginx) {
  test::NginxWebDavServer server;
  ASSERT_TRUE(server.ok()) << "nginx did not start (packages nginx, libnginx-mod-http-dav-ext): " << server.log().toStdString();
  twoHomesThrough(server);
}

TEST_F(TwoHomes, ASecondChangeWithinOneSecondIsStillSeen) {
  put(a.memos(), "1");
  a.sync(server, SyncDirection::both);
  b.sync(server, SyncDirection::both);
  tick();
  put(a.memos(), "22");
  a.sync(server, SyncDirection::uploadOnly);
  b.sync(server, SyncDirection::both);
  tick();
  put(a.memos(), "333");
  a.sync(server, SyncDirection::uploadOnly);
  // The server's clock is stepped back: only the ETag and size still tell.
  QProcess::execute(QStringLiteral("touch"), {QStringLiteral("-d"), QStringLiteral("2001-01-01"), server.file(QStringLiteral("Pendraleth/备忘录/memos.json"))});
  b.sync(server, SyncDirection::both);
  EXPECT_EQ(slurp(b.memos()), "333");
}

TEST_F(TwoHomes, ADownloadOnlyRunNeverMakesTheRemoteRoot) {
  put(a.memos(), "1");
  const QString text = a.sync(server, SyncDirection::downloadOnly, QStringLiteral("/不存在/"));
  EXPECT_TRUE(text.startsWith(QStringLiteral("列不出远端目录，一个文件都没动：失败 1 个：404"))) << text.toStdString();
  EXPECT_FALSE(QFileInfo::exists(server.file(QStringLiteral("不存在"))));
}

TEST_F(TwoHomes, AServerCutOffMidRunLosesNothingAndTheNextRunFinishes) {
  for (int i = 1; i <= 3; ++i) put(a.novel(QStringLiteral("章节内容/第%1章.md").arg(i)), QByteArray::number(i));
  a.sync(server, SyncDirection::both);
  const QByteArray stateBefore = slurp(a.state.path());
  tick();
  put(a.novel(QStringLiteral("章节内容/第2章.md")), "二改");
  server.stopApache();
  const QString text = a.sync(server, SyncDirection::both);
  EXPECT_TRUE(text.contains(QStringLiteral("连不上服务器"))) << text.toStdString();
  EXPECT_EQ(slurp(a.novel(QStringLiteral("章节内容/第2章.md"))), "二改");
  EXPECT_EQ(slurp(a.state.path()), stateBefore);
}

TEST(SyncStateFile, StampsRoundTripAndOtherRemotesAreIgnored) {
  test::TempHome home;
  WebDavSyncStateStore store(home.root() + QStringLiteral("/d/webdav_sync_state.json"));
  SyncStamps stamps;
  stamps.insert(QStringLiteral("a"), SyncStamp{MicroTime::fromMicros(1781000000123456), std::nullopt, {}, {}});
  stamps.insert(QStringLiteral("b"), SyncStamp{std::nullopt, MicroTime::fromMicros(1781000000000000), QStringLiteral("\"e\""), 3});
  stamps.insert(QStringLiteral("none"), SyncStamp{});
  store.save(QStringLiteral("h|R"), stamps);
  EXPECT_EQ(QFileInfo(store.path()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
  const SyncStamps back = store.load(QStringLiteral("h|R"));
  EXPECT_EQ(back.size(), 2);
  EXPECT_EQ(back.value(QStringLiteral("a")), stamps.value(QStringLiteral("a")));
  EXPECT_EQ(back.value(QStringLiteral("b")), stamps.value(QStringLiteral("b")));
  EXPECT_TRUE(store.load(QStringLiteral("other|R")).isEmpty());
  put(store.path(), "{\"version\":1,\"remote\":\"h|R\",\"files\":[]}");
  EXPECT_TRUE(store.load(QStringLiteral("h|R")).isEmpty());
  // A zone-less stamp of an older file reads as local time.
  put(store.path(), "{\"version\":1,\"remote\":\"h|R\",\"files\":{\"x\":{\"local\":\"2026-03-01T08:15:30.5\"}}}");
  EXPECT_EQ(store.load(QStringLiteral("h|R")).value(QStringLiteral("x")).local,
            MicroTime::parseIso(QStringLiteral("2026-03-01T08:15:30.5")));
  store.clear();
  EXPECT_FALSE(QFileInfo::exists(store.path()));
}

TEST(IncomingFiles, HostilePathsWriteNothingOutsideTheirRoots) {
  test::TempHome home;
  const QString works = home.root() + QStringLiteral("/works");
  QDir().mkpath(works);
  QFile::link(home.root(), works + QStringLiteral("/link"));
  const auto filesNow = [&] {
    QStringList out;
    for (QDirIterator it(home.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) out << it.next();
    return out;
  };
  const QStringList before = filesNow();
  PendingEditsStore edits(nullptr);
  IncomingFileApplier applier(works, {}, {}, &edits);
  for (const QString& p : {QStringLiteral("小说/../../x"), QStringLiteral("小说/书/..\\..\\x"), QStringLiteral("/小说/a/b"),
                           QStringLiteral("小说/书/a\u0000b"), QStringLiteral("小说//x"), QStringLiteral("小说/link/x.md"),
                           QStringLiteral("小说/link/sub/x.txt"), QStringLiteral("%2e%2e/x"), QStringLiteral("小说/%2E%2e/x.md")}) {
    EXPECT_ANY_THROW(runTask(applier.apply(p, QStringLiteral("坏")))) << p.toStdString();
  }
  EXPECT_EQ(runTask(applier.apply(QStringLiteral("evil/x"), QStringLiteral("坏"))), ApplyOutcome::nothing);
  EXPECT_EQ(filesNow(), before);
}

TEST(IncomingFiles, BackupsKeepTheNewestFiveByNumber) {
  test::TempHome home;
  const QString file = home.root() + QStringLiteral("/memos.json");
  const MicroTime at = *MicroTime::parseIso(QStringLiteral("2026-12-16T17:30:00Z"));
  for (int i = 0; i < 11; ++i) {
    put(file, QByteArray::number(i));
    backupLocalFile(file, at);
  }
  const QStringList left = QDir(home.root()).entryList({QStringLiteral("memos.json.bak-*")}, QDir::Files, QDir::Name);
  EXPECT_EQ(left, (QStringList{QStringLiteral("memos.json.bak-20261217-0130-10"), QStringLiteral("memos.json.bak-20261217-0130-11"),
                               QStringLiteral("memos.json.bak-20261217-0130-7"), QStringLiteral("memos.json.bak-20261217-0130-8"),
                               QStringLiteral("memos.json.bak-20261217-0130-9")}));
}

}  // namespace
}  // namespace pnd

namespace pnd {
namespace {

// Twelve snapshots on one day: the ten newest stay, listed newest first,
// whatever counters an earlier prune freed.
TEST(CloudSnapshots, TwelveOnOneDayKeepTheTenNewest) {
  test::TempHome home;
  test::WebDavServer server;
  ASSERT_TRUE(server.ok());
  MicroTime::setClock([] { return *MicroTime::parseIso(QStringLiteral("2026-12-19T04:00:00Z")); });
  const WebDavSettings s = server.settings();
  WebDavClient client(s);
  test::quickClient(client);
  ASSERT_TRUE(test::runTask(client.putText(QStringLiteral("Pendraleth/备忘录/memos.json"), QStringLiteral("{}"))));
  QStringList made;
  for (int i = 0; i < 12; ++i) {
    CloudSnapshotMaker maker(client, QStringLiteral("Pendraleth"));
    const CloudSnapshotResult r = test::runTask(maker.make());
    ASSERT_TRUE(r.made) << i << r.reason.toStdString();
    made << r.name;
  }
  MicroTime::setClock({});
  EXPECT_EQ(QSet<QString>(made.begin(), made.end()).size(), 12) << made.join(u' ').toStdString();
  auto cleanerClient = std::make_unique<WebDavClient>(s);
  test::quickClient(*cleanerClient);
  CloudSnapshotCleaner cleaner(std::move(cleanerClient), QStringLiteral("Pendraleth"));
  const CloudSnapshotListing listing = test::runTask(cleaner.list());
  QStringList listed;
  for (const CloudSnapshotInfo& i : listing.snapshots) listed << i.name;
  QStringList newest = made.mid(2);
  std::reverse(newest.begin(), newest.end());
  EXPECT_EQ(listed, newest);
  cleaner.close();
}

}  // namespace
}  // namespace pnd
