#include "core/server_call.h"

#include "core/api_url.h"
#include "core/http_exchange.h"
#include "core/text.h"

#include <QDeadlineTimer>
#include <QUrl>

namespace pnd {

namespace {

ApiError networkFailure(const QString& why, std::optional<int> status = std::nullopt) {
  return ApiError(QStringLiteral("连不上服务器：") + why, std::nullopt, status, true);
}

QString limitText(qint64 bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return QStringLiteral("%1 MB").arg(bytes / (1024 * 1024));
  if (bytes >= 1024 && bytes % 1024 == 0) return QStringLiteral("%1 KB").arg(bytes / 1024);
  return QStringLiteral("%1 字节").arg(bytes);
}

ApiError tooLarge(qint64 cap, int status) {
  return networkFailure(QStringLiteral("服务器返回的内容超过 ") + limitText(cap) + QStringLiteral("，没有读取"), status);
}

ApiError timedOut(std::chrono::milliseconds deadline) {
  return networkFailure(QStringLiteral("等了 %1 秒还没有回应").arg(double(deadline.count()) / 1000.0));
}


}  // namespace

QCoro::Task<ServerReply> sendServerCall(QNetworkAccessManager* network, ServerCallRequest request) {
  if (trimmed(request.base).isEmpty()) throw ApiError(kNoServerConfigured, std::nullopt, std::nullopt, true);
  const QUrl url(request.base + request.path, QUrl::StrictMode);
  // Logins, feedback and contact details travel only over TLS (plain http
  // only to a server on this machine); the access manager would also read
  // file: and data: addresses.
  if (!url.isValid() || !isAcceptedApiScheme(url))
    throw networkFailure(QStringLiteral("服务器地址不安全或不可用（") +
                         url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) + QStringLiteral("）"));

  if (!network) throw networkFailure(QStringLiteral("没有可用的网络连接"));
  HttpExchange::Request asked;
  asked.url = url;
  asked.method = request.method.toLatin1();
  asked.headers = request.headers;
  if (request.bearer) asked.headers.append({QByteArray("authorization"), QByteArray(QByteArray("Bearer ") + request.bearer->toUtf8())});
  if (asked.method != "GET") asked.body = dumpJson(request.body ? *request.body : Json::object());
  asked.redirects = QNetworkRequest::SameOriginRedirectPolicy;
  asked.maxRedirects = kServerMaxRedirects;
  const auto exchange = HttpExchange::start(network, asked);

  const QDeadlineTimer deadline(request.deadline);
  const auto left = [&deadline] { return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())); };
  // Named tasks: g++ 12 mishandles temporaries inside a co_await expression.
  auto head = exchange->waitForHead(left());
  if (co_await std::move(head) != HttpExchange::Wait::ready) {
    exchange->cancel();
    throw timedOut(request.deadline);
  }
  const int headStatus = exchange->status();
  if (const auto declared = exchange->declaredLength(); declared && *declared > request.maxBodyBytes) {
    exchange->cancel();
    throw tooLarge(request.maxBodyBytes, headStatus);
  }
  ServerReply reply;
  while (!exchange->atEnd()) {
    auto data = exchange->waitForDataWithin(left());
    if (co_await std::move(data) != HttpExchange::Wait::ready) {
      exchange->cancel();
      throw timedOut(request.deadline);
    }
    reply.body += exchange->readAvailable();
    if (reply.body.size() > request.maxBodyBytes) {
      exchange->cancel();
      throw tooLarge(request.maxBodyBytes, headStatus);
    }
  }
  reply.status = exchange->status();
  reply.contentType = exchange->contentType();
  const auto error = exchange->networkError();
  if (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError ||
      isRedirectStatus(reply.status))
    throw networkFailure(QStringLiteral("服务器把请求转到了别的地址（HTTP %1），为了账号安全没有跟过去").arg(reply.status),
                         reply.status);
  // An answer with a status counts whatever the status; only a connection
  // that failed (before or during the answer) is no answer.
  if (reply.status == 0 || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)) {
    const QString text = exchange->errorText();
    throw networkFailure(text.isEmpty() ? QStringLiteral("网络错误") : text);
  }
  co_return reply;
}

ServerEnvelope ServerEnvelope::read(int httpStatus, const QByteArray& body) {
  ServerEnvelope e;
  e.httpStatus = httpStatus;
  std::optional<Json> parsed;
  if (body.isValidUtf8()) parsed = parseJson(body);
  if (!parsed) return e;
  if (!parsed->is_object()) {
    e.shape = Shape::notObject;
    return e;
  }
  const Json& o = *parsed;
  const auto ok = o.find("ok");
  e.shape = ok != o.end() && ok->is_boolean() && ok->get<bool>() ? Shape::ok : Shape::refused;
  if (const auto d = o.find("data"); d != o.end()) {
    e.data = *d;
    if (d->is_object()) {
      const auto np = d->find("needPhone");
      e.needPhone = np != d->end() && np->is_boolean() && np->get<bool>();
    }
  }
  if (const auto c = o.find("code"); c != o.end() && !c->is_null()) {
    if (c->is_string()) e.code = fromStd(c->get<std::string>());
    else if (c->is_number_integer()) e.code = QString::number(c->get<int64_t>());
    else e.code = fromStd(c->dump());
  }
  if (const auto m = o.find("message"); m != o.end() && m->is_string()) e.message = fromStd(m->get<std::string>());
  return e;
}

bool ServerEnvelope::isLoginExpired() const {
  return code && (*code == QLatin1String("40101") || *code == QLatin1String("40102"));
}

QString ServerEnvelope::unreadableText() const {
  return QStringLiteral("服务器返回了无法解析的内容（HTTP ") + QString::number(httpStatus) + QStringLiteral("）");
}

QString ServerEnvelope::notObjectText() const {
  return QStringLiteral("服务器返回的信封不是对象（HTTP ") + QString::number(httpStatus) + QStringLiteral("）");
}

QString ServerEnvelope::requestFailedText() const {
  return QStringLiteral("请求失败（HTTP ") + QString::number(httpStatus) + QStringLiteral("）");
}

QString ServerEnvelope::refusalText() const {
  if (isLoginExpired()) return QStringLiteral("登录已过期，请重新登录");
  if (message && !message->isEmpty()) return *message;
  return requestFailedText();
}

}  // namespace pnd
