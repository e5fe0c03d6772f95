#pragma once

// robots.txt: the rules that apply to every agent, read once per host per
// day and checked before each page request of the site adapters.

#include "web/web_http.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace pnd {

struct RobotsRules {
  QStringList allow;
  QStringList disallow;

  static RobotsRules parse(const QString& text);
  bool allows(const QString& path) const;
};

struct RobotsDisallowedError : std::exception {
  QString message;
  explicit RobotsDisallowedError(QString m) : message(std::move(m)), utf8_(message.toStdString()) {}
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  std::string utf8_;
};

// The path of a URL, then "?" and its query when it has one.
QString robotsPathOf(const QUrl& url);

// scheme://host[:port] of an address (host lower-cased, a default port left
// out): where its robots.txt lives and what the cache keeps it under.
QString robotsOriginOf(const QUrl& url);

// Reads "https://{host}/robots.txt"; never throws: 404 means no rules
// silently, any other status or failure means no rules with a log line.
// Without `http` a client is made for this fetch and closed after it.
QCoro::Task<RobotsRules> fetchRobotsRules(QString host, std::shared_ptr<WebHttp> http = {});

// The process-wide cache, one entry per origin: rules fetched less than 24
// hours before `now` (a lookup that got no answer: 10 minutes), else a new
// fetch (shared by checks that run meanwhile). This form asks
// "https://{host}".
QCoro::Task<RobotsRules> cachedRobotsRules(QString host, QDateTime now, std::shared_ptr<WebHttp> http = {});

// Throws RobotsDisallowedError when the rules of the address's own origin
// refuse it; an address without a host is not checked.
QCoro::Task<void> ensureRobotsAllowed(QString address, std::shared_ptr<WebHttp> http = {}, QDateTime now = {});

// Tests: where robots.txt is fetched from (the address put before
// "/robots.txt"; default "https://{host}") and how long each fetch may take
// (default 10 s). Setting them forgets every cached host.
struct RobotsFetchSettings {
  std::function<QString(const QString& host)> origin;
  std::chrono::milliseconds timeout{10000};
};
void setRobotsFetchSettingsForTests(RobotsFetchSettings settings);

}  // namespace pnd
