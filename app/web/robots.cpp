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

struct CacheEntry {
  QDateTime fetchedAt;
  QFuture<RobotsRules> rules;
};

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
                                QRegularExpression::DotMatchesEverythingOption);
    matches = re.match(path).hasMatch();
  }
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
      if (ruleSeen) groupForAll = false;
      if (value == QLatin1String("*")) groupForAll = true;
      ruleSeen = false;
    } else if (key == QLatin1String("allow") || key == QLatin1String("disallow")) {
      if (groupForAll && !value.isEmpty()) (key == QLatin1String("allow") ? rules.allow : rules.disallow).append(value);
      ruleSeen = true;
    }
  }
  return rules;
}

bool RobotsRules::allows(const QString& path) const {
  const qsizetype refused = longestMatch(disallow, path);
  if (refused < 0) return true;
  return longestMatch(allow, path) >= refused;
}

QString robotsPathOf(const QUrl& url) {
  QString path = url.path(QUrl::FullyEncoded);
  if (url.hasQuery()) path += u'?' + url.query(QUrl::FullyEncoded);
  return path;
}

void setRobotsFetchSettingsForTests(RobotsFetchSettings s) {
  settings() = std::move(s);
  cache().clear();
}

QCoro::Task<RobotsRules> fetchRobotsRules(QString host, std::shared_ptr<WebHttp> http) {
  const bool own = !http;
  if (own) http = std::make_shared<WebHttp>();
  const QString origin = settings().origin ? settings().origin(host) : QStringLiteral("https://") + host;
  WebGetOptions options;
  options.headers = {browserHeaders(false).first()};
  options.headers.first().first = "user-agent";
  options.timeout = settings().timeout;
  options.textOnly = false;
  const WebResponse r = co_await http->get(QUrl(origin + QStringLiteral("/robots.txt")), options);
  if (own) http->close();
  if (!r.ok()) {
    logLine(kLogPrefix, QStringLiteral("robots：%1 的 robots.txt 没读到（%2），按「没有规则」处理（这次放行）。").arg(host, r.error));
    co_return RobotsRules{};
  }
  if (r.status == 404) co_return RobotsRules{};
  if (r.status != 200) {
    logLine(kLogPrefix, QStringLiteral("robots：%1 的 robots.txt 回了 HTTP %2，按「没有规则」处理（这次放行）。")
                            .arg(host, QString::number(r.status)));
    co_return RobotsRules{};
  }
  co_return RobotsRules::parse(QString::fromUtf8(r.body));
}

QCoro::Task<RobotsRules> cachedRobotsRules(QString host, QDateTime now, std::shared_ptr<WebHttp> http) {
  auto it = cache().find(host);
  if (it == cache().end() || it->fetchedAt.msecsTo(now) >= 24LL * 3600 * 1000) {
    auto promise = std::make_shared<QPromise<RobotsRules>>();
    promise->start();
    it = cache().insert(host, CacheEntry{now, promise->future()});
    spawnGuarded(
        [](QString h, std::shared_ptr<WebHttp> client, std::shared_ptr<QPromise<RobotsRules>> p) -> QCoro::Task<void> {
          p->addResult(co_await fetchRobotsRules(h, client));
          p->finish();
        }(host, http, promise),
        QStringLiteral("robots"));
  }
  const QFuture<RobotsRules> rules = it->rules;
  if (rules.isFinished()) co_return rules.result();
  co_return co_await rules;
}

QCoro::Task<void> ensureRobotsAllowed(QString address, std::shared_ptr<WebHttp> http, QDateTime now) {
  const QUrl url(trimmed(address), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) co_return;
  const QString host = url.host().toLower();
  const RobotsRules rules =
      co_await cachedRobotsRules(host, now.isValid() ? now : QDateTime::currentDateTimeUtc(), std::move(http));
  if (!rules.allows(robotsPathOf(url)))
    throw RobotsDisallowedError(
        QStringLiteral("目标站（%1）的 robots.txt 不允许抓取这个地址，这次就不发了。").arg(host));
}

}  // namespace pnd
