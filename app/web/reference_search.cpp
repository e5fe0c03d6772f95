/*
 * Gathers a short digest of synopsis excerpts from public web pages. search builds the query,
 * findHits asks Bing and then DuckDuckGo if the first gave nothing, and the result pages are read
 * one after another until two were usable, the budget is full or the deadline has passed. Search
 * pages and result pages share getText, and with it the timeout and decoding. A page that cannot
 * be used comes back empty and is skipped; standard exceptions that still leave search are caught
 * by loadBlurbReferences.
 */
#include "web/reference_search.h"

#include "web/robots.h"

#include "core/text.h"
#include "web/html_text.h"

namespace pnd {
namespace {

constexpr int kDigestBudget = 4000;
// Counted from the start of search and tested only between pages, so a page already being fetched
// may run past it.
constexpr std::chrono::milliseconds kDeadline{20000};

QList<WebReferenceHit> asReferences(const QList<WebSearchHit>& hits, bool httpOnly) {
  QList<WebReferenceHit> out;
  for (const WebSearchHit& h : hits)
    if (!httpOnly || h.url.startsWith(QLatin1String("http"))) out.append({h.title, h.url});
  return out;
}

// Counts from the first call, so only differences between two readings mean anything.
std::chrono::milliseconds steadyNow() {
  static QElapsedTimer timer = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return std::chrono::milliseconds(timer.elapsed());
}

}  // namespace

QString blurbSearchQuery(const QString& band) {
  const QString tail = QStringLiteral("热门小说简介大全");
  // The band "自动" adds nothing to the query; any other goes in front, as in "女频 热门小说简介大全".
  return band == QStringLiteral("自动") ? tail : band + u' ' + tail;
}

QList<WebReferenceHit> extractHttpLinks(const QString& bingHtml) { return asReferences(parseBingResults(bingHtml), true); }
QList<WebReferenceHit> extractLinks(const QString& duckDuckGoHtml) {
  return asReferences(parseDuckDuckGoResults(duckDuckGoHtml), false);
}

WebReferenceSearcher::WebReferenceSearcher(std::shared_ptr<WebHttp> http, SearchEngines engines,
                                           std::chrono::milliseconds timeout, Clock clock)
    : http_(std::move(http)), engines_(std::move(engines)), timeout_(timeout), clock_(clock ? std::move(clock) : Clock(steadyNow)) {}

QCoro::Task<std::optional<QString>> WebReferenceSearcher::getText(QUrl url) {
  WebGetOptions options;
  options.headers = browserHeaders(true);
  options.timeout = timeout_;
  const WebResponse r = co_await http_->get(url, options);
  // An empty body with status 200 still counts as a value, which is why fetchPage tests for
  // emptiness as well.
  if (!r.ok() || r.status != 200) co_return std::nullopt;
  co_return decodeUtf8UnlessGbk(r.body, r.contentType);
}

QCoro::Task<QList<WebReferenceHit>> WebReferenceSearcher::searchBing(QString query) {
  const auto html = co_await getText(bingSearchUrl(engines_.bing, query));
  co_return html ? extractHttpLinks(*html) : QList<WebReferenceHit>{};
}

QCoro::Task<QList<WebReferenceHit>> WebReferenceSearcher::searchDuckDuckGo(QString query) {
  const auto html = co_await getText(duckDuckGoSearchUrl(engines_.duckDuckGo, query));
  co_return html ? extractLinks(*html) : QList<WebReferenceHit>{};
}

QCoro::Task<QList<WebReferenceHit>> WebReferenceSearcher::findHits(QString query) {
  for (const bool bing : {true, false}) {
    QList<WebReferenceHit> hits;
    try {
      if (bing) hits = co_await searchBing(query);
      else hits = co_await searchDuckDuckGo(query);
    } catch (const std::exception&) {
      hits.clear();
    }
    if (!hits.isEmpty()) co_return hits;
  }
  co_return {};
}

// An empty result means "skip this page". The scheme, login and robots.txt checks all come before
// the page itself is requested.
QCoro::Task<QString> WebReferenceSearcher::fetchPage(QString url) {
  const QUrl parsed(url, QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) co_return {};
  if (isLoginOrPaymentLink(url)) co_return {};
  // The links come from a search page: a site that refuses us in its
  // robots.txt is skipped like a page that did not open.
  try {
    co_await ensureRobotsAllowed(url, http_);
  } catch (const std::exception&) {
    co_return {};
  }
  const auto body = co_await getText(parsed);
  if (!body || body->isEmpty()) co_return {};
  co_return htmlToPlainText(*body);
}

QCoro::Task<WebReferenceDigest> WebReferenceSearcher::search(QString band) {
  const auto deadline = clock_() + kDeadline;
  const QList<WebReferenceHit> hits = co_await findHits(blurbSearchQuery(band));
  if (hits.isEmpty()) co_return {{}, QStringLiteral("这次没搜到可用的热门简介参考，已按常规模式生成。")};
  QString buffer;
  QStringList used;
  for (const WebReferenceHit& hit : hits) {
    // Only pages that gave an excerpt count towards the two, so a later hit can stand in for one
    // that failed.
    if (used.size() >= 2 || buffer.size() >= kDigestBudget || clock_() > deadline) break;
    const QString page = co_await fetchPage(hit.url);
    if (page.isEmpty()) continue;
    // The second page gets what the first left over: with 3,050 characters in the buffer, 950 are
    // asked for.
    const QString excerpt = blurbExcerpt(page, kDigestBudget - static_cast<int>(buffer.size()));
    if (excerpt.isEmpty()) continue;
    buffer += QStringLiteral("· %1（%2）\n").arg(hit.title, hostOrUrl(hit.url)) + excerpt + QStringLiteral("\n\n");
    used.append(hit.url);
  }
  QString text = trimmed(buffer);
  // Hits were found but no page was usable, so the writer gets another notice than for an empty
  // search.
  if (text.isEmpty())
    co_return {{}, QStringLiteral("搜到了结果，但那些页面这次都没打开，没有参考，已按常规模式生成。")};
  QStringList sources;
  // Two pages of one site name their host once, though the notice still counts two pages.
  for (const QString& u : used)
    if (!sources.contains(hostOrUrl(u))) sources.append(hostOrUrl(u));
  const QString notice = QStringLiteral("参考：全网搜到的 %1 篇公开页面（%2，共 %3 字）—— 只学写法，不照抄。")
                             .arg(QString::number(used.size()), sources.join(u'、'), QString::number(text.size()));
  // Headings and blank lines come on top of the excerpts' allowance, so the joined text can exceed
  // the budget until it is cut here.
  if (text.size() > kDigestBudget) text = cutUtf16(text, kDigestBudget);
  co_return {text, notice};
}

// The searcher is taken by reference and must stay alive until the task has finished.
QCoro::Task<WebReferenceDigest> loadBlurbReferences(WebReferenceSearcher& searcher, QString band) {
  try {
    co_return co_await searcher.search(band);
  } catch (const std::exception&) {
    co_return {{}, QStringLiteral("这次没取到可用的热门简介参考，已按常规模式生成。")};
  }
}

}  // namespace pnd
