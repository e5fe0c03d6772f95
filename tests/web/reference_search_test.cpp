/*
 * Checks that WebReferenceSearcher turns a category into a search query, opens the pages the
 * result rows link to, and builds a digest text with a notice for the user. One fake server plays
 * Bing, DuckDuckGo and the result sites, so setup has a fixed order: routes first, then the start,
 * then its base URL goes to the searcher. Handlers read the page strings when a request arrives,
 * so each test sets them before it searches.
 */
#include "web/reference_search.h"
#include "web_fixture.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

class ReferenceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.onGet("/search", [this](const HttpRequest& req, HttpResponse& res) {
      targets.add(req.target);
      res.setContent(bingPage, "text/html; charset=utf-8");
    });
    fake.onGet("/lite/", [this](const HttpRequest&, HttpResponse& res) {
      res.setContent(ddgPage, "text/html; charset=utf-8");
    });
    fake.onGet("/gbk", [](const HttpRequest&, HttpResponse& res) {
      QStringEncoder gbk("GBK");
      res.setContent(QByteArray(gbk(QStringLiteral("简介：国标页面"))).toStdString(), "text/html; charset=GBK");
    });
    fake.onGet("/empty", [](const HttpRequest&, HttpResponse& res) {
      res.setContent("<script>x</script>", "text/html");
    });
    fake.onGet("/good", [this](const HttpRequest&, HttpResponse& res) {
      res.setContent(goodPage, "text/html; charset=utf-8");
    });
    fake.onGet("/login", [](const HttpRequest&, HttpResponse& res) {
      res.setContent("简介：登录页", "text/html");
    });
    ASSERT_TRUE(fake.start());
    searcher = std::make_unique<WebReferenceSearcher>(httpReaching({&fake}), SearchEngines{fake.baseUrl(), fake.baseUrl()});
  }

  // No list item is closed, so a row has to end where the next begins. Each title is 题 plus the
  // path.
  std::string bingRows(std::initializer_list<const char*> paths) {
    std::string page;
    for (const char* p : paths)
      page += "<li class=\"b_algo\"><h2><a href=\"" + fake.url(QString::fromLatin1(p)).toStdString() + "\">题" +
              std::string(p) + "</a></h2>";
    return page;
  }

  HttpFake fake;
  TargetLog targets;
  std::string bingPage, ddgPage;
  std::string goodPage = "<h1>书名</h1><p>前言</p><p>简介：少年出山。</p><p>第二段</p>";
  std::unique_ptr<WebReferenceSearcher> searcher;
};

// The unwanted pages come first, so /good is reached only by moving past them. The GBK and login
// pages both contain 简介, so that word alone does not get a page in. From /good the heading and 前言
// are dropped.
TEST_F(ReferenceFixture, SkipsLoginGbkAndEmptyPages) {
  bingPage = bingRows({"/login", "/gbk", "/empty", "/good"});
  const WebReferenceDigest d = runTask(searcher->search(QStringLiteral("男频")));
  const QString host = QStringLiteral("127.0.0.1");
  EXPECT_EQ(d.text, QStringLiteral("· 题/good（%1）\n简介：少年出山。\n第二段").arg(host));
  EXPECT_EQ(d.notice, QStringLiteral("参考：全网搜到的 1 篇公开页面（%1，共 %2 字）—— 只学写法，不照抄。").arg(host).arg(d.text.size()));
  EXPECT_EQ(targets.all().front(),
            "/search?q=%E7%94%B7%E9%A2%91+%E7%83%AD%E9%97%A8%E5%B0%8F%E8%AF%B4%E7%AE%80%E4%BB%8B%E5%A4%A7%E5%85%A8&setlang=zh-CN&ensearch=0");
}

// The page has 5002 characters. The notice counts 4000 of them plus the 20-character heading line,
// 4020 in all, while the text itself ends at 4000. The budget is then used up, so the second row
// is not counted.
TEST_F(ReferenceFixture, StopsAtTheBudgetAndCountsHostsOnce) {
  goodPage = "<p>简介" + std::string(5000, 'x') + "</p>";
  bingPage = bingRows({"/good", "/good"});
  const WebReferenceDigest big = runTask(searcher->search(QStringLiteral("自动")));
  EXPECT_EQ(big.text.size(), 4000);
  EXPECT_TRUE(big.notice.contains(QStringLiteral("1 篇")));
  EXPECT_TRUE(big.notice.contains(QStringLiteral("共 %1 字").arg(4000 + QStringLiteral("· 题/good（127.0.0.1）\n").size())));
  // Without 简介 the page's whole text is taken.
  goodPage = "<p>没有那两个字的页面</p>";
  const WebReferenceDigest two = runTask(searcher->search(QStringLiteral("女频")));
  EXPECT_TRUE(two.notice.startsWith(QStringLiteral("参考：全网搜到的 2 篇公开页面（127.0.0.1，共 ")));
  EXPECT_TRUE(two.text.contains(QStringLiteral("\n没有那两个字的页面\n\n· 题/good")));
}

TEST_F(ReferenceFixture, NoticesWhenNothingIsUsable) {
  // Bing rows that do not start with "http" count as none; DuckDuckGo then.
  bingPage = "<li class=\"b_algo\"><h2><a href=\"/relative\">相对</a></h2>";
  // This link opens, but its page holds only a script, which gets a different notice from finding
  // no link.
  ddgPage = "<a class=\"result-link\" href=\"" + fake.url(QStringLiteral("/empty")).toStdString() + "\"></a>";
  EXPECT_EQ(runTask(searcher->search(QStringLiteral("男频"))).notice,
            QStringLiteral("搜到了结果，但那些页面这次都没打开，没有参考，已按常规模式生成。"));
  ddgPage.clear();
  const WebReferenceDigest none = runTask(searcher->search(QStringLiteral("男频")));
  EXPECT_EQ(none.text, QString());
  EXPECT_EQ(none.notice, QStringLiteral("这次没搜到可用的热门简介参考，已按常规模式生成。"));
  EXPECT_EQ(blurbSearchQuery(QStringLiteral("自动")), QStringLiteral("热门小说简介大全"));
}

}  // namespace
