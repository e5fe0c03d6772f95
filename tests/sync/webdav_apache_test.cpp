// The client against a real Apache server: every method, folders made once,
// a real lock, an overwrite refused, the server gone; and against scripted
// fakes the retries, the Retry-After rule and a redirect that must not carry
// the password.
#include "sync/cloud_snapshots.h"
#include "sync/webdav_client.h"

#include "http_fake.h"
#include "qt_wait.h"
#include "webdav_rig.h"

#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>

namespace pnd {
namespace {

using test::runTask;

class Apache : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << "the WebDAV server did not start";
    client = std::make_unique<WebDavClient>(server.settings());
    test::quickClient(*client, &waits);
  }
  test::WebDavServer server;
  std::unique_ptr<WebDavClient> client;
  std::vector<int> waits;
};

TEST_F(Apache, MethodsFoldersAndListings) {
  EXPECT_TRUE(runTask(client->testConnection()));
  EXPECT_TRUE(runTask(client->putText(QStringLiteral("根/小说/书 一/第1章.md"), QStringLiteral("正文 ✓"))));
  EXPECT_EQ(server.read(QStringLiteral("根/小说/书 一/第1章.md")), QStringLiteral("正文 ✓").toUtf8());
  // The parents are known now: a second file sends no MKCOL.
  const int before = client->requestCount();
  EXPECT_TRUE(runTask(client->putText(QStringLiteral("根/小说/书 一/第2章.md"), QStringLiteral("二"))));
  EXPECT_EQ(client->requestCount(), before + 1);
  EXPECT_EQ(runTask(client->getText(QStringLiteral("根/小说/书 一/第1章.md"))), QStringLiteral("正文 ✓"));
  const auto entries = runTask(client->list(QStringLiteral("根"), true));
  QStringList rel;
  for (const auto& e : entries) rel << relativeHrefPath(e.href, QStringLiteral("根")) + (e.isCollection ? u"/" : u"");
  rel.sort();
  EXPECT_EQ(rel, (QStringList{QStringLiteral("小说/"), QStringLiteral("小说/书 一/"), QStringLiteral("小说/书 一/第1章.md"),
                              QStringLiteral("小说/书 一/第2章.md")}));
  for (const auto& e : entries) {
    if (!e.isCollection) {
      EXPECT_TRUE(e.lastModified && !e.etag.isEmpty());
    }
  }
  // COPY never replaces: the second time the name is taken (412).
  EXPECT_TRUE(runTask(client->copy(QStringLiteral("根"), QStringLiteral("根-备份/根.bak-1"))));
  EXPECT_FALSE(runTask(client->copy(QStringLiteral("根"), QStringLiteral("根-备份/根.bak-1"))));
  EXPECT_EQ(client->lastError()->status, 412);
  EXPECT_TRUE(runTask(client->move(QStringLiteral("根-备份/根.bak-1"), QStringLiteral("根-备份/根.bak-2"))));
  EXPECT_EQ(server.read(QStringLiteral("根-备份/根.bak-2/小说/书 一/第2章.md")), "二");
  // Trees: never the root, else file by file.
  EXPECT_EQ(runTask(client->deleteTree(QStringLiteral("/"))).message, QStringLiteral("不给删根目录。"));
  EXPECT_TRUE(runTask(client->deleteTree(QStringLiteral("根-备份/根.bak-2"))).ok);
  EXPECT_FALSE(QFileInfo::exists(server.file(QStringLiteral("根-备份/根.bak-2"))));
  EXPECT_TRUE(runTask(client->remove(QStringLiteral("不在"), false)));  // 404 counts as gone
  // A download over 4 MiB or not UTF-8 is refused.
  QFile big(server.file(QStringLiteral("根/big.txt")));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  big.write(QByteArray(4 * 1024 * 1024 + 1, 'a'));
  big.close();
  EXPECT_FALSE(runTask(client->getText(QStringLiteral("根/big.txt"))));
  QFile bad(server.file(QStringLiteral("根/bad.txt")));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("\xff\xfe");
  bad.close();
  EXPECT_FALSE(runTask(client->getText(QStringLiteral("根/bad.txt"))));
  EXPECT_TRUE(waits.empty() || *std::max_element(waits.begin(), waits.end()) <= 200);
}

TEST_F(Apache, ARealLockAndAWrongPasswordAreExplained) {
  ASSERT_TRUE(runTask(client->putText(QStringLiteral("锁/a.md"), QStringLiteral("一"))));
  const QString target = client->buildUrl(QStringLiteral("锁/a.md"), false).toString(QUrl::FullyEncoded);
  const int rc = QProcess::execute(QStringLiteral("curl"),
                                   {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-u"),
                                    server.user + u':' + server.pass, QStringLiteral("-X"), QStringLiteral("LOCK"),
                                    QStringLiteral("-H"), QStringLiteral("Timeout: Second-600"), QStringLiteral("-H"),
                                    QStringLiteral("Content-Type: application/xml"), QStringLiteral("--data"),
                                    QStringLiteral("<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
                                                   "<D:locktype><D:write/></D:locktype></D:lockinfo>"),
                                    target});
  ASSERT_EQ(rc, 0);
  EXPECT_FALSE(runTask(client->putText(QStringLiteral("锁/a.md"), QStringLiteral("二"))));
  EXPECT_EQ(client->lastError()->status, 423);
  EXPECT_TRUE(client->lastError()->describe().startsWith(QStringLiteral("423 Locked: 远端文件被占用/锁定了 — PUT ")));
  EXPECT_EQ(server.read(QStringLiteral("锁/a.md")), "一");

  WebDavSettings wrong = server.settings();
  wrong.password = QStringLiteral("nope");
  WebDavClient other(wrong);
  test::quickClient(other);
  EXPECT_FALSE(runTask(other.testConnection()));
  const QString text = other.lastError()->describe();
  EXPECT_TRUE(text.startsWith(QStringLiteral("401 Unauthorized: 用户名或密码不对 —— 坚果云要用「应用密码」，不是登录密码 — PROPFIND http://127.0.0.1:")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(" — 远端原文："))) << text.toStdString();
}

TEST_F(Apache, TheServerGoneFailsAfterThreeAttempts) {
  server.stopApache();
  QThread::msleep(200);
  EXPECT_FALSE(runTask(client->testConnection()));
  EXPECT_EQ(client->lastError()->status, 0);
  EXPECT_TRUE(client->lastError()->describe().startsWith(QStringLiteral("连不上服务器")));
  std::vector<int> retries;
  for (int w : waits)
    if (w > 200) retries.push_back(w);
  EXPECT_EQ(retries, (std::vector<int>{400, 800}));
}

TEST(WebDavFakes, RetryAfterAndRedirects) {
  test::HttpFake fake;
  std::atomic<int> hits{0};
  fake.onGet("/short", [&](const test::HttpRequest&, test::HttpResponse& r) {
    if (hits++ == 0) {
      r.status = 503;
      r.headers.insert({"Retry-After", "2"});
    } else {
      r.setContent("好", "text/plain; charset=utf-8");
    }
  });
  fake.onGet("/long", [](const test::HttpRequest&, test::HttpResponse& r) {
    r.status = 503;
    r.headers.insert({"Retry-After", "10"});
  });
  test::HttpFake elsewhere;
  elsewhere.onGet(".*", [](const test::HttpRequest&, test::HttpResponse& r) { r.setContent("x", "text/plain"); });
  ASSERT_TRUE(elsewhere.start());
  const std::string away = elsewhere.url(QStringLiteral("/stolen")).toStdString();
  fake.onGet("/moved", [away](const test::HttpRequest&, test::HttpResponse& r) { r.setRedirect(away, 302); });
  ASSERT_TRUE(fake.start());
  WebDavSettings s;
  s.serverUrl = fake.baseUrl().toString();
  s.username = QStringLiteral("u");
  s.password = QStringLiteral("p");
  s.enabled = true;
  WebDavClient c(s);
  std::vector<int> waits;
  test::quickClient(c, &waits);
  EXPECT_EQ(runTask(c.getText(QStringLiteral("short"))), QStringLiteral("好"));
  EXPECT_NE(std::find(waits.begin(), waits.end(), 2000), waits.end());
  waits.clear();
  EXPECT_FALSE(runTask(c.getText(QStringLiteral("long"))));
  EXPECT_EQ(c.lastError()->status, 503);
  EXPECT_TRUE(c.lastError()->describe().contains(QStringLiteral("请求太频繁，被网盘限流了")));
  EXPECT_EQ(std::count_if(waits.begin(), waits.end(), [](int w) { return w > 200; }), 0);
  EXPECT_FALSE(runTask(c.getText(QStringLiteral("moved"))));
  EXPECT_EQ(c.lastError()->status, 302);
  EXPECT_TRUE(c.lastError()->describe().contains(QStringLiteral("没有跟着跳")));
  EXPECT_EQ(elsewhere.requestCount(), 0u);
  for (const auto& rq : fake.requests()) EXPECT_EQ(rq.headers.count("Authorization"), 1u);
}

}  // namespace
}  // namespace pnd
