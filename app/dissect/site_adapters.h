#pragma once
// The reading side of the two web-novel sites: one guarded client per site,
// robots.txt asked before every page, a desktop browser's two headers, one
// limit per request and only 200 taken; every failure becomes one Chinese
// sentence naming the site.
#include "dissect/web_novel_sources.h"
#include "web/web_enums.h"

#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>

namespace pnd {

class WebHttp;

// The reason a connection failed, from its kind; `text` words the rest.
QString describeNetworkError(WebFailure failure, const QString& text);

class SiteAdapter : public WebNovelSource {
 public:
  SiteAdapter(QString name, QUrl origin, std::shared_ptr<WebHttp> http, std::chrono::milliseconds timeout);
  ~SiteAdapter() override;
  QString name() const override { return name_; }
  // The page's text, never blank. Throws DissectError or
  // RobotsDisallowedError.
  QCoro::Task<QString> siteGet(QUrl address);

 protected:
  QString name_;
  QUrl origin_;
  std::shared_ptr<WebHttp> http_;
  std::chrono::milliseconds timeout_;
};

std::shared_ptr<WebNovelSource> makeAiquSource(QUrl origin, std::shared_ptr<WebHttp> http,
                                               std::chrono::milliseconds timeout);
std::shared_ptr<WebNovelSource> makeShukugeSource(QUrl origin, std::shared_ptr<WebHttp> http,
                                                  std::chrono::milliseconds timeout);

}  // namespace pnd
