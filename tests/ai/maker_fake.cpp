/*
 * Runs both ends of a loopback HTTP exchange for tests: a server that answers each path with a
 * scripted reply, and a client that sends requests, opens the reply envelope and turns failures
 * into ApiError. The server's handler looks up the reply, the required token and the call count
 * under one mutex, shared with the setters and the counter the test calls. On the client, plain
 * and token requests both go through send(), while withToken leaves the sending to its callback.
 * The two token paths repeat once after an expired login, provided a refreshed token was set
 * beforehand.
 */
#include "maker_fake.h"

#include "core/http_exchange.h"
#include "ai/model_transport.h"

#include <chrono>
#include <thread>

namespace pnd::test {

MakerReply okEnvelope(const Json& data) {
  Json j = Json::object();
  j["ok"] = true;
  j["data"] = data;
  return {200, j.dump(), 0};
}

// The HTTP status and the envelope's code are independent: an expired login travels as status 401
// with "40101" in the body, and the client passes both on in its ApiError.
MakerReply failEnvelope(int status, const std::string& message, const std::string& code) {
  Json j = Json::object();
  j["ok"] = false;
  j["message"] = message;
  j["code"] = code;
  return {status, j.dump(), 0};
}

MakerFake::MakerFake() {
  auto handler = [this](const HttpRequest& req, HttpResponse& res) {
    // An unscripted path still gets a well-formed envelope, so the client reports a 404 with code
    // 40400 and not an unreadable body.
    MakerReply reply{404, failEnvelope(404, "没有这个接口", "40400").body, 0};
    {
      // The lock covers only the lookup. The reply is copied out, so a delayed answer does not
      // block set() or calls() while it sleeps.
      std::lock_guard lock(mutex_);
      // Counted before the token check, so a 401 and its repeat add up to two calls.
      ++calls_[req.path];
      const auto fresh = freshToken_.find(req.path);
      // The whole header value is compared and a mismatch beats a scripted reply: with "tok-2"
      // required, "Bearer tok-1" gets the 401.
      if (fresh != freshToken_.end() && req.header("Authorization") != "Bearer " + fresh->second)
        reply = failEnvelope(401, "登录已过期", "40101");
      else if (auto it = replies_.find(req.path); it != replies_.end())
        reply = it->second;
    }
    if (reply.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
    res.status = reply.status;
    res.setContent(reply.body, "application/json");
  };
  http_.onGet(".*", handler);
  http_.onPost(".*", handler);
  http_.start();
}

// The handler uses the maps and the mutex through `this`. They are declared after http_ and so
// destroyed before it, which is why the server is stopped here, while they still exist.
MakerFake::~MakerFake() { http_.stop(); }

void MakerFake::set(const std::string& path, MakerReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

// This adds only the check. The right token still gets whatever set() scripted for the path, or
// the 404 if nothing was.
void MakerFake::requireToken(const std::string& path, const std::string& fresh) {
  std::lock_guard lock(mutex_);
  freshToken_[path] = fresh;
}

int MakerFake::calls(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = calls_.find(path);
  return it == calls_.end() ? 0 : it->second;
}

QCoro::Task<Json> LoopbackServerApi::send(ServerRequest request, std::optional<QString> bearer) {
  if (!isConfigured) throw ApiError(QStringLiteral("未配置账号服务器"), std::nullopt, std::nullopt, true);
  HeaderList headers{qMakePair(QByteArray("Content-Type"), QByteArray("application/json"))};
  if (bearer) headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + bearer->toUtf8()));
  const QUrl url(base_ + request.path);
  // A GET carries no body. Other methods are posted, and a request without a body is sent as "{}".
  auto exchange = request.method == QLatin1String("GET")
                      ? HttpExchange::get(&http_, url, headers)
                      : HttpExchange::post(&http_, url, headers,
                                           QByteArray::fromStdString(request.body.value_or(Json::object()).dump()));
  ModelLimits limits;
  limits.plain = std::chrono::milliseconds(15000);
  std::optional<WholeReply> reply;
  QString transport;
  try {
    auto reading = readWholeReply(exchange, limits);
    reply = co_await std::move(reading);
  } catch (const std::exception& e) {
    transport = QString::fromUtf8(e.what());
  }
  // No reply at all means there is no code or status to report, so the last argument marks the
  // failure as a network one.
  if (!reply) throw ApiError(QStringLiteral("连不上服务器：") + transport, std::nullopt, std::nullopt, true);
  Json envelope;
  try {
    envelope = Json::parse(reply->body.toStdString());
  } catch (...) {
    throw ApiError(QStringLiteral("服务器返回的数据读不懂"), std::nullopt, reply->status);
  }
  if (!envelope.is_object()) throw ApiError(QStringLiteral("服务器返回的数据读不懂"), std::nullopt, reply->status);
  // The `ok` field decides, not the HTTP status: a 200 without `ok` is a failure too.
  if (!envelope.value("ok", false)) {
    std::optional<QString> code;
    // A code that is not a string is left out, and the error then carries only the message and
    // status.
    if (envelope.contains("code") && envelope["code"].is_string())
      code = QString::fromStdString(envelope["code"].get<std::string>());
    throw ApiError(QString::fromStdString(envelope.value("message", std::string())), code, reply->status);
  }
  // `data` as the account client reads it: an object as it is, a list only
  // when the request asked for it as {"items": [...]}, anything else as {}.
  const auto data = envelope.find("data");
  if (data != envelope.end() && data->is_object()) co_return *data;
  if (data != envelope.end() && data->is_array() && request.listAsItems) co_return Json{{"items", *data}};
  co_return Json::object();
}

QCoro::Task<Json> LoopbackServerApi::request(ServerRequest request) {
  const std::optional<QString> none;
  auto call = send(request, none);
  co_return co_await std::move(call);
}

QCoro::Task<Json> LoopbackServerApi::requestWithToken(ServerRequest request) {
  // The failure is kept and rethrown outside the handler: g++ 12 mishandles
  // a bare rethrow inside a coroutine.
  std::exception_ptr failure;
  bool expired = false;
  std::optional<Json> data;
  try {
    // send() takes its arguments by value, so `request` stays intact for the repeat below.
    auto call = send(request, token);
    data = co_await std::move(call);
  } catch (const ApiError& e) {
    failure = std::current_exception();
    expired = e.isLoginExpired();
  }
  if (data) co_return *data;
  // Reaching this line means an ApiError was stored, since other exceptions are not caught above.
  // Without a refreshed token the first failure goes to the caller unchanged.
  if (!expired || !refreshedToken) std::rethrow_exception(failure);
  // Counted before the repeat, so it shows 1 even if the repeat fails. That second failure is not
  // caught, which limits each call to one refresh.
  ++refreshes;
  token = refreshedToken;
  auto again = send(request, token);
  co_return co_await std::move(again);
}

QCoro::Task<std::optional<QString>> LoopbackServerApi::accessTokenOrNull() {
  // A copy: g++ 12 moves from a member named in co_return.
  const std::optional<QString> current = token;
  co_return current;
}

QCoro::Task<Json> LoopbackServerApi::withToken(std::function<QCoro::Task<Json>(QString token)> action) {
  // As the account service does: one refresh and one repeat on 40101.
  std::exception_ptr failure;
  bool expired = false;
  std::optional<Json> data;
  try {
    // Without a token the action gets an empty string, whereas requestWithToken sends no
    // Authorization header in that case. The action may run twice, so it must build its work anew
    // from the token it is given.
    auto call = action(token.value_or(QString()));
    data = co_await std::move(call);
  } catch (const ApiError& e) {
    failure = std::current_exception();
    expired = e.isLoginExpired();
  } catch (...) {
    failure = std::current_exception();
  }
  if (data) co_return *data;
  if (!expired || !refreshedToken) std::rethrow_exception(failure);
  ++refreshes;
  token = refreshedToken;
  auto again = action(token.value_or(QString()));
  co_return co_await std::move(again);
}

}  // namespace pnd::test
