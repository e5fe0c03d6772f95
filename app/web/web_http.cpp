#include "web/web_http.h"

#include "core/http_exchange.h"
#include "web/robots.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace pnd {
namespace {

// What the reply may hold unread: well under the body cap, and large
// enough that a 5 MB body arrives in a handful of reads (each is a wake-up
// of both threads, slow on a busy machine).
constexpr qint64 kReadAhead = 1024 * 1024;

bool isReadableType(const QString& contentType) {
  const QString type = contentType.section(u';', 0, 0).trimmed().toLower();
  return type == QLatin1String("text/html") || type == QLatin1String("text/plain") ||
         type == QLatin1String("application/xhtml+xml") || type == QLatin1String("application/json") ||
         type.endsWith(QLatin1String("+json"));
}

WebResponse failure(WebResponse::Outcome outcome, WebFailure kind, QString error, const QUrl& url) {
  WebResponse r;
  r.outcome = outcome;
  r.failure = kind;
  r.error = std::move(error);
  r.finalUrl = url;
  return r;
}

// The kind of a connection that ended without a response.
WebFailure connectionFailure(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
      return WebFailure::tls;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
      return WebFailure::socket;
    default:
      return WebFailure::interrupted;
  }
}

}  // namespace

WebHeaders browserHeaders(bool withLanguage) {
  WebHeaders h{{"User-Agent",
                "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 "
                "Safari/537.36"}};
  if (withLanguage) h.append(qMakePair(QByteArray("Accept-Language"), QByteArray("zh-CN,zh;q=0.9")));
  return h;
}

QByteArray formEncode(const QList<QPair<QString, QString>>& pairs) {
  QByteArray out;
  for (const auto& [key, value] : pairs) {
    if (!out.isEmpty()) out.append('&');
    out.append(QUrl::toPercentEncoding(key, " ").replace(' ', '+'));
    out.append('=');
    out.append(QUrl::toPercentEncoding(value, " ").replace(' ', '+'));
  }
  return out;
}

WebHttp::WebHttp(AddressGuard guard)
    : guard_(std::move(guard)), manager_(std::make_unique<QNetworkAccessManager>()) {}

WebHttp::~WebHttp() = default;

void WebHttp::close() {
  closed_ = true;
  const auto replies = manager_->findChildren<QNetworkReply*>();
  for (QNetworkReply* r : replies) r->abort();
}

bool redirectDowngrades(const QList<QUrl>& hops) {
  bool secured = false;
  for (const QUrl& hop : hops) {
    const bool https = hop.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (secured && !https) return true;
    secured = secured || https;
  }
  return false;
}

QCoro::Task<WebResponse> WebHttp::get(QUrl url, WebGetOptions options) {
  const auto self = shared_from_this();  // lives until the exchange ends
  QElapsedTimer clock;
  clock.start();
  QList<QUrl> hops{url};
  for (int redirects = 0;; ++redirects) {
    if (closed_)
      co_return failure(WebResponse::Outcome::failed, WebFailure::interrupted, QStringLiteral("连接已关闭"), url);
    if (const auto reason = co_await guard_.refusal(url))
      co_return failure(WebResponse::Outcome::refused, WebFailure::blocked, *reason, url);
    if (options.robotsOnNewOrigins && redirects > 0) {
      // A redirect may lead to another site: it is asked of that site's own
      // rules, as the first address was by the caller. The rules belong to
      // an origin, so another scheme or port of one host counts as new.
      const QString origin = robotsOriginOf(url);
      bool seen = false;
      for (qsizetype i = 0; i + 1 < hops.size(); ++i) seen = seen || robotsOriginOf(hops[i]) == origin;
      if (!seen) {
        std::optional<QString> refused;
        try {
          co_await ensureRobotsAllowed(url.toString(), self);
        } catch (const RobotsDisallowedError& e) {
          refused = e.message;
        }
        if (refused) co_return failure(WebResponse::Outcome::refused, WebFailure::robots, *refused, url);
      }
    }
    const auto left = options.timeout - std::chrono::milliseconds(clock.elapsed());
    if (left <= std::chrono::milliseconds(0))
      co_return failure(WebResponse::Outcome::timedOut, WebFailure::timedOut, QStringLiteral("请求超时"), url);
    WebResponse r = co_await hop(url, options, left);
    if (!r.ok() || r.status < 300 || r.status >= 400 || r.status == 304) co_return r;
    const QUrl next = url.resolved(QUrl(r.location));
    if (r.location.isEmpty() || !next.isValid())
      co_return failure(WebResponse::Outcome::refused, WebFailure::blocked, QStringLiteral("跳转地址无效"), url);
    if (redirects >= options.maxRedirects)
      co_return failure(WebResponse::Outcome::refused, WebFailure::blocked,
                        QStringLiteral("跳转次数超过 %1 次").arg(options.maxRedirects), url);
    // Every hop counts: a chain that once reached https never steps down,
    // however it began.
    hops.append(next);
    if (redirectDowngrades(hops))
      co_return failure(WebResponse::Outcome::refused, WebFailure::blocked,
                        QStringLiteral("拒绝从 https 跳转到不加密的地址"), next);
    url = next;
  }
}

QCoro::Task<WebResponse> WebHttp::hop(QUrl url, const WebGetOptions& options, std::chrono::milliseconds left) {
  HttpExchange::Request request;
  request.url = url;
  request.headers = options.headers;
  // Read in step with the network: left unbounded, the reply holds its
  // readyRead back for as long as a fast sender keeps data coming (seconds,
  // with tens of MB buffered past the cap) and the body is seen late.
  request.readBufferSize = kReadAhead;
  const auto exchange = HttpExchange::start(manager_.get(), request);
  const QDeadlineTimer deadline(left);
  const auto remaining = [&deadline] {
    return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
  };
  const QString tooLarge = QStringLiteral("内容超过 %1 MB，没有读取").arg(options.maxBytes / (1024 * 1024));

  auto head = exchange->waitForHead(remaining());
  if (co_await std::move(head) != HttpExchange::Wait::ready) {
    exchange->cancel();
    co_return failure(WebResponse::Outcome::timedOut, WebFailure::timedOut, QStringLiteral("请求超时"), url);
  }
  const int status = exchange->status();
  const bool redirect = status >= 300 && status < 400;
  if (!redirect) {
    if (exchange->declaredLength().value_or(0) > options.maxBytes) {
      exchange->cancel();
      co_return failure(WebResponse::Outcome::refused, WebFailure::tooLarge, tooLarge, url);
    }
    if (options.textOnly && status == 200 && !isReadableType(exchange->contentType())) {
      exchange->cancel();
      co_return failure(WebResponse::Outcome::refused, WebFailure::notText, QStringLiteral("不是网页或文本内容，没有读取"),
                        url);
    }
  }
  QByteArray body;
  while (!exchange->atEnd()) {
    auto data = exchange->waitForDataWithin(remaining());
    if (co_await std::move(data) != HttpExchange::Wait::ready) {
      exchange->cancel();
      co_return failure(WebResponse::Outcome::timedOut, WebFailure::timedOut, QStringLiteral("请求超时"), url);
    }
    body.append(exchange->readAvailable());
    if (body.size() > options.maxBytes) {
      exchange->cancel();
      co_return failure(WebResponse::Outcome::refused, WebFailure::tooLarge, tooLarge, url);
    }
  }
  WebResponse r;
  r.finalUrl = url;
  r.status = exchange->status();
  r.contentType = exchange->contentType();
  // A body the connection cut off after its head is no page: what arrived
  // is only a part of it. (The transport's own errors sit below the proxy
  // errors; the codes above them stand for HTTP statuses, which the status
  // tells.)
  const QNetworkReply::NetworkError transport = exchange->networkError();
  const bool cutOff = transport != QNetworkReply::NoError && transport < QNetworkReply::ProxyConnectionRefusedError;
  if (r.status == 0 || cutOff) {
    r.status = 0;
    r.error = exchange->errorText();
    r.failure = connectionFailure(transport);
    co_return r;
  }
  r.outcome = WebResponse::Outcome::ok;
  if (redirect) r.location = QString::fromUtf8(exchange->rawHeader("Location"));
  r.body = std::move(body);
  co_return r;
}

}  // namespace pnd
