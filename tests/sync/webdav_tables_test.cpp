// The texts and parsers of the client, the snapshot names and the report,
// as tables.
#include "sync/cloud_snapshots.h"
#include "sync/cloud_sync_run.h"
#include "sync/webdav_client.h"

#include <gtest/gtest.h>

namespace pnd {
namespace {

TEST(WebDavDescribe, StatusesGiveTheirChineseExplanation) {
  struct Row {
    int status;
    QString reason;
    QString head;
  };
  const QList<Row> rows{
      {401, {}, QStringLiteral("401 Unauthorized: 用户名或密码不对 —— 坚果云要用「应用密码」，不是登录密码")},
      {423, QStringLiteral("Locked"), QStringLiteral("423 Locked: 远端文件被占用/锁定了")},
      {507, {}, QStringLiteral("507 Insufficient Storage: 网盘空间不够了")},
      {503, {}, QStringLiteral("503 Service Unavailable: 请求太频繁，被网盘限流了 —— 等一会儿再传，已经传上去的不用重传")},
      {599, {}, QStringLiteral("599: 服务器自己出错了，稍后再试")},
      {418, QStringLiteral("Teapot"), QStringLiteral("418 Teapot")},
  };
  for (const Row& r : rows) {
    const WebDavException e(QStringLiteral("PUT"), QStringLiteral("http://h/x"), r.status, r.reason, {});
    EXPECT_EQ(e.describe(), r.head + QStringLiteral(" — PUT http://h/x")) << r.status;
  }
  const WebDavException down(QStringLiteral("PROPFIND"), QStringLiteral("https://h/"), 0,
                             QStringLiteral(" refused "), {});
  EXPECT_EQ(down.describe(), QStringLiteral("连不上服务器 — refused — PROPFIND https://h/"));
  const WebDavException longBody(QStringLiteral("GET"), QStringLiteral("u"), 500, {}, QString(250, u'字') + QStringLiteral("\n\n x"));
  EXPECT_TRUE(longBody.describe().endsWith(QStringLiteral("远端原文：") + QString(200, u'字') + u'…'));
}

TEST(WebDavMultistatus, PrefixesOfEveryFormParseAlike) {
  const QString upper = QStringLiteral(
      "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/%E5%B0%8F%E8%AF%B4/</D:href><D:propstat><D:prop>"
      "<D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response>"
      "<D:response><D:href>/dav/a.md</D:href><D:propstat><D:prop><lp1:getlastmodified>Wed, 16 Dec 2026 20:44:53 GMT"
      "</lp1:getlastmodified><D:getcontentlength>12</D:getcontentlength><D:getetag>\"e1\"</D:getetag>"
      "</D:prop></D:propstat></D:response></D:multistatus>");
  QString lower = upper;
  lower.replace(QStringLiteral("D:"), QStringLiteral("d:")).replace(QStringLiteral("lp1:"), QStringLiteral("d:"));
  QString none = upper;
  none.replace(QStringLiteral("D:"), QString()).replace(QStringLiteral("lp1:"), QString());
  for (const QString& body : {upper, lower, none}) {
    const auto entries = parseMultistatus(body);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].href, QStringLiteral("/dav/小说/"));
    EXPECT_TRUE(entries[0].isCollection);
    EXPECT_FALSE(entries[1].isCollection);
    EXPECT_EQ(entries[1].contentLength, 12);
    EXPECT_EQ(entries[1].etag, QStringLiteral("\"e1\""));
    ASSERT_TRUE(entries[1].lastModified);
    EXPECT_EQ(entries[1].lastModified->toIsoUtc(), QStringLiteral("2026-12-16T20:44:53.000000Z"));
  }
  // Hrefs alone when no response element gives one.
  const auto bare = parseMultistatus(QStringLiteral("<x><href>/a/</href><href>/b</href></x>"));
  ASSERT_EQ(bare.size(), 2);
  EXPECT_TRUE(bare[0].isCollection);
}

TEST(WebDavPaths, HrefsDatesAndRelativePaths) {
  EXPECT_EQ(decodeHref(QStringLiteral("/dav/小说/a%20b")), QStringLiteral("/dav/小说/a%20b"));
  EXPECT_EQ(decodeHref(QStringLiteral("/dav/%E5%B0%8F%E8%AF%B4")), QStringLiteral("/dav/小说"));
  EXPECT_EQ(decodeHref(QStringLiteral("/dav/%zz")), QStringLiteral("/dav/%zz"));
  EXPECT_EQ(decodeHref(QStringLiteral("/dav/%FF")), QStringLiteral("/dav/%FF"));
  const QString want = QStringLiteral("1994-11-06T08:49:37.000000Z");
  for (const char* form : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"})
    EXPECT_EQ(parseRemoteTime(QString::fromLatin1(form)).value_or(MicroTime()).toIsoUtc(), want) << form;
  EXPECT_EQ(parseRemoteTime(QStringLiteral("1994-11-06T08:49:37Z"))->toIsoUtc(), want);
  EXPECT_FALSE(parseRemoteTime(QStringLiteral("  ")));
  EXPECT_FALSE(parseRemoteTime(QStringLiteral("yesterday")));
  EXPECT_EQ(relativeHrefPath(QStringLiteral("/dav/Pendraleth/小说/a.md"), QStringLiteral("Pendraleth")), QStringLiteral("小说/a.md"));
  EXPECT_EQ(relativeHrefPath(QStringLiteral("/dav/Pendraleth/"), QStringLiteral("/Pendraleth/")), QString());
  EXPECT_EQ(relativeHrefPath(QStringLiteral("/dav/other/a.md"), QStringLiteral("Pendraleth")), QString());
  EXPECT_EQ(parentPath(QStringLiteral("/a/b/c/")), QStringLiteral("a/b"));
  EXPECT_EQ(parentPath(QStringLiteral("a")), QString());
}

TEST(WebDavAddresses, BaseAndRequestAddresses) {
  struct Row {
    const char* configured;
    const char* want;
  };
  const QList<Row> rows{
      {"dav.jianguoyun.com/dav", "https://dav.jianguoyun.com/dav/a%20b/%E5%B0%8F%E8%AF%B4"},
      {"http://127.0.0.1:8080//x//y/?q=1#f", "http://127.0.0.1:8080/x/y/a%20b/%E5%B0%8F%E8%AF%B4"},
      // An account written into the address is never sent nor shown.
      {"https://me:secret@h.example/dav/", "https://h.example/dav/a%20b/%E5%B0%8F%E8%AF%B4"},
  };
  for (const Row& r : rows) {
    WebDavSettings s;
    s.serverUrl = QString::fromLatin1(r.configured);
    WebDavClient c(s);
    EXPECT_EQ(c.buildUrl(QStringLiteral("/a b//小说/"), false).toString(QUrl::FullyEncoded), QString::fromLatin1(r.want));
    EXPECT_TRUE(c.buildUrl(QStringLiteral("x"), true).toString().endsWith(u'/'));
  }
  WebDavClient empty{WebDavSettings{}};
  EXPECT_EQ(empty.baseUrl().host(), QStringLiteral("webdav.invalid"));
}

TEST(CloudSnapshotNames, PatternOrderKeysAndTimes) {
  EXPECT_EQ(computeSnapshotOrderKey(QStringLiteral("Pendraleth.bak-20261216"), std::nullopt), 202612160000LL);
  EXPECT_EQ(computeSnapshotOrderKey(QStringLiteral("Pendraleth.bak-20261216-0930-3"), std::nullopt), 202612160930LL);
  EXPECT_EQ(computeSnapshotOrderKey(QStringLiteral("other"), MicroTime::fromMillis(42)), 42);
  EXPECT_EQ(snapshotCounter(QStringLiteral("P.bak-20261216-12")), 12);
  EXPECT_EQ(snapshotCounter(QStringLiteral("P.bak-20261216")), 1);
  EXPECT_TRUE(snapshotHasMinutes(QStringLiteral("P.bak-20261216-0930")));
  EXPECT_FALSE(parseSnapshotTime(QStringLiteral("P.bak-20261316")));
  EXPECT_EQ(parseSnapshotTime(QStringLiteral("P.bak-20261216-0930"))->toString(QStringLiteral("yyyy-MM-dd HH:mm")),
            QStringLiteral("2026-12-16 09:30"));
  // A UTC evening is already the next day in Beijing.
  EXPECT_EQ(beijingTime(*MicroTime::parseIso(QStringLiteral("2026-12-16T17:30:00Z"))).toString(QStringLiteral("yyyyMMdd-HHmm")),
            QStringLiteral("20261217-0130"));
}

SyncRunResult result(SyncDirection d) {
  SyncRunResult r;
  r.direction = d;
  r.remoteFileCount = 5;
  return r;
}

TEST(SyncReport, LinesInTheirOrder) {
  EXPECT_EQ(buildSyncReport([] { auto r = result(SyncDirection::both); r.fatalError = QStringLiteral("坏了"); return r; }(),
                            {}, QStringLiteral("小说 1"), {}, 1, 0),
            QStringLiteral("坏了"));
  EXPECT_EQ(buildSyncReport([] { auto r = result(SyncDirection::downloadOnly); r.remoteFileCount = 0; return r; }(), {}, {}, {}, 0, 0),
            QStringLiteral("远端还没有内容（先在这台电脑上「立即上传」一次）。"));
  auto first = result(SyncDirection::both);
  first.firstSync = true;
  first.uploaded = 40;
  first.remoteFileCount = 0;
  EXPECT_EQ(buildSyncReport(first, {}, QStringLiteral("小说 38、对话 1、备忘录 1"), {}, 40, 0),
            QStringLiteral("第一次同步（云端还是空的，已全量上传）：上传 40 个、下载 0 个、没有变化 0 个。\n"
                           "本机共 40 个文件（小说 38、对话 1、备忘录 1）。"));
  auto busy = result(SyncDirection::both);
  busy.skipped = 9;
  for (int i = 1; i <= 7; ++i) busy.conflicts << QStringLiteral("小说/书/第%1章.md").arg(i);
  busy.snapshotName = QStringLiteral("Pendraleth-备份/Pendraleth.bak-20261216");
  busy.snapshotByMove = true;
  busy.snapshotFailure.clear();
  const QString text = buildSyncReport(busy, {QStringLiteral("a.bak-1"), QStringLiteral("b.bak-1"), QStringLiteral("c.bak-1"), QStringLiteral("d.bak-1")},
                                       {}, QStringLiteral("失败 3 个：x（另有 2 个同样的失败）"), 9, 2);
  EXPECT_EQ(text, QStringLiteral(
                      "本次同步：上传 0 个、下载 0 个、没有变化 0 个。\n"
                      "2 章等你在编辑器里确认（打开那本小说就能看到「云同步带来的新版本」，确认之后才会替换正文）\n"
                      "已为云端生成一份完整备份「Pendraleth-备份/Pendraleth.bak-20261216」（保留最近 10 份）；旧内容是整体改名的（这台云端不支持 COPY），云端目录已从这份备份原样搬回\n"
                      "已用云端版本覆盖，本地旧版已备份：a.bak-1、b.bak-1、c.bak-1 等 4 份（每个文件最多留最近 5 份）\n"
                      "跳过 9 个（两边都改过、谁都没覆盖）：小说/书/第1章.md、小说/书/第2章.md、小说/书/第3章.md、小说/书/第4章.md、小说/书/第5章.md 等 7 个；另有 2 个已删除的也没动\n"
                      "失败 3 个：x（另有 2 个同样的失败）"));
  auto up = result(SyncDirection::uploadOnly);
  up.uploaded = 2;
  up.remoteNewer = 1;
  up.skipped = 1;
  up.snapshotFailure = QStringLiteral("不让");
  EXPECT_EQ(buildSyncReport(up, {}, {}, {}, 2, 0),
            QStringLiteral("⚠️ 这次没能生成云端旧版备份（原因：不让）—— 仍然上传了 2 个，云端这些文件的旧版本已被覆盖。\n"
                           "已上传 2 个、没有变化 0 个。\n"
                           "跳过 1 个（本机或云端已经删掉的，按现状保留）\n"
                           "云端还有 1 个更新的文件，这次只上传没动它们（点「同步」会拉下来）"));
}

}  // namespace
}  // namespace pnd
