#pragma once

// The agent's search and page reading: the Chinese result page of one
// engine, then the lite page of a second one, and one page's text on a line.

#include "web/search_results.h"
#include "web/web_http.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <memory>

namespace pnd {

struct WebSearchOutcome {
  QList<WebSearchHit> hits;
  QStringList notes;  // one per engine asked, in the order asked
};

// Where the two engines are reached; tests point them at loopback fakes.
struct SearchEngines {
  QUrl bing = QUrl(QStringLiteral("https://www.bing.com"));
  QUrl duckDuckGo = QUrl(QStringLiteral("https://lite.duckduckgo.com"));
};

// The preface every text taken from outside pages carries for the model.
extern const QString kFetchedPagePreface;
extern const QString kSearchResultPreface;

class WebSearchClient {
 public:
  explicit WebSearchClient(std::shared_ptr<WebHttp> http = std::make_shared<WebHttp>(), SearchEngines engines = {},
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(12000));

  // Throws std::invalid_argument for a negative limit.
  QCoro::Task<QString> searchAsText(QString query, int limit = 6);
  QCoro::Task<WebSearchOutcome> search(QString query, int limit);
  QCoro::Task<WebSearchOutcome> searchBing(QString q);
  QCoro::Task<WebSearchOutcome> searchDuckDuckGo(QString q);
  // Never throws.
  QCoro::Task<QString> fetchPageText(QString url);
  void close();

  WebHttp& http() { return *http_; }
  const SearchEngines& engines() const { return engines_; }

 private:
  QCoro::Task<WebSearchOutcome> ask(QUrl url, WebHeaders headers, QString prefix, bool bing);

  std::shared_ptr<WebHttp> http_;
  SearchEngines engines_;
  std::chrono::milliseconds timeout_;
};

// The address of an engine's result page for a query.
QUrl bingSearchUrl(const QUrl& base, const QString& q);
QUrl duckDuckGoSearchUrl(const QUrl& base, const QString& q);

}  // namespace pnd
