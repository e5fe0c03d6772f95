#pragma once
// Taking a web-novel site's page apart with plain scans: its links, the
// entities of its texts, book titles and how alike two of them are, the
// order of a table of contents and the text of a chapter. Every scan is
// linear in the page, so a hostile page (thousands of unclosed tags) costs
// no more than a long one.
#include "dissect/web_novel_sources.h"

#include <QList>
#include <QString>
#include <optional>

namespace pnd {

struct PageLink {
  QString href;  // trimmed, as written in the page
  QString text;  // plain: tags gone, entities decoded, white space folded
  std::optional<QString> title;
};

// Every <a …>…</a> in page order; anchors without an href are left out.
QList<PageLink> scrapePageLinks(const QString& html);
// Tags replaced by spaces, entities decoded, white space folded, trimmed.
QString plainLinkText(const QString& html);
QString decodeSiteEntities(QString text);
QString cleanSiteTitle(const QString& text);
QString normalizeTitleForMatch(const QString& text);
double titleMatchScore(const QString& keyword, const QString& title);
// By the leading number of the titles when at least 80 % carry one.
QList<WebNovelChapterRef> orderChaptersByNumber(const QList<WebNovelChapterRef>& refs);
// Scripts, styles and comments dropped, block ends as line breaks, other
// tags removed, entities decoded, lines folded and non-empty.
QString extractChapterText(const QString& html);

}  // namespace pnd
