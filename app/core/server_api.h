#pragma once

// What the services that talk to the maker's server need of it, without
// depending on the account module that implements it: one JSON call, one
// call made with the account's token (refreshed once and repeated once when
// the server says the login expired), and the token itself for the callers
// that hand it on (the official model channel, the free model list).
//
// Every failure is an ApiError carrying a sentence fit to show; callers never
// look at HTTP statuses or raw bodies.

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace pnd {

// The one line shown while the build names no server address.
inline const QString kNoServerConfigured = QStringLiteral("未配置账号服务器");

struct ApiError : std::exception {
  QString message;                 // always set, shown to the writer
  std::optional<QString> code;     // the envelope's `code` as text
  std::optional<int> httpStatus;   // the status of the response that carried it
  bool network = false;            // no response came from the server
  bool needPhone = false;          // the account must bind a phone first

  ApiError() = default;
  explicit ApiError(QString m, std::optional<QString> c = std::nullopt, std::optional<int> status = std::nullopt,
                    bool net = false, bool phone = false)
      : message(std::move(m)), code(std::move(c)), httpStatus(status), network(net), needPhone(phone),
        utf8_(message.toStdString()) {}
  const char* what() const noexcept override { return utf8_.c_str(); }

  bool isLoginExpired() const {
    return code && (*code == QLatin1String("40101") || *code == QLatin1String("40102"));
  }

 private:
  std::string utf8_;
};

struct ServerRequest {
  QString method = QStringLiteral("GET");  // "GET", "POST", "PUT", "DELETE"
  QString path;                            // starts with "/", may carry a percent-encoded query
  std::optional<Json> body;                // "{}" is sent when none
  bool listAsItems = false;                // a list `data` comes back as {"items": [...]}
};

class ServerApi {
 public:
  virtual ~ServerApi() = default;

  // Whether a server address is configured at all; without one every call
  // fails at once with network set and "未配置账号服务器".
  virtual bool configured() const = 0;

  // Without a token.
  virtual QCoro::Task<Json> request(ServerRequest request) = 0;

  // With the account's access token; one session refresh and one repeat
  // after the code "40101".
  virtual QCoro::Task<Json> requestWithToken(ServerRequest request) = 0;

  // The access token when a usable login exists, else none. Never fails.
  virtual QCoro::Task<std::optional<QString>> accessTokenOrNull() = 0;

  // Runs `action` with a valid access token, with the same one refresh and
  // one repeat on "40101" as requestWithToken.
  virtual QCoro::Task<Json> withToken(std::function<QCoro::Task<Json>(QString token)> action) = 0;
};

}  // namespace pnd
