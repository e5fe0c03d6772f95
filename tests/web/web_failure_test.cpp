// How a guarded GET fails, as a kind its callers word themselves, and the
// robots.txt of every new origin a redirect leads to.

#include "web/robots.h"
#include "web/web_http.h"
#include "web_fixture.h"

#include <gtest/gtest.h>
#include <thread>

using namespace pnd;
using namespace pnd::test;
using namespace std::chrono_literals;

namespace {

class WebFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    site.onGet("/robots.txt", [](const HttpRequest&, HttpResponse& res) { res.setContent("User-agent: *\n", "text/plain"); });
    site.onGet("/to-other", [this](const HttpRequest&, HttpResponse& res) {
      res.setRedirect(other.url(QStringLiteral("/private/page")).toStdString());
    });
    site.onGet("/to-other-open", [this](const HttpRequest&, HttpResponse& res) {
      res.setRedirect(other.url(QStringLiteral("/open")).toStdString());
    });
    site.onGet("/to-private", [](const HttpRequest&, HttpResponse& res) { res.setRedirect("http://10.0.0.1/x"); });
    // Not a text type: the fake would compress text, and Qt's brotli reader
    // stops at 4 MiB without an error.
    // A page whose connection is cut after its first piece, short of the
    // length it declared: what arrived is only a part of the page. (A page
    // sent in chunks and cut the same way cannot be told from a whole one
    // here: Qt's reader ends such a body without an error now and then.)
    site.onGet("/cut", [](const HttpRequest&, HttpResponse& res) {
      res.setSizedContent(4096, "text/html", [](size_t offset, HttpSink& sink) {
        if (offset > 0) return false;
        static const std::string piece = "<html><body>第一章的开头";
        return sink.write(piece.data(), piece.size());
      });
    });
    // The head and a first piece, a silence, then the rest: a page the
    // clock ran out on in its middle is no page.
    site.onGet("/stalled", [](const HttpRequest&, HttpResponse& res) {
      res.setChunkedContent("text/html", [](size_t offset, HttpSink& sink) {
        if (offset > 0) {
          std::this_thread::sleep_for(800ms);
          sink.done();
          return true;
        }
        static const std::string piece = "<html><body>第一章的开头";
        return sink.write(piece.data(), piece.size());
      });
    });
    site.onGet("/big", [](const HttpRequest&, HttpResponse& res) {
      res.setContent(std::string(6 << 20, 'b'), "application/octet-stream");
    });
    site.onGet("/slow", [](const HttpRequest&, HttpResponse& res) {
      std::this_thread::sleep_for(800ms);
      res.setContent("late", "text/html");
    });
    other.onGet("/robots.txt", [](const HttpRequest&, HttpResponse& res) {
      res.setContent("User-agent: *\nDisallow: /private/\n", "text/plain");
    });
    other.onGet("/.*", [](const HttpRequest&, HttpResponse& res) { res.setContent("other", "text/html"); });
    ASSERT_TRUE(site.start());
    ASSERT_TRUE(other.start());
    setRobotsFetchSettingsForTests({});
    http = httpReaching({&site, &other});
  }
  WebResponse get(const QUrl& url, bool robots = true, std::chrono::milliseconds timeout = 3000ms) {
    WebGetOptions o;
    o.timeout = timeout;
    o.robotsOnNewOrigins = robots;
    return runTask(http->get(url, o));
  }

  HttpFake site, other;
  std::shared_ptr<WebHttp> http;
};

TEST_F(WebFailures, EachFailureCarriesItsKind) {
  HttpFake gone;
  ASSERT_TRUE(gone.start());
  const int port = gone.port();
  gone.stop();
  AddressGuard guard;
  guard.allowForTests(QHostAddress(QHostAddress::LocalHost), port);
  const auto refusedHttp = std::make_shared<WebHttp>(std::move(guard));
  EXPECT_EQ(runTask(refusedHttp->get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)), {})).failure,
            WebFailure::socket);

  struct Row {
    const char* path;
    std::chrono::milliseconds timeout;
    WebFailure failure;
  };
  const Row rows[] = {
      {"/to-private", 3000ms, WebFailure::blocked},
      {"/big", 3000ms, WebFailure::tooLarge},
      {"/slow", 200ms, WebFailure::timedOut},
      {"/stalled", 200ms, WebFailure::timedOut},
      {"/cut", 3000ms, WebFailure::interrupted},
  };
  for (const Row& r : rows) {
    const WebResponse res = get(site.url(QString::fromUtf8(r.path)), true, r.timeout);
    EXPECT_FALSE(res.ok()) << r.path;
    EXPECT_EQ(res.failure, r.failure) << r.path;
    EXPECT_TRUE(res.body.isEmpty()) << r.path;
  }
  EXPECT_EQ(get(site.url(QStringLiteral("/robots.txt"))).failure, WebFailure::none);
}

TEST_F(WebFailures, ARedirectToAnotherOriginAsksItsRobotsFirst) {
  const WebResponse refused = get(site.url(QStringLiteral("/to-other")));
  EXPECT_EQ(refused.failure, WebFailure::robots);
  EXPECT_EQ(refused.error, QStringLiteral("目标站（127.0.0.1）的 robots.txt 不允许抓取这个地址，这次就不发了。"));
  const WebResponse open = get(site.url(QStringLiteral("/to-other-open")));
  EXPECT_TRUE(open.ok());
  EXPECT_EQ(open.body, QByteArray("other"));
  int robots = 0, privatePages = 0;
  for (const RecordedRequest& r : other.requests()) {
    robots += r.path == "/robots.txt";
    privatePages += r.path.rfind("/private/", 0) == 0;
  }
  EXPECT_EQ(robots, 1);  // kept for the second redirect
  EXPECT_EQ(privatePages, 0);
  // Without the option (the agent's own fetch) the hop is not asked.
  EXPECT_TRUE(get(site.url(QStringLiteral("/to-other")), false).ok());
}

}  // namespace
