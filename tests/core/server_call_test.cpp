#include "core/server_call.h"

#include "http_fake.h"
#include "qt_wait.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

struct CallOutcome {
  std::optional<ServerReply> reply;
  std::optional<ApiError> error;
};

CallOutcome call(QNetworkAccessManager& network, ServerCallRequest request) {
  auto wrapped = [](QNetworkAccessManager* n, ServerCallRequest r) -> QCoro::Task<CallOutcome> {
    CallOutcome out;
    try {
      auto sending = sendServerCall(n, std::move(r));
      out.reply = co_await std::move(sending);
    } catch (const ApiError& e) {
      out.error = e;
    }
    co_return out;
  };
  return runTask(wrapped(&network, std::move(request)));
}

ServerCallRequest requestTo(const HttpFake& fake, const QString& path, std::optional<QString> bearer = std::nullopt) {
  ServerCallRequest r;
  r.base = fake.baseUrl().toString();
  r.path = path;
  r.bearer = std::move(bearer);
  return r;
}

std::string headerOf(const RecordedRequest& r, const std::string& name) {
  const auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

// A loopback peer that accepts and then answers only as the test makes it:
// here, the head of a reply and then one body byte at a time, never
// falling silent for long, so only a total deadline can end the call.
class TricklingPeer : public QObject {
 public:
  explicit TricklingPeer(int everyMs) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      socket_ = server_.nextPendingConnection();
      socket_->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
    });
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      if (socket_) socket_->write(" ");
    });
    timer_.start(everyMs);
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

 private:
  QTcpServer server_;
  QPointer<QTcpSocket> socket_;
  QTimer timer_;
};

}  // namespace

// The bearer token stays with the origin that was given it.
TEST(ServerCall, RedirectsStayWithinTheOrigin) {
  HttpFake elsewhere;
  elsewhere.onGet(".*", [](const HttpRequest&, HttpResponse& res) {
    res.setContent(R"({"ok":true})", "application/json");
  });
  ASSERT_TRUE(elsewhere.start());
  HttpFake server;
  const std::string away = elsewhere.url(QStringLiteral("/collect")).toStdString();
  server.onGet("/moved", [](const HttpRequest&, HttpResponse& res) { res.setRedirect("/here", 302); });
  server.onGet("/here", [](const HttpRequest&, HttpResponse& res) {
    res.setContent(R"({"ok":true,"data":{"n":1}})", "application/json");
  });
  server.onGet("/away", [away](const HttpRequest&, HttpResponse& res) { res.setRedirect(away, 307); });
  ASSERT_TRUE(server.start());
  QNetworkAccessManager network;

  const CallOutcome within = call(network, requestTo(server, QStringLiteral("/moved"), QStringLiteral("tok-1")));
  ASSERT_TRUE(within.reply) << within.error->message.toStdString();
  EXPECT_EQ(within.reply->status, 200);
  // The redirect was followed within the origin, the bearer with it. (Not
  // a count of requests: a loopback port may also be met by another test's
  // probe of a port it believes closed.)
  const auto seen = server.requests();
  const auto here = std::find_if(seen.begin(), seen.end(), [](const RecordedRequest& r) { return r.path == "/here"; });
  ASSERT_NE(here, seen.end());
  EXPECT_EQ(headerOf(*here, "authorization"), "Bearer tok-1");

  const CallOutcome across = call(network, requestTo(server, QStringLiteral("/away"), QStringLiteral("tok-2")));
  ASSERT_TRUE(across.error);
  EXPECT_TRUE(across.error->network);
  EXPECT_EQ(across.error->httpStatus, std::optional<int>(307));
  EXPECT_TRUE(across.error->message.contains(QStringLiteral("别的地址"))) << across.error->message.toStdString();
  EXPECT_EQ(elsewhere.requestCount(), 0u);
}

TEST(ServerCall, BodiesOverTheCapAreRefused) {
  HttpFake server;
  const std::string big(4096, 'x');
  server.onGet("/declared", [&big](const HttpRequest&, HttpResponse& res) {
    res.setContent(big, "application/json");
  });
  // No length announced: the cap must hold while reading.
  server.onGet("/streamed", [](const HttpRequest&, HttpResponse& res) {
    res.setChunkedContent("application/json", [](size_t offset, HttpSink& sink) {
      if (offset >= 64u * 1024) {
        sink.done();
        return true;
      }
      const std::string piece(1024, 'y');
      return sink.write(piece.data(), piece.size());
    });
  });
  server.onGet("/small", [](const HttpRequest&, HttpResponse& res) {
    res.setContent(R"({"ok":true})", "application/json");
  });
  ASSERT_TRUE(server.start());
  QNetworkAccessManager network;
  for (const char* path : {"/declared", "/streamed"}) {
    SCOPED_TRACE(path);
    ServerCallRequest r = requestTo(server, QString::fromLatin1(path));
    r.maxBodyBytes = 2048;
    const CallOutcome out = call(network, r);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->network);
    EXPECT_EQ(out.error->message, QStringLiteral("连不上服务器：服务器返回的内容超过 2 KB，没有读取"));
  }
  ServerCallRequest r = requestTo(server, QStringLiteral("/small"));
  r.maxBodyBytes = 2048;
  const CallOutcome small = call(network, r);
  ASSERT_TRUE(small.reply);
  EXPECT_EQ(small.reply->body, QByteArray(R"({"ok":true})"));
}

// The deadline covers the whole call: a server that keeps a trickle going
// never looks idle, and one that says nothing at all never sends a head.
TEST(ServerCall, TheDeadlineEndsSilentAndTricklingServers) {
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  TricklingPeer trickling(20);
  QNetworkAccessManager network;
  for (const QString& base : {QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()), trickling.base()}) {
    SCOPED_TRACE(base.toStdString());
    ServerCallRequest r;
    r.base = base;
    r.path = QStringLiteral("/me");
    r.deadline = std::chrono::milliseconds(300);
    const CallOutcome out = call(network, r);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->network);
    EXPECT_EQ(out.error->message, QStringLiteral("连不上服务器：等了 0.3 秒还没有回应"));
  }
}

TEST(ServerCall, WithoutAServerNothingIsSent) {
  QNetworkAccessManager network;
  for (const QString& base : {QString(), QStringLiteral("   ")}) {
    ServerCallRequest r;
    r.base = base;
    r.path = QStringLiteral("/me");
    r.bearer = QStringLiteral("tok");
    // Answered at once, before any event loop runs.
    auto sending = sendServerCall(&network, r);
    ASSERT_TRUE(sending.isReady());
    const CallOutcome out = call(network, r);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->message, kNoServerConfigured);
    EXPECT_TRUE(out.error->network);
  }
  // Neither a plain-http address off this machine nor a local file is asked.
  for (const QString& base : {QStringLiteral("http://192.0.2.1/api/v1"), QStringLiteral("file:///etc")}) {
    ServerCallRequest r;
    r.base = base;
    r.path = QStringLiteral("/me");
    auto sending = sendServerCall(&network, r);
    EXPECT_TRUE(sending.isReady()) << base.toStdString();
  }
}

// What the server answered, as every caller reads it.
TEST(ServerEnvelope, AnswersFromTheServer) {
  struct Case {
    int status;
    std::string body;
    ServerEnvelope::Shape shape;
    QString refusal;  // for refusals
    std::optional<QString> code;
  };
  using S = ServerEnvelope::Shape;
  const std::vector<Case> cases = {
      {200, R"({"ok":true,"data":{"a":1}})", S::ok, {}, {}},
      {401, R"({"ok":false,"code":40101,"message":"token expired"})", S::refused, QStringLiteral("登录已过期，请重新登录"),
       QStringLiteral("40101")},
      {409, R"({"ok":false,"code":"40901","message":"名字被占了"})", S::refused, QStringLiteral("名字被占了"),
       QStringLiteral("40901")},
      {503, R"({"ok":false,"code":"E1","message":""})", S::refused, QStringLiteral("请求失败（HTTP 503）"), QStringLiteral("E1")},
      {400, R"({"ok":false,"code":"40001","message":"参数不对"})", S::refused, QStringLiteral("参数不对"), QStringLiteral("40001")},
      {200, R"({"ok":"true"})", S::refused, QStringLiteral("请求失败（HTTP 200）"), {}},
      {200, "[1]", S::notObject, {}, {}},
      {502, "<html>portal</html>", S::unreadable, {}, {}},
      {200, "{\"ok\":true,\"data\":\"\xff\"}", S::unreadable, {}, {}},
  };
  HttpFake server;
  server.onGet(R"(/case/(\d+))", [&cases](const HttpRequest& req, HttpResponse& res) {
    const Case& c = cases.at(std::stoul(req.path.substr(std::string("/case/").size())));
    res.status = c.status;
    res.setContent(c.body, "application/json");
  });
  ASSERT_TRUE(server.start());
  QNetworkAccessManager network;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.body);
    const CallOutcome out = call(network, requestTo(server, QStringLiteral("/case/%1").arg(i)));
    ASSERT_TRUE(out.reply);
    const ServerEnvelope e = ServerEnvelope::read(*out.reply);
    EXPECT_EQ(e.httpStatus, c.status);
    EXPECT_EQ(e.shape, c.shape);
    EXPECT_EQ(e.code, c.code);
    if (c.shape == S::refused) {
      EXPECT_EQ(e.refusalText(), c.refusal);
    }
  }
  EXPECT_EQ(ServerEnvelope::read(502, "x").unreadableText(), QStringLiteral("服务器返回了无法解析的内容（HTTP 502）"));
  EXPECT_EQ(ServerEnvelope::read(200, "[]").notObjectText(), QStringLiteral("服务器返回的信封不是对象（HTTP 200）"));
  EXPECT_TRUE(ServerEnvelope::read(403, R"({"ok":false,"data":{"needPhone":true}})").needPhone);
}
