// What a server sends that it should not, against the real Apache (with the
// fault proxy in front where the fault is the server's answer): names the
// program keeps for itself, hrefs outside the sync folder, a chapter name
// that differs only in case, version tags that change on their own, a
// server too slow to finish; and what each line of the report says.
#include "sync_homes.h"

#include "core/log.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace pnd {
namespace {
namespace faults {

using test::FaultProxy;
using test::Home;
using test::put;
using test::slurp;
using test::treeOf;

QString ch(int n) { return QStringLiteral("章节内容/第%1章.md").arg(n); }
bool has(const QString& text, const QString& part) { return text.contains(part); }

// The files of a tree whose path holds `part`.
QStringList filesWith(const QString& root, const QString& part) {
  return treeOf(root).keys().filter(part);
}

class ServerFaults : public test::TwoHomesTest {
 protected:
  void SetUp() override {
    TwoHomesTest::SetUp();
    ASSERT_TRUE(proxy.ok()) << "the fault proxy did not start";
  }
  // Both homes hold the three chapters (and A's memos) after a first round.
  void shareThree() {
    put(a.memos(), "{\"memos\":[]}");
    for (int i = 1; i <= 3; ++i) put(a.novel(ch(i)), "第" + QByteArray::number(i) + "章初稿");
    a.sync(proxy.settings(), SyncDirection::both);
    b.sync(proxy.settings(), SyncDirection::both);
    ASSERT_EQ(slurp(b.novel(ch(3))), "第3章初稿");
  }
  QString viaProxy(Home& h) { return h.sync(proxy.settings(), SyncDirection::both); }
  int requestsFor(const QString& method, const QString& part) const {
    int n = 0;
    for (const QString& line : proxy.requests())
      n += line.startsWith(method + u' ') && line.contains(part);
    return n;
  }

  FaultProxy proxy{server};
};

// A server's folder under a name the program keeps for itself (a restore's
// staging folder, the recycle bin, an import's staging folder, a hidden
// folder of the skills) is never fetched or written, and the line counts it.
TEST_F(ServerFaults, ReservedFolderNamesFromAServerAreCountedNeverWritten) {
  shareThree();
  const QByteArray record = "{\"kind\":\"pendraleth-restore\",\"moves\":[{\"target\":\"/home/x/第1章.md\"}]}";
  const QStringList planted{QStringLiteral("Pendraleth/小说/.pendraleth-restore-x/journal.json"),
                            QStringLiteral("Pendraleth/小说/.回收站/第1章.md"),
                            QStringLiteral("Pendraleth/小说/.书.importing-0a/章节内容/第1章.md"),
                            QStringLiteral("Pendraleth/技能/.pendraleth-restore-y/journal.json")};
  for (const QString& p : planted) put(server.file(p), record);
  const QString skills = b.dir + QStringLiteral("/skills");
  QDir().mkpath(skills);
  b.catalog.setSkillsRoot(skills);
  proxy.clearLog();
  for (int run = 0; run < 2; ++run) {
    const QString text = viaProxy(b);
    EXPECT_TRUE(has(text, QStringLiteral("云端有 4 个文件放在程序自己留用的文件夹名下（以「.」开头），没有下载："))) << text.toStdString();
    EXPECT_TRUE(has(text, QStringLiteral("小说/.pendraleth-restore-x"))) << text.toStdString();
  }
  EXPECT_TRUE(filesWith(b.dir, QStringLiteral("journal.json")).isEmpty()) << filesWith(b.dir, QStringLiteral("journal")).join(u' ').toStdString();
  EXPECT_TRUE(filesWith(b.dir, QStringLiteral("回收站")).isEmpty());
  EXPECT_TRUE(filesWith(b.dir, QStringLiteral("importing")).isEmpty());
  EXPECT_EQ(requestsFor(QStringLiteral("GET"), QStringLiteral("/.")), 0) << proxy.requests().join(u'\n').toStdString();
  // The writer's own novel is as it was.
  EXPECT_EQ(slurp(b.novel(ch(1))), "第1章初稿");
  // The applier refuses such a path too, whoever hands it one.
  IncomingFileApplier applier(b.works(), skills, {}, &b.edits);
  for (const QString& p : planted)
    EXPECT_THROW(test::runTask(applier.apply(p.section(u'/', 1), QString::fromUtf8(record))), std::runtime_error) << p.toStdString();
  EXPECT_TRUE(filesWith(b.dir, QStringLiteral("journal.json")).isEmpty());
}

// An href on the same host but outside the configured address is skipped,
// as one on another host is: nothing is asked of the path it would map to.
TEST_F(ServerFaults, AnHrefOutsideTheSyncFolderOnTheSameHostIsSkipped) {
  shareThree();
  proxy.setRules(QStringLiteral("[{\"method\":\"PROPFIND\",\"path\":\"Pendraleth/$\",\"action\":\"inject_listing\",\"hrefs\":["
                                "\"/elsewhere/Pendraleth/小说/书/章节内容/第9章.md\",\"/Pendraleth/小说/书/章节内容/第8章.md\"]}]")
                     .toUtf8());
  proxy.clearLog();
  const QString text = viaProxy(b);
  EXPECT_TRUE(has(text, QStringLiteral("云端列表里的文件不在同步目录里，没有理会"))) << text.toStdString();
  EXPECT_TRUE(has(text, QStringLiteral("失败 2 个"))) << text.toStdString();
  EXPECT_EQ(requestsFor(QStringLiteral("GET"), QStringLiteral("第9章")), 0) << proxy.requests().join(u'\n').toStdString();
  EXPECT_EQ(requestsFor(QStringLiteral("GET"), QStringLiteral("第8章")), 0) << proxy.requests().join(u'\n').toStdString();
  EXPECT_FALSE(QFileInfo::exists(b.novel(QStringLiteral("章节内容/第9章.md"))));
  EXPECT_TRUE(b.edits.pendingEditsForProject(b.novelDir()).isEmpty());
}

// "第1章.MD" beside the writer's "第1章.md" is the same chapter to the eye:
// it is refused with a line, never written past the review.
TEST_F(ServerFaults, AChapterNameDifferingOnlyInCaseIsRefusedWithALine) {
  shareThree();
  put(server.file(QStringLiteral("Pendraleth/小说/书/章节内容/第1章.MD")), "大写扩展名的第1章");
  const QString text = viaProxy(b);
  EXPECT_TRUE(has(text, QStringLiteral("云端的「第1章.MD」和本机的「第1章.md」只差字母大小写，没有写"))) << text.toStdString();
  EXPECT_FALSE(QFileInfo::exists(b.novel(QStringLiteral("章节内容/第1章.MD"))));
  EXPECT_EQ(slurp(b.novel(ch(1))), "第1章初稿");
  // A chapter in upper case with no twin here is a new chapter, written as
  // a ".md" one would be.
  put(server.file(QStringLiteral("Pendraleth/小说/书/章节内容/第7章.MD")), "第7章");
  viaProxy(b);
  EXPECT_EQ(slurp(b.novel(QStringLiteral("章节内容/第7章.MD"))), "第7章");
}

// Version tags that change on every request: a download whose bytes are
// already here is no download and leaves no backup.
TEST_F(ServerFaults, ChurningVersionTagsDownloadNothingAndKeepNoBackups) {
  shareThree();
  proxy.setRules("[{\"action\":\"random_etag\"}]");
  for (int run = 0; run < 2; ++run) {
    const QString text = viaProxy(b);
    EXPECT_TRUE(has(text, QStringLiteral("下载 0 个"))) << text.toStdString();
    EXPECT_FALSE(has(text, QStringLiteral("本地旧版已备份"))) << text.toStdString();
  }
  EXPECT_TRUE(filesWith(b.dir, QStringLiteral(".bak-")).isEmpty()) << filesWith(b.dir, QStringLiteral(".bak-")).join(u' ').toStdString();
  EXPECT_TRUE(b.edits.pendingEditsForProject(b.novelDir()).isEmpty());
}

// A server that proves too slow for one transfer starts no other: what
// landed stays, the line says how many went, the next run takes the rest.
TEST_F(ServerFaults, AServerTooSlowForOneTransferEndsTheRunThere) {
  shareThree();
  tick();
  for (int i = 1; i <= 3; ++i) put(a.novel(ch(i)), "第" + QByteArray::number(i) + "章二稿");
  put(a.memos(), "{\"memos\":[\"甲\"]}");
  viaProxy(a);
  proxy.setRules("[{\"method\":\"GET\",\"action\":\"trickle\",\"every\":0.5,\"after\":1}]");
  proxy.clearLog();
  b.tweak = [](WebDavClient& c) { c.totalMs = 1500; };
  const QString text = viaProxy(b);
  b.tweak = {};
  EXPECT_TRUE(has(text, QStringLiteral("服务器太慢，这次只传了 1 个，剩下的下次再传。"))) << text.toStdString();
  EXPECT_TRUE(has(text, QStringLiteral("服务器回答得太慢：超过 1 秒还没传完，停下了"))) << text.toStdString();
  EXPECT_FALSE(has(text, QStringLiteral("连不上服务器"))) << text.toStdString();
  // One download landed, one was cut off, the other two never began.
  EXPECT_EQ(requestsFor(QStringLiteral("GET"), QStringLiteral("Pendraleth/")), 2) << proxy.requests().join(u'\n').toStdString();
  proxy.clear();
  proxy.clearLog();
  const QString next = viaProxy(b);
  EXPECT_TRUE(has(next, QStringLiteral("下载 3 个"))) << next.toStdString();
  EXPECT_EQ(requestsFor(QStringLiteral("GET"), QStringLiteral("Pendraleth/")), 3) << proxy.requests().join(u'\n').toStdString();
  EXPECT_EQ(slurp(b.memos()), slurp(a.memos()));
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(b.edits.findEdit(b.novelDir(), ch(i)).value_or(PendingEdit{}).after.toUtf8(), slurp(a.novel(ch(i)))) << i;
}

// Each line names what happened: a listing too large, a file the listing
// named and the server then lost, an answer cut off. None of them is a
// server out of reach, and no line claims an upload that did not happen.
TEST_F(ServerFaults, EachFailureLineSaysWhatHappened) {
  shareThree();
  tick();
  put(a.novel(ch(2)), "第2章二稿");
  viaProxy(a);
  struct Row {
    const char* name;
    QByteArray rules;
    std::function<void(WebDavClient&)> tweak;
    QString said;
  };
  const QList<Row> rows{
      {"a listing over its limit", "[{\"method\":\"PROPFIND\",\"action\":\"endless_listing\"}]",
       [](WebDavClient& c) { c.maxListingBytes = 256 * 1024; }, QStringLiteral("云端的目录列表超过 1 MiB，没有读完")},
      {"a listed file the server lost", "[{\"method\":\"GET\",\"action\":\"status\",\"status\":404}]", {},
       QStringLiteral("云端列表里有这个文件，去取时服务器却说没有（404）")},
      {"an answer cut off halfway", "[{\"method\":\"GET\",\"action\":\"cut_body\"}]", {},
       QStringLiteral("服务器的回答没有完整传到")},
      {"an answer that never comes", "[{\"method\":\"GET\",\"action\":\"hang\",\"seconds\":30}]",
       [](WebDavClient& c) { c.totalMs = 1500; }, QStringLiteral("服务器回答得太慢")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    proxy.setRules(row.rules);
    b.tweak = row.tweak;
    const QString text = viaProxy(b);
    b.tweak = {};
    EXPECT_TRUE(has(text, row.said)) << text.toStdString();
    EXPECT_FALSE(has(text, QStringLiteral("连不上服务器"))) << text.toStdString();
    EXPECT_FALSE(has(text, QStringLiteral("WebDAV 地址可能写错了"))) << text.toStdString();
    EXPECT_EQ(slurp(b.novel(ch(2))), "第2章初稿");
  }
  // The server gone: that one is out of reach.
  proxy.clear();
  server.stopApache();
  const QString gone = viaProxy(b);
  EXPECT_TRUE(has(gone, QStringLiteral("连不上服务器")) || has(gone, QStringLiteral("502"))) << gone.toStdString();
}

// A chapter the writer accepted from an offer, changed again on another
// device before this one synced: the accepted text is no edit of the
// writer's, so the newer one is offered, never a conflict.
TEST_F(ServerFaults, AnAcceptedOfferChangedAgainElsewhereIsOfferedNotAConflict) {
  shareThree();
  for (const QByteArray& round : {QByteArray("甲的第一次"), QByteArray("甲的第二次")}) {
    tick();
    put(a.novel(ch(1)), round);
    viaProxy(a);
    const QString text = viaProxy(b);
    EXPECT_FALSE(has(text, QStringLiteral("两边都改过"))) << text.toStdString();
    EXPECT_TRUE(has(text, QStringLiteral("1 章等你在编辑器里确认"))) << text.toStdString();
    b.decide(ch(1), true);
    EXPECT_EQ(slurp(b.novel(ch(1))), round);
  }
  const QString quiet = viaProxy(b);
  EXPECT_TRUE(has(quiet, QStringLiteral("上传 0 个、下载 0 个"))) << quiet.toStdString();
  EXPECT_EQ(server.read(QStringLiteral("Pendraleth/小说/书/") + ch(1)), "甲的第二次");
}

// 停止同步 during the snapshot before an upload: nothing went up, and no
// line says the server's old versions were overwritten.
TEST_F(ServerFaults, AStopDuringTheSnapshotClaimsNoUpload) {
  shareThree();
  tick();
  put(a.novel(ch(1)), "甲改的第1章");
  proxy.setRules("[{\"method\":\"COPY\",\"action\":\"hang\",\"seconds\":20},{\"method\":\"MOVE\",\"action\":\"hang\",\"seconds\":20}]");
  QTimer::singleShot(1500, [] { stopCloudSync(); });
  const QString text = viaProxy(a);
  EXPECT_TRUE(text.startsWith(QStringLiteral("同步已停止"))) << text.toStdString();
  EXPECT_FALSE(has(text, QStringLiteral("已继续上传"))) << text.toStdString();
  EXPECT_FALSE(has(text, QStringLiteral("覆盖"))) << text.toStdString();
  EXPECT_FALSE(has(text, QStringLiteral("连不上服务器"))) << text.toStdString();
  EXPECT_EQ(server.read(QStringLiteral("Pendraleth/小说/书/") + ch(1)), "第1章初稿");
}

TEST(SyncReportLines, NoLineSaysSomethingWasDoneThatWasNot) {
  SyncRunResult r;
  r.remoteFileCount = 3;
  r.snapshotFailure = QStringLiteral("同步已停止");
  r.stopped = true;
  const QString none = buildSyncReport(r, {}, {}, {}, 3, 0);
  EXPECT_FALSE(none.contains(QStringLiteral("已继续上传"))) << none.toStdString();
  EXPECT_FALSE(none.contains(QStringLiteral("会被覆盖"))) << none.toStdString();
  EXPECT_TRUE(none.contains(QStringLiteral("这次什么都没上传，云端的文件都没动"))) << none.toStdString();
  r.stopped = false;
  r.uploaded = 2;
  const QString some = buildSyncReport(r, {}, {}, {}, 3, 0);
  EXPECT_TRUE(some.contains(QStringLiteral("仍然上传了 2 个，云端这些文件的旧版本已被覆盖"))) << some.toStdString();
  SyncRunResult slow;
  slow.remoteFileCount = 3;
  slow.tooSlow = true;
  slow.downloaded = 1;
  EXPECT_TRUE(buildSyncReport(slow, {}, {}, {}, 3, 0).startsWith(QStringLiteral("服务器太慢，这次只传了 1 个，剩下的下次再传。")));
  // The failure kinds: only an answer that never came is out of reach.
  using F = WebDavException::Failure;
  const QList<std::pair<F, QString>> kinds{{F::connection, QStringLiteral("连不上服务器 — 服务器拒绝了连接")},
                                           {F::slow, QStringLiteral("服务器回答得太慢：超过 45 秒还没传完")},
                                           {F::broken, QStringLiteral("服务器的回答没有完整传到：服务器中途断开了连接")},
                                           {F::tooMuch, QStringLiteral("文件超过 4 MiB，没有下载")},
                                           {F::notText, QStringLiteral("文件不是 UTF-8 文本")}};
  const QStringList messages{QStringLiteral("服务器拒绝了连接"), QStringLiteral("超过 45 秒还没传完，停下了"),
                             QStringLiteral("服务器中途断开了连接"), QStringLiteral("文件超过 4 MiB，没有下载"),
                             QStringLiteral("文件不是 UTF-8 文本，没有下载")};
  for (qsizetype i = 0; i < kinds.size(); ++i) {
    const WebDavException e(QStringLiteral("GET"), QStringLiteral("http://127.0.0.1/dav/a.md"), 0, messages.at(i), {},
                            kinds.at(i).first);
    EXPECT_TRUE(e.describe().startsWith(kinds.at(i).second)) << e.describe().toStdString();
    if (i > 0) {
      EXPECT_FALSE(e.describe().contains(QStringLiteral("连不上服务器"))) << e.describe().toStdString();
    }
  }
}

}  // namespace faults
}  // namespace
}  // namespace pnd
