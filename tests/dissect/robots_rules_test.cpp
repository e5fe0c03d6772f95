// robots.txt before every page the dissection sources fetch: the rules as a
// table of cases, and the cache kept per origin (the page's own scheme, host
// and port) with a short life for lookups that got no answer.

#include "web/robots.h"
#include "web_fixture.h"

#include <QDateTime>
#include <atomic>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

TEST(RobotsTable, TheRulesDecideAsWritten) {
  struct Row {
    const char* what;
    const char* file;
    const char* path;
    bool allowed;
  };
  // Each row is parsed on its own, so order does not matter. In the first two, /private/open (13
  // characters) beats /private (8) only where both match; /private/x meets just the shorter rule
  // and is refused.
  const Row rows[] = {
      {"longer allow wins", "User-agent: *\nDisallow: /private\nAllow: /private/open", "/private/x", false},
      {"longer allow wins (allowed)", "User-agent: *\nDisallow: /private\nAllow: /private/open", "/private/open/y", true},
      {"a tie goes to allow", "User-agent: *\nAllow: /a\nDisallow: /a", "/a/b", true},
      {"anchored wildcard", "User-agent: *\nDisallow: /*.html$", "/book/1.html", false},
      {"the query is part of the path", "User-agent: *\nDisallow: /*.html$", "/book/1.html?x=1", true},
      {"anchored plain rule", "User-agent: *\nDisallow: /search$", "/search", false},
      {"anchored plain rule, longer path", "User-agent: *\nDisallow: /search$", "/search/x", true},
      {"an empty disallow adds nothing", "User-agent: *\nDisallow:", "/anything", true},
      {"another crawler's group", "User-agent: OtherBot\nDisallow: /", "/x", true},
      {"a comment line ends the group", "User-agent: *\n# note\nDisallow: /", "/x", true},
      {"agents in a row form one group", "User-agent: OtherBot\nUser-agent: *\nDisallow: /x", "/x", false},
      {"a later agent starts a new group", "User-agent: *\nDisallow: /x\nUser-agent: OtherBot\nDisallow: /y", "/y", true},
      {"…and keeps the first group's rule", "User-agent: *\nDisallow: /x\nUser-agent: OtherBot\nDisallow: /y", "/x", false},
      {"no path at all", "User-agent: *\nDisallow: /", "", true},
      {"rules are case-sensitive", "User-agent: *\nDisallow: /Book", "/book", true},
      {"keys are not", "USER-AGENT: *\nDISALLOW: /Book", "/Book/1", false},
      {"a $ inside is literal", "User-agent: *\nDisallow: /a$b", "/a$bc", false},
      {"CRLF lines", "User-agent: *\r\nDisallow: /x\r\n", "/x/1", false},
      {"a wildcard does not cross a line break", "User-agent: *\nDisallow: /a*b$", "/a\nb", true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(RobotsRules::parse(QString::fromUtf8(r.file)).allows(QString::fromUtf8(r.path)), r.allowed) << r.what;
  // Percent-encoding and even a bare "?" are kept, because rules are matched against the path as
  // it is written in the address.
  EXPECT_EQ(robotsPathOf(QUrl(QStringLiteral("https://h.example/a%20b?"))), QStringLiteral("/a%20b?"));
  // An address without a path gives an empty string, which the "no path at all" row lets through
  // even under "Disallow: /".
  EXPECT_EQ(robotsPathOf(QUrl(QStringLiteral("https://h.example"))), QString());
  // Case and the default port drop out, so both spellings of a site share one cache entry; port
  // 8443 below stays and makes an origin of its own.
  EXPECT_EQ(robotsOriginOf(QUrl(QStringLiteral("HTTP://Books.Example:80/x"))), QStringLiteral("http://books.example"));
  EXPECT_EQ(robotsOriginOf(QUrl(QStringLiteral("https://books.example:8443/x"))), QStringLiteral("https://books.example:8443"));
}

// One server whose robots.txt can be made to fail, with a count of how often it was asked. The
// cache is judged by that count and by times the test passes in, so nothing has to wait.
class RobotsOrigins : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.onGet("/robots.txt", [this](const HttpRequest&, HttpResponse& res) {
      // Counted before the failure check, so lookups answered with 503 are included.
      ++fetches;
      if (failing) {
        res.status = 503;
        return;
      }
      res.setContent("User-agent: *\nDisallow: /toc", "text/plain");
    });
    ASSERT_TRUE(fake.start());
    // No hook: robots.txt comes from where the page is.
    setRobotsFetchSettingsForTests({{}, std::chrono::milliseconds(500)});
    http = httpReaching({&fake});
  }
  // These settings are shared by the whole process and would otherwise carry over into later
  // tests.
  void TearDown() override { setRobotsFetchSettingsForTests({}); }
  // Only RobotsDisallowedError counts as a refusal.
  bool allowed(const QString& path, const QDateTime& now) {
    return !failsWith<RobotsDisallowedError>(ensureRobotsAllowed(fake.url(path), http, now));
  }

  HttpFake fake;
  std::atomic<int> fetches{0};
  std::atomic<bool> failing{false};
  std::shared_ptr<WebHttp> http;
  QDateTime t0 = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
};

TEST_F(RobotsOrigins, AnHttpSiteIsAskedWhereItAnswers) {
  EXPECT_FALSE(allowed(QStringLiteral("/toc/1"), t0));
  // A different path on the same origin is judged from the rules already fetched, so the count
  // below stays at 1.
  EXPECT_TRUE(allowed(QStringLiteral("/chapter/1"), t0));
  EXPECT_EQ(fetches.load(), 1);
}

TEST_F(RobotsOrigins, ALookupWithoutAnAnswerIsKeptTenMinutes) {
  failing = true;
  EXPECT_TRUE(allowed(QStringLiteral("/toc/1"), t0));  // no answer: let through, with a log line
  // 540 s is still within the 600 s that a failed lookup is kept, so the server is not asked
  // again.
  EXPECT_TRUE(allowed(QStringLiteral("/toc/1"), t0.addSecs(9 * 60)));
  EXPECT_EQ(fetches.load(), 1);
  failing = false;
  // At exactly 600 s the failed lookup has expired: the server is asked again and its rule now
  // refuses the page.
  EXPECT_FALSE(allowed(QStringLiteral("/toc/1"), t0.addSecs(10 * 60)));
  EXPECT_EQ(fetches.load(), 2);
  // A real answer stays for a day.
  EXPECT_FALSE(allowed(QStringLiteral("/toc/2"), t0.addSecs(10 * 60 + 23 * 3600)));
  // The rules were fetched at t0 + 10 min, so the lookup above came 23 h later and was still
  // served from the cache.
  EXPECT_EQ(fetches.load(), 2);
}

}  // namespace
