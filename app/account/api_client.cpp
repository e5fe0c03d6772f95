/*
 * Sends one JSON request to the server and turns the reply into a Json object or an exception. The
 * constructor settles which network manager and which address source are used; request reads the
 * address, checks that it parses, awaits the shared server call and hands status and body to
 * decodeEnvelope. That step keeps no state, so it also works on a reply obtained elsewhere.
 */
#include "account/api_client.h"

#include "core/api_url.h"
#include "core/server_call.h"
#include "core/text.h"

#include <QNetworkAccessManager>
#include <QUrl>

namespace pnd {

// A manager passed in is only borrowed and must outlive the client; with null, owned_ holds one
// and network_ points at it.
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

// An ok envelope whose data is missing or of an unexpected type gives {}, so a caller can't tell
// it from an empty object. With listAsItems, data [1,2] becomes {"items":[1,2]}; without it the
// list is dropped.
Json ApiClient::decodeEnvelope(int httpStatus, const QByteArray& body, bool listAsItems) {
  const ServerEnvelope e = ServerEnvelope::read(httpStatus, body);
  switch (e.shape) {
    case ServerEnvelope::Shape::unreadable:
    case ServerEnvelope::Shape::notObject: throw ApiError(e.unreadableText());
    case ServerEnvelope::Shape::ok:
      if (e.data && e.data->is_object()) return *e.data;
      if (listAsItems && e.data && e.data->is_array()) {
        Json out = Json::object();
        out["items"] = *e.data;
        return out;
      }
      return Json::object();
    case ServerEnvelope::Shape::refused: break;
  }
  throw ApiError(e.refusalText(), e.code, httpStatus, false, e.needPhone);
}

QCoro::Task<Json> ApiClient::request(QString method, QString path, std::optional<Json> body,
                                     std::optional<QString> token, bool listAsItems) {
  // Read once, so the address checked is the address called even if the provider's answer changes
  // meanwhile.
  const QString base = options_.base();
  if (!trimmed(base).isEmpty()) {
    // A base that does not parse fails before anything is sent, and not as
    // an answer of the server.
    const QUrl url(base + path, QUrl::StrictMode);
    // Not an ApiError: a caller that catches only ApiError lets this one through.
    if (!url.isValid()) throw std::runtime_error("API 地址解析不了：" + url.errorString().toStdString());
  }
  ServerCallRequest call;
  call.method = method;
  call.base = base;
  call.path = path;
  call.body = std::move(body);
  call.bearer = std::move(token);
  call.headers = {{QByteArray("content-type"), QByteArray("application/json")}};
  call.deadline = options_.timeout;
  auto sending = sendServerCall(network_, std::move(call));
  const ServerReply reply = co_await std::move(sending);
  co_return decodeEnvelope(reply.status, reply.body, listAsItems);
}

std::optional<Json> tryDecodeJsonObject(const QString& text) {
  auto parsed = parseJson(text.toUtf8());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

}  // namespace pnd
