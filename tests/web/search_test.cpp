/*
 * Checks the way from a query to the reply text: Bing is asked first, DuckDuckGo when Bing gives
 * nothing, and the reply lists the hits or notes why there are none. The parser tests feed page
 * strings straight to the parse and count functions, which differ on purpose: the count includes
 * rows that the parser drops. The fixture runs one fake per engine, so request counts show which
 * was asked.
 */
#include "web/search_results.h"
#include "web/web_search_client.h"
#include "web_fixture.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

#include <thread>

using namespace pnd;
using namespace pnd::test;

namespace {

// Builds what the tests put after the a1 prefix in a Bing redirect's u parameter: URL-safe Base64
// of the UTF-8 address, without padding.
QString b64url(const QString& text) {
  return QString::fromLatin1(text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString bingRow(const QString& href, const QString& title, const QString& snippet = {}) {
  // All three values go into one arg call, which replaces in a single pass. Chained calls could
  // take a percent sign and digit inside an address for a placeholder.
  return QStringLiteral("<li class=\"b_algo\"><h2><a href=\"%1\" h=\"x\">%2</a></h2><div><p>%3</p></div></li>")
      .arg(href, title, snippet);
}

TEST(BingRows, ReadsLinksTitlesSnippetsAndUnwrapsRedirects) {
  const QString target = QStringLiteral("https://例子.cn/书?id=1");
  // Five rows give four hits: the one without a link is dropped but still counted. The second
  // address is wrapped in a redirect, and its non-ASCII target must come back unchanged. The last
  // row has no h2, and its link starts with two slashes, so https: is put in front.
  const QString page =
      QStringLiteral("<html><ol>") + bingRow(QStringLiteral("https://a.example/x?p=1&amp;q=2"), QStringLiteral("A <b>one</b>"),
                                             QStringLiteral("snip &amp; more")) +
      bingRow(QStringLiteral("https://www.bing.com/ck/a?!&&p=abc&u=a1") + b64url(target) + QStringLiteral("&ntb=1"),
              QStringLiteral("Two")) +
      bingRow(QStringLiteral("https://www.bing.com/ck/a?u=a1%%%broken!&x"), QStringLiteral("Three")) +
      QStringLiteral("<li class=\"b_algo\"><h2>no link here</h2></li>") +
      QStringLiteral("<li class=\"b_algo\"><div><a class=\"t\" href=\"//proto.example/p\">Loose</a></div>");
  const auto hits = parseBingResults(page);
  ASSERT_EQ(hits.size(), 4);
  EXPECT_EQ(hits[0].url, QStringLiteral("https://a.example/x?p=1&q=2"));
  EXPECT_EQ(hits[0].title, QStringLiteral("A one"));
  EXPECT_EQ(hits[0].snippet, QStringLiteral("snip & more"));
  EXPECT_EQ(hits[1].url, target);
  EXPECT_TRUE(hits[2].url.startsWith(QStringLiteral("https://www.bing.com/ck/a?u=a1%")));  // broken Base64 kept
  EXPECT_EQ(hits[3].url, QStringLiteral("https://proto.example/p"));
  EXPECT_EQ(hits[3].snippet, QString());
  EXPECT_EQ(countBingRows(page), 5);
  EXPECT_EQ(dumpJson(hits[0].toJson()),
            QByteArray(R"({"title":"A one","url":"https://a.example/x?p=1&q=2","snippet":"snip & more"})"));
}

TEST(DuckDuckGoRows, PairsSnippetsByPositionAndHandlesBrokenAnchors) {
  const QString redirect = QStringLiteral("//duckduckgo.com/l/?uddg=") +
                           QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("https://t.example/a b"))) +
                           QStringLiteral("&amp;rut=x");
  // The wrapped address is neither http nor https, so the redirect itself is kept as the hit's
  // address.
  const QString ftp = QStringLiteral("//duckduckgo.com/l/?uddg=ftp%3A%2F%2Ff.example%2F");
  // Snippets pair with anchors by place. The blank href uses up the second place, and s2 with it,
  // though it gives no hit; the empty href uses none, so Third gets s3. Both addresses go into one
  // arg call because the first contains %2F, which a second call would take for its own
  // placeholder.
  const QString page = QStringLiteral(
                           "<a rel=\"nofollow\" href=\"%1\" class='result-link'>First</a>"
                           "<td class='result-snippet'>s1</td>"
                           "<a href=\"   \" class=\"result-link\">Blank</a><td class='result-snippet'>s2</td>"
                           "<a href=\"\" class=\"result-link\">Empty href takes no place</a>"
                           "<a href=\"%2\" class=\"result-link\">Third</a><td class='result-snippet'>s3</td>"
                           "<a href=\"https://four.example/\" class=\"result-link\">Fourth")
                           .arg(redirect, ftp);
  const auto hits = parseDuckDuckGoResults(page);
  ASSERT_EQ(hits.size(), 3);
  EXPECT_EQ(hits[0].url, QStringLiteral("https://t.example/a b"));
  EXPECT_EQ(hits[0].snippet, QStringLiteral("s1"));
  EXPECT_EQ(hits[1].url, QStringLiteral("https:") + ftp);
  EXPECT_EQ(hits[1].title, QStringLiteral("Third"));
  EXPECT_EQ(hits[1].snippet, QStringLiteral("s3"));
  EXPECT_EQ(hits[2].url, QStringLiteral("https://four.example/"));
  EXPECT_EQ(hits[2].title, QString());  // no "</a>" after it
  EXPECT_EQ(hits[2].snippet, QString());
  EXPECT_EQ(countDuckDuckGoRows(page), 5);
}

TEST(DuckDuckGoRows, FallsBackToResultLinkCells) {
  // Here the class is on the table cell, not on the anchor. The cell without a link counts as a
  // row but gives no hit.
  const QString page = QStringLiteral(
      "<table><tr><td class=\"result-link\"><a href=\"https://c.example/1\">Cell one</a></td></tr>"
      "<tr><td class='result-link'>no anchor</td></tr>"
      "<tr><td class=\"result-snippet\">snip</td></tr></table>");
  const auto hits = parseDuckDuckGoResults(page);
  ASSERT_EQ(hits.size(), 1);
  EXPECT_EQ(hits[0].title, QStringLiteral("Cell one"));
  EXPECT_EQ(hits[0].snippet, QStringLiteral("snip"));
  EXPECT_EQ(countDuckDuckGoRows(page), 2);
  EXPECT_EQ(countDuckDuckGoRows(QStringLiteral("<html>nothing</html>")), 0);
}

class SearchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    bing.onGet("/search", [this](const HttpRequest& req, HttpResponse& res) {
      targets.add(req.target);
      res.status = bingStatus;
      res.setContent(bingPage.toStdString(), "text/html; charset=utf-8");
    });
    ddg.onGet("/lite/", [this](const HttpRequest& req, HttpResponse& res) {
      targets.add(req.target);
      res.status = 200;
      res.setContent(ddgPage.toStdString(), "text/html; charset=utf-8");
    });
    ASSERT_TRUE(bing.start());
    ASSERT_TRUE(ddg.start());
    client = std::make_unique<WebSearchClient>(httpReaching({&bing, &ddg}), SearchEngines{bing.baseUrl(), ddg.baseUrl()});
  }

  // Only the first row has a snippet, so a listing also shows how a hit without one is laid out.
  QString rows(int n) {
    QString page;
    for (int i = 1; i <= n; ++i)
      page += bingRow(QStringLiteral("https://r%1.example/").arg(i), QStringLiteral("结果%1").arg(i),
                      i == 1 ? QStringLiteral("摘要") : QString());
    return page;
  }

  HttpFake bing, ddg;
  TargetLog targets;
  int bingStatus = 200;
  QString bingPage, ddgPage;
  std::unique_ptr<WebSearchClient> client;
};

TEST_F(SearchFixture, BingHitsAreListedWithThePreface) {
  bingPage = rows(6);
  // The limit cuts six hits to two. The heading repeats the query with its outer spaces, while the
  // request is sent trimmed, its inner space as a plus sign.
  const QString text = runTask(client->searchAsText(QStringLiteral(" 修仙 小说 "), 2));
  EXPECT_TRUE(text.startsWith(QStringLiteral("搜索「 修仙 小说 」的结果：\n") + kSearchResultPreface + u'\n'));
  EXPECT_TRUE(text.contains(QStringLiteral("1. 结果1\n   https://r1.example/\n   摘要\n2. 结果2\n   https://r2.example/\n\n引用时请写明来源链接与时间。")));
  EXPECT_FALSE(text.contains(QStringLiteral("3. ")));
  EXPECT_EQ(ddg.requestCount(), 0u);
  const auto sent = bing.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(targets.all().front(), "/search?q=%E4%BF%AE%E4%BB%99+%E5%B0%8F%E8%AF%B4&setlang=zh-CN&ensearch=0");
  EXPECT_EQ(sent[0].headers.find("Accept-Language")->second, "zh-CN,zh;q=0.9");
}

TEST_F(SearchFixture, NoBingRowFallsBackToDuckDuckGoWithoutLanguageHeader) {
  bingPage = QStringLiteral("<html>nothing</html>");
  ddgPage = QStringLiteral("<a href=\"https://d1.example\" class=\"result-link\">D1</a><a href=\"https://d2.example\" "
                           "class=\"result-link\">D2</a><a href=\"https://d3.example\" class=\"result-link\">D3</a>");
  // These characters have a meaning in a query string, so they must arrive escaped; a bare plus
  // would be read as a space.
  const QString text = runTask(client->searchAsText(QStringLiteral("a&b=c+d#e")));
  EXPECT_TRUE(text.contains(QStringLiteral("3. D3")));
  EXPECT_FALSE(text.contains(QStringLiteral("必应")));
  const auto sent = ddg.requests();
  ASSERT_EQ(sent.size(), 1u);
  // Qt adds its own locale default; ours is not sent to the lite page.
  const auto language = sent[0].headers.find("Accept-Language");
  EXPECT_TRUE(language == sent[0].headers.end() || language->second != "zh-CN,zh;q=0.9");
  EXPECT_EQ(sent[0].headers.find("User-Agent")->second, browserHeaders().first().second.toStdString());
  EXPECT_EQ(targets.all().back(), "/lite/?q=a%26b%3Dc%2Bd%23e");
}

TEST_F(SearchFixture, NotesTellWhyNothingWasFound) {
  struct Case {
    int status;
    QString bingPage;
    QString ddgPage;
    int limit;
    QString notes;
  };
  const QString noTitle = QStringLiteral("<li class=\"b_algo\"><h2><a href=\"https://x.example\"> </a></h2>");
  // A page without rows is noted as 返回 0 条, but one whose rows give nothing to list, here for want
  // of a title, as 解析出 0 条. With a limit of 0 the six Bing hits are noted, yet the reply is still
  // the one for no results.
  const Case cases[] = {
      {500, {}, {}, 6, QStringLiteral("必应：HTTP 500；DuckDuckGo：返回 0 条")},
      {200, noTitle, QStringLiteral("<a class=\"result-link\" href=\"https://y\"></a>"), 6,
       QStringLiteral("必应：解析出 0 条；DuckDuckGo：解析出 0 条")},
      {200, rows(6), {}, 0, QStringLiteral("必应：6 条")},
  };
  for (const auto& c : cases) {
    bingStatus = c.status;
    bingPage = c.bingPage;
    ddgPage = c.ddgPage;
    EXPECT_EQ(runTask(client->searchAsText(QStringLiteral("q"), c.limit)),
              QStringLiteral("联网搜索没查到结果（%1）。请如实告诉用户\"没查到\"，不要凭记忆编造。").arg(c.notes));
  }
}

TEST_F(SearchFixture, BlankQueryMakesNoRequestAndNegativeLimitFails) {
  EXPECT_EQ(runTask(client->searchAsText(QStringLiteral("   "))),
            QStringLiteral("联网搜索没查到结果（搜索词是空的，没发请求）。请如实告诉用户\"没查到\"，不要凭记忆编造。"));
  EXPECT_EQ(bing.requestCount() + ddg.requestCount(), 0u);
  // Zero is a valid limit, as the notes test shows, but a negative one is an error.
  EXPECT_TRUE(failsWith<std::invalid_argument>(client->search(QStringLiteral("q"), -1)));
}

TEST(SearchTimeouts, BothEnginesSilentGiveTimeoutNotes) {
  // One server stands in for both engines and holds each request for up to 1000 × 5 ms = 5 s
  // against a 150 ms timeout. Bing timing out does not end the search: DuckDuckGo is still asked
  // and gets its own note.
  HttpFake silent;
  std::atomic<bool> release{false};
  silent.onGet(".*", [&](const HttpRequest&, HttpResponse& res) {
    for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    res.setContent("late", "text/html");
  });
  ASSERT_TRUE(silent.start());
  WebSearchClient client(httpReaching({&silent}), SearchEngines{silent.baseUrl(), silent.baseUrl()},
                         std::chrono::milliseconds(150));
  EXPECT_EQ(runTask(client.searchAsText(QStringLiteral("q"))),
            QStringLiteral("联网搜索没查到结果（必应：请求超时；DuckDuckGo：请求超时）。请如实告诉用户\"没查到\"，不要凭记忆编造。"));
  // Lets waiting handlers return early, so they do not sit out the rest of the 5 s.
  release = true;
}

}  // namespace
