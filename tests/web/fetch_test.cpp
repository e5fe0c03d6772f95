/*
 * Checks how web pages are fetched for the model: which addresses are refused, how a page body
 * becomes text, and what sentence a failure turns into. The fixture runs two HTTP fakes on
 * loopback and lets the client reach only the first, so a request that wrongly gets through to the
 * second shows in its request count. Tests set the page body and type, then fetch, and the handler
 * reads both when the request arrives. The later tests go through the tool functions, which take
 * their client and the search switch from a context struct.
 */
#include "web/address_guard.h"
#include "web/agent_tools.h"
#include "web/web_search_client.h"
#include "web_fixture.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

TEST(AddressGuard, ClassifiesNonPublicDestinations) {
  // IPv6 forms that carry an IPv4 address are judged by the address inside: 64:ff9b::a00:1 and
  // 2002:a00:1:: both hold 0a.00.00.01, which is 10.0.0.1.
  for (const char* a : {"127.0.0.1", "127.9.9.9", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1",
                        "169.254.169.254", "100.64.0.1", "100.127.255.254", "0.0.0.0", "224.0.0.1", "255.255.255.255",
                        "::1", "::", "fc00::1", "fd12::1", "fe80::1", "ff02::1", "::ffff:127.0.0.1", "::ffff:10.0.0.1",
                        "64:ff9b::a00:1", "2002:a00:1::"})
    EXPECT_TRUE(isNonPublicAddress(QHostAddress(QString::fromLatin1(a)))) << a;
  for (const char* a : {"8.8.8.8", "93.184.216.34", "172.32.0.1", "100.128.0.1", "2606:4700::1111", "::ffff:8.8.8.8"})
    EXPECT_FALSE(isNonPublicAddress(QHostAddress(QString::fromLatin1(a)))) << a;
}

TEST(AddressGuard, ResolvesNamesAndRefusesWhatTheyPointAt) {
  // The resolver is passed in, so the test needs no DNS. A name other than the two below gives an
  // empty list, as a failed lookup would.
  AddressGuard guard([](QString host) -> QCoro::Task<QList<QHostAddress>> {
    if (host == QLatin1String("public.example")) co_return {QHostAddress(QStringLiteral("93.184.216.34"))};
    if (host == QLatin1String("mixed.example"))
      co_return {QHostAddress(QStringLiteral("93.184.216.34")), QHostAddress(QStringLiteral("10.0.0.5"))};
    co_return {};
  });
  EXPECT_EQ(runTask(guard.refusal(QUrl(QStringLiteral("https://public.example/a")))), std::nullopt);
  // One private address in the answer is enough to refuse the name, even when a public one comes
  // first.
  EXPECT_TRUE(runTask(guard.refusal(QUrl(QStringLiteral("https://mixed.example/a")))).has_value());
  // No address at all is a refusal too, not a pass.
  EXPECT_TRUE(runTask(guard.refusal(QUrl(QStringLiteral("https://nowhere.example/")))).has_value());
  EXPECT_TRUE(runTask(guard.refusal(QUrl(QStringLiteral("http://[::1]:8080/")))).has_value());
  // The host resolves to a public address, so only the scheme can be the reason here.
  EXPECT_TRUE(runTask(guard.refusal(QUrl(QStringLiteral("ftp://public.example/")))).has_value());
  // The test allow-list names one address and one port only.
  guard.allowForTests(QHostAddress(QHostAddress::LocalHost), 4242);
  EXPECT_EQ(runTask(guard.refusal(QUrl(QStringLiteral("http://127.0.0.1:4242/")))), std::nullopt);
  EXPECT_TRUE(runTask(guard.refusal(QUrl(QStringLiteral("http://127.0.0.1:4243/")))).has_value());
}

class FetchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both fields are read at request time, so a test can change them between fetches without
    // registering the handler again. No lock guards them: set them only while no fetch is running.
    site.onGet("/page", [this](const HttpRequest&, HttpResponse& res) {
      res.setContent(pageBody, pageType);
    });
    // Sends 64 KiB pieces without a declared length and stops at 6 MiB, which is past both the 2
    // MiB cap set in a test and the 5 MiB default.
    site.onGet("/endless", [](const HttpRequest&, HttpResponse& res) {
      res.setChunkedContent("text/html", [](size_t offset, HttpSink& sink) {
        if (offset >= 6u * 1024 * 1024) {
          sink.done();
          return true;
        }
        const std::string piece(64 * 1024, 'e');
        return sink.write(piece.data(), piece.size());
      });
    });
    site.onGet("/missing", [](const HttpRequest&, HttpResponse& res) { res.status = 404; });
    site.onGet("/to-loopback", [this](const HttpRequest&, HttpResponse& res) {
      res.setRedirect(target.url(QStringLiteral("/secret")).toStdString());
    });
    site.onGet("/to-metadata", [](const HttpRequest&, HttpResponse& res) {
      res.setRedirect("http://169.254.169.254/latest/meta-data/");
    });
    // Redirects n times before the page: n=2 goes to n=1, then n=0, so two redirects and three
    // requests.
    site.onGet("/hop", [this](const HttpRequest& req, HttpResponse& res) {
      const int n = std::stoi(req.param("n"));
      if (n == 0) res.setContent("<p>arrived</p>", "text/html");
      else res.setRedirect(site.url(QStringLiteral("/hop?n=%1").arg(n - 1)).toStdString());
    });
    site.onGet("/relative", [](const HttpRequest&, HttpResponse& res) {
      res.setRedirect("/page");
    });
    // Answers every path, so a request that should have been stopped would succeed and be counted.
    target.onGet(".*", [](const HttpRequest&, HttpResponse& res) {
      res.setContent("internal secret", "text/plain");
    });
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with `client` still
    // null.
    ASSERT_TRUE(site.start());
    ASSERT_TRUE(target.start());
    client = std::make_unique<WebSearchClient>(httpReaching({&site}));
  }

  // Runs the coroutine to its end. Failures come back as text as well, so the tests compare
  // strings and expect no exception.
  QString fetch(const QString& path) { return runTask(client->fetchPageText(site.url(path))); }

  HttpFake site, target;  // `target` is not on the allow-list
  std::string pageBody = "<p>hi</p>";
  std::string pageType = "text/html; charset=utf-8";
  std::unique_ptr<WebSearchClient> client;
};

TEST_F(FetchFixture, PageTextCarriesThePrefaceAndIsCutAt12000) {
  const QString preface = kFetchedPagePreface + QStringLiteral("\n\n");
  EXPECT_EQ(fetch(QStringLiteral("/page")), preface + QStringLiteral("hi"));
  pageBody = std::string(12000, 'x');
  EXPECT_EQ(fetch(QStringLiteral("/page")), preface + QString(12000, u'x'));
  pageBody = std::string(12001, 'y');
  // One character over the limit brings the cut and the note. The note counts the whole text,
  // 12001 / 10000 shown with one decimal as 1.2, not the 12000 characters kept.
  EXPECT_EQ(fetch(QStringLiteral("/page")),
            preface + QString(12000, u'y') +
                QStringLiteral("…\n（这个页面正文约 1.2 万字，这里只给了前 12000 字；要看更多就换一个更具体的页面）"));
  pageBody = std::string(30000, 'z');
  EXPECT_TRUE(fetch(QStringLiteral("/page")).contains(QStringLiteral("约 3.0 万字")));
}

TEST_F(FetchFixture, PagesInEveryCharsetReadAsChinese) {
  const QString chinese = QStringLiteral("中文页面");
  // GBK is not among Qt's built-in encodings. The name is found only where Qt has a codec backend
  // such as ICU, and the GBK cases depend on that.
  QStringEncoder gbk("GBK");
  const QByteArray gbkBytes = gbk(chinese);
  struct Case {
    std::string body;
    std::string type;
  };
  // The second case names no charset, so the bytes must decide. The fourth names it only in the
  // meta tag, and there the gb2312 label has to decode bytes written by a GBK encoder.
  const Case cases[] = {
      {chinese.toUtf8().toStdString(), "text/html; charset=utf-8"},
      {chinese.toUtf8().toStdString(), "text/html"},
      {gbkBytes.toStdString(), "text/html; charset=gbk"},
      {"<meta charset=\"gb2312\">" + gbkBytes.toStdString(), "text/html"},
  };
  for (const auto& c : cases) {
    pageBody = c.body;
    pageType = c.type;
    EXPECT_TRUE(fetch(QStringLiteral("/page")).endsWith(chinese)) << c.type;
  }
}

TEST_F(FetchFixture, FailuresAreTextsForTheModel) {
  EXPECT_EQ(fetch(QStringLiteral("/missing")), QStringLiteral("打开 %1 失败：HTTP 404").arg(site.url(QStringLiteral("/missing"))));
  // The address is echoed as it was given, so the model can see what it sent.
  for (const char* bad : {"ftp://files.example/a", "not a url", ""})
    EXPECT_EQ(runTask(client->fetchPageText(QString::fromLatin1(bad))),
              QStringLiteral("只能打开 http/https 开头的网址：") + QString::fromLatin1(bad));
  pageType = "application/octet-stream";
  EXPECT_TRUE(fetch(QStringLiteral("/page")).contains(QStringLiteral("不是网页或文本内容")));
  // The cap, on a declared length and on a chunked body without one.
  pageBody = std::string(3 * 1024 * 1024, 'a');
  WebGetOptions capped;
  capped.maxBytes = 2 * 1024 * 1024;
  for (const char* path : {"/page", "/endless"}) {
    // Calls the HTTP client below fetchPageText, because the cap is an option of that layer. The
    // page type is still the refused one from above, yet the error speaks of the size.
    const WebResponse r = runTask(client->http().get(site.url(QString::fromLatin1(path)), capped));
    EXPECT_EQ(r.outcome, WebResponse::Outcome::refused) << path;
    EXPECT_EQ(r.error, QStringLiteral("内容超过 2 MB，没有读取")) << path;
  }
  EXPECT_EQ(WebGetOptions().maxBytes, 5 * 1024 * 1024);
}

TEST_F(FetchFixture, RedirectsAreCheckedHopByHop) {
  const QString toLoopback = site.url(QStringLiteral("/to-loopback"));
  const QString refused = fetch(QStringLiteral("/to-loopback"));
  // The sentence names the address that was asked for, not the one it redirected to.
  EXPECT_TRUE(refused.startsWith(QStringLiteral("打开 %1 失败：").arg(toLoopback))) << refused.toStdString();
  EXPECT_TRUE(refused.contains(QStringLiteral("本机或内网地址")));
  // Zero requests proves that the hop is checked before a connection is made, not after the answer
  // arrives.
  EXPECT_EQ(target.requestCount(), 0u);
  EXPECT_TRUE(fetch(QStringLiteral("/to-metadata")).contains(QStringLiteral("169.254.169.254")));
  // n=5 uses exactly five redirects, the last number allowed; n=6 would need a sixth.
  EXPECT_TRUE(fetch(QStringLiteral("/hop?n=5")).endsWith(QStringLiteral("arrived")));
  EXPECT_TRUE(fetch(QStringLiteral("/hop?n=6")).contains(QStringLiteral("跳转次数超过 5 次")));
  EXPECT_TRUE(fetch(QStringLiteral("/relative")).endsWith(QStringLiteral("hi")));
}

// The step down is looked for at every hop, not only against the first
// address. (An https peer needs a certificate the client trusts, which a
// loopback fake cannot offer, so the chains are checked as addresses.)
TEST(RedirectChain, NoHopAfterAnHttpsOneIsPlainHttp) {
  struct Case {
    std::vector<const char*> hops;
    bool downgrades;
  };
  const Case cases[] = {
      {{"http://a.example/", "https://b.example/", "http://c.example/"}, true},
      {{"https://a.example/", "http://a.example/"}, true},
      {{"https://a.example/", "https://b.example/", "HTTP://c.example/"}, true},
      {{"http://a.example/", "https://b.example/", "https://c.example/"}, false},
      {{"http://a.example/", "http://b.example/"}, false},
      {{"HTTPS://a.example/", "https://b.example/"}, false},
  };
  for (const Case& c : cases) {
    QList<QUrl> hops;
    for (const char* h : c.hops) hops.append(QUrl(QString::fromLatin1(h)));
    EXPECT_EQ(redirectDowngrades(hops), c.downgrades) << c.hops.front() << " … " << c.hops.back();
  }
}

TEST_F(FetchFixture, TheToolsRefuseWithTheSwitchOffAndMakeNoRequest) {
  WebToolContext off;
  // The client is set and the page exists, so the switch alone can explain the refusal.
  off.webClient = client.get();
  const auto fetched = runTask(webFetchTool(Json{{"url", toStd(site.url(QStringLiteral("/page")))}}, off));
  EXPECT_EQ(fetched.text, QStringLiteral("联网搜索没有打开：请让用户先点开输入框上方的「联网搜索」按钮。"));
  EXPECT_EQ(fetched.display, QStringLiteral("联网搜索未开启"));
  const auto searched = runTask(webSearchTool(Json{{"query", "x"}}, off));
  EXPECT_EQ(searched.text,
            QStringLiteral("联网搜索没有打开：请告诉用户，在输入框上方点一下「联网搜索」按钮，再让我重试。不要凭记忆编造搜索结果。"));
  EXPECT_EQ(site.requestCount(), 0u);
  // A switch that is off is no tool error: the text tells the model what to ask of the user.
  EXPECT_FALSE(fetched.isError || searched.isError);
}

TEST_F(FetchFixture, TheFetchToolRefusesARedirectToLoopback) {
  WebToolContext on;
  on.webSearchEnabled = true;
  on.webClient = client.get();
  const QString url = site.url(QStringLiteral("/to-loopback"));
  const auto result = runTask(webFetchTool(Json{{"url", toStd(url)}}, on));
  EXPECT_TRUE(result.text.startsWith(QStringLiteral("打开 %1 失败：").arg(url)));
  EXPECT_EQ(result.display, QStringLiteral("打开 ") + url);
  EXPECT_FALSE(result.isError);
  EXPECT_EQ(target.requestCount(), 0u);
  // The one request is the fetch that got the redirect; the refusal is not retried.
  EXPECT_EQ(site.requestCount(), 1u);
}

TEST(WebToolArguments, LooseTypesAreRefusedOrDefaulted) {
  WebToolContext on;
  on.webSearchEnabled = true;
  WebSearchClient client(std::make_shared<WebHttp>());
  on.webClient = &client;
  EXPECT_TRUE(failsWith<WebToolArgumentError>(webSearchTool(Json{{"query", 3}}, on)));
  EXPECT_TRUE(failsWith<WebToolArgumentError>(webSearchTool(Json{{"query", "x"}, {"limit", "3"}}, on)));
  // A limit must be a whole number that is not negative. Text, fractions and -1 throw instead of
  // being rounded or converted.
  EXPECT_TRUE(failsWith<WebToolArgumentError>(webSearchTool(Json{{"query", "x"}, {"limit", 2.5}}, on)));
  EXPECT_TRUE(failsWith<WebToolArgumentError>(webSearchTool(Json{{"query", "x"}, {"limit", -1}}, on)));
  EXPECT_TRUE(failsWith<WebToolArgumentError>(webFetchTool(Json{{"url", Json::array()}}, on)));
  EXPECT_TRUE(failsWith<WebToolArgumentError>(novelRankingTool(Json{{"params", "x"}}, on)));
  // A missing or null query is the empty text: no request at all.
  const auto blank = runTask(webSearchTool(Json{{"query", nullptr}}, on));
  EXPECT_TRUE(blank.text.contains(QStringLiteral("搜索词是空的，没发请求")));
  const auto defs = webToolDefinitions();
  ASSERT_EQ(defs.size(), 3);
  EXPECT_EQ(defs[0].name, QStringLiteral("web_search"));
  EXPECT_EQ(defs[2].labelTemplate, QStringLiteral("查榜单 {arg}"));
  // Compares the exact text, so the key order counts too: "type" stands before "properties", as
  // written and not sorted.
  EXPECT_EQ(dumpJson(defs[1].parameters),
            QByteArray(R"({"type":"object","properties":{"url":{"type":"string","description":"http/https 开头的完整网址"}},"required":["url"]})"));
}

}  // namespace
