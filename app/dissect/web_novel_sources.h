#pragma once
// The two public web-novel sites book dissection and style distillation
// read free chapters from. Their hosts are configuration values; a source
// without one sends nothing and says so in the search notices.
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace pnd {

struct WebNovelHit {
  QString title;
  QString author;
  QString sourceName;
  QString url;
  double matchScore = 0;  // 0 … 1
};

struct WebNovelChapterRef {
  QString title;
  QString url;  // empty for a chapter of an uploaded TXT
};

struct WebNovelSearchResult {
  QList<WebNovelHit> hits;
  QStringList notices;
};

class WebNovelSource {
 public:
  virtual ~WebNovelSource() = default;
  virtual QString name() const = 0;
  virtual QCoro::Task<QList<WebNovelChapterRef>> chapters(WebNovelHit hit) = 0;
  virtual QCoro::Task<QString> chapterText(WebNovelChapterRef chapter) = 0;
};

struct WebNovelSiteConfig {
  QString name;
  QString origin;  // scheme://host[:port]; empty: not configured
};

// 爱曲小说 (https) and 书酷阁 (http). This build configures no address for
// either, so neither is ever asked.
QList<WebNovelSiteConfig> defaultWebNovelSites();

class WebNovelSources {
 public:
  WebNovelSources();
  // Every configured site at once; a site that fails or is not configured
  // gives a notice instead of hits.
  QCoro::Task<WebNovelSearchResult> search(QString keyword);
  // The source of a hit, or none when that site is not in use.
  WebNovelSource* sourceNamed(const QString& name) const;
  const QList<WebNovelSiteConfig>& sites() const { return sites_; }

 private:
  QList<WebNovelSiteConfig> sites_;
  QList<std::shared_ptr<WebNovelSource>> sources_;
};

}  // namespace pnd
