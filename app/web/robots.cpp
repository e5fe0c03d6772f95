/*
 * Decides whether a page may be fetched, by matching its path and query against the site's
 * robots.txt rules for all agents. ensureRobotsAllowed derives the origin, gets the rules through
 * cachedLookup and throws RobotsDisallowedError on a refusal; fetchRobotsRules makes the same
 * lookup without the cache. A lookup that fails yields empty rules, which allow everything. The
 * cache and the settings are shared by the whole process without a lock, so calls have to stay on
 * one thread.
 */
#include "web/robots.h"

#include "core/error_hooks.h"
#include "core/log.h"
#include "core/text.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QRegularExpression>

namespace pnd {
namespace {

const QString kLogPrefix = QStringLiteral("[pendraleth] ");

// A lookup that did not get an answer (not 200, not 404) is kept only
// briefly, so one bad moment of a site does not leave it unchecked all day.
struct RobotsLookup {
  RobotsRules rules;
  bool failed = false;
};

struct CacheEntry {
  // The time the lookup was started, not when it was answered; the future may still be pending.
  QDateTime fetchedAt;
  QFuture<RobotsLookup> lookup;
};

constexpr qint64 kKeepMs = 24LL * 3600 * 1000;
constexpr qint64 kKeepFailedMs = 10LL * 60 * 1000;

QHash<QString, CacheEntry>& cache() {
  static QHash<QString, CacheEntry> entries;
  return entries;
}

RobotsFetchSettings& settings() {
  static RobotsFetchSettings s;
  return s;
}

// The length that counts for a rule when it matches the path, else -1.
qsizetype matchLength(const QString& rule, const QString& path) {
  // A closing "$" ties the rule to the end of the path: "/a$" matches "/a" but not "/a/b". Without
  // it a rule matches as a prefix.
  const bool anchored = rule.endsWith(u'$');
  const QString body = anchored ? rule.chopped(1) : rule;
  bool matches = false;
  if (!body.contains(u'*')) {
    matches = anchored ? path == body : path.startsWith(body);
  } else {
    QStringList pieces;
    for (const QString& piece : body.split(u'*')) pieces.append(QRegularExpression::escape(piece));
    const QRegularExpression re(QStringLiteral("\\A(?:") + pieces.join(QStringLiteral(".*")) +
                                    (anchored ? QStringLiteral(")\\z") : QStringLiteral(")")),
                                QRegularExpression::NoPatternOption);
    matches = re.match(path).hasMatch();
  }
  // The whole rule counts, including "*" and "$", so "/a$" has length 3.
  return matches ? rule.size() : -1;
}

qsizetype longestMatch(const QStringList& rules, const QString& path) {
  qsizetype best = -1;
  for (const QString& rule : rules) best = std::max(best, matchLength(rule, path));
  return best;
}

}  // namespace

RobotsRules RobotsRules::parse(const QString& text) {
  RobotsRules rules;
  // groupForAll tells whether the current group names "*", ruleSeen whether a rule has followed
  // its user-agent lines. Consecutive user-agent lines thus share one group: "a", then "*", then a
  // Disallow applies to all agents.
  bool groupForAll = false, ruleSeen = false;
  for (const QString& raw : text.split(u'\n')) {
    const QString line = trimmed(raw.section(u'#', 0, 0));
    if (line.isEmpty()) {
      groupForAll = ruleSeen = false;
      continue;
    }
    const qsizetype colon = line.indexOf(u':');
    if (colon < 0) continue;
    const QString key = trimmed(line.left(colon)).toLower();
    const QString value = trimmed(line.mid(colon + 1));
    if (key == QLatin1String("user-agent")) {
      // A user-agent line after a rule opens a new group, so the earlier "*" no longer holds.
      if (ruleSeen) groupForAll = false;
      if (value == QLatin1String("*")) groupForAll = true;
      ruleSeen = false;
    } else if (key == QLatin1String("allow") || key == QLatin1String("disallow")) {
      // An empty Disallow forbids nothing. Kept as a rule, it would match every path as an empty
      // prefix.
      if (groupForAll && !value.isEmpty()) (key == QLatin1String("allow") ? rules.allow : rules.disallow).append(value);
      ruleSeen = true;
    }
  }
  return rules;
}

bool RobotsRules::allows(const QString& path) const {
  // The longest matching rule decides, and a tie goes to Allow. With Disallow "/book" (5) and
  // Allow "/book/free" (10), "/book/free/1" passes; "/book/2" has no allowing match (-1) and is
  // refused.
  const qsizetype refused = longestMatch(disallow, path);
  if (refused < 0) return true;
  return longestMatch(allow, path) >= refused;
}

QString robotsPathOf(const QUrl& url) {
  QString path = url.path(QUrl::FullyEncoded);
  // The query belongs to the matched text, since rules may contain "?".
  if (url.hasQuery()) path += u'?' + url.query(QUrl::FullyEncoded);
  return path;
}

void setRobotsFetchSettingsForTests(RobotsFetchSettings s) {
  settings() = std::move(s);
  // Rules read under the former settings must not answer for the new ones.
  cache().clear();
}

namespace {

// robots.txt of `origin` (scheme://host[:port]); `host` names it in the log.
QCoro::Task<RobotsLookup> lookUpRobots(QString origin, QString host, std::shared_ptr<WebHttp> http) {
  // Only a client created here is closed here; one passed in stays open for its owner.
  const bool own = !http;
  if (own) http = std::make_shared<WebHttp>();
  WebGetOptions options;
  options.headers = {browserHeaders(false).first()};
  options.headers.first().first = "user-agent";
  options.timeout = settings().timeout;
  options.textOnly = false;
  const WebResponse r = co_await http->get(QUrl(origin + QStringLiteral("/robots.txt")), options);
  if (own) http->close();
  if (!r.ok()) {
    logLine(kLogPrefix, QStringLiteral("robots：%1 的 robots.txt 没读到（%2），按「没有规则」处理（这次放行）。").arg(host, r.error));
    co_return RobotsLookup{{}, true};
  }
  // A 404 is a real answer, "no rules", and is kept for the full day, unlike the failures around
  // it.
  if (r.status == 404) co_return RobotsLookup{};
  if (r.status != 200) {
    logLine(kLogPrefix, QStringLiteral("robots：%1 的 robots.txt 回了 HTTP %2，按「没有规则」处理（这次放行）。")
                            .arg(host, QString::number(r.status)));
    co_return RobotsLookup{{}, true};
  }
  co_return RobotsLookup{RobotsRules::parse(QString::fromUtf8(r.body)), false};
}

// The origin robots.txt is read from: the tests' hook, else the given one.
QString robotsOrigin(const QString& host, const QString& pageOrigin) {
  return settings().origin ? settings().origin(host) : pageOrigin;
}

QCoro::Task<RobotsRules> cachedLookup(QString key, QString origin, QString host, QDateTime now,
                                      std::shared_ptr<WebHttp> http) {
  auto it = cache().find(key);
  bool stale = it == cache().end();
  if (!stale) {
    const qint64 age = it->fetchedAt.msecsTo(now);
    // isFinished comes first because result() would block on a pending future. A pending lookup
    // counts as not failed, so callers join it.
    const bool failed = it->lookup.isFinished() && it->lookup.result().failed;
    // A failed lookup started at 12:00 is reused at 12:09 and replaced at 12:10.
    stale = age >= (failed ? kKeepFailedMs : kKeepMs);
  }
  if (stale) {
    auto promise = std::make_shared<QPromise<RobotsLookup>>();
    promise->start();
    // Stored before the request starts, so a second caller arriving during the download waits on
    // the same future instead of sending another request.
    it = cache().insert(key, CacheEntry{now, promise->future()});
    spawnGuarded(
        [](QString o, QString h, std::shared_ptr<WebHttp> client,
           std::shared_ptr<QPromise<RobotsLookup>> p) -> QCoro::Task<void> {
          p->addResult(co_await lookUpRobots(o, h, client));
          p->finish();
        }(origin, host, http, promise),
        QStringLiteral("robots"));
  }
  // Copied out before waiting, because another insert into the hash during the wait could
  // invalidate `it`.
  const QFuture<RobotsLookup> lookup = it->lookup;
  if (lookup.isFinished()) co_return lookup.result().rules;
  co_return (co_await lookup).rules;
}

}  // namespace

QCoro::Task<RobotsRules> fetchRobotsRules(QString host, std::shared_ptr<WebHttp> http) {
  const RobotsLookup lookup =
      co_await lookUpRobots(robotsOrigin(host, QStringLiteral("https://") + host), host, std::move(http));
  co_return lookup.rules;
}

QString robotsOriginOf(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  QString origin = scheme + QStringLiteral("://") + url.host().toLower();
  const int port = url.port();
  // Default ports are dropped so that an address with ":443" on https shares its cache entry with
  // one that names no port; 8080 is kept.
  const bool defaultPort = port < 0 || (scheme == QLatin1String("https") && port == 443) ||
                           (scheme == QLatin1String("http") && port == 80);
  if (!defaultPort) origin += u':' + QString::number(port);
  return origin;
}

QCoro::Task<RobotsRules> cachedRobotsRules(QString host, QDateTime now, std::shared_ptr<WebHttp> http) {
  // The same form robotsOriginOf gives for https on its default port, so for a lower-case host
  // both entry points share one cache entry.
  const QString origin = QStringLiteral("https://") + host;
  co_return co_await cachedLookup(origin, robotsOrigin(host, origin), host, now, std::move(http));
}

QCoro::Task<void> ensureRobotsAllowed(QString address, std::shared_ptr<WebHttp> http, QDateTime now) {
  const QUrl url(trimmed(address), QUrl::StrictMode);
  // An address without a usable host has no robots.txt to ask and passes without an exception;
  // whether it can be fetched is for the caller to check, as fetchPage does beforehand.
  if (!url.isValid() || url.host().isEmpty()) co_return;
  const QString host = url.host().toLower();
  // The page's own scheme, host and port: a site served over plain http
  // (or on another port) is asked where it really answers.
  const QString origin = robotsOriginOf(url);
  const RobotsRules rules = co_await cachedLookup(origin, robotsOrigin(host, origin), host,
                                                  now.isValid() ? now : QDateTime::currentDateTimeUtc(), std::move(http));
  if (!rules.allows(robotsPathOf(url)))
    throw RobotsDisallowedError(
        QStringLiteral("目标站（%1）的 robots.txt 不允许抓取这个地址，这次就不发了。").arg(host));
}

}  // namespace pnd
