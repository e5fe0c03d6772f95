/*
 * Runs CommunityApiClient from end to end against a local HTTP fake, and checks the address
 * builder, the group parser and the join link check beside it. A test that needs a server
 * registers its handler, starts the fake, points a config at its base URL and drives the client's
 * coroutine to completion with runTask. The result is either a value or a CommunityApiError, and
 * the requests the fake recorded show what was really sent. The API base override provider is
 * state shared by the whole process, so the tests that depend on it set or clear it themselves.
 */
#include "service_info/community_api_client.h"

#include "core/api_url.h"
#include "core/server_api.h"
#include "core/version.h"
#include "service_info/support_qr.h"
#include "http_fake.h"
#include "qt_wait.h"

#include <QTcpServer>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace pnd;
using pnd::test::HttpFake;
using pnd::test::HttpRequest;
using pnd::test::HttpResponse;
using pnd::test::runTask;

namespace {

// Success is judged by error being empty, not by id being set: an accepted submission may come
// back without an id, which leaves both fields empty.
struct Outcome {
  std::optional<QString> id;
  std::optional<CommunityApiError> error;
};

// Submits once and waits for the end. A CommunityApiError becomes data in the Outcome, so callers
// can compare its message, code and status; an exception of another type is not caught here.
Outcome submit(CommunityApiClient& client, const QString& contact, const QString& content,
               const QString& kind = QStringLiteral("feedback")) {
  // The lambda has to stay a named local. Its by-reference captures live in the closure object,
  // not in the coroutine frame, so the closure must outlive the run; runTask finishes before it
  // goes out of scope.
  auto task = [&]() -> QCoro::Task<Outcome> {
    Outcome out;
    try {
      out.id = co_await client.submitFeedback(contact, content, kind);
    } catch (const CommunityApiError& e) {
      out.error = e;
    }
    co_return out;
  };
  return runTask(task());
}

// By default there is no token, and the limit of ten seconds is long enough that only a test
// passing its own timeout should meet it.
CommunityApiConfig configFor(const HttpFake& fake, std::optional<QString> token = std::nullopt,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
  CommunityApiConfig c;
  // The slash added here has to be dropped again by the client. Otherwise the request path would
  // start with two slashes and miss the handler registered for /api/v1/feedback.
  c.apiBase = fake.baseUrl().toString() + QStringLiteral("/");
  // The token is captured by value because the provider is called long after this function has
  // returned.
  c.accessToken = [token]() { return token; };
  c.timeout = timeout;
  return c;
}

// A port on the loopback where nobody listens.
int closedPort() {
  QTcpServer probe;
  // Port 0 lets the system choose a free port. The number must be read before close(), since a
  // closed QTcpServer reports port 0.
  probe.listen(QHostAddress::LocalHost, 0);
  const int port = probe.serverPort();
  probe.close();
  return port;
}

}  // namespace

TEST(CommunityApiUrl, PutsTheVersionPrefixOnceAndDropsTrailingSlashes) {
  // Both trailing slashes go first, then the prefix is inserted. The second base already ends in
  // /api/v1 once its slash is trimmed, so nothing is added there.
  EXPECT_EQ(buildCommunityApiUrl(QStringLiteral("https://api.example.com//"), QStringLiteral("/feedback")).toString(),
            QStringLiteral("https://api.example.com/api/v1/feedback"));
  EXPECT_EQ(buildCommunityApiUrl(QStringLiteral("https://api.example.com/api/v1/"), QStringLiteral("/feedback")).toString(),
            QStringLiteral("https://api.example.com/api/v1/feedback"));
}

// Every way the maker's server can answer, as the writer would read it.
TEST(CommunityApiClient, EnvelopeAnswers) {
  // An empty message selects the success branch, where only id is compared; otherwise message,
  // code and HTTP status are compared and id is ignored.
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<QString> id;
    QString message;  // empty: success expected
    std::optional<QString> code;
  };
  // The envelope's ok decides, not the status: a 500 with ok true still yields x1. Only the
  // boolean counts, so the text "true" is a refusal. A message is trimmed, and a blank or absent
  // one falls back to the sentence with the status. A numeric code 42 is read as the text "42",
  // and an empty id counts as no id.
  const std::vector<Case> cases = {
      {"ok with id", 200, R"({"ok":true,"data":{"id":"fb-17"}})", QStringLiteral("fb-17"), {}, {}},
      {"ok without data", 200, R"({"ok":true})", std::nullopt, {}, {}},
      {"ok, empty id", 200, R"({"ok":true,"data":{"id":""}})", std::nullopt, {}, {}},
      {"ok on an error status", 500, R"({"ok":true,"data":{"id":"x1"}})", QStringLiteral("x1"), {}, {}},
      {"refused with message", 429, R"({"ok":false,"message":"  今天提交太多了，明天再来  ","code":"rate_limited"})",
       std::nullopt, QStringLiteral("今天提交太多了，明天再来"), QStringLiteral("rate_limited")},
      {"refused, blank message", 400, R"({"ok":false,"message":"   ","code":42})", std::nullopt,
       QStringLiteral("请求失败（HTTP 400）"), QStringLiteral("42")},
      {"refused, no message", 503, R"({"ok":"true"})", std::nullopt, QStringLiteral("请求失败（HTTP 503）"), {}},
      {"not JSON", 502, "<html>Bad Gateway</html>", std::nullopt, QStringLiteral("服务器返回了无法解析的内容（HTTP 502）"), {}},
      {"broken UTF-8", 200, "{\"ok\":true,\"data\":\"\xff\xfe\"}", std::nullopt,
       QStringLiteral("服务器返回了无法解析的内容（HTTP 200）"), {}},
      {"empty body", 204, "", std::nullopt, QStringLiteral("服务器返回了无法解析的内容（HTTP 204）"), {}},
      {"array envelope", 200, R"([{"ok":true}])", std::nullopt, QStringLiteral("服务器返回的信封不是对象（HTTP 200）"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own fake, so no handler or recorded request carries over. The row captured
    // by reference outlives it.
    HttpFake fake;
    fake.onPost("/api/v1/feedback", [&c](const HttpRequest&, HttpResponse& res) {
      res.status = c.status;
      res.setContent(c.body, "application/json");
    });
    ASSERT_TRUE(fake.start());
    CommunityApiClient client(configFor(fake));
    const Outcome out = submit(client, QString(), QStringLiteral("导出的 PDF 缺字"));
    if (c.message.isEmpty()) {
      ASSERT_FALSE(out.error) << out.error->message().toStdString();
      EXPECT_EQ(out.id, c.id);
    } else {
      ASSERT_TRUE(out.error);
      EXPECT_EQ(out.error->message(), c.message);
      EXPECT_EQ(out.error->code(), c.code);
      // The status is kept for every kind of refusal in the table, even when the body could not be
      // parsed.
      EXPECT_EQ(out.error->httpStatus(), std::optional<int>(c.status));
    }
  }
}

TEST(CommunityApiClient, HeadSlowerThanTheLimitIsANetworkFailure) {
  HttpFake fake;
  std::atomic<bool> release{false};
  fake.onPost("/api/v1/feedback", [&](const HttpRequest&, HttpResponse& res) {
    // Holds the answer back for up to 300 × 10 ms = 3 s, far beyond the client's limit of 150 ms.
    // The flag lets the handler stop early once the client has given up; it is atomic because the
    // test sets it while the handler polls.
    for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.setContent(R"({"ok":true})", "application/json");
  });
  ASSERT_TRUE(fake.start());
  CommunityApiClient client(configFor(fake, std::nullopt, std::chrono::milliseconds(150)));
  const Outcome out = submit(client, QString(), QStringLiteral("太慢了太慢了"));
  release = true;
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->message().startsWith(QStringLiteral("连不上服务器："))) << out.error->message().toStdString();
  // No response head arrived, so there is no status to report. This is how a network failure
  // differs from a refusal by the server.
  EXPECT_FALSE(out.error->httpStatus());
}

TEST(CommunityApiClient, ConnectionRefusedIsANetworkFailure) {
  CommunityApiConfig config;
  config.apiBase = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
  CommunityApiClient client(config);
  const Outcome out = submit(client, QString(), QStringLiteral("有人在吗有人在吗"));
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->message().startsWith(QStringLiteral("连不上服务器：")));
  // Being longer than the prefix proves that a reason follows it, without fixing the system's
  // wording.
  EXPECT_GT(out.error->message().size(), QStringLiteral("连不上服务器：").size());
}

// Feedback, contact and token never travel in the clear, and the client
// never reads local files.
TEST(CommunityApiClient, UnsafeAddressesAreNeverAsked) {
  // One base for each way to be refused: a local file, plain http to a host off this machine,
  // inline data, and https without a host. Plain http itself is not the reason, as the other tests
  // use it on the loopback.
  for (const QString& base : {QStringLiteral("file:///etc"), QStringLiteral("http://192.0.2.1"),
                              QStringLiteral("data:text/plain,{}"), QStringLiteral("https://")}) {
    SCOPED_TRACE(base.toStdString());
    CommunityApiConfig config;
    config.apiBase = base;
    // Keeps the test short should a request go out after all; it would then fail with another
    // reason than the one expected below.
    config.timeout = std::chrono::milliseconds(200);
    CommunityApiClient client(config);
    const Outcome out = submit(client, QString(), QStringLiteral("不该发出去的反馈"));
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->message().startsWith(QStringLiteral("连不上服务器：服务器地址不安全或不可用")));
  }
}

TEST(CommunityApiClient, WithoutABaseUsesTheApplicationsApiBase) {
  HttpFake fake;
  fake.onPost("/api/v1/feedback", [](const HttpRequest&, HttpResponse& res) {
    res.setContent(R"({"ok":true,"data":{"id":"via-base"}})", "application/json");
  });
  ASSERT_TRUE(fake.start());
  // The provider refers to the local fake, so it must be cleared before the fake is destroyed.
  // That happens right after the submission and ahead of the check, so a failing check cannot
  // leave it behind for later tests.
  setApiBaseOverrideProvider([&fake]() { return fake.baseUrl().toString(); });
  CommunityApiClient client(CommunityApiConfig{});
  const Outcome out = submit(client, QString(), QStringLiteral("用当前的接口地址"));
  setApiBaseOverrideProvider({});
  EXPECT_EQ(out.id, std::optional<QString>(QStringLiteral("via-base")));
}

// A build that names no server asks nobody and says so at once.
TEST(CommunityApiClient, WithoutAnyServerNothingIsSent) {
  setApiBaseOverrideProvider({});
  // A precondition: with the override cleared, the build itself must name no server. If it does,
  // the test stops here and nothing is submitted.
  ASSERT_TRUE(currentApiBase().isEmpty());
  CommunityApiClient client(CommunityApiConfig{});
  const Outcome out = submit(client, QString(), QStringLiteral("没有服务器"));
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), kNoServerConfigured);
  SupportQrClient support(SupportQrClient::Config{});
  // The support picture has no error to show in this case; its absence is reported as an empty
  // optional.
  EXPECT_EQ(runTask(support.fetchImage(std::nullopt)), std::nullopt);
}

TEST(CommunityApiClient, FeedbackAndReportBodiesAndHeaders) {
  HttpFake fake;
  fake.onPost("/api/v1/feedback", [](const HttpRequest&, HttpResponse& res) {
    res.setContent(R"({"ok":true,"data":{"id":"r1"}})", "application/json");
  });
  ASSERT_TRUE(fake.start());
  CommunityApiClient loggedIn(configFor(fake, QStringLiteral("access-tok-1")));
  ASSERT_FALSE(submit(loggedIn, QStringLiteral("qq 10001"), QStringLiteral("有人抄袭我的书")).error);
  ASSERT_FALSE(submit(loggedIn, QString(), QStringLiteral("有人抄袭我的书"), QStringLiteral("report")).error);
  CommunityApiConfig anonymous = configFor(fake);
  // A token provider that throws counts as being logged out: the feedback is still sent, just
  // without the authorization header.
  anonymous.accessToken = []() -> std::optional<QString> { throw std::runtime_error("keyring locked"); };
  CommunityApiClient loggedOut(anonymous);
  ASSERT_FALSE(submit(loggedOut, QString(), QStringLiteral("没登录也能发")).error);

  // Each submit waits for its answer, so the recorded order is the order of the calls: feedback,
  // report, anonymous.
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string version = kAppVersion;
  const std::string platform = feedbackPlatformName().toStdString();
  // The comparison is with the raw text, so the order of the keys is fixed along with their
  // values. Plain feedback carries no kind.
  EXPECT_EQ(requests[0].body, R"({"content":"有人抄袭我的书","contact":"qq 10001","clientVersion":")" + version +
                                  R"(","platform":")" + platform + R"("})");
  // A report adds its kind and repeats the content as the reason. An empty contact is sent as an
  // empty string, not left out.
  EXPECT_EQ(requests[1].body, R"({"content":"有人抄袭我的书","kind":"report","reason":"有人抄袭我的书","contact":"",)"
                              R"("clientVersion":")" + version + R"(","platform":")" + platform + R"("})");
  EXPECT_EQ(requests[0].headers.find("authorization")->second, "Bearer access-tok-1");
  EXPECT_EQ(requests[0].headers.find("accept")->second, "application/json");
  EXPECT_EQ(requests[0].headers.find("content-type")->second, "application/json");
  EXPECT_EQ(requests[2].headers.count("authorization"), 0u);
}

TEST(CommunityApiClient, TokenDoesNotFollowARedirectToAnotherOrigin) {
  HttpFake elsewhere;
  elsewhere.onPost("/collect", [](const HttpRequest&, HttpResponse& res) {
    res.setContent(R"({"ok":true})", "application/json");
  });
  ASSERT_TRUE(elsewhere.start());
  HttpFake fake;
  const std::string target = elsewhere.url(QStringLiteral("/collect")).toStdString();
  fake.onPost("/api/v1/feedback", [target](const HttpRequest&, HttpResponse& res) {
    // A 307 keeps the method and the body, so a client that followed it would post the feedback
    // again to the other fake. A different port already makes a different origin.
    res.setRedirect(target, 307);
  });
  ASSERT_TRUE(fake.start());
  CommunityApiClient client(configFor(fake, QStringLiteral("access-tok-2")));
  const Outcome out = submit(client, QString(), QStringLiteral("跳转到别处"));
  ASSERT_TRUE(out.error);
  // The redirect itself is taken as the server's answer and fails as one, with its status kept.
  EXPECT_EQ(out.error->httpStatus(), std::optional<int>(307));
  EXPECT_EQ(elsewhere.requestCount(), 0u);
}

TEST(CommunityApiClient, GroupsAnswers) {
  HttpFake fake;
  // The answer depends on how many requests came before, so the three fetches below must run one
  // after another, each to its end.
  std::atomic<int> round{0};
  fake.onGet("/api/v1/community/groups", [&round](const HttpRequest&, HttpResponse& res) {
    switch (round++) {
      case 0: res.setContent(R"({"ok":true,"data":null})", "application/json"); break;
      case 1: res.setContent(R"({"ok":true,"data":[1,2]})", "application/json"); break;
      default:
        res.setContent(R"({"ok":true,"data":{"groups":[{"id":"g1","title":"作者一群","qqNumber":"123","joinUrl":"https://qm.qq.com/q/a","full":false}]}})",
                        "application/json");
    }
  });
  ASSERT_TRUE(fake.start());
  CommunityApiClient client(configFor(fake));
  // Turns the error into its message, so one variant holds either the groups or the sentence shown
  // for the failure.
  auto fetch = [&]() -> QCoro::Task<std::variant<CommunityGroups, QString>> {
    try {
      co_return co_await client.fetchGroups();
    } catch (const CommunityApiError& e) {
      co_return e.message();
    }
  };
  auto first = runTask(fetch());
  ASSERT_TRUE(std::holds_alternative<CommunityGroups>(first));
  // Null data means that there are no groups, while the list in the second answer is an error:
  // only an object is read as data.
  EXPECT_TRUE(std::get<CommunityGroups>(first).isEmpty());
  auto second = runTask(fetch());
  ASSERT_TRUE(std::holds_alternative<QString>(second));
  EXPECT_EQ(std::get<QString>(second), QStringLiteral("服务器返回的群列表不是对象"));
  auto third = runTask(fetch());
  ASSERT_TRUE(std::holds_alternative<CommunityGroups>(third));
  ASSERT_EQ(std::get<CommunityGroups>(third).groups.size(), 1);
  EXPECT_EQ(std::get<CommunityGroups>(third).groups[0].qqNumber, QStringLiteral("123"));
  EXPECT_EQ(fake.requests()[0].headers.count("authorization"), 0u);
  // A GET has no body, so it declares no content type.
  EXPECT_EQ(fake.requests()[0].headers.count("content-type"), 0u);
}

TEST(CommunityGroups, ReadsTheServerList) {
  // Of seven entries only the first a and c survive. The second a is a duplicate, and the others
  // lack a usable id, a title or the object form; a numeric id is not converted here.
  const auto data = parseJson(R"({"sourceCode":"qq","groups":[
      {"id":"a","title":"一群","qqNumber":"100","joinUrl":"https://qm.qq.com/q/1","full":true,"sort":1},
      {"id":"a","title":"重复的","full":false},
      {"id":"","title":"没有 id"},
      {"id":"b"},
      {"id":7,"title":"数字 id"},
      "not an object",
      {"id":"c","title":"三群","full":"true"}]})");
  ASSERT_TRUE(data);
  const CommunityGroups groups = CommunityGroups::fromJson(*data);
  ASSERT_EQ(groups.groups.size(), 2);
  EXPECT_EQ(groups.groups[0].title, QStringLiteral("一群"));
  EXPECT_TRUE(groups.groups[0].full);
  EXPECT_EQ(groups.groups[1].id, QStringLiteral("c"));
  // The text "true" is not the boolean, so the group counts as not full.
  EXPECT_FALSE(groups.groups[1].full);
  EXPECT_EQ(groups.groups[1].qqNumber, QString());
  EXPECT_EQ(groups.groups[1].joinUrl, QString());
  EXPECT_TRUE(CommunityGroups::fromJson(*parseJson(R"({"groups":{"id":"x"}})")).isEmpty());
}

TEST(CommunityGroups, JoinLinkCheck) {
  using V = JoinLinkCheck::Verdict;
  struct Case {
    QString link;
    V verdict;
    QString host;
  };
  // Only https with a host is accepted, after trimming. The host is the one a browser would really
  // open: what stands before the @ is user information, so the fifth link from the top of the
  // https kind leads to evil.example. An international name is given in its ASCII form.
  const std::vector<Case> cases = {
      {QStringLiteral("  "), V::empty, {}},
      {QStringLiteral("qm.qq.com/q/abc"), V::malformed, {}},
      {QStringLiteral("https://"), V::malformed, {}},
      {QStringLiteral("http://qm.qq.com/q/abc"), V::malformed, {}},
      {QStringLiteral("javascript:alert(1)"), V::malformed, {}},
      {QStringLiteral("file:///etc/passwd"), V::malformed, {}},
      {QStringLiteral("mqqapi://card/show_pslcard?uin=1"), V::malformed, {}},
      {QStringLiteral(" https://qm.qq.com/q/abc?k=1 "), V::accepted, QStringLiteral("qm.qq.com")},
      {QStringLiteral("https://qq.com@evil.example/join"), V::accepted, QStringLiteral("evil.example")},
      {QStringLiteral("https://例子.测试/join"), V::accepted, QStringLiteral("xn--fsqu00a.xn--0zwm56d")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.toStdString());
    const JoinLinkCheck check = checkJoinLink(c.link);
    EXPECT_EQ(check.verdict, c.verdict);
    // The trimmed link is handed back for every verdict, the rejected ones included.
    EXPECT_EQ(check.link, c.link.trimmed());
    EXPECT_EQ(check.host, c.host);
  }
}
