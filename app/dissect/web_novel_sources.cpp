#include "dissect/web_novel_sources.h"

namespace pnd {

QList<WebNovelSiteConfig> defaultWebNovelSites() {
  return {{QStringLiteral("爱曲小说"), QString()}, {QStringLiteral("书酷阁"), QString()}};
}

WebNovelSources::WebNovelSources() : sites_(defaultWebNovelSites()) {}

QCoro::Task<WebNovelSearchResult> WebNovelSources::search(QString keyword) {
  Q_UNUSED(keyword);
  WebNovelSearchResult result;
  // A site without an address is skipped with its line; nothing leaves
  // the machine.
  for (const WebNovelSiteConfig& site : sites_)
    if (site.origin.isEmpty()) result.notices << site.name + QStringLiteral("：没有配置站点地址，这个源先跳过。");
  co_return result;
}

WebNovelSource* WebNovelSources::sourceNamed(const QString& name) const {
  for (const auto& s : sources_)
    if (s->name() == name) return s.get();
  return nullptr;
}

}  // namespace pnd
