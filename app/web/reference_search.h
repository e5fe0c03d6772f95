#pragma once

// Reference synopses for the synopsis tool: one web search for popular
// synopses of a readership band, at most two result pages read from their
// "简介" on, joined into a short digest. It never fails: every problem ends
// in an empty digest with a notice for the writer.

#include "web/web_search_client.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <memory>

namespace pnd {

struct WebReferenceHit {
  QString title;
  QString url;
};

struct WebReferenceDigest {
  QString text;    // at most 4,000 characters; empty when nothing was usable
  QString notice;  // what was used, for the writer
};

QString blurbSearchQuery(const QString& band);
QList<WebReferenceHit> extractHttpLinks(const QString& bingHtml);
QList<WebReferenceHit> extractLinks(const QString& duckDuckGoHtml);

class WebReferenceSearcher {
 public:
  using Clock = std::function<std::chrono::milliseconds()>;  // a monotonic reading

  explicit WebReferenceSearcher(std::shared_ptr<WebHttp> http = std::make_shared<WebHttp>(), SearchEngines engines = {},
                                std::chrono::milliseconds timeout = std::chrono::milliseconds(8000), Clock clock = {});

  QCoro::Task<WebReferenceDigest> search(QString band);
  QCoro::Task<QList<WebReferenceHit>> findHits(QString query);
  QCoro::Task<QList<WebReferenceHit>> searchBing(QString query);
  QCoro::Task<QList<WebReferenceHit>> searchDuckDuckGo(QString query);
  QCoro::Task<QString> fetchPage(QString url);

 private:
  QCoro::Task<std::optional<QString>> getText(QUrl url);

  std::shared_ptr<WebHttp> http_;
  SearchEngines engines_;
  std::chrono::milliseconds timeout_;
  Clock clock_;
};

// The synopsis tool's call: any failure that escapes becomes an empty digest.
QCoro::Task<WebReferenceDigest> loadBlurbReferences(WebReferenceSearcher& searcher, QString band);

}  // namespace pnd
