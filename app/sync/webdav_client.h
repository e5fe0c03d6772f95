#pragma once

// The one client through which the program talks to a WebDAV server (a
// cloud drive): request addresses from the configured address, Basic
// authentication, a 200 ms gap between requests, three attempts for
// transient failures, PROPFIND answers read by text patterns, and every
// failure turned into a WebDavException with a Chinese explanation.
// Operations never throw for network or HTTP failures: they answer a
// failure value and keep the exception in lastError().
//
// Redirects are never followed: a 3xx fails with its explanation, so the
// password never travels to an address the writer did not configure. A
// user name and password written into the address are dropped.

#include "core/micro_time.h"
#include "core/settings_records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <optional>

class QNetworkAccessManager;

namespace pnd {

class HttpExchange;

struct WebDavResponse {
  int status = 0;
  QString reason;
  QString body;
  QByteArray retryAfter;
  QByteArray etag;
  QByteArray date;
};

struct WebDavEntry {
  QString href;  // decoded
  bool isCollection = false;
  std::optional<MicroTime> lastModified;  // UTC
  qint64 contentLength = 0;
  QString etag;  // empty when the server gave none
  bool operator==(const WebDavEntry&) const = default;
};

class WebDavException : public std::exception {
 public:
  // What went wrong when no status came back: each says something else to
  // the writer, and only `connection` is a server that could not be reached.
  enum class Failure {
    connection,  // no answer at all (refused, not found, reset before the head)
    slow,        // an answer too slow: silent too long, or past its deadline
    tooMuch,     // more than the limit (a listing, a file)
    broken,      // an answer that began and did not arrive whole
    notText,     // a file that is not UTF-8 text
    stopped,     // the writer stopped the run
  };
  WebDavException(QString method, QString url, int status, QString message, QString body,
                  Failure failure = Failure::connection);
  const char* what() const noexcept override { return what_.constData(); }

  QString method;
  QString url;
  int status = 0;
  QString message;
  QString body;
  Failure failure = Failure::connection;

  // "401 Unauthorized: 用户名或密码不对 …"
  QString statusLine() const;
  // The Chinese explanation of a status, or empty.
  static QString explanation(int status);
  // The English reason of a status the server sent none for, or empty.
  static QString englishReason(int status);
  // The writer's text: head, transport error, method and address, body excerpt.
  QString describe() const;

 private:
  QByteArray what_;
};

struct RemoteDeleteResult {
  bool ok = false;
  bool folderLeft = false;
  QString message;
};

// webDavAddressWithoutAccount and passwordInAddress: core/settings_records.h.

// ---- path helpers (remote paths are "/"-separated, relative to the base) ----
QStringList remoteSegments(const QString& path);
// All non-empty segments but the last, joined; empty for fewer than two.
QString parentPath(const QString& path);
QString lastPathSegment(const QString& path);
QString stripSlashes(const QString& path);
// Kept when it holds a character above 127; otherwise percent-decoded as
// UTF-8, kept as it is when an escape is broken.
QString decodeHref(const QString& href);
// Whether every segment of a remote path is a plain name: not empty, not
// "." or ".." (nor their percent-encoded forms), no backslash, no control
// character. Paths from a server's listing are checked here before any
// request or local path is built from them.
bool isSafeRemotePath(const QString& path);
// The href's path below `base`, or empty (see the listing rules).
QString relativeHrefPath(const QString& href, const QString& base);
// HTTP dates (IMF-fixdate, RFC 850, asctime) in UTC, else ISO-8601.
std::optional<MicroTime> parseHttpDate(const QString& text);
std::optional<MicroTime> parseRemoteTime(const QString& text);
QList<WebDavEntry> parseMultistatus(const QString& body);

class WebDavClient {
 public:
  using Sleep = std::function<QCoro::Task<void>(int ms)>;

  explicit WebDavClient(WebDavSettings settings);
  ~WebDavClient();
  WebDavClient(const WebDavClient&) = delete;
  WebDavClient& operator=(const WebDavClient&) = delete;

  // Tests: every wait (pacing, retries) goes through this.
  void setSleep(Sleep sleep) { sleep_ = std::move(sleep); }

  QUrl baseUrl();
  QUrl buildUrl(const QString& path, bool collection);
  // The path of a listed href below `folder` of the configured address
  // (empty for the folder itself), or none when the href lies outside it:
  // its path must begin with the address's own path and the folder's.
  std::optional<QString> pathBelow(const QString& href, const QString& folder);

  QCoro::Task<bool> testConnection();
  QCoro::Task<QList<WebDavEntry>> list(QString path, bool recursive = false);
  QCoro::Task<bool> ensureFolder(QString path);
  // Throws WebDavException.
  QCoro::Task<void> ensureFolders(QString path, bool clearError = false);
  // With `ifMatch`, the server replaces the file only while it still holds
  // that version (a 412 otherwise: another device uploaded meanwhile).
  QCoro::Task<bool> putText(QString path, QString text, QString ifMatch = {});
  // The server's time of the last upload that landed (its Date header), or
  // none: the file it wrote was last modified no later than that.
  const std::optional<MicroTime>& lastPutAt() const { return lastPutAt_; }
  // Bodies above `maxBytes` or not valid UTF-8 fail (status 0).
  QCoro::Task<std::optional<QString>> getText(QString path, qint64 maxBytes = 4 * 1024 * 1024);
  // A folder is addressed with its trailing slash (nginx answers the plain form 409).
  QCoro::Task<bool> remove(QString path, bool collection = false);
  QCoro::Task<bool> copy(QString from, QString to, bool collection = true);
  QCoro::Task<bool> move(QString from, QString to, bool collection = true);
  QCoro::Task<RemoteDeleteResult> deleteTree(QString path);
  void forgetFolders(const QString& path);
  // Folders a listing of this task just showed: an upload into them sends
  // no MKCOL first.
  void knowFolders(const QStringList& paths);
  void close();
  // Stops the request in hand and refuses every later one ("同步已停止").
  void cancel();
  bool isCancelled() const { return *cancelled_; }

  // The hrefs the last listing refused (another host, an unsafe path, past
  // the depth or count limit), each with its Chinese reason.
  const QList<QPair<QString, QString>>& refusedHrefs() const { return refused_; }

  const std::optional<WebDavException>& lastError() const { return lastError_; }
  // The last request failed because the server was too slow.
  bool lastWasSlow() const {
    return lastError_ && lastError_->status == 0 && lastError_->failure == WebDavException::Failure::slow;
  }
  QString lastErrorText(const QString& fallback) const {
    return lastError_ ? lastError_->describe() : fallback;
  }
  // How many requests went out (benchmarks count them against the gap).
  int requestCount() const { return requests_; }

  // Request settings (tests shorten them). Every request has an idle limit
  // (the silence allowed between two pieces, per request kind) and a total
  // deadline over all its attempts, so a server that trickles its answer
  // cannot hold a run.
  int minGapMs = 200;
  int attempts = 3;
  // Short enough that a run held by a trickling server ends by itself
  // within a minute; a 4 MiB file needs about 90 KiB/s to fit.
  int totalMs = 45000;
  // A listing's answer, its folder depth and the entries of one listing.
  qint64 maxListingBytes = 16 * 1024 * 1024;
  int maxListDepth = 16;
  int maxListEntries = 50000;

 private:
  QCoro::Task<WebDavResponse> send(QByteArray method, QUrl url, int timeoutMs, QList<QPair<QByteArray, QByteArray>> headers,
                                   QByteArray body, qint64 maxBytes = -1);
  QCoro::Task<void> pace();
  QCoro::Task<QList<WebDavEntry>> listInto(QString path, bool recursive, int depth);
  QCoro::Task<bool> transfer(QByteArray method, QString from, QString to, bool collection);
  [[noreturn]] void fail(const QByteArray& method, const QUrl& url, const WebDavResponse& r);

  WebDavSettings settings_;
  std::unique_ptr<QNetworkAccessManager> http_;
  Sleep sleep_;
  QSet<QString> madeFolders_;
  std::optional<MicroTime> lastRequestAt_;
  // Expires with the client: a request still waiting on the server when its
  // owner went away ends without touching the client again.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  std::optional<WebDavException> lastError_;
  std::optional<MicroTime> lastPutAt_;
  std::optional<QUrl> base_;
  int requests_ = 0;
  int listed_ = 0;
  QList<QPair<QString, QString>> refused_;
  std::shared_ptr<bool> cancelled_ = std::make_shared<bool>(false);
  std::weak_ptr<HttpExchange> current_;
};

}  // namespace pnd
