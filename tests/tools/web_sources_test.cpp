// What the quick tools read from outside: reference pages found by a search
// (the web module's guard, robots.txt before each page) and the ranking
// service's boards for the idea tool's trend digest.

#include "temp_home.h"
#include "tools/idea_tool.h"
#include "web/reference_search.h"
#include "web/robots.h"
#include "web_fixture.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// One loopback server plays both the search engines and the sites they point to. A test fills the
// result page with links(), runs the searcher, then compares the digest with the log of requests
// that really arrived.
class ReferencePages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler reads bingPage when a request comes in, so links() may be called after the
    // server has started.
    fake.onGet("/search", [this](const HttpRequest&, HttpResponse& res) {
      res.setContent(bingPage, "text/html; charset=utf-8");
    });
    fake.onGet("/robots.txt", [](const HttpRequest&, HttpResponse& res) {
      res.setContent("User-agent: *\nDisallow: /private\n", "text/plain");
    });
    // The page is encoded as GB18030, whose bytes for these characters are not valid UTF-8, so
    // fetching it works but its text cannot be used.
    fake.onGet("/gb18030", [](const HttpRequest&, HttpResponse& res) {
      QStringEncoder gb("GB18030");
      res.setContent(QByteArray(gb(QStringLiteral("简介：国标扩展页面"))).toStdString(), "text/html; charset=GB18030");
    });
    // The path is captured by value because the loop variable is gone by the time a request
    // arrives. Each body repeats its own path, so the digest shows which page its text came from.
    for (const char* path : {"/good", "/private/page", "/user/login"})
      fake.onGet(path, [path](const HttpRequest&, HttpResponse& res) {
        res.setContent(std::string("<p>简介：") + path + "</p>", "text/html; charset=utf-8");
      });
    ASSERT_TRUE(fake.start());
    const QString origin = fake.baseUrl().toString();
    // The origin comes from baseUrl(), so the server has to be started first. The lambda keeps its
    // own copy of the string and sends every robots.txt lookup to the fake.
    setRobotsFetchSettingsForTests({[origin](const QString&) { return origin; }, std::chrono::milliseconds(3000)});
    searcher = std::make_unique<WebReferenceSearcher>(httpReaching({&fake}), SearchEngines{fake.baseUrl(), fake.baseUrl()});
  }
  // The robots settings live outside the fixture, so without this reset later tests would go on
  // asking a server that has stopped.
  void TearDown() override { setRobotsFetchSettingsForTests({}); }

  void links(const QStringList& urls) {
    bingPage.clear();
    for (const QString& u : urls)
      bingPage += "<li class=\"b_algo\"><h2><a href=\"" + u.toStdString() + "\">题</a></h2>";
  }

  HttpFake fake;
  std::string bingPage;
  std::unique_ptr<WebReferenceSearcher> searcher;
};

TEST_F(ReferencePages, OnlyAllowedPublicPagesAreRead) {
  const QString base = fake.baseUrl().toString();
  // The first four links fail on address or scheme alone. The other four lead to the fake, and of
  // those only /good passes every later check.
  links({QStringLiteral("http://127.0.0.1:1/admin"), QStringLiteral("http://192.168.1.1/router"),
         QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)"), base + QStringLiteral("/user/login"),
         base + QStringLiteral("/gb18030"), base + QStringLiteral("/private/page"), base + QStringLiteral("/good")});
  const WebReferenceDigest d = runTask(searcher->search(QStringLiteral("男频")));
  EXPECT_EQ(d.text, QStringLiteral("· 题（127.0.0.1）\n简介：/good"));
  QStringList paths;
  // A page missing from the digest may still have been fetched, so the request log is what proves
  // that a refused page was not asked for.
  for (const auto& r : fake.requests()) paths << QString::fromStdString(r.path);
  EXPECT_FALSE(paths.contains(QStringLiteral("/private/page")));  // robots.txt refused it
  // The fake's robots.txt does not forbid this path, so its absence comes from the searcher's own
  // filter.
  EXPECT_FALSE(paths.contains(QStringLiteral("/user/login")));
  EXPECT_TRUE(paths.contains(QStringLiteral("/robots.txt")));
  EXPECT_TRUE(paths.contains(QStringLiteral("/gb18030")));  // read, then left out as not UTF-8
}

// The maker's ranking service on loopback.
class TrendDigest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.onGet("/rankings/meta", [this](const HttpRequest&, HttpResponse& res) {
      std::lock_guard lock(mutex);
      res.setContent(std::string(R"({"ok":true,"data":)") + meta + "}", "application/json");
    });
    server.onGet("/rankings", [this](const HttpRequest& req, HttpResponse& res) {
      // The target includes the query string, which lets a test check the category that was asked
      // for.
      targets.add(req.target);
      std::lock_guard lock(mutex);
      // Any platform other than qidian gets the fanqie board.
      const bool qidian = req.target.find("platform=qidian") != std::string::npos;
      res.setContent(std::string(R"({"ok":true,"data":)") + (qidian ? qidianBoard : fanqieBoard) + "}", "application/json");
    });
    ASSERT_TRUE(server.start());
    api = std::make_unique<EnvelopeServerApi>(server.baseUrl());
  }
  QString digest(const char* channel, const char* genre) {
    RankingsClient client(api.get(), std::nullopt);
    return runTask(fetchMarketTrend(QString::fromUtf8(channel), QString::fromUtf8(genre), client));
  }
  // Builds n valid books and two that must be dropped, one at position 0 and one with a blank
  // title. books(3, "番") gives 番1 to 番3 plus those two. Only the first has moved, by -3, which the
  // digest shows as ↓3.
  static std::string books(int n, const char* prefix) {
    std::string list = "[";
    for (int i = 1; i <= n; ++i) {
      if (i > 1) list += ",";
      list += "{\"position\":" + std::to_string(i) + ",\"title\":\"" + prefix + std::to_string(i) +
              "\",\"author\":\"作者\",\"category\":\"玄幻\",\"positionDiff\":" + (i == 1 ? "-3" : "0") + "}";
    }
    // The piece starts with a comma, so n has to be at least 1 for the JSON to be valid.
    list += ",{\"position\":0,\"title\":\"不算\"},{\"position\":20,\"title\":\"  \"}]";
    return "{\"entries\":" + list + "}";
  }

  HttpFake server;
  TargetLog targets;
  std::mutex mutex;
  std::unique_ptr<EnvelopeServerApi> api;
  // The boards list has no male_read entry, so the title 男频阅读榜 expected below cannot come from it.
  std::string meta = R"({"latestStats":{"date":"2026-03-14","snapshots":12,"entries":600},
    "platforms":[{"key":"qidian","label":"起点"},{"key":"fanqie","label":"番茄"}],
    "boards":[{"platform":"fanqie","boardKey":"female_read","boardTitle":"女频阅读榜","gender":"女频"}],
    "categories":[{"platform":"fanqie","boardKey":"female_read","categoryId":"9","categoryName":"古言"},
                  {"platform":"fanqie","boardKey":"female_read","categoryId":"5","categoryName":"现言脑洞"},
                  {"platform":"fanqie","boardKey":"male_read","categoryId":"1","categoryName":"都市高武"}]})";
  // Ten books are more than the digest shows, so the cut at eight can be seen.
  std::string qidianBoard = books(10, "起");
  std::string fanqieBoard = books(3, "番");
};

TEST_F(TrendDigest, TwoBoardsEightBooksEach) {
  const QString text = digest("女频", "都市");
  const QStringList lines = text.split(u'\n');
  ASSERT_EQ(lines.size(), 4) << text.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("【参考市场趋势】数据来自我们自己的榜单服务，更新时间 2026-03-14（12 份榜 / 600 条）"));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("· 起点月票榜：1《起1》作者（玄幻 · ↓3）；2《起2》作者（玄幻）；")));
  EXPECT_EQ(lines[1].count(u'《'), 8);
  // For 女频, 都市 leads to 现言脑洞, the second category listed for that board, so this is a real match
  // and not a fall back to the first one.
  EXPECT_EQ(lines[2], QStringLiteral("· 番茄 女频阅读榜 · 现言脑洞：1《番1》作者（↓3）；2《番2》作者；3《番3》作者"));
  EXPECT_NE(targets.all().back().find("category=5"), std::string::npos);
  // 不限 asks the male board; 跟随榜单 takes its first category.
  EXPECT_TRUE(digest("不限", "跟随榜单").contains(QStringLiteral("番茄 男频阅读榜 · 都市高武")));
}

TEST_F(TrendDigest, NothingWithoutDayStatsOrAServer) {
  // Without latestStats there is no date or count for the heading, and the whole digest stays
  // empty. The value is replaced before the first request is made.
  meta = R"({"platforms":[],"boards":[],"categories":[]})";
  EXPECT_EQ(digest("男频", "都市"), QString());
  // A client with no server API behind it also gives an empty text instead of an error.
  RankingsClient none(nullptr, std::nullopt);
  EXPECT_EQ(runTask(fetchMarketTrend(QStringLiteral("男频"), QStringLiteral("都市"), none)), QString());
}

}  // namespace
