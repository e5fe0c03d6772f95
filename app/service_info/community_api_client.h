#pragma once

// The small client through which the feedback and report forms and the chat
// groups panel talk to the maker's API server. Every answer is the server's
// envelope {"ok", "data", "message", "code"}.

#include "core/json.h"
#include "service_info/community_groups.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace pnd {

// A failed exchange with the community server. The message is shown to the
// writer unchanged.
class CommunityApiError : public std::runtime_error {
 public:
  explicit CommunityApiError(const QString& message, std::optional<QString> code = std::nullopt,
                             std::optional<int> httpStatus = std::nullopt);

  const QString& message() const { return message_; }
  const std::optional<QString>& code() const { return code_; }
  const std::optional<int>& httpStatus() const { return httpStatus_; }

 private:
  QString message_;
  std::optional<QString> code_;
  std::optional<int> httpStatus_;
};

// The access token of the login session, or none when logged out. May throw;
// a failure counts as no token.
using AccessTokenProvider = std::function<std::optional<QString>()>;

struct CommunityApiConfig {
  // The maker's API base address ("https://api.example.com" or one already
  // ending in "/api/v1"); empty: the application's current API base.
  QString apiBase;
  AccessTokenProvider accessToken;
  // The whole exchange, reading of the answer included.
  std::chrono::milliseconds timeout{10000};
};

// The base without its trailing "/", then "/api/v1" unless the base already
// ends with it; "" stays "" (no server).
QString communityApiBase(const QString& apiBase);
// communityApiBase, then `path`.
QUrl buildCommunityApiUrl(const QString& apiBase, const QString& path);

// The platform name a feedback carries ("linux" in this build).
QString feedbackPlatformName();

class CommunityApiClient {
 public:
  explicit CommunityApiClient(CommunityApiConfig config);
  ~CommunityApiClient();
  CommunityApiClient(const CommunityApiClient&) = delete;
  CommunityApiClient& operator=(const CommunityApiClient&) = delete;

  // GET or POST of a path below the API base (any other method is sent as
  // GET, without a body) → the envelope's "data" (null when absent). Throws
  // CommunityApiError. The exchange is the shared server call: https only
  // (http only on the loopback), redirects only within the origin, one
  // deadline, a capped body.
  QCoro::Task<Json> send(QString method, QString path, std::optional<QString> token, std::optional<Json> body);

  // POST /feedback → the stored feedback's id, or none. `kind` "report"
  // adds "kind" and "reason" to the body. Throws CommunityApiError.
  QCoro::Task<std::optional<QString>> submitFeedback(QString contact, QString content,
                                                      QString kind = QStringLiteral("feedback"));

  // GET /community/groups. Throws CommunityApiError.
  QCoro::Task<CommunityGroups> fetchGroups();

  // The configured base, else the application's, with its "/api/v1".
  QString apiBase() const;
  // The token provider's answer; none on any failure or an empty token.
  std::optional<QString> currentAccessToken() const;

 private:
  CommunityApiConfig config_;
  std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace pnd
