#pragma once

#include "core/http_headers.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace pnd {

// A status that sends the request elsewhere (a 304 answers it).
inline bool isRedirectStatus(int status) { return status >= 300 && status < 400 && status != 304; }

// One HTTP request awaited in steps: the reply head, then the body piece by
// piece or whole. Every wait has its own limit (the network manager's
// transfer timeout is only an idle limit), so callers build idle limits and
// total deadlines from the same waits.
//
// Redirects are not followed unless the request asks: a model API answers
// directly, and a key must never travel to whatever address a redirect
// names. A request that follows redirects sees no head until the last hop
// answers.
//
// Waiters are resumed from the event loop, never from inside a reply
// signal, so a coroutine may drop the exchange as soon as it wakes.
class HttpExchange : public std::enable_shared_from_this<HttpExchange> {
 public:
  enum class Wait { ready, timedOut, cancelled };

  struct Request {
    QUrl url;
    QByteArray method = "GET";  // a GET sends no body
    HeaderList headers;
    QByteArray body;
    QNetworkRequest::RedirectPolicy redirects = QNetworkRequest::ManualRedirectPolicy;
    int maxRedirects = 0;  // with a policy that follows
    // Bytes the reply may hold unread; 0: no bound. A large download asks
    // for one, so the network stops reading ahead of the file it fills, and
    // so does any read of a long body against a limit: without a bound the
    // reply announces no data while a fast sender keeps it coming, so a
    // waiter hears of the body only once the sender pauses.
    qint64 readBufferSize = 0;
  };

  static std::shared_ptr<HttpExchange> start(QNetworkAccessManager* manager, const Request& request);
  // A POST of a model client.
  static std::shared_ptr<HttpExchange> post(QNetworkAccessManager* manager, const QUrl& url,
                                            const HeaderList& headers, const QByteArray& body);
  // The same for a GET (the read-only probe of an endpoint).
  static std::shared_ptr<HttpExchange> get(QNetworkAccessManager* manager, const QUrl& url, const HeaderList& headers);
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // Until the status line and headers are in (or the exchange ended).
  QCoro::Task<Wait> waitForHead(std::chrono::milliseconds limit);
  // Until bytes are available or the body ended; `limit` is the silence allowed.
  QCoro::Task<Wait> waitForData(std::chrono::milliseconds limit);
  // The same, but `limit` is not renewed by progress: for reads with a total
  // deadline, where the caller passes what is left of it.
  QCoro::Task<Wait> waitForDataWithin(std::chrono::milliseconds limit);
  // Until the body ended.
  QCoro::Task<Wait> waitForFinished(std::chrono::milliseconds limit);

  int status() const;  // 0 before the head or without one
  // The reason phrase of the status line, empty when the server sent none.
  QString reasonPhrase() const;
  QString contentType() const;
  QByteArray rawHeader(const QByteArray& name) const;
  // The Content-Length the head announced, or none.
  std::optional<qint64> declaredLength() const;
  // The reply's own error code and its text once it finished.
  QNetworkReply::NetworkError networkError() const;
  QString errorText() const;
  QByteArray readAvailable();
  bool isFinished() const { return finished_; }
  bool atEnd() const;
  // A failure of the connection itself (refused, reset, TLS…); none for a
  // reply that arrived whole, whatever its status.
  std::optional<QString> transportError() const;

  void cancel();
  bool isCancelled() const { return cancelled_; }

 private:
  HttpExchange() = default;
  void scheduleWake();
  void wakeNow();
  bool dataReady() const;
  QCoro::Task<Wait> waitUntil(std::function<bool()> ready, std::chrono::milliseconds limit, bool resetOnProgress);

  struct Suspend {
    HttpExchange* ex;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept { ex->waiting_ = h; }
    void await_resume() const noexcept {}
  };

  QPointer<QNetworkReply> reply_;
  std::unique_ptr<QObject> context_;
  std::unique_ptr<QTimer> timer_;
  std::coroutine_handle<> waiting_;
  bool wakePending_ = false;
  bool timedOut_ = false;
  bool headArrived_ = false;
  bool finished_ = false;
  bool cancelled_ = false;
  bool followsRedirects_ = false;
  uint64_t progress_ = 0;
};

// The Chinese line for a failure of the connection itself.
QString transportErrorText(QNetworkReply::NetworkError error);

// Decodes a whole reply body by the charset its Content-Type names: UTF-8
// for JSON without a charset, Latin-1 for anything else without one.
QString decodeByCharset(const QByteArray& body, const QString& contentType);

}  // namespace pnd
