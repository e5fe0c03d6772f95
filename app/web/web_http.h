#pragma once

// The one HTTP GET of the web tools. Redirects are followed by hand so that
// each hop passes the address guard again (at most five, never from https
// down to http); the body is capped and, for pages, only text types are
// read; one deadline bounds the whole exchange.

#include "web/address_guard.h"
#include "web/web_enums.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace pnd {

using WebHeaders = QList<QPair<QByteArray, QByteArray>>;

// The desktop browser identity and language every outside web request sends.
WebHeaders browserHeaders(bool withLanguage = true);

// "k=v&k=v" form-encoded from UTF-8: unreserved characters kept, a space as
// "+", everything else (&, =, +, # among them) percent-encoded.
QByteArray formEncode(const QList<QPair<QString, QString>>& pairs);

struct WebGetOptions {
  WebHeaders headers;
  std::chrono::milliseconds timeout{12000};
  qint64 maxBytes = 5 * 1024 * 1024;
  int maxRedirects = 5;
  // Only text/html, text/plain, XHTML and JSON bodies are read.
  bool textOnly = true;
};

struct WebResponse {
  using Outcome = WebOutcome;
  Outcome outcome = Outcome::failed;
  int status = 0;
  QString contentType;
  QByteArray body;
  QUrl finalUrl;
  QString location;  // the Location header of a redirect
  QString error;  // the reason, Chinese or the network layer's, when not ok

  bool ok() const { return outcome == Outcome::ok; }
};

class WebHttp : public std::enable_shared_from_this<WebHttp> {
 public:
  explicit WebHttp(AddressGuard guard = AddressGuard());
  ~WebHttp();
  WebHttp(const WebHttp&) = delete;
  WebHttp& operator=(const WebHttp&) = delete;

  // Never throws: every failure is in the outcome.
  QCoro::Task<WebResponse> get(QUrl url, WebGetOptions options);

  // Aborts what is open; later requests fail at once.
  void close();
  AddressGuard& guard() { return guard_; }

 private:
  QCoro::Task<WebResponse> hop(QUrl url, const WebGetOptions& options, std::chrono::milliseconds left);

  AddressGuard guard_;
  std::unique_ptr<QNetworkAccessManager> manager_;
  bool closed_ = false;
};

}  // namespace pnd
