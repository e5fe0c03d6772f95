/*
 * Searches the configured web-novel sites side by side and folds their answers into one ranked
 * list. The constructor makes one adapter per site, or a null entry for a site without an address,
 * so the adapter list and the site list share their indexes. A search starts a task per adapter,
 * ranks the hits of each site on its own, then merges them by normalized title. A site whose
 * search throws ends as a notice, so the hits of the other still come through.
 */
#include "dissect/web_novel_sources.h"

#include "core/exception_text.h"
#include "core/text.h"
#include "dissect/dissect_error.h"
#include "dissect/site_adapters.h"
#include "dissect/site_scrape.h"
#include "web/robots.h"
#include "web/web_http.h"

#include <QHash>
#include <algorithm>
#include <vector>

#ifndef PND_AIQU_ORIGIN
#define PND_AIQU_ORIGIN ""
#endif
#ifndef PND_SHUKUGE_ORIGIN
#define PND_SHUKUGE_ORIGIN ""
#endif

namespace pnd {

namespace {

constexpr double kMinScore = 0.3;
constexpr int kHitsPerSite = 20;

}  // namespace

QList<WebNovelSiteConfig> defaultWebNovelSites() {
  return {{kAiquName, QStringLiteral(PND_AIQU_ORIGIN)}, {kShukugeName, QStringLiteral(PND_SHUKUGE_ORIGIN)}};
}

// The source comes by reference, so the caller must keep it alive until the task ends;
// WebNovelSources::search does so with its copy of the shared pointers.
QCoro::Task<SourceSearchOutcome> searchOneSource(WebNovelSource& source, QString keyword) {
  SourceSearchOutcome outcome;
  QList<WebNovelHit> hits;
  try {
    hits = co_await source.search(keyword);
  } catch (const DissectError& e) {
    outcome.notice = e.message();
  } catch (const RobotsDisallowedError& e) {
    outcome.notice = e.message;
  } catch (...) {
    outcome.notice = source.name() + QStringLiteral("：这次没搜成（") +
                     describeNetworkError(WebFailure::none, exceptionText(std::current_exception())) +
                     QStringLiteral("），这个源先跳过。");
  }
  if (outcome.notice) co_return outcome;
  for (const WebNovelHit& h : hits)
    if (h.matchScore >= kMinScore) outcome.hits.append(h);
  // Sorted before the cut, so the 20 kept are the best: if 25 hits reach 0.3, the five lowest of
  // them go. Equal scores stay in page order.
  std::stable_sort(outcome.hits.begin(), outcome.hits.end(),
                   [](const WebNovelHit& a, const WebNovelHit& b) { return a.matchScore > b.matchScore; });
  if (outcome.hits.size() > kHitsPerSite) outcome.hits.resize(kHitsPerSite);
  // Tells a site whose hits all scored too low from one that found nothing, which gets no notice.
  if (outcome.hits.isEmpty() && !hits.isEmpty())
    outcome.notice = source.name() + QStringLiteral("：这次回的 %1 条里没有一条书名对得上「").arg(hits.size()) + keyword +
                     QStringLiteral("」，已跳过（这个源的搜索可能改版或按不到关键词）。");
  co_return outcome;
}

WebNovelSources::WebNovelSources(WebNovelSourcesOptions options) : options_(std::move(options)) {
  for (const WebNovelSiteConfig& site : options_.sites) {
    if (trimmed(site.origin).isEmpty()) {
      sources_.append(nullptr);
      continue;
    }
    auto http = options_.makeHttp ? options_.makeHttp() : std::make_shared<WebHttp>();
    const QUrl origin(trimmed(site.origin));
    // Any name but kShukugeName gets the second adapter, so a further site needs its own case
    // here.
    sources_.append(site.name == kShukugeName ? makeShukugeSource(origin, http, options_.timeout)
                                              : makeAiquSource(origin, http, options_.timeout));
  }
}

WebNovelSources::~WebNovelSources() = default;

QCoro::Task<WebNovelSearchResult> WebNovelSources::search(QString keyword) {
  WebNovelSearchResult result;
  keyword = trimmed(keyword);
  if (keyword.isEmpty()) co_return result;
  // Both sites at once: each search is under way before the first is
  // awaited. A site without an address is skipped with its line; nothing
  // leaves the machine for it.
  // Copies: the set may be gone by the time the answers are in.
  const auto sources = sources_;
  const auto sites = options_.sites;
  std::vector<QCoro::Task<SourceSearchOutcome>> running;
  for (const auto& s : sources)
    if (s) running.push_back(searchOneSource(*s, keyword));
  QList<SourceSearchOutcome> outcomes;
  // Awaited in the order started, not of arrival, so outcomes follow the order of the non-null
  // sources.
  for (auto& task : running) outcomes.append(co_await std::move(task));
  QList<WebNovelHit> merged;
  QHash<QString, qsizetype> byKey;
  // Counts searched sites only: with sites[0] unconfigured, sources[1] pairs with outcomes[0].
  qsizetype next = 0;
  for (qsizetype i = 0; i < sources.size(); ++i) {
    if (!sources[i]) {
      result.notices << sites[i].name + QStringLiteral("：没有配置站点地址，这个源先跳过。");
      continue;
    }
    const SourceSearchOutcome& o = outcomes[next++];
    if (o.notice) result.notices << *o.notice;
    for (const WebNovelHit& h : o.hits) {
      const QString key = normalizeTitleForMatch(h.title);
      if (key.isEmpty()) continue;
      const auto at = byKey.constFind(key);
      // A better hit replaces the earlier one in place, which keeps the indexes in byKey right:
      // 0.8 then 0.9 swaps, while 0.8 then 0.8 keeps the first.
      if (at == byKey.constEnd()) {
        byKey.insert(key, merged.size());
        merged.append(h);
      } else if (h.matchScore > merged[*at].matchScore) {
        merged[*at] = h;
      }
    }
  }
  // Must follow the merge, since sorting moves the entries byKey points at.
  std::stable_sort(merged.begin(), merged.end(), [](const WebNovelHit& a, const WebNovelHit& b) {
    if (a.matchScore != b.matchScore) return a.matchScore > b.matchScore;
    return a.title < b.title;
  });
  result.hits = merged;
  co_return result;
}

std::shared_ptr<WebNovelSource> WebNovelSources::sourceNamed(const QString& name) const {
  for (const auto& s : sources_)
    if (s && s->name() == name) return s;
  return nullptr;
}

}  // namespace pnd
