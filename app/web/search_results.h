#pragma once

// The result rows of the two search engines' HTML pages, read with fixed
// patterns (no document tree), and their click-redirect links unwrapped.

#include "core/json.h"

#include <QList>
#include <QString>

namespace pnd {

struct WebSearchHit {
  QString title;    // flattened; may be empty, such rows are never shown
  QString url;      // after unwrapping; never empty
  QString snippet;  // flattened; may be empty

  Json toJson() const;
};

QList<WebSearchHit> parseBingResults(const QString& html);
QList<WebSearchHit> parseDuckDuckGoResults(const QString& html);
int countBingRows(const QString& html);
int countDuckDuckGoRows(const QString& html);

QString normaliseResultLink(const QString& raw);
QString unwrapBingRedirect(const QString& link);
QString unwrapDuckDuckGoRedirect(const QString& link);

}  // namespace pnd
