/*
 * Checks how server answers become either a JSON object or an ApiError, and what a request looks
 * like on the wire. The envelope tests call the decoder directly with a status and a body, so they
 * need no server. The request tests go through a client and read back what the loopback fake
 * received, or look at the failure when there is no usable answer. The network flag separates
 * failures to get an answer from refusals by the server.
 */
#include "account/api_client.h"

#include "account_fake.h"
#include "qt_wait.h"

#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {
// Returns the error so that one table row can check all its fields. If decoding succeeds, the test
// is marked failed and a placeholder error is returned, which lets the remaining rows still run.
ApiError decodeFailure(int status, const QByteArray& body) {
  try {
    ApiClient::decodeEnvelope(status, body, false);
  } catch (const ApiError& e) {
    return e;
  }
  ADD_FAILURE() << "no failure for " << body.toStdString();
  return ApiError(QStringLiteral("none"));
}
}  // namespace

// The result is always an object. A list is wrapped under "items" only when the caller asks for
// it; a list without that wish, a missing or null value, a string or a number all become {}.
TEST(ApiEnvelope, SuccessShapes) {
  struct Case {
    const char* body;
    bool listAsItems;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"ok":true,"data":{"a":1}})", false, R"({"a":1})"},
      {R"({"ok":true,"data":[1,2]})", true, R"({"items":[1,2]})"},
      {R"({"ok":true,"data":[1,2]})", false, "{}"},
      {R"({"ok":true})", false, "{}"},
      {R"({"ok":true,"data":null})", false, "{}"},
      {R"({"ok":true,"data":"x"})", false, "{}"},
      {R"({"ok":true,"data":5})", true, "{}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ApiClient::decodeEnvelope(200, c.body, c.listAsItems).dump(), std::string(c.expected)) << c.body;
  // The HTTP status plays no part in a success.
  EXPECT_EQ(ApiClient::decodeEnvelope(500, R"({"ok":true,"data":{"b":2}})", false).dump(), R"({"b":2})");
}

// Only the boolean true counts as success: "true" and 1 are failures even with status 200. An
// empty or non-string message is replaced by a text with the status, while one made of spaces is
// kept.
TEST(ApiEnvelope, FailureShapes) {
  struct Case {
    int status;
    QByteArray body;
    QString message;
    std::optional<QString> code;
    bool needPhone;
  };
  // Codes 40101 and 40102 replace the server's message with the fixed login text, but the nearby
  // 40100 keeps its own. Numeric codes are turned into strings, so 40101 and "40101" compare
  // alike. needPhone follows the same strict rule as ok: the string "true" does not set it.
  const Case cases[] = {
      {200, R"({"ok":false,"message":"名字被占了","code":"40901"})", QStringLiteral("名字被占了"), QStringLiteral("40901"), false},
      {200, R"({"ok":"true"})", QStringLiteral("请求失败（HTTP 200）"), std::nullopt, false},
      {200, R"({"ok":1,"message":"x"})", QStringLiteral("x"), std::nullopt, false},
      {401, R"({"ok":false,"code":40101,"message":"whatever"})", QStringLiteral("登录已过期，请重新登录"), QStringLiteral("40101"), false},
      {401, R"({"ok":false,"code":40102})", QStringLiteral("登录已过期，请重新登录"), QStringLiteral("40102"), false},
      {400, R"({"ok":false,"code":40100,"message":"坏请求"})", QStringLiteral("坏请求"), QStringLiteral("40100"), false},
      {503, R"({"ok":false,"code":"E1","message":""})", QStringLiteral("请求失败（HTTP 503）"), QStringLiteral("E1"), false},
      {200, R"({"ok":false,"message":7})", QStringLiteral("请求失败（HTTP 200）"), std::nullopt, false},
      {200, R"({"ok":false,"message":"  "})", QStringLiteral("  "), std::nullopt, false},
      {403, R"({"ok":false,"message":"先绑手机","data":{"needPhone":true}})", QStringLiteral("先绑手机"), std::nullopt, true},
      {403, R"({"ok":false,"message":"先绑手机","data":{"needPhone":"true"}})", QStringLiteral("先绑手机"), std::nullopt, false},
  };
  for (const Case& c : cases) {
    const ApiError e = decodeFailure(c.status, c.body);
    EXPECT_EQ(e.message, c.message) << c.body.toStdString();
    EXPECT_EQ(e.code, c.code) << c.body.toStdString();
    EXPECT_EQ(e.httpStatus, c.status);
    EXPECT_EQ(e.needPhone, c.needPhone);
    EXPECT_FALSE(e.network);
  }
  // A top-level list, a page of HTML, and JSON whose string holds bytes that are not valid UTF-8.
  // None is an envelope, so the status appears only in the message and httpStatus stays empty.
  const QByteArray unreadable[] = {"[1,2]", "<html><body>portal</body></html>", "{\"ok\":true,\"data\":\"\xff\xfe\"}"};
  for (const QByteArray& body : unreadable) {
    const ApiError e = decodeFailure(502, body);
    EXPECT_EQ(e.message, QStringLiteral("服务器返回了无法解析的内容（HTTP 502）"));
    EXPECT_FALSE(e.httpStatus);
  }
}

TEST(ApiClientRequests, MethodsHeadersBodiesAndLimits) {
  AccountFake fake;
  ASSERT_TRUE(fake.started());
  ApiClient api(nullptr, {[&fake] { return fake.base(); }, std::chrono::milliseconds(15000)});
  ASSERT_TRUE(api.configured());

  // GET with a body sends none, with content-type; no token, no header.
  EXPECT_FALSE(apiFailureOf(
      api.request(QStringLiteral("GET"), QStringLiteral("/community/groups"), Json::parse(R"({"x":1})"))));
  // An empty token still sends "Bearer " (the fake refuses it, which is fine).
  EXPECT_TRUE(apiFailureOf(api.request(QStringLiteral("POST"), QStringLiteral("/me/consents"), std::nullopt, QString())));
  // The fake keeps requests in order of arrival: index 0 is the GET, index 1 the POST.
  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[0].headers.find("content-type")->second, "application/json");
  EXPECT_EQ(reqs[0].headers.count("authorization"), 0u);
  EXPECT_EQ(reqs[1].method, "POST");
  // A POST without a body still sends an empty object, whereas the GET above drops even the body
  // it was given.
  EXPECT_EQ(reqs[1].body, "{}");
  // Sent as "Bearer "; the server's parser drops the trailing space.
  ASSERT_EQ(reqs[1].headers.count("authorization"), 1u);
  EXPECT_EQ(reqs[1].headers.find("authorization")->second, "Bearer");
}

TEST(ApiClientRequests, NoServerTimeOutAndUnsafeScheme) {
  ApiClient none(nullptr, {[] { return QString(); }, std::chrono::milliseconds(15000)});
  EXPECT_FALSE(none.configured());
  const auto unconfigured = apiFailureOf(none.request(QStringLiteral("GET"), QStringLiteral("/me")));
  ASSERT_TRUE(unconfigured);
  EXPECT_EQ(unconfigured->message, kNoServerConfigured);
  EXPECT_TRUE(unconfigured->network);

  AccountFake fake;
  // The fake answers after 1500 ms, but the client below waits only 200 ms, so the limit ends the
  // request well before the answer.
  fake.script("/me", {200, envelopeOk(Json::object()), "application/json", std::chrono::milliseconds(1500)});
  ApiClient slow(nullptr, {[&fake] { return fake.base(); }, std::chrono::milliseconds(200)});
  const auto late = apiFailureOf(slow.request(QStringLiteral("GET"), QStringLiteral("/me")));
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->network);
  EXPECT_TRUE(late->message.startsWith(QStringLiteral("连不上服务器：")));
  // No answer came, so there is no status to report.
  EXPECT_FALSE(late->httpStatus);

  ApiClient plain(nullptr, {[] { return QStringLiteral("http://api.example.com/api/v1"); }, std::chrono::milliseconds(1000)});
  const auto unsafe = apiFailureOf(plain.request(QStringLiteral("GET"), QStringLiteral("/me"), std::nullopt, QStringLiteral("secret")));
  ASSERT_TRUE(unsafe);
  EXPECT_TRUE(unsafe->network);
}
