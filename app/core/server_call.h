#pragma once

// One exchange with the maker's server: the address under the API base in
// force, a JSON body, the bearer token, one rule for redirects, one total
// deadline, a capped body and the response envelope read in one place.
// Every client of the maker's server (the account, the client
// configuration, the feedback and groups client, the customer-service card)
// sends through here, so they cannot drift apart on any of these.
//
// The redirect rule: a redirect is followed only within the origin it came
// from (same scheme, host and port), at most kServerMaxRedirects times; a
// redirect to any other origin is not followed and the call fails. Why: the
// bearer token rides on the request, and a followed redirect repeats the
// request with its headers; within the origin the token stays with the
// server that was given it, while a redirect elsewhere (a captive portal, a
// hijacked or mistaken answer) would hand the login to a stranger. The same
// origin also rules out a step down from https to plain http.
//
// The deadline covers the whole call, head and body (the network manager's
// transfer timeout counts only silence). The body is read up to a cap, so a
// runaway or hostile answer cannot fill the memory.
//
// Every failure is an ApiError with a sentence fit to show.

#include "core/http_headers.h"
#include "core/json.h"
#include "core/server_api.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace pnd {

inline constexpr int kServerMaxRedirects = 3;
// Larger than any answer of the maker's server, the customer-service
// picture included.
inline constexpr qint64 kServerBodyCap = 4 * 1024 * 1024;

struct ServerCallRequest {
  QString method = QStringLiteral("GET");  // "GET", "POST", "PUT", "DELETE"
  // The API base in force; blank: no server is configured and nothing is
  // sent ("未配置账号服务器").
  QString base;
  QString path;                 // put after the base as it is
  std::optional<Json> body;     // every method but GET sends it, "{}" when none
  std::optional<QString> bearer;  // "authorization: Bearer <token>", even for an empty token
  HeaderList headers;           // accept, content-type: as each caller's API wants
  std::chrono::milliseconds deadline{15000};
  qint64 maxBodyBytes = kServerBodyCap;
};

struct ServerReply {
  int status = 0;
  QByteArray body;
  QString contentType;
};

// Sends the request; completes with the answer of the server, whatever its
// status, or fails with an ApiError marked as a network failure: no server
// configured, an address that is not https (http only to this machine), no
// connection, a redirect to another origin, the deadline, or a body over the
// cap.
QCoro::Task<ServerReply> sendServerCall(QNetworkAccessManager* network, ServerCallRequest request);

// The server's envelope {ok, data, message, code}, read once.
struct ServerEnvelope {
  enum class Shape {
    unreadable,  // not strict UTF-8 JSON
    notObject,   // JSON, but not an object
    ok,          // `ok` is the boolean true
    refused,     // an object whose `ok` is anything else
  };
  Shape shape = Shape::unreadable;
  int httpStatus = 0;
  std::optional<Json> data;        // none when the key is missing
  std::optional<QString> code;     // `code` as text (a number in decimal)
  std::optional<QString> message;  // `message` when it is a text
  bool needPhone = false;          // `data.needPhone` is the boolean true

  static ServerEnvelope read(int httpStatus, const QByteArray& body);
  static ServerEnvelope read(const ServerReply& reply) { return read(reply.status, reply.body); }

  bool isLoginExpired() const;
  // "服务器返回了无法解析的内容（HTTP n）"
  QString unreadableText() const;
  // "服务器返回的信封不是对象（HTTP n）"
  QString notObjectText() const;
  // "请求失败（HTTP n）"
  QString requestFailedText() const;
  // The sentence of a refusal: "登录已过期，请重新登录" for an expired login,
  // else the server's message when it is not empty, else requestFailedText.
  QString refusalText() const;
};

}  // namespace pnd
