/*
 * Runs one HTTP request over Qt's network classes and lets coroutines wait for its stages. Signals
 * from the reply and the timer set flags and ask for a wake; scheduleWake queues it on the event
 * loop, and wakeNow resumes the suspended waiter. The waitFor methods share the loop in waitUntil,
 * which checks its conditions again after each wake. Callers then take the status, headers and
 * bytes from the exchange, and transportError separates a broken connection from an HTTP error
 * status.
 */
#include "core/http_exchange.h"

#include "core/log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>

namespace pnd {

namespace {
}  // namespace

std::shared_ptr<HttpExchange> HttpExchange::post(QNetworkAccessManager* manager, const QUrl& url,
                                                 const HeaderList& headers, const QByteArray& body) {
  Request request;
  request.url = url;
  request.method = "POST";
  request.headers = headers;
  request.body = body;
  return start(manager, request);
}

std::shared_ptr<HttpExchange> HttpExchange::get(QNetworkAccessManager* manager, const QUrl& url,
                                                const HeaderList& headers) {
  Request request;
  request.url = url;
  request.headers = headers;
  return start(manager, request);
}

std::shared_ptr<HttpExchange> HttpExchange::start(QNetworkAccessManager* manager, const Request& asked) {
  std::shared_ptr<HttpExchange> ex(new HttpExchange());
  QNetworkRequest request(asked.url);
  for (const auto& [name, value] : asked.headers) request.setRawHeader(name, value);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, asked.redirects);
  ex->followsRedirects_ = asked.redirects != QNetworkRequest::ManualRedirectPolicy;
  if (ex->followsRedirects_) request.setMaximumRedirectsAllowed(asked.maxRedirects);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  // Zero switches off Qt's own transfer timeout, so the limits given to the wait methods are the
  // ones that count.
  request.setTransferTimeout(0);
  // Receiver of the connections made below; destroying it cuts them all at once, which the
  // destructor relies on.
  ex->context_ = std::make_unique<QObject>();
  ex->timer_ = std::make_unique<QTimer>();
  ex->timer_->setSingleShot(true);
  // The callbacks hold weak pointers, so a pending signal or timer does not keep an exchange alive
  // that its owners have dropped.
  std::weak_ptr<HttpExchange> weak = ex;
  QObject::connect(ex->timer_.get(), &QTimer::timeout, ex->context_.get(), [weak] {
    if (auto s = weak.lock()) {
      s->timedOut_ = true;
      s->scheduleWake();
    }
  });
  QNetworkReply* reply = nullptr;
  // Method names are compared exactly. GET sends no body even if the request holds one, and any
  // name other than these three goes out as a custom request.
  if (asked.method == "GET") reply = manager->get(request);
  else if (asked.method == "POST") reply = manager->post(request, asked.body);
  else if (asked.method == "PUT") reply = manager->put(request, asked.body);
  else reply = manager->sendCustomRequest(request, asked.method, asked.body);
  if (asked.readBufferSize > 0) reply->setReadBufferSize(asked.readBufferSize);
  ex->reply_ = reply;
  // Serves both new headers and new bytes. Each call raises progress_, which is what lets
  // waitForData renew its limit.
  auto onHead = [weak] {
    if (auto s = weak.lock()) {
      // A hop that is being followed is no head of ours.
      if (s->followsRedirects_ && isRedirectStatus(s->status())) return;
      s->headArrived_ = true;
      ++s->progress_;
      s->scheduleWake();
    }
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, ex->context_.get(), onHead);
  QObject::connect(reply, &QNetworkReply::readyRead, ex->context_.get(), onHead);
  QObject::connect(reply, &QNetworkReply::finished, ex->context_.get(), [weak] {
    if (auto s = weak.lock()) {
      s->finished_ = true;
      ++s->progress_;
      s->scheduleWake();
    }
  });
  return ex;
}

HttpExchange::~HttpExchange() {
  // This must come before abort(), which emits finished on the spot and would otherwise run a
  // callback on an object being destroyed.
  context_.reset();  // no more callbacks into this object
  timer_.reset();
  if (reply_) {
    if (!reply_->isFinished()) reply_->abort();
    reply_->deleteLater();
  }
}

// Several signals in a row lead to one wake, and none is queued while nobody waits. Nothing is
// lost by that, since waitUntil looks at the state before it suspends. Queuing also keeps the
// waiter from running inside the reply's signal, where it might drop the exchange.
void HttpExchange::scheduleWake() {
  if (wakePending_ || !waiting_) return;
  wakePending_ = true;
  std::weak_ptr<HttpExchange> weak = weak_from_this();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak] {
        if (auto s = weak.lock()) {
          s->wakePending_ = false;
          s->wakeNow();  // `s` keeps the exchange alive while the waiter runs
        }
      },
      Qt::QueuedConnection);
}

void HttpExchange::wakeNow() {
  if (!waiting_) return;
  auto h = waiting_;
  // Cleared before resuming, because the coroutine may wait again at once and store a new handle,
  // which a later reset would wipe out.
  waiting_ = {};
  h.resume();
}

// The order of the checks decides ties: cancellation beats readiness, and readiness beats the time
// limit, so data that arrives just as the limit runs out is still reported as ready. There is room
// for one waiter at a time, as waiting_ is a single handle.
QCoro::Task<HttpExchange::Wait> HttpExchange::waitUntil(std::function<bool()> ready, std::chrono::milliseconds limit,
                                                       bool resetOnProgress) {
  // Held in the coroutine frame, so the exchange outlives a wait even if the caller lets go of it
  // meanwhile.
  auto self = shared_from_this();
  QDeadlineTimer deadline(limit);
  uint64_t seen = progress_;
  while (true) {
    if (cancelled_) co_return Wait::cancelled;
    if (ready()) co_return Wait::ready;
    // With a limit of 30 s, headers arriving after 20 s without a body move the end to 50 s for
    // waitForData; waitForDataWithin still gives up at 30 s.
    if (resetOnProgress && progress_ != seen) {
      seen = progress_;
      deadline.setRemainingTime(limit);
    }
    const qint64 remaining = deadline.remainingTime();
    if (remaining == 0) co_return Wait::timedOut;
    timedOut_ = false;
    // The deadline, not the timer, decides about a timeout. QTimer takes an int, so a limit of 30
    // days (2,592,000,000 ms) is cut to about 24.8 days; the loop then finds time left and starts
    // the timer again.
    timer_->start(static_cast<int>(std::min<qint64>(remaining, std::numeric_limits<int>::max())));
    co_await Suspend{this};
    timer_->stop();
  }
}

// Also ready when the request ended without any head, so ready alone does not mean a status
// exists; status() is 0 then. A redirect counts as the answer when redirects are not followed.
QCoro::Task<HttpExchange::Wait> HttpExchange::waitForHead(std::chrono::milliseconds limit) {
  return waitUntil(
      [this] {
        if (headArrived_ || finished_) return true;
        const int s = status();
        return s > 0 && !(followsRedirects_ && isRedirectStatus(s));
      },
      limit, false);
}

QCoro::Task<HttpExchange::Wait> HttpExchange::waitForData(std::chrono::milliseconds limit) {
  return waitUntil([this] { return dataReady(); }, limit, true);
}

QCoro::Task<HttpExchange::Wait> HttpExchange::waitForDataWithin(std::chrono::milliseconds limit) {
  return waitUntil([this] { return dataReady(); }, limit, false);
}

// True at the end as well, even with nothing to read, so that a waiter for data is not left
// hanging after the last byte. atEnd() tells the two cases apart.
bool HttpExchange::dataReady() const { return finished_ || (reply_ && reply_->bytesAvailable() > 0); }

QCoro::Task<HttpExchange::Wait> HttpExchange::waitForFinished(std::chrono::milliseconds limit) {
  return waitUntil([this] { return finished_; }, limit, false);
}

int HttpExchange::status() const {
  // Zero stands for "no status yet" and is also the final value when the connection failed before
  // an answer.
  if (!reply_) return 0;
  const QVariant v = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  return v.isValid() ? v.toInt() : 0;
}

QString HttpExchange::reasonPhrase() const {
  if (!reply_) return {};
  return QString::fromUtf8(reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray()).trimmed();
}

QString HttpExchange::contentType() const {
  if (!reply_) return {};
  return QString::fromLatin1(reply_->rawHeader("Content-Type"));
}

QByteArray HttpExchange::rawHeader(const QByteArray& name) const {
  return reply_ ? reply_->rawHeader(name) : QByteArray();
}

// None when the server declares no length, as with a chunked answer; a declared zero stays
// distinct from that.
std::optional<qint64> HttpExchange::declaredLength() const {
  if (!reply_) return std::nullopt;
  const QVariant v = reply_->header(QNetworkRequest::ContentLengthHeader);
  if (!v.isValid()) return std::nullopt;
  return v.toLongLong();
}

// Reports NoError while the request is still running, so the value says nothing about success
// before the end.
QNetworkReply::NetworkError HttpExchange::networkError() const {
  return reply_ && finished_ ? reply_->error() : QNetworkReply::NoError;
}

QString HttpExchange::errorText() const { return reply_ && finished_ ? reply_->errorString() : QString(); }

// Takes the bytes out of the reply: each is handed over once, and the caller has to collect them.
QByteArray HttpExchange::readAvailable() { return reply_ ? reply_->readAll() : QByteArray(); }

// Both halves are needed, since a finished reply can still hold unread bytes.
bool HttpExchange::atEnd() const { return finished_ && (!reply_ || reply_->bytesAvailable() == 0); }

// A 404 arrives as ContentNotFoundError with a status, so the result is none and the caller can
// still read the server's explanation. A host that was not found has no status and gives a text.
// ProtocolFailure lies outside both ranges, so a body cut short after a 200 still counts as a
// transport error.
std::optional<QString> HttpExchange::transportError() const {
  if (!reply_ || !finished_) return std::nullopt;
  const auto e = reply_->error();
  if (e == QNetworkReply::NoError) return std::nullopt;
  // Statuses of 400 and above come with error codes of their own; only a
  // failure of the connection counts here.
  if (e >= QNetworkReply::ContentAccessDenied && e < QNetworkReply::ProtocolUnknownError && status() > 0)
    return std::nullopt;
  if (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError && status() > 0)
    return std::nullopt;
  // The writer reads the Chinese line; the system's own words go to the
  // diagnostics journal.
  const QString text = transportErrorText(e);
  logLine(QStringLiteral("HttpExchange: "), text + QStringLiteral("（") + reply_->url().toDisplayString(QUrl::RemoveUserInfo) +
                                                 QStringLiteral("）"),
          reply_->errorString());
  return text;
}

QString transportErrorText(QNetworkReply::NetworkError e) {
  switch (e) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("服务器拒绝了连接（地址或端口不对，或服务没开）");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("服务器中途断开了连接");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("找不到这个服务器（地址解析失败）");
    case QNetworkReply::TimeoutError: return QStringLiteral("连接超时");
    case QNetworkReply::OperationCanceledError: return QStringLiteral("请求中途被取消");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("安全连接（TLS）没建立起来");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return QStringLiteral("网络暂时不可用");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError: return QStringLiteral("代理服务器连不上");
    case QNetworkReply::ProtocolFailure: return QStringLiteral("服务器的回答不合规矩（传到一半断了或多出了内容）");
    // Codes without a line of their own share this one, so the text is never empty.
    default: return QStringLiteral("网络连接失败");
  }
}

void HttpExchange::cancel() {
  if (cancelled_) return;
  // Set before abort(), whose finished signal sets finished_ too; the waiter checks this flag
  // first and so reports cancelled, not ready. It is not cleared here, so later waits end as
  // cancelled at once.
  cancelled_ = true;
  if (reply_ && !reply_->isFinished()) reply_->abort();
  // Needed when the reply had already finished and abort() was skipped; otherwise the wake is
  // already queued and this call adds none.
  scheduleWake();
}

// A charset the decoder knows wins, with or without quotes. An absent or unknown one falls through
// to the media type: "application/problem+json" is read as UTF-8, "text/plain" as Latin-1, which
// maps each byte to one character and so cannot fail.
QString decodeByCharset(const QByteArray& body, const QString& contentType) {
  static const QRegularExpression charsetRe(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
  const auto m = charsetRe.match(contentType);
  if (m.hasMatch()) {
    QStringDecoder decoder(m.captured(1).toLatin1().constData());
    if (decoder.isValid()) return decoder.decode(body);
  }
  const QString type = contentType.section(u';', 0, 0).trimmed().toLower();
  if (type == QLatin1String("application/json") || type.endsWith(QLatin1String("+json")))
    return QString::fromUtf8(body);
  return QString::fromLatin1(body);
}

}  // namespace pnd
