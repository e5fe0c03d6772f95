#pragma once
// The two public web-novel sites book dissection and style distillation
// read free chapters from. Their hosts are configuration values (the build
// settings PND_AIQU_ORIGIN and PND_SHUKUGE_ORIGIN, empty by default); a
// source without one sends nothing and says so in the search notices.
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

class WebHttp;

struct WebNovelHit {
  QString title;
  QString author;  // empty when the page gives none
  QString sourceName;
  QString url;  // the book's page, absolute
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

// What searching one site gave the tools: its best hits, or why none.
struct SourceSearchOutcome {
  QList<WebNovelHit> hits;
  std::optional<QString> notice;
};

class WebNovelSource {
 public:
  virtual ~WebNovelSource() = default;
  virtual QString name() const = 0;
  // Hits in page order, unfiltered. Throws DissectError or
  // RobotsDisallowedError, as do the two below.
  virtual QCoro::Task<QList<WebNovelHit>> search(QString keyword) = 0;
  // Never empty.
  virtual QCoro::Task<QList<WebNovelChapterRef>> chapters(WebNovelHit hit) = 0;
  // Never empty.
  virtual QCoro::Task<QString> chapterText(WebNovelChapterRef chapter) = 0;
};

inline const QString kAiquName = QStringLiteral("爱曲小说");
inline const QString kShukugeName = QStringLiteral("书酷阁");

struct WebNovelSiteConfig {
  QString name;    // kAiquName or kShukugeName
  QString origin;  // scheme://host[:port]; empty: not configured
};

// 爱曲小说 (an https origin) and 书酷阁 (an http one), as built.
QList<WebNovelSiteConfig> defaultWebNovelSites();

struct WebNovelSourcesOptions {
  QList<WebNovelSiteConfig> sites = defaultWebNovelSites();
  // The client of one site, made once per adapter. Empty: a default one.
  std::function<std::shared_ptr<WebHttp>()> makeHttp;
  std::chrono::milliseconds timeout{10000};  // per request
};

// At most 20 hits of a site scoring at least 0.3, best first.
QCoro::Task<SourceSearchOutcome> searchOneSource(WebNovelSource& source, QString keyword);

class WebNovelSources {
 public:
  explicit WebNovelSources(WebNovelSourcesOptions options = {});
  ~WebNovelSources();
  // Every configured site at once, merged by title; a site that fails or is
  // not configured gives a notice instead of hits. Never throws.
  QCoro::Task<WebNovelSearchResult> search(QString keyword);
  // The source of a hit, or none when that site is not in use. Shared: a
  // fetch under way keeps its site alive after the dialog has gone.
  std::shared_ptr<WebNovelSource> sourceNamed(const QString& name) const;
  const QList<WebNovelSiteConfig>& sites() const { return options_.sites; }

 private:
  WebNovelSourcesOptions options_;
  // One per site, null for a site without an address.
  QList<std::shared_ptr<WebNovelSource>> sources_;
};

}  // namespace pnd
