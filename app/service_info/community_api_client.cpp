/*
 * Sends feedback and group-list requests and turns the answers into values or a CommunityApiError.
 * submitFeedback and fetchGroups both go through send, which makes the server call, reads the
 * envelope and hands back its "data". They pass along whatever currentAccessToken yields, so
 * without a login the request simply carries no token. The base address is worked out anew for
 * each request.
 */
#include "service_info/community_api_client.h"

#include "core/api_url.h"
#include "core/enum_names.h"
#include "core/host_platform.h"
#include "core/text.h"
#include "core/version.h"
#include "core/server_call.h"
#include "service_info/service_helpers.h"

#include <QNetworkAccessManager>

namespace pnd {

namespace {

const QString kApiPrefix = QStringLiteral("/api/v1");

}  // namespace

CommunityApiError::CommunityApiError(const QString& message, std::optional<QString> code,
                                     std::optional<int> httpStatus)
    : std::runtime_error(message.toStdString()),
      message_(message),
      code_(std::move(code)),
      httpStatus_(httpStatus) {}

QString communityApiBase(const QString& apiBase) {
  // Slashes go before the suffix test, so a base ending in "/api/v1/" is recognised and does not
  // get the prefix twice.
  QString base = trimTrailingSlashes(trimmed(apiBase));
  // No server at all stays no server, without a version prefix to hide it.
  if (base.isEmpty()) return base;
  if (!base.endsWith(kApiPrefix)) base += kApiPrefix;
  return base;
}

QUrl buildCommunityApiUrl(const QString& apiBase, const QString& path) {
  const QString base = communityApiBase(apiBase);
  // Without a base the result is a relative URL: "/feedback" becomes "/api/v1/feedback", with no
  // host.
  return QUrl((base.isEmpty() ? kApiPrefix : base) + path);
}

QString feedbackPlatformName() { return valueName(kHostPlatform.kind); }

CommunityApiClient::CommunityApiClient(CommunityApiConfig config)
    : config_(std::move(config)), network_(std::make_unique<QNetworkAccessManager>()) {}

CommunityApiClient::~CommunityApiClient() = default;

QString CommunityApiClient::apiBase() const {
  return communityApiBase(config_.apiBase.isEmpty() ? currentApiBase() : config_.apiBase);
}

std::optional<QString> CommunityApiClient::currentAccessToken() const {
  if (!config_.accessToken) return std::nullopt;
  // A provider that throws ends in the same "none" as a logged-out session, so a broken login does
  // not stop a feedback from being sent.
  try {
    auto token = config_.accessToken();
    if (token && !token->isEmpty()) return token;
  } catch (...) {
  }
  return std::nullopt;
}

QCoro::Task<Json> CommunityApiClient::send(QString method, QString path, std::optional<QString> token,
                                           std::optional<Json> body) {
  ServerCallRequest call;
  const bool post = method.compare(QStringLiteral("POST"), Qt::CaseInsensitive) == 0;
  call.method = post ? QStringLiteral("POST") : QStringLiteral("GET");
  call.base = apiBase();
  call.path = path;
  call.headers = {{QByteArray("accept"), QByteArray("application/json")}};
  if (body) call.headers.append({QByteArray("content-type"), QByteArray("application/json")});
  call.body = std::move(body);
  if (token && !token->isEmpty()) call.bearer = token;
  call.deadline = config_.timeout;
  ServerReply reply;
  try {
    // The exchange runs on this client's network_, so the client must stay alive until the await
    // has finished.
    auto sending = sendServerCall(network_.get(), std::move(call));
    reply = co_await std::move(sending);
  } catch (const ApiError& e) {
    // Rethrown as this client's own error type, keeping code and status, so callers have one type
    // to catch for transport and server failures.
    throw CommunityApiError(e.message, e.code, e.httpStatus);
  }
  const ServerEnvelope envelope = ServerEnvelope::read(reply);
  switch (envelope.shape) {
    case ServerEnvelope::Shape::unreadable: throw CommunityApiError(envelope.unreadableText(), std::nullopt, reply.status);
    case ServerEnvelope::Shape::notObject: throw CommunityApiError(envelope.notObjectText(), std::nullopt, reply.status);
    // Missing data becomes JSON null, which fetchGroups reads as no groups and submitFeedback as
    // no id.
    case ServerEnvelope::Shape::ok: co_return envelope.data.value_or(Json());
    case ServerEnvelope::Shape::refused: break;
  }
  // Only a refused answer gets here. A blank server message would leave the writer with an empty
  // error, so a general sentence replaces it.
  QString message = trimmed(envelope.message.value_or(QString()));
  if (message.isEmpty()) message = envelope.requestFailedText();
  throw CommunityApiError(message, envelope.code, reply.status);
}

QCoro::Task<std::optional<QString>> CommunityApiClient::submitFeedback(QString contact, QString content,
                                                                        QString kind) {
  Json body = Json::object();
  body["content"] = toStd(content);
  // The report text travels twice, as "content" and as "reason". Any other kind is not sent at
  // all.
  if (kind == QStringLiteral("report")) {
    body["kind"] = "report";
    body["reason"] = toStd(content);
  }
  body["contact"] = toStd(contact);
  body["clientVersion"] = kAppVersion;
  body["platform"] = toStd(feedbackPlatformName());

  auto sending = send(QStringLiteral("POST"), QStringLiteral("/feedback"), currentAccessToken(), std::move(body));
  const Json data = co_await std::move(sending);
  if (data.is_object()) {
    auto id = data.find("id");
    // An id that is missing, empty or not a string, such as the number 7, gives none; the
    // submission itself still counts as a success.
    if (id != data.end() && id->is_string() && !id->get<std::string>().empty()) {
      co_return fromStd(id->get<std::string>());
    }
  }
  co_return std::nullopt;
}

QCoro::Task<CommunityGroups> CommunityApiClient::fetchGroups() {
  auto sending = send(QStringLiteral("GET"), QStringLiteral("/community/groups"), currentAccessToken(), std::nullopt);
  const Json data = co_await std::move(sending);
  // Null is tested first because it is not an object either: it means no groups, while a list or a
  // text is an error.
  if (data.is_null()) co_return CommunityGroups{};
  if (!data.is_object()) throw CommunityApiError(QStringLiteral("服务器返回的群列表不是对象"));
  co_return CommunityGroups::fromJson(data);
}

}  // namespace pnd
