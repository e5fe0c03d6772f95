#pragma once

// The one client of the maker's JSON API: the address from the API base in
// force, a JSON body, an optional bearer token, a 15-second limit, and the
// response envelope {ok, data, message, code} unpacked into the `data`
// object or an ApiError with a sentence fit to show. The exchange itself
// (redirects, deadline, body cap) is the shared server call.

#include "core/json.h"
#include "core/server_api.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace pnd {

struct ApiClientOptions {
  // The API base in force for every call (currentApiBase by default).
  std::function<QString()> base;
  std::chrono::milliseconds timeout{15000};
};

class ApiClient {
 public:
  using Options = ApiClientOptions;
  // `network` may be null: the client then owns one of its own.
  explicit ApiClient(QNetworkAccessManager* network = nullptr, Options options = {});
  ~ApiClient();
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  bool configured() const;
  QString base() const;

  QCoro::Task<Json> request(QString method, QString path, std::optional<Json> body = std::nullopt,
                            std::optional<QString> token = std::nullopt, bool listAsItems = false);

  // The envelope's `data` object (or {"items": [...]}) or an ApiError.
  static Json decodeEnvelope(int httpStatus, const QByteArray& body, bool listAsItems);

 private:
  QNetworkAccessManager* network_;
  std::unique_ptr<QNetworkAccessManager> owned_;
  Options options_;
};

// The parsed value when it is a JSON object, else none (never throws).
std::optional<Json> tryDecodeJsonObject(const QString& text);

}  // namespace pnd
