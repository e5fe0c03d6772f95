/*
 * Checks how robots.txt text becomes rules, how a path is matched against them, and how
 * ensureRobotsAllowed fetches, caches and shares the rules per host. The fixture sends every
 * lookup to one fake server and counts requests to tell a cached answer from a new fetch. The time
 * is passed in as an argument, so cache ages are tested without waiting. The fetch settings
 * outlive a fixture and have to be reset after each test.
 */
#include "log_capture.h"
#include "web/robots.h"
#include "web_fixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace pnd;
using namespace pnd::test;

namespace {

TEST(RobotsRules, MatchesByLongestRuleWithWildcardsAndAnchors) {
  RobotsRules rules;
  rules.disallow = {QStringLiteral("/private"), QStringLiteral("/*.pdf$"), QStringLiteral("/a/*/b"), QStringLiteral("/same")};
  rules.allow = {QStringLiteral("/private/open"), QStringLiteral("/sam*"), QStringLiteral("/exact$")};
  struct Case {
    const char* path;
    bool allowed;
  };
  // The longest matching rule decides: for /private/open/1 the 13-character allow beats the
  // 8-character /private. A star crosses slashes, so /a/x/y/b is refused, but /a/b lacks the
  // second slash the rule needs. The end anchor sees the query too, which lets /doc.pdf?x=1
  // through.
  const Case cases[] = {
      {"/private", false},     {"/private/x", false},  {"/private/open/1", true}, {"/Private", true},
      {"/doc.pdf", false},     {"/doc.pdf?x=1", true}, {"/a/x/y/b", false},       {"/a/b", true},
      {"/same", true},  // "/sam*" and "/same" are both 5 long: the allow wins
      {"/public", true},       {"", true},             {"/exact", true},
  };
  for (const auto& c : cases) EXPECT_EQ(rules.allows(QString::fromLatin1(c.path)), c.allowed) << c.path;
  RobotsRules anchored;
  anchored.disallow = {QStringLiteral("/exact$")};
  EXPECT_FALSE(anchored.allows(QStringLiteral("/exact")));
  EXPECT_TRUE(anchored.allows(QStringLiteral("/exact/more")));
}

TEST(RobotsRules, ParsesOnlyTheGroupsForEveryAgent) {
  // Adjacent User-agent lines share one group, so the rules after "other" and "*" apply. The
  // bingbot line follows rules and so opens a new group, and the later "*" group adds to the
  // first. An empty Disallow adds no rule, and neither the line without a colon nor Crawl-delay
  // ends a group.
  const QString text = QStringLiteral(
      "# comment\n"
      "User-agent: Googlebot\n"
      "Disallow: /google-only\n"
      "\n"
      "User-agent: other\n"
      "User-agent: *\n"
      "Disallow: /shared # trailing comment\n"
      "Allow: /shared/ok\n"
      "Disallow:\n"
      "User-agent: bingbot\n"
      "Disallow: /bing-only\n"
      "\n"
      "user-agent: *\n"
      "no colon line\n"
      "Crawl-delay: 5\n"
      "DISALLOW: /later\n");
  const RobotsRules rules = RobotsRules::parse(text);
  EXPECT_EQ(rules.disallow, QStringList({QStringLiteral("/shared"), QStringLiteral("/later")}));
  EXPECT_EQ(rules.allow, QStringList({QStringLiteral("/shared/ok")}));
  EXPECT_EQ(robotsPathOf(QUrl(QStringLiteral("https://h.example/a/b?x=1&y"))), QStringLiteral("/a/b?x=1&y"));
  EXPECT_EQ(robotsPathOf(QUrl(QStringLiteral("https://h.example"))), QString());
}

class RobotsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.onGet("/robots.txt", [this](const HttpRequest&, HttpResponse& res) {
      const int mode = this->mode.load();
      if (mode == 1) {
        res.status = 404;
      } else if (mode == 2) {
        res.status = 500;
      } else if (mode == 3) {
        // Holds the answer for up to 400 × 5 ms = 2 s, well past the 300 ms fetch timeout, unless
        // release is set.
        for (int i = 0; i < 400 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        res.setContent("User-agent: *\nDisallow: /", "text/plain");
      } else {
        res.setContent("User-agent: *\nDisallow: /", "text/plain");
      }
    });
    ASSERT_TRUE(fake.start());
    setRobotsFetchSettingsForTests({[this](const QString&) { return fake.baseUrl().toString(); },
                                    std::chrono::milliseconds(300)});
    http = httpReaching({&fake});
  }
  void TearDown() override {
    release = true;
    setRobotsFetchSettingsForTests({});
  }

  bool allowed(const QString& address, const QDateTime& now) {
    return !failsWith<RobotsDisallowedError>(ensureRobotsAllowed(address, http, now));
  }

  HttpFake fake;
  std::atomic<int> mode{0};
  std::atomic<bool> release{false};
  std::shared_ptr<WebHttp> http;
  QDateTime t0 = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
};

TEST_F(RobotsFixture, DisallowAllRefusesPathsAndIsCachedForADay) {
  const auto error = taskError(ensureRobotsAllowed(QStringLiteral("https://Books.Example/ch/1"), http, t0));
  // Rethrowing a null exception_ptr is undefined, so the test must stop here if nothing failed.
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const RobotsDisallowedError& e) {
    EXPECT_EQ(e.message, QStringLiteral("目标站（books.example）的 robots.txt 不允许抓取这个地址，这次就不发了。"));
  }
  // "Disallow: /" matches paths that begin with a slash, so an empty one passes. The host's case
  // makes no difference to the cache, which is why the count stays at 1.
  EXPECT_TRUE(allowed(QStringLiteral("https://books.example"), t0.addSecs(60)));  // an empty path
  EXPECT_TRUE(allowed(QStringLiteral("relative/path"), t0));                     // no host: no check
  EXPECT_EQ(fake.requestCount(), 1u);
  EXPECT_FALSE(allowed(QStringLiteral("https://books.example/x"), t0.addSecs(24 * 3600 - 1)));
  EXPECT_EQ(fake.requestCount(), 1u);
  // An entry is used for less than 86400 s: one second earlier it still answers, at exactly a day
  // it is fetched again.
  EXPECT_FALSE(allowed(QStringLiteral("https://books.example/x"), t0.addSecs(24 * 3600)));
  EXPECT_EQ(fake.requestCount(), 2u);
}

TEST_F(RobotsFixture, ConcurrentChecksShareOneFetch) {
  bool doneA = false, doneB = false;
  // The captures live in the lambda object, not in the coroutine frame, so check must outlive both
  // tasks. An exception of another type would skip done and make the wait fail.
  auto check = [&](bool& done) -> QCoro::Task<void> {
    try {
      co_await ensureRobotsAllowed(QStringLiteral("https://s.example/p"), http, t0);
    } catch (const RobotsDisallowedError&) {
    }
    done = true;
  };
  auto a = check(doneA);
  auto b = check(doneB);
  ASSERT_TRUE(waitUntil([&] { return doneA && doneB; }));
  EXPECT_EQ(fake.requestCount(), 1u);
}

TEST_F(RobotsFixture, UnreadableRulesAllowWithALogLineExcept404) {
  struct Case {
    int mode;
    const char* host;
    const char* logPiece;
  };
  const Case cases[] = {
      {1, "gone.example", nullptr},
      {2, "broken.example", "robots：broken.example 的 robots.txt 回了 HTTP 500，按「没有规则」处理（这次放行）。"},
      {3, "slow.example", "robots：slow.example 的 robots.txt 没读到（请求超时），按「没有规则」处理（这次放行）。"},
  };
  // Each case has its own host, so no cached answer carries over to the next.
  for (const auto& c : cases) {
    LogCapture log;
    mode = c.mode;
    const QString host = QString::fromLatin1(c.host);
    EXPECT_TRUE(allowed(QStringLiteral("https://%1/any").arg(host), t0)) << c.host;
    if (c.logPiece) EXPECT_TRUE(log.contains(QString::fromUtf8(c.logPiece))) << c.host;
    else EXPECT_TRUE(log.lines().isEmpty()) << c.host;
    // Stays allowed without asking again, even once rules exist: a 404 for
    // the day, a lookup that got no answer for ten minutes.
    mode = 0;
    const size_t before = fake.requestCount();
    const int later = c.mode == 1 ? 3600 : 9 * 60;
    EXPECT_TRUE(allowed(QStringLiteral("https://%1/other").arg(host), t0.addSecs(later)));
    EXPECT_EQ(fake.requestCount(), before);
  }
  release = true;
}

}  // namespace
