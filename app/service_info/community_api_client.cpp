#include "service_info/community_api_client.h"

#include "core/api_url.h"
#include "core/enum_names.h"
#include "core/host_platform.h"
#include "core/text.h"
#include "core/version.h"
#include "service_info/service_helpers.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace pnd {

namespace {

const QString kApiPrefix = QStringLiteral("/api/v1");

QString statusText(int status) { return QString::number(status); }

std::optional<QString> codeText(const Json& envelope) {
  auto it = envelope.find("code");
  if (it == envelope.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return fromStd(it->get<std::string>());
  return QString::fromUtf8(dumpJson(*it));
}

}  // namespace

CommunityApiError::CommunityApiError(const QString& message, std::optional<QString> code,
                                     std::optional<int> httpStatus)
    : std::runtime_error(message.toStdString()),
      message_(message),
      code_(std::move(code)),
      httpStatus_(httpStatus) {}

QUrl buildCommunityApiUrl(const QString& apiBase, const QString& path) {
  QString base = trimTrailingSlashes(trimmed(apiBase));
  if (!base.endsWith(kApiPrefix)) base += kApiPrefix;
  return QUrl(base + path);
}

QString feedbackPlatformName() { return valueName(kHostPlatform.kind); }

CommunityApiClient::CommunityApiClient(CommunityApiConfig config)
    : config_(std::move(config)), network_(std::make_unique<QNetworkAccessManager>()) {}

CommunityApiClient::~CommunityApiClient() = default;

QUrl CommunityApiClient::apiUrl(const QString& path) const {
  return buildCommunityApiUrl(config_.apiBase.isEmpty() ? currentApiBase() : config_.apiBase, path);
}

std::optional<QString> CommunityApiClient::currentAccessToken() const {
  if (!config_.accessToken) return std::nullopt;
  try {
    auto token = config_.accessToken();
    if (token && !token->isEmpty()) return token;
  } catch (...) {
  }
  return std::nullopt;
}

QCoro::Task<Json> CommunityApiClient::send(QString method, QUrl url, std::optional<QString> token,
                                           std::optional<Json> body) {
  // Feedback, contact details and the token travel only over TLS (plain
  // http only to a server on this machine); the access manager would also
  // read file: and data: addresses.
  if (!isAcceptedApiScheme(url)) {
    throw CommunityApiError(QStringLiteral("连不上服务器：") + QStringLiteral("服务器地址不安全或不可用（") +
                            url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) + QStringLiteral("）"));
  }

  QNetworkRequest request(url);
  request.setRawHeader("accept", "application/json");
  if (body) request.setRawHeader("content-type", "application/json");
  if (token && !token->isEmpty()) {
    request.setRawHeader("authorization", QByteArray("Bearer ") + token->toUtf8());
  }
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);

  QNetworkReply* reply = nullptr;
  if (method.compare(QStringLiteral("POST"), Qt::CaseInsensitive) == 0) {
    const QByteArray payload = dumpJson(body ? *body : Json::object());
    reply = network_->post(request, payload);
  } else {
    reply = network_->get(request);
  }
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });

  // A total deadline: the access manager's transfer time-out only limits
  // silence between packets.
  bool timedOut = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, reply, [&timedOut, reply]() {
    timedOut = true;
    reply->abort();
  });
  deadline.start(config_.timeout);

  co_await reply;
  deadline.stop();

  const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (timedOut) {
    throw CommunityApiError(QStringLiteral("连不上服务器：") +
                            QStringLiteral("等了 %1 秒还没有回应").arg(config_.timeout.count() / 1000.0));
  }
  if (!statusAttribute.isValid()) {
    const QString why = reply->errorString().isEmpty() ? QStringLiteral("网络错误") : reply->errorString();
    throw CommunityApiError(QStringLiteral("连不上服务器：") + why);
  }
  const int status = statusAttribute.toInt();
  const QByteArray bytes = reply->readAll();

  std::optional<Json> parsed;
  if (bytes.isValidUtf8()) parsed = parseJson(bytes);
  if (!parsed) {
    throw CommunityApiError(QStringLiteral("服务器返回了无法解析的内容（HTTP ") + statusText(status) + QStringLiteral("）"),
                            std::nullopt, status);
  }
  if (!parsed->is_object()) {
    throw CommunityApiError(QStringLiteral("服务器返回的信封不是对象（HTTP ") + statusText(status) + QStringLiteral("）"),
                            std::nullopt, status);
  }
  const Json& envelope = *parsed;
  auto ok = envelope.find("ok");
  if (ok != envelope.end() && ok->is_boolean() && ok->get<bool>()) {
    auto data = envelope.find("data");
    co_return data == envelope.end() ? Json() : *data;
  }
  QString message = trimmed(jsonString(envelope, {"message"}));
  if (message.isEmpty()) message = QStringLiteral("请求失败（HTTP ") + statusText(status) + QStringLiteral("）");
  throw CommunityApiError(message, codeText(envelope), status);
}

QCoro::Task<std::optional<QString>> CommunityApiClient::submitFeedback(QString contact, QString content,
                                                                        QString kind) {
  Json body = Json::object();
  body["content"] = toStd(content);
  if (kind == QStringLiteral("report")) {
    body["kind"] = "report";
    body["reason"] = toStd(content);
  }
  body["contact"] = toStd(contact);
  body["clientVersion"] = kAppVersion;
  body["platform"] = toStd(feedbackPlatformName());

  const Json data = co_await send(QStringLiteral("POST"), apiUrl(QStringLiteral("/feedback")), currentAccessToken(),
                                  std::move(body));
  if (data.is_object()) {
    auto id = data.find("id");
    if (id != data.end() && id->is_string() && !id->get<std::string>().empty()) {
      co_return fromStd(id->get<std::string>());
    }
  }
  co_return std::nullopt;
}

QCoro::Task<CommunityGroups> CommunityApiClient::fetchGroups() {
  const Json data =
      co_await send(QStringLiteral("GET"), apiUrl(QStringLiteral("/community/groups")), currentAccessToken(), std::nullopt);
  if (data.is_null()) co_return CommunityGroups{};
  if (!data.is_object()) throw CommunityApiError(QStringLiteral("服务器返回的群列表不是对象"));
  co_return CommunityGroups::fromJson(data);
}

}  // namespace pnd
