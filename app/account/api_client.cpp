#include "account/api_client.h"

#include "core/api_url.h"
#include "core/text.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace pnd {

namespace {
ApiError networkError(const QString& why) {
  return ApiError(QStringLiteral("连不上服务器：") + why, std::nullopt, std::nullopt, true);
}

std::optional<QString> codeText(const Json& envelope) {
  const auto c = envelope.find("code");
  if (c == envelope.end() || c->is_null()) return std::nullopt;
  if (c->is_string()) return fromStd(c->get<std::string>());
  if (c->is_number_integer()) return QString::number(c->get<int64_t>());
  if (c->is_number()) return fromStd(c->dump());
  return fromStd(c->dump());
}
}  // namespace

ApiClient::ApiClient(QNetworkAccessManager* network, Options options) : network_(network), options_(std::move(options)) {
  if (!network_) {
    owned_ = std::make_unique<QNetworkAccessManager>();
    network_ = owned_.get();
  }
  if (!options_.base) options_.base = [] { return currentApiBase(); };
}

ApiClient::~ApiClient() = default;

QString ApiClient::base() const { return options_.base(); }

bool ApiClient::configured() const { return !trimmed(base()).isEmpty(); }

Json ApiClient::decodeEnvelope(int httpStatus, const QByteArray& body, bool listAsItems) {
  const QString status = QString::number(httpStatus);
  std::optional<Json> parsed;
  if (body.isValidUtf8()) parsed = parseJson(body);
  if (!parsed || !parsed->is_object())
    throw ApiError(QStringLiteral("服务器返回了无法解析的内容（HTTP ") + status + QStringLiteral("）"));
  const Json& e = *parsed;
  const auto ok = e.find("ok");
  const auto data = e.find("data");
  if (ok != e.end() && ok->is_boolean() && ok->get<bool>()) {
    if (data != e.end() && data->is_object()) return *data;
    if (listAsItems && data != e.end() && data->is_array()) {
      Json out = Json::object();
      out["items"] = *data;
      return out;
    }
    return Json::object();
  }
  const std::optional<QString> code = codeText(e);
  QString message;
  if (code && (*code == QLatin1String("40101") || *code == QLatin1String("40102"))) {
    message = QStringLiteral("登录已过期，请重新登录");
  } else {
    const auto m = e.find("message");
    if (m != e.end() && m->is_string() && !m->get<std::string>().empty()) message = fromStd(m->get<std::string>());
    else message = QStringLiteral("请求失败（HTTP ") + status + QStringLiteral("）");
  }
  bool needPhone = false;
  if (data != e.end() && data->is_object()) {
    const auto np = data->find("needPhone");
    needPhone = np != data->end() && np->is_boolean() && np->get<bool>();
  }
  throw ApiError(message, code, httpStatus, false, needPhone);
}

QCoro::Task<Json> ApiClient::request(QString method, QString path, std::optional<Json> body,
                                     std::optional<QString> token, bool listAsItems) {
  const QString base = options_.base();
  if (trimmed(base).isEmpty()) throw ApiError(kNoServerConfigured, std::nullopt, std::nullopt, true);
  const QUrl url(base + path, QUrl::StrictMode);
  if (!url.isValid()) throw std::runtime_error("API 地址解析不了：" + url.errorString().toStdString());
  // The token travels only over TLS (plain http only to this machine).
  if (!isAcceptedApiScheme(url)) throw networkError(QStringLiteral("服务器地址不安全（只接受 https）"));

  QNetworkRequest req(url);
  req.setRawHeader("content-type", "application/json");
  if (token) req.setRawHeader("authorization", QByteArray("Bearer ") + token->toUtf8());
  // A redirect would carry the bearer token to wherever it points.
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  const QByteArray payload = dumpJson(body ? *body : Json::object());

  QNetworkReply* reply = nullptr;
  if (method == QLatin1String("GET")) reply = network_->get(req);
  else if (method == QLatin1String("PUT")) reply = network_->put(req, payload);
  else if (method == QLatin1String("DELETE")) reply = network_->sendCustomRequest(req, "DELETE", payload);
  else reply = network_->post(req, payload);
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });

  // A total limit: the access manager's own time-out counts only silence.
  bool timedOut = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, reply, [&timedOut, reply] {
    timedOut = true;
    reply->abort();
  });
  deadline.start(options_.timeout);
  co_await reply;
  deadline.stop();

  if (timedOut) throw networkError(QStringLiteral("等了 %1 秒还没有回应").arg(options_.timeout.count() / 1000.0));
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) {
    const QString why = reply->errorString().isEmpty() ? QStringLiteral("网络错误") : reply->errorString();
    throw networkError(why);
  }
  co_return decodeEnvelope(status.toInt(), reply->readAll(), listAsItems);
}

std::optional<QString> nonEmptyTrimmed(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const QString t = trimmed(fromStd(value->get<std::string>()));
  if (t.isEmpty()) return std::nullopt;
  return t;
}

std::optional<Json> tryDecodeJsonObject(const QString& text) {
  auto parsed = parseJson(text.toUtf8());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

}  // namespace pnd
