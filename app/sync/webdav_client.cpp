/*
 * Carries out WebDAV operations over Qt's network stack: listing, reading, writing, copying,
 * moving and deleting remote files, and creating folders. An operation builds its address under
 * the configured base and passes it to send(), which spaces, retries and limits the requests. A
 * WebDavException is caught at the outer calls and becomes false or an empty result with the
 * reason in lastError_, so an empty listing is a failure only when lastError_ is set. A client
 * destroyed during a wait raises a runtime_error instead, which passes through those handlers.
 * madeFolders_ remembers the folders known to exist and spares repeated MKCOL requests.
 */
#include "sync/webdav_client.h"

#include "core/http_exchange.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QDateTime>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace pnd {

namespace {

// Never resolves (RFC 2606), so an empty address fails without an answer.
const QString kPlaceholderBase = QStringLiteral("https://webdav.invalid/");
const QByteArray kXml = "application/xml; charset=utf-8";

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Built outside the coroutines: g++ 12 cannot copy a braced list into a
// coroutine's frame.
Headers depthHeaders(const char* depth) {
  // Depth 0 asks about the address itself, depth 1 also about its direct children.
  return {{QByteArray("Depth"), QByteArray(depth)}, {QByteArray("Content-Type"), kXml}};
}
Headers textHeaders() { return {{QByteArray("Content-Type"), QByteArray("text/plain; charset=utf-8")}}; }
Headers transferHeaders(const QByteArray& destination) {
  // Overwrite F tells the server to refuse with 412 when the target exists, rather than replace
  // it.
  return {{QByteArray("Destination"), destination}, {QByteArray("Overwrite"), QByteArray("F")}};
}

// The default for sleep_. The timer lives in the coroutine's frame, so it goes away together with
// the waiting coroutine.
QCoro::Task<void> timerSleep(int ms) {
  QTimer t;
  t.setSingleShot(true);
  t.start(ms);
  co_await t;
}

QString collapseWhitespace(const QString& s) {
  static const QRegularExpression ws(QStringLiteral("\\s+"));
  return QString(s).replace(ws, QStringLiteral(" ")).trimmed();
}

bool isRetryableStatus(int s) { return s == 429 || s == 500 || s == 502 || s == 503 || s == 504; }

// Doubles from 400 ms: attempt 1 waits 400, attempt 2 800, attempt 3 1600, and attempt 4 would
// wait 3200 but is capped at 2000. The attempt must be at least 1, as the shift count would
// otherwise be negative.
int backoffMs(int attempt) { return std::min(2000, 400 * (1 << (attempt - 1))); }

// The path of an href, which may be a whole address, without slashes at
// either end.
QString hrefPathPart(const QString& href) {
  QString h = href;
  if (const qsizetype scheme = h.indexOf(QStringLiteral("://")); scheme >= 0) {
    const qsizetype slash = h.indexOf(u'/', scheme + 3);
    h = slash < 0 ? QString() : h.mid(slash);
  }
  return stripSlashes(h);
}

}  // namespace

// ---------------------------------------------------------------- exception

WebDavException::WebDavException(QString m, QString u, int s, QString msg, QString b, Failure f)
    : method(std::move(m)), url(std::move(u)), status(s), message(std::move(msg)), body(std::move(b)), failure(f) {
  // describe() reads the members, so it can only run once they are all set.
  what_ = describe().toUtf8();
}

// Stands in when the server sends no reason phrase, as over HTTP/2. An unlisted code gives an
// empty string, and statusLine() then shows the number alone.
QString WebDavException::englishReason(int s) {
  switch (s) {
    case 200: return QStringLiteral("OK");
    case 201: return QStringLiteral("Created");
    case 204: return QStringLiteral("No Content");
    case 207: return QStringLiteral("Multi-Status");
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 405: return QStringLiteral("Method Not Allowed");
    case 409: return QStringLiteral("Conflict");
    case 412: return QStringLiteral("Precondition Failed");
    case 423: return QStringLiteral("Locked");
    case 429: return QStringLiteral("Too Many Requests");
    case 500: return QStringLiteral("Internal Server Error");
    case 502: return QStringLiteral("Bad Gateway");
    case 503: return QStringLiteral("Service Unavailable");
    case 504: return QStringLiteral("Gateway Timeout");
    case 507: return QStringLiteral("Insufficient Storage");
    default: return {};
  }
}

// The hint for the writer that statusLine() puts after the code. Codes from 500 up without a case
// of their own share one general text; other unlisted codes get none.
QString WebDavException::explanation(int s) {
  switch (s) {
    // Redirects arrive here as plain statuses because send() does not follow them.
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      return QStringLiteral("服务器要求跳到别的地址（为了不把密码带过去，没有跟着跳）—— 请把 WebDAV 地址改成它最终的地址");
    case 400: return QStringLiteral("请求格式服务器不认（地址或路径里有特殊字符）");
    case 401: return QStringLiteral("用户名或密码不对 —— 坚果云要用「应用密码」，不是登录密码");
    case 403: return QStringLiteral("这个账号没有权限（应用密码的权限或目录归属不对）");
    case 404: return QStringLiteral("服务器上找不到这个地址（WebDAV 地址可能写错了）");
    case 405: return QStringLiteral("目录已经存在（这不是错误）");
    case 409: return QStringLiteral("父目录不存在 —— 远端要先建好上一层目录才能放文件");
    case 412: return QStringLiteral("远端文件已经被改过（条件请求没对上）");
    case 423: return QStringLiteral("远端文件被占用/锁定了");
    case 429:
    case 503: return QStringLiteral("请求太频繁，被网盘限流了 —— 等一会儿再传，已经传上去的不用重传");
    case 507: return QStringLiteral("网盘空间不够了");
    default: return s >= 500 ? QStringLiteral("服务器自己出错了，稍后再试") : QString();
  }
}

QString WebDavException::statusLine() const {
  QString reason = message.trimmed();
  if (reason.isEmpty()) reason = englishReason(status);
  QString line = QString::number(status);
  if (!reason.isEmpty()) line += u' ' + reason;
  const QString e = explanation(status);
  if (!e.isEmpty()) line += QStringLiteral(": ") + e;
  return line;
}

QString WebDavException::describe() const {
  QStringList parts;
  // Status 0 marks a failure that is not an HTTP status, so the failure kind picks the wording.
  if (status == 0) {
    // Only an answer that never came is a server out of reach; the others
    // say what the server did.
    const QString m = message.trimmed();
    switch (failure) {
      case Failure::connection:
        parts << QStringLiteral("连不上服务器");
        if (!m.isEmpty()) parts << m;
        break;
      case Failure::slow: parts << QStringLiteral("服务器回答得太慢") + (m.isEmpty() ? QString() : QStringLiteral("：") + m); break;
      case Failure::broken:
        parts << QStringLiteral("服务器的回答没有完整传到") + (m.isEmpty() ? QString() : QStringLiteral("：") + m);
        break;
      case Failure::tooMuch:
      case Failure::notText:
      case Failure::stopped:
        if (!m.isEmpty()) parts << m;
        break;
    }
  } else {
    parts << statusLine();
  }
  parts << method + u' ' + url;
  // The server's body is squeezed onto one line and cut at 200 characters, so a whole HTML error
  // page cannot swamp the message.
  const QString b = collapseWhitespace(body);
  if (!b.isEmpty()) parts << QStringLiteral("远端原文：") + (b.size() > 200 ? b.left(200) + u'…' : b);
  return parts.join(QStringLiteral(" — "));
}

// ---------------------------------------------------------------- paths

QStringList remoteSegments(const QString& path) { return path.split(u'/', Qt::SkipEmptyParts); }

// "a/b/c" gives "a/b". A single name gives an empty string, which callers take as no folder to
// create.
QString parentPath(const QString& path) {
  QStringList s = remoteSegments(path);
  if (s.size() < 2) return {};
  s.removeLast();
  return s.join(u'/');
}

QString lastPathSegment(const QString& path) {
  const QStringList s = remoteSegments(path);
  return s.isEmpty() ? QString() : s.last();
}

QString stripSlashes(const QString& path) {
  // A path of slashes alone ends up empty; the second loop stops at b and so never crosses the
  // first.
  qsizetype b = 0, e = path.size();
  while (b < e && path[b] == u'/') ++b;
  while (e > b && path[e - 1] == u'/') --e;
  return path.mid(b, e - b);
}

// Decodes percent escapes completely or not at all: "%E4%BA%91" becomes "云", while text with a
// malformed escape or bytes that are not UTF-8 comes back unchanged.
QString decodeHref(const QString& href) {
  // A character beyond ASCII means the href is not purely escaped, and the Latin-1 conversion
  // below could lose it.
  for (QChar c : href)
    if (c.unicode() > 127) return href;
  QByteArray out;
  const QByteArray in = href.toLatin1();
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // A cut-off escape at the end, such as "%4", also fails the bounds test here.
    if (i + 2 >= in.size() || !isxdigit(uchar(in[i + 1])) || !isxdigit(uchar(in[i + 2]))) return href;
    out += char(QByteArray(in.mid(i + 1, 2)).toInt(nullptr, 16));
    i += 2;
  }
  // The bytes are gathered first and decoded together, because one character can span several
  // escapes.
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(out);
  if (utf8.hasError()) return href;
  return text;
}

// Accepts only a relative path of plain names. A leading, doubled or trailing slash leaves an
// empty segment and is refused, so callers strip the outer slashes first.
bool isSafeRemotePath(const QString& path) {
  if (path.isEmpty() || path.startsWith(u'/')) return false;
  for (const QString& seg : path.split(u'/')) {
    if (seg.isEmpty()) return false;
    // A segment the server left encoded still names ".." once decoded.
    const QString plain = QUrl::fromPercentEncoding(seg.toUtf8());
    for (const QString& form : {seg, plain}) {
      if (form == QStringLiteral(".") || form == QStringLiteral("..")) return false;
      // Control characters are refused, and so is the backslash, which separates folders on
      // Windows. Both the raw and the decoded form have to pass.
      for (QChar c : form)
        if (c == u'\\' || c.unicode() < 0x20 || c == u'\x7f') return false;
    }
  }
  return true;
}

// Finds base as a run of whole segments inside the href, since the server's own prefix may stand
// before it. For "/dav/novels/a.txt" and base "novels" the match is at 4 and the result "a.txt".
// The result is empty both for the base folder itself and for an href outside it.
QString relativeHrefPath(const QString& href, const QString& base) {
  const QString h = stripSlashes(decodeHref(href));
  const QString b = stripSlashes(base);
  if (h.isEmpty()) return {};
  if (b.isEmpty()) return h;
  if (h == b) return {};
  // The added slashes keep base "novels" from matching inside "mynovels/a.txt".
  const QString hay = u'/' + h;
  const QString needle = u'/' + b + u'/';
  const qsizetype at = hay.indexOf(needle);
  if (at < 0) return {};
  return hay.mid(at + needle.size());
}

std::optional<MicroTime> parseHttpDate(const QString& raw) {
  const QString text = collapseWhitespace(raw);
  // Day and month names in these dates are English, whatever the system's language is.
  const QLocale c = QLocale::c();
  const auto asUtc = [](const QDateTime& d) -> std::optional<MicroTime> {
    if (!d.isValid()) return std::nullopt;
    // The formats treat GMT as a literal or leave it out, so the parsed value carries no zone. Its
    // date and time are read again at offset 0; otherwise the computer's own zone would shift the
    // result.
    return MicroTime::fromMillis(QDateTime(d.date(), d.time(), QTimeZone(0)).toMSecsSinceEpoch());
  };
  // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
  if (auto d = asUtc(c.toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")))) return d;
  // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT (two-digit years from 1970 on)
  {
    QDateTime d = c.toDateTime(text, QStringLiteral("dddd, dd-MMM-yy HH:mm:ss 'GMT'"));
    if (d.isValid()) {
      // Qt puts two-digit years in the 1900s: a year read as 1994 stays, one read as 1926 becomes
      // 2026.
      if (d.date().year() < 1970) d = d.addYears(100);
      return asUtc(d);
    }
  }
  // asctime: Sun Nov  6 08:49:37 1994
  if (auto d = asUtc(c.toDateTime(text, QStringLiteral("ddd MMM d HH:mm:ss yyyy")))) return d;
  return std::nullopt;
}

// Tries the HTTP date forms first and the ISO form after them. Blank text gives no time.
std::optional<MicroTime> parseRemoteTime(const QString& text) {
  if (text.trimmed().isEmpty()) return std::nullopt;
  if (auto d = parseHttpDate(text.trimmed())) return d;
  return MicroTime::parseIso(text.trimmed());
}

// Picks entries out of a PROPFIND answer with patterns instead of an XML parser. The tag prefix is
// optional and case is ignored, so "D:href" and "href" are read alike. A response without a usable
// href is skipped, and malformed input gives fewer entries rather than an error.
QList<WebDavEntry> parseMultistatus(const QString& body) {
  static const QString p = QStringLiteral("(?:[A-Za-z0-9_.\\-]+:)?");
  const auto opts = QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;
  static const QRegularExpression response(u"<" + p + u"response(?:\\s[^>]*)?>(.*?)</" + p + u"response\\s*>", opts);
  static const QRegularExpression href(u"<" + p + u"href(?:\\s[^>]*)?>(.*?)</" + p + u"href\\s*>", opts);
  static const QRegularExpression collection(u"<" + p + u"collection[\\s/>]", opts);
  static const QRegularExpression modified(u"<" + p + u"getlastmodified(?:\\s[^>]*)?>(.*?)</" + p + u"getlastmodified\\s*>", opts);
  static const QRegularExpression length(u"<" + p + u"getcontentlength(?:\\s[^>]*)?>(.*?)</" + p + u"getcontentlength\\s*>", opts);
  static const QRegularExpression etag(u"<" + p + u"getetag(?:\\s[^>]*)?>(.*?)</" + p + u"getetag\\s*>", opts);
  static const QRegularExpression bareHref(u"<" + p + u"href>(.*?)</" + p + u"href\\s*>", opts);
  const auto xmlText = [](QString s) {
    s.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    s.replace(QStringLiteral("&quot;"), QStringLiteral("\"")).replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    // The ampersand is replaced last, so that "&amp;lt;" becomes the text "&lt;" and is not
    // unescaped a second time into "<".
    return s.replace(QStringLiteral("&amp;"), QStringLiteral("&")).trimmed();
  };
  QList<WebDavEntry> out;
  for (auto it = response.globalMatch(body); it.hasNext();) {
    const QString block = it.next().captured(1);
    const auto h = href.match(block);
    if (!h.hasMatch()) continue;
    const QString raw = xmlText(h.captured(1));
    if (raw.isEmpty()) continue;
    WebDavEntry e;
    // Either sign is enough: a trailing slash on the href or a collection element in the block.
    e.isCollection = raw.endsWith(u'/') || collection.match(block).hasMatch();
    if (auto m = modified.match(block); m.hasMatch()) e.lastModified = parseRemoteTime(xmlText(m.captured(1)));
    if (auto l = length.match(block); l.hasMatch()) {
      bool ok = false;
      const qint64 n = xmlText(l.captured(1)).toLongLong(&ok);
      // A length that is not a number counts as 0.
      e.contentLength = ok ? n : 0;
    }
    if (auto t = etag.match(block); t.hasMatch()) e.etag = xmlText(t.captured(1));
    e.href = decodeHref(raw);
    out << e;
  }
  // Fallback when no response block gave an entry: bare hrefs are taken, with only the path and a
  // folder mark from the trailing slash.
  if (out.isEmpty()) {
    for (auto it = bareHref.globalMatch(body); it.hasNext();) {
      const QString raw = xmlText(it.next().captured(1));
      if (raw.isEmpty()) continue;
      WebDavEntry e;
      e.href = decodeHref(raw);
      e.isCollection = raw.endsWith(u'/');
      out << e;
    }
  }
  return out;
}

// ---------------------------------------------------------------- client

WebDavClient::WebDavClient(WebDavSettings settings)
    : settings_(std::move(settings)), http_(std::make_unique<QNetworkAccessManager>()), sleep_(timerSleep) {}

WebDavClient::~WebDavClient() = default;

void WebDavClient::close() {
  // The network manager itself stays, so a later request simply opens a new connection.
  if (http_) http_->clearConnectionCache();
}

// Raises the flag that send() checks after its waits and aborts the running exchange, so that the
// current wait ends early. current_ is a weak pointer, so an exchange that is already gone is
// skipped. Nothing below lowers the flag, so later requests stop as well.
void WebDavClient::cancel() {
  *cancelled_ = true;
  if (auto ex = current_.lock()) ex->cancel();
}

// Normalises the configured address once and keeps it in base_. An address without a scheme gets
// https, and a blank one gets the placeholder host.
QUrl WebDavClient::baseUrl() {
  if (base_) return *base_;
  QString text = settings_.serverUrl.trimmed();
  if (text.isEmpty()) text = kPlaceholderBase;
  if (!text.contains(QStringLiteral("://"))) text = QStringLiteral("https://") + text;
  const QUrl parsed(text);
  QUrl u;
  u.setScheme(parsed.scheme().isEmpty() ? QStringLiteral("https") : parsed.scheme().toLower());
  // The account comes from the user-name and password fields alone: one
  // written into the address is dropped, so it is never sent or shown.
  u.setHost(parsed.host());
  // The port is -1 when the address names none, and the scheme's default then applies.
  if (parsed.port() > 0) u.setPort(parsed.port());
  const QStringList segs = parsed.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
  QString path;
  // Each segment is decoded and then encoded again, so "a b" and "a%20b" in the settings lead to
  // the same address.
  for (const QString& s : segs) path += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(s));
  u.setPath(path.isEmpty() ? QStringLiteral("/") : path, QUrl::TolerantMode);
  base_ = u;
  return u;
}

// Appends the path to the base, segment by segment. With a base path of "/dav", the folder "a b/c"
// becomes "/dav/a%20b/c/". Folders end in a slash because servers may redirect the form without
// it, and redirects are not followed.
QUrl WebDavClient::buildUrl(const QString& path, bool collection) {
  QUrl u = baseUrl();
  QString p = u.path(QUrl::FullyEncoded);
  while (p.endsWith(u'/')) p.chop(1);
  for (const QString& s : remoteSegments(path)) p += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(s));
  if (collection || p.isEmpty()) p += u'/';
  // The path is already percent-encoded; setting it in decoded mode would turn "%20" into "%2520".
  u.setPath(p, QUrl::StrictMode);
  return u;
}

// Three outcomes: an empty string for the folder itself, the remaining path for something below
// it, and no value for an href outside it.
std::optional<QString> WebDavClient::pathBelow(const QString& href, const QString& folder) {
  const QString here = hrefPathPart(decodeHref(href));
  QString prefix = stripSlashes(decodeHref(buildUrl(folder, true).path(QUrl::FullyEncoded)));
  if (here == prefix) return QString();
  // With the slash added, "novels2/x" does not pass as lying below "novels". An empty prefix stays
  // empty, so everything counts as below it.
  if (!prefix.isEmpty()) prefix += u'/';
  if (!here.startsWith(prefix)) return std::nullopt;
  return here.mid(prefix.size());
}

// Keeps at least minGapMs between the starts of two requests. With a gap of 500 and 200 ms passed
// it would sleep 300; the first request does not wait.
QCoro::Task<void> WebDavClient::pace() {
  // Taken before the wait, so that afterwards the check reads only this local copy and not a
  // client that may have been destroyed.
  const std::weak_ptr<const bool> alive = alive_;
  if (lastRequestAt_) {
    const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(MicroTime::now() - *lastRequestAt_);
    // A negative span means the clock was set back; the wait is skipped then, since it could
    // become very long.
    if (passed.count() < minGapMs && passed.count() >= 0) co_await sleep_(int(minGapMs - passed.count()));
    if (alive.expired()) throw std::runtime_error("WebDAV 连接已关闭");
  }
  lastRequestAt_ = MicroTime::now();
}

// Sends one request with retries and returns whatever full HTTP answer arrives, error statuses
// included, so callers must judge the status. It throws when no complete answer came, the body is
// over maxBytes or the run was stopped. A negative maxBytes means no size limit.
QCoro::Task<WebDavResponse> WebDavClient::send(QByteArray method, QUrl url, int timeoutMs,
                                               QList<QPair<QByteArray, QByteArray>> headers, QByteArray body,
                                               qint64 maxBytes) {
  // The login goes out with the first request, without waiting for a 401 challenge.
  const QByteArray auth =
      "Basic " + (settings_.username + u':' + settings_.password).toUtf8().toBase64();
  QString lastTransport;
  const std::weak_ptr<const bool> alive = alive_;
  // The shared flag is held locally, so it can be read whatever happens to the client during a
  // wait.
  const std::shared_ptr<bool> cancelled = cancelled_;
  // After every wait: the owner may have closed and dropped the client, or
  // the writer stopped the run.
  auto stillThere = [&] {
    // This test has to come first, because the stop branch below writes to a member of the client.
    if (alive.expired()) throw std::runtime_error("WebDAV 连接已关闭");
    if (*cancelled) {
      lastError_ = WebDavException(QString::fromLatin1(method), url.toDisplayString(), 0, QStringLiteral("同步已停止"), {},
                                   WebDavException::Failure::stopped);
      throw *lastError_;
    }
  };
  // The idle limit renews with every piece; the total deadline does not.
  const QDeadlineTimer total{std::chrono::milliseconds(totalMs)};
  const auto within = [&] {
    // The shorter of the two limits applies: with an idle limit of 30000 ms and 12000 ms left in
    // total, the wait is 12000.
    return std::chrono::milliseconds(std::clamp<qint64>(total.remainingTime(), 0, timeoutMs));
  };
  const auto timeoutText = [&] {
    return total.hasExpired() ? QStringLiteral("超过 %1 秒还没传完，停下了").arg(totalMs / 1000)
                              : QStringLiteral("%1 秒没有新数据，停下了").arg(timeoutMs / 1000);
  };
  WebDavException::Failure kind = WebDavException::Failure::connection;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // The first attempt is always made. A later one is dropped when the time ran out during the
    // backoff, and the error of the attempt before it is reported.
    if (attempt > 1 && total.hasExpired()) break;
    stillThere();
    co_await pace();
    stillThere();
    ++requests_;
    HttpExchange::Request rq;
    rq.url = url;
    rq.method = method;
    rq.headers = headers;
    rq.headers.append({"Authorization", auth});
    rq.body = body;
    // Redirects are returned as statuses, so the Authorization header is not carried to another
    // address.
    rq.redirects = QNetworkRequest::ManualRedirectPolicy;
    // A bounded buffer keeps Qt from reading far ahead, so the size check below acts while the
    // body is still arriving.
    if (maxBytes >= 0) rq.readBufferSize = 256 * 1024;
    auto ex = HttpExchange::start(http_.get(), rq);
    // Lets cancel() reach the exchange that is under way.
    current_ = ex;
    const bool last = attempt == attempts;
    auto wait = co_await ex->waitForHead(within());
    stillThere();
    if (wait == HttpExchange::Wait::ready && ex->status() > 0) {
      bool tooLarge = false;
      if (maxBytes >= 0) {
        // An announced length over the limit ends the matter before any of the body is read. The
        // loop counts the real bytes too, as the length may be missing or wrong.
        if (auto declared = ex->declaredLength(); declared && *declared > maxBytes) tooLarge = true;
      }
      QByteArray bytes;
      if (!tooLarge) {
        while (!ex->atEnd()) {
          // within() is evaluated anew for each piece, which is what renews the idle limit.
          wait = co_await ex->waitForDataWithin(within());
          stillThere();
          bytes += ex->readAvailable();
          if (maxBytes >= 0 && bytes.size() > maxBytes) {
            tooLarge = true;
            break;
          }
          if (wait != HttpExchange::Wait::ready) break;
        }
        bytes += ex->readAvailable();
      }
      if (tooLarge) {
        // Throws straight out of the retry loop, since another attempt would meet the same size.
        ex->cancel();
        const QString mib = QString::number(std::max<qint64>(1, maxBytes / (1024 * 1024)));
        lastError_ = WebDavException(QString::fromLatin1(method), url.toDisplayString(), 0,
                                     method == "PROPFIND" ? QStringLiteral("云端的目录列表超过 ") + mib + QStringLiteral(" MiB，没有读完")
                                                          : QStringLiteral("文件超过 ") + mib + QStringLiteral(" MiB，没有下载"),
                                     {}, WebDavException::Failure::tooMuch);
        throw *lastError_;
      }
      // Only a finished exchange without a transport error counts as an answer; a partial body is
      // never returned.
      if (ex->isFinished() && !ex->transportError()) {
        WebDavResponse r;
        r.status = ex->status();
        r.reason = ex->reasonPhrase();
        r.body = QString::fromUtf8(bytes);
        r.retryAfter = ex->rawHeader("Retry-After").trimmed();
        r.etag = ex->rawHeader("ETag").trimmed();
        r.date = ex->rawHeader("Date").trimmed();
        // On the last attempt a retryable status goes back to the caller like any other.
        if (!last && isRetryableStatus(r.status)) {
          bool ok = false;
          const int secs = QString::fromLatin1(r.retryAfter).toInt(&ok);
          if (ok && secs >= 0) {
            // A short Retry-After is obeyed: "2" sleeps 2000 ms. More than 3 seconds is not waited
            // out here, and the caller gets the answer at once. A header that is missing or holds
            // a date falls through to the backoff.
            if (secs > 3) co_return r;
            co_await sleep_(secs * 1000);
            stillThere();
          } else {
            co_await sleep_(backoffMs(attempt));
            stillThere();
          }
          continue;
        }
        co_return r;
      }
      // The head came: whatever follows is the server's answer going
      // wrong, not a server out of reach.
      if (wait == HttpExchange::Wait::timedOut) {
        ex->cancel();
        lastTransport = timeoutText();
        kind = WebDavException::Failure::slow;
      } else {
        lastTransport = ex->transportError().value_or(QStringLiteral("回答没读完"));
        kind = WebDavException::Failure::broken;
      }
    } else {
      // No usable head arrived: the wait timed out, the connection failed, or there was no HTTP
      // status.
      ex->cancel();
      const bool timedOut = wait == HttpExchange::Wait::timedOut;
      lastTransport = timedOut ? timeoutText() : ex->transportError().value_or(QString());
      kind = timedOut ? WebDavException::Failure::slow : WebDavException::Failure::connection;
    }
    // The total deadline is over all attempts: none after it.
    if (total.hasExpired()) break;
    if (!last) {
      co_await sleep_(backoffMs(attempt));
      stillThere();
    }
  }
  // Reached when the attempts or the total time are used up; the error describes the last attempt
  // that ran.
  lastError_ = WebDavException(QString::fromLatin1(method), url.toDisplayString(), 0, lastTransport, {}, kind);
  throw *lastError_;
}

// Always throws, and callers rely on it: the code after a call may assume that the status was a
// good one.
void WebDavClient::fail(const QByteArray& method, const QUrl& url, const WebDavResponse& r) {
  lastError_ = WebDavException(QString::fromLatin1(method), url.toDisplayString(), r.status, r.reason, r.body);
  throw *lastError_;
}

QCoro::Task<bool> WebDavClient::testConnection() {
  lastError_.reset();
  try {
    const QUrl url = buildUrl({}, true);
    // Depth 0 on the base address checks server, login and path without fetching a listing.
    const auto r = co_await send(QByteArray("PROPFIND"), url, 15000, depthHeaders("0"), QByteArray());
    if (r.status == 200 || r.status == 204 || r.status == 207) co_return true;
    fail("PROPFIND", url, r);
  } catch (const WebDavException& e) {
    lastError_ = e;
  }
  co_return false;
}

// Lists one folder with depth 1 and descends by further requests, since servers may refuse a
// listing of unlimited depth. Errors are thrown up to list(); listed_ and refused_ are shared by
// the whole descent.
QCoro::Task<QList<WebDavEntry>> WebDavClient::listInto(QString path, bool recursive, int depth) {
  const QUrl url = buildUrl(path, true);
  const auto r = co_await send(QByteArray("PROPFIND"), url, 30000, depthHeaders("1"), QByteArray(), maxListingBytes);
  if (r.status != 207 && r.status != 200) fail("PROPFIND", url, r);
  QList<WebDavEntry> own;
  QStringList subs;
  const QString listed = stripSlashes(path);
  const QString selfPath = stripSlashes(decodeHref(url.path(QUrl::FullyEncoded)));
  const QUrl base = baseUrl();
  for (const WebDavEntry& e : parseMultistatus(r.body)) {
    // An href naming another host, or a path that is not plain names, is
    // refused here, before anything is asked of it or built from it.
    if (e.href.contains(QStringLiteral("://"))) {
      const QUrl other(e.href);
      // A whole address is accepted only with the same host and port as the base. An address
      // without a port counts as 80 on both sides, so two without one agree.
      if (other.host().compare(base.host(), Qt::CaseInsensitive) != 0 || other.port(80) != base.port(80)) {
        refused_.append({e.href, QStringLiteral("云端列表里的地址指向别的服务器，没有理会")});
        continue;
      }
    }
    const QString here = hrefPathPart(e.href);
    if (!isSafeRemotePath(here)) {
      refused_.append({e.href, QStringLiteral("云端给的路径不安全，跳过了")});
      continue;
    }
    // The count runs over the whole recursive listing, not per folder. What was collected before
    // the limit is kept.
    if (++listed_ > maxListEntries) {
      refused_.append({e.href, QStringLiteral("云端文件太多（超过 %1 个），后面的没有列").arg(maxListEntries)});
      break;
    }
    // The folder itself: by its whole path, or (servers behind a rewriting
    // proxy) by its last segment when the path is not below the folder.
    const bool below = here.startsWith(selfPath + u'/');
    // Without this skip a recursive listing would treat the folder as its own child. With selfPath
    // "dav/novels", "app/novels" is skipped by its last segment, while "dav/novels/novels" lies
    // below and is kept.
    if (e.isCollection && (here == selfPath || (!below && lastPathSegment(here) == lastPathSegment(selfPath)))) continue;
    QString sub;
    if (recursive && e.isCollection) {
      if (below) {
        sub = here.mid(selfPath.size() + 1);
      } else if (!listed.isEmpty()) {
        // The prefix differs from ours here, so the part after the listed path is used:
        // "app/novels/a" with "novels" listed leaves "a".
        const qsizetype at = here.indexOf(listed);
        if (at >= 0) sub = stripSlashes(here.mid(at + listed.size()));
      }
    }
    // The folder itself is still reported; only its contents are left out.
    if (!sub.isEmpty() && depth >= maxListDepth) {
      refused_.append({e.href, QStringLiteral("云端的文件夹套得太深（超过 %1 层），里面的没有列").arg(maxListDepth)});
      sub.clear();
    }
    own << e;
    // subs runs parallel to own, index by index, and an empty entry means no descent. Paths in it
    // are relative to the base, as buildUrl() expects.
    subs << (sub.isEmpty() ? QString() : listed.isEmpty() ? sub : listed + u'/' + sub);
  }
  // The sub-folders are awaited outside the loop above: g++ 12 destroys
  // loop locals twice when a coroutine suspends inside such a loop.
  QList<WebDavEntry> out;
  for (qsizetype i = 0; i < own.size(); ++i) {
    // A folder comes before its contents in the result.
    out << own.at(i);
    if (subs.at(i).isEmpty()) continue;
    const QList<WebDavEntry> children = co_await listInto(subs.at(i), true, depth + 1);
    out << children;
  }
  co_return out;
}

// Starts a fresh listing: the counter and the refused entries are reset here and not in
// listInto(), which calls itself. On failure the entries found so far are dropped, and lastError_
// tells this from an empty folder.
QCoro::Task<QList<WebDavEntry>> WebDavClient::list(QString path, bool recursive) {
  lastError_.reset();
  refused_.clear();
  listed_ = 0;
  try {
    co_return co_await listInto(path, recursive, 1);
  } catch (const WebDavException& e) {
    lastError_ = e;
  }
  co_return {};
}

// Creates the folders from the top down: "a/b/c" asks for "a", "a/b" and "a/b/c", skipping those
// in madeFolders_. Failures are thrown, so it can run inside the try blocks of the other
// operations.
QCoro::Task<void> WebDavClient::ensureFolders(QString path, bool clearError) {
  if (clearError) lastError_.reset();
  const QStringList segs = remoteSegments(path);
  QString prefix;
  for (const QString& s : segs) {
    prefix = prefix.isEmpty() ? s : prefix + u'/' + s;
    if (madeFolders_.contains(prefix)) continue;
    const QUrl url = buildUrl(prefix, true);
    auto r = co_await send(QByteArray("MKCOL"), url, 15000, Headers(), QByteArray());
    // A server answers MKCOL with 405 when something already exists at the address, so that counts
    // as success.
    const auto ok = [](int st) { return st == 200 || st == 201 || st == 204 || st == 405; };
    // A 409 says that the parent is missing. The parent path is gone through again and the MKCOL
    // repeated just once; a top-level folder has no parent to make and fails directly.
    if (!ok(r.status) && r.status == 409 && !parentPath(prefix).isEmpty()) {
      co_await ensureFolders(parentPath(prefix));
      r = co_await send(QByteArray("MKCOL"), url, 15000, Headers(), QByteArray());
    }
    if (!ok(r.status)) fail("MKCOL", url, r);
    // Recorded only after success, so a failed folder is asked for again next time.
    madeFolders_.insert(prefix);
  }
}

QCoro::Task<bool> WebDavClient::ensureFolder(QString path) {
  lastError_.reset();
  try {
    co_await ensureFolders(path);
    co_return true;
  } catch (const WebDavException& e) {
    lastError_ = e;
  }
  co_return false;
}

// Uploads text and creates missing parent folders first. A non-empty ifMatch makes the upload
// conditional: if the remote ETag has changed, the server answers 412 and the result is false.
QCoro::Task<bool> WebDavClient::putText(QString path, QString text, QString ifMatch) {
  lastError_.reset();
  // Cleared first, so a failed upload does not leave the time of an earlier one.
  lastPutAt_.reset();
  try {
    if (const QString parent = parentPath(path); !parent.isEmpty()) co_await ensureFolders(parent);
    const QUrl url = buildUrl(path, false);
    Headers headers = textHeaders();
    if (!ifMatch.isEmpty()) headers.append({QByteArray("If-Match"), ifMatch.toUtf8()});
    const auto r = co_await send(QByteArray("PUT"), url, 30000, headers, text.toUtf8());
    if (r.status == 200 || r.status == 201 || r.status == 204) {
      // A proxy may add a Date of its own to the server's: the header then
      // holds both, joined; the first (fixed length) is the server's.
      const QString date = QString::fromLatin1(r.date);
      lastPutAt_ = parseHttpDate(date);
      if (!lastPutAt_) lastPutAt_ = parseHttpDate(date.left(29));
      co_return true;
    }
    fail("PUT", url, r);
  } catch (const WebDavException& e) {
    lastError_ = e;
  }
  co_return false;
}

// No value means failure, with the reason in lastError_; an empty remote file gives an empty
// string.
QCoro::Task<std::optional<QString>> WebDavClient::getText(QString path, qint64 maxBytes) {
  lastError_.reset();
  try {
    const QUrl url = buildUrl(path, false);
    const auto r = co_await send(QByteArray("GET"), url, 30000, Headers(), QByteArray(), maxBytes);
    if (r.status != 200) fail("GET", url, r);
    // The body was decoded leniently; a download must be real UTF-8.
    if (r.body.contains(QChar::ReplacementCharacter)) {
      lastError_ = WebDavException(QStringLiteral("GET"), url.toDisplayString(), 0,
                                   QStringLiteral("文件不是 UTF-8 文本，没有下载"), {},
                                   WebDavException::Failure::notText);
      co_return std::nullopt;
    }
    co_return r.body;
  } catch (const WebDavException& e) {
    lastError_ = e;
  }
  co_return std::nullopt;
}

QCoro::Task<bool> WebDavClient::remove(QString path, bool collection) {
  lastError_.reset();
  try {
    const QUrl url = buildUrl(path, collection);
    const auto r = co_await send(QByteArray("DELETE"), url, 15000, Headers(), QByteArray());
    // A 404 is a success too, as the file is gone either way, so a delete can be repeated.
    if (r.status == 200 || r.status == 204 || r.status == 404) co_return true;
    fail("DELETE", url, r);
  } catch (const WebDavException& e) {
    lastError_ = e;
  }
  co_return false;
}

// Shared by copy() and move(). An existing target is not replaced: the server's 412 makes the
// result false.
QCoro::Task<bool> WebDavClient::transfer(QByteArray method, QString from, QString to, bool collection) {
  lastError_.reset();
  try {
    // The target's folders must exist first, or the server refuses with 409.
    if (const QString parent = parentPath(to); !parent.isEmpty()) co_await ensureFolders(parent);
    const QUrl url = buildUrl(from, collection);
    const QByteArray dest = buildUrl(to, true).toEncoded();
    const auto r = co_await send(method, url, 60000, transferHeaders(dest), QByteArray());
    if (r.status == 200 || r.status == 201 || r.status == 204) co_return true;
    fail(method, url, r);
  } catch (const WebDavException& e) {
    lastError_ = e;
  }
  co_return false;
}

QCoro::Task<bool> WebDavClient::copy(QString from, QString to, bool collection) {
  co_return co_await transfer(QByteArray("COPY"), from, to, collection);
}

QCoro::Task<bool> WebDavClient::move(QString from, QString to, bool collection) {
  co_return co_await transfer(QByteArray("MOVE"), from, to, collection);
}

// Deletes the files, then the folders from the deepest up, then the root. It stops at the first
// failure, and what was deleted until then stays deleted. The second flag of the result is set
// only when everything listed below the root went but the root itself could not be removed.
QCoro::Task<RemoteDeleteResult> WebDavClient::deleteTree(QString path) {
  const QString root = stripSlashes(path);
  // An empty path would address the base folder and with it everything stored there.
  if (root.isEmpty()) co_return RemoteDeleteResult{false, false, QStringLiteral("不给删根目录。")};
  const QList<WebDavEntry> entries = co_await list(root, true);
  // A failed listing looks like an empty folder, so lastError_ has to be checked before anything
  // is deleted.
  if (lastError_) co_return RemoteDeleteResult{false, false, lastError_->describe()};
  QStringList files, folders;
  for (const WebDavEntry& e : entries) {
    const QString rel = relativeHrefPath(e.href, root);
    // Entries that do not lie below the root are left alone.
    if (rel.isEmpty()) continue;
    (e.isCollection ? folders : files) << rel;
  }
  // More segments come first: "a/b/c", then "a/b", then "a", so each listed folder is removed
  // after its sub-folders.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const QString& a, const QString& b) { return remoteSegments(a).size() > remoteSegments(b).size(); });
  const auto failed = [this] {
    return RemoteDeleteResult{false, false, lastErrorText(QStringLiteral("原因未知的失败"))};
  };
  for (const QString& f : files)
    if (!co_await remove(root + u'/' + f, false)) co_return failed();
  for (const QString& f : folders)
    if (!co_await remove(root + u'/' + f, true)) co_return failed();
  if (co_await remove(root, true)) co_return RemoteDeleteResult{true, false, {}};
  co_return RemoteDeleteResult{false, true, lastErrorText(QStringLiteral("原因未知的失败"))};
}

// Marks folders as existing, so that ensureFolders() sends no MKCOL for them. Only the given path
// is recorded: after "a/b", a request for "a" is still made. Empty or unacceptable paths are
// ignored.
void WebDavClient::knowFolders(const QStringList& paths) {
  for (const QString& p : paths)
    if (const QString folder = stripSlashes(p); !folder.isEmpty() && isSafeRemotePath(folder)) madeFolders_.insert(folder);
}

// Needed once a folder is gone from the server, because ensureFolders() would otherwise skip
// creating it again.
void WebDavClient::forgetFolders(const QString& path) {
  const QString p = stripSlashes(path);
  for (auto it = madeFolders_.begin(); it != madeFolders_.end();) {
    // "novels" drops "novels" and "novels/a" but keeps "novels2". erase() returns the next
    // position, so the iterator moves on only in the other branch.
    if (*it == p || it->startsWith(p + u'/')) it = madeFolders_.erase(it);
    else ++it;
  }
}

}  // namespace pnd
