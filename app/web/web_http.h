#pragma once

// The one HTTP GET of the web tools, over the shared HTTP exchange.
// Redirects are followed by hand so that each hop passes the address guard
// again (at most five, and once a hop is https no later one is plain http);
// the body is capped and, for pages, only text types are read; one deadline
// bounds the whole exchange.

#include "core/http_headers.h"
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

using WebHeaders = HeaderList;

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
  // A redirect to an origin (scheme, host, port) the chain has not visited
  // yet is asked of that origin's robots.txt before it is followed (with
  // this client); a refusal ends the request as WebFailure::robots.
  bool robotsOnNewOrigins = false;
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
  WebFailure failure = WebFailure::none;  // why, when not ok

  bool ok() const { return outcome == Outcome::ok; }
};

// Whether a chain of addresses (the first request, then every redirect
// target in order) steps down to a non-https address after any https one.
bool redirectDowngrades(const QList<QUrl>& hops);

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
