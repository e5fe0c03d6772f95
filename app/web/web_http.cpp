#include "web/web_http.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace pnd {
namespace {

bool isReadableType(const QString& contentType) {
  const QString type = contentType.section(u';', 0, 0).trimmed().toLower();
  return type == QLatin1String("text/html") || type == QLatin1String("text/plain") ||
         type == QLatin1String("application/xhtml+xml") || type == QLatin1String("application/json") ||
         type.endsWith(QLatin1String("+json"));
}

WebResponse failure(WebResponse::Outcome outcome, QString error, const QUrl& url) {
  WebResponse r;
  r.outcome = outcome;
  r.error = std::move(error);
  r.finalUrl = url;
  return r;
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

QCoro::Task<WebResponse> WebHttp::get(QUrl url, WebGetOptions options) {
  const auto self = shared_from_this();  // lives until the exchange ends
  QElapsedTimer clock;
  clock.start();
  const QString startScheme = url.scheme().toLower();
  for (int redirects = 0;; ++redirects) {
    if (closed_) co_return failure(WebResponse::Outcome::failed, QStringLiteral("连接已关闭"), url);
    if (const auto reason = co_await guard_.refusal(url))
      co_return failure(WebResponse::Outcome::refused, *reason, url);
    const auto left = options.timeout - std::chrono::milliseconds(clock.elapsed());
    if (left <= std::chrono::milliseconds(0))
      co_return failure(WebResponse::Outcome::timedOut, QStringLiteral("请求超时"), url);
    WebResponse r = co_await hop(url, options, left);
    if (!r.ok() || r.status < 300 || r.status >= 400 || r.status == 304) co_return r;
    const QUrl next = url.resolved(QUrl(r.location));
    if (r.location.isEmpty() || !next.isValid())
      co_return failure(WebResponse::Outcome::failed, QStringLiteral("跳转地址无效"), url);
    if (redirects >= options.maxRedirects)
      co_return failure(WebResponse::Outcome::refused, QStringLiteral("跳转次数超过 %1 次").arg(options.maxRedirects),
                        url);
    if (startScheme == QLatin1String("https") && next.scheme().toLower() != QLatin1String("https"))
      co_return failure(WebResponse::Outcome::refused, QStringLiteral("拒绝从 https 跳转到不加密的地址"), next);
    url = next;
  }
}

QCoro::Task<WebResponse> WebHttp::hop(QUrl url, const WebGetOptions& options, std::chrono::milliseconds left) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  for (const auto& [name, value] : options.headers) request.setRawHeader(name, value);
  QPointer<QNetworkReply> reply = manager_->get(request);

  QByteArray body;
  bool tooLarge = false, badType = false, timedOut = false;
  QObject context;
  const auto status = [&] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
  const auto isRedirect = [&] { return status() >= 300 && status() < 400; };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, [&, r = reply.data()] {
    if (isRedirect()) return;
    const qint64 declared = r->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (declared > options.maxBytes) {
      tooLarge = true;
    } else if (options.textOnly && status() == 200 &&
               !isReadableType(r->header(QNetworkRequest::ContentTypeHeader).toString())) {
      badType = true;
    } else {
      return;
    }
    r->abort();  // last: the awaiting coroutine may resume inside it
  });
  QObject::connect(reply, &QIODevice::readyRead, &context, [&, r = reply.data()] {
    body.append(r->readAll());
    if (body.size() <= options.maxBytes) return;
    tooLarge = true;
    r->abort();
  });
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &context, [&, r = reply.data()] {
    timedOut = true;
    r->abort();
  });
  timer.start(left);
  if (!reply->isFinished()) co_await qCoro(reply.data(), &QNetworkReply::finished);
  timer.stop();
  QObject::disconnect(reply, nullptr, &context, nullptr);
  const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply.data(),
                                                                       [](QNetworkReply* r) { r->deleteLater(); });
  if (timedOut) co_return failure(WebResponse::Outcome::timedOut, QStringLiteral("请求超时"), url);
  if (tooLarge)
    co_return failure(WebResponse::Outcome::refused,
                      QStringLiteral("内容超过 %1 MB，没有读取").arg(options.maxBytes / (1024 * 1024)), url);
  if (badType) co_return failure(WebResponse::Outcome::refused, QStringLiteral("不是网页或文本内容，没有读取"), url);
  WebResponse r;
  r.finalUrl = url;
  r.status = status();
  r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
  if (r.status == 0) {
    r.error = reply->errorString();
    co_return r;
  }
  r.outcome = WebResponse::Outcome::ok;
  body.append(reply->readAll());
  if (body.size() > options.maxBytes)
    co_return failure(WebResponse::Outcome::refused,
                      QStringLiteral("内容超过 %1 MB，没有读取").arg(options.maxBytes / (1024 * 1024)), url);
  if (isRedirect()) r.location = QString::fromUtf8(reply->rawHeader("Location"));
  r.body = std::move(body);
  co_return r;
}

}  // namespace pnd
