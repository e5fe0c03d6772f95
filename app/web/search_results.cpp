/*
 * Turns the HTML of two search engines' result pages into hits by matching fixed markers and
 * patterns. Each parser cuts out a row's link, title and snippet, decodes the HTML entities of the
 * link, has normaliseResultLink strip any click redirect, and flattens the markup. A row whose
 * link ends up empty is dropped, while one with an empty title is kept for the caller to judge.
 * The count functions look for the same row markers without reading the rows, so a caller can tell
 * a page with no rows from one whose rows could not be read.
 */
#include "web/search_results.h"

#include "core/text.h"
#include "web/html_text.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>

namespace pnd {
namespace {

// Ends at the closing quote of the class and not at ">", so more attributes may follow, but a
// second class name inside the quotes would not match. Parsing and counting share it and so agree
// on what a row is.
const QString kBingRow = QStringLiteral("<li class=\"b_algo\"");
const QString kBingClickMarker = QStringLiteral("bing.com/ck/a");

// No match gives a null string, which the parsers carry on as an empty snippet.
QString firstGroup(const QRegularExpression& re, const QString& text, int group = 1) {
  const auto m = re.match(text);
  return m.hasMatch() ? m.captured(group) : QString();
}

// The lazy title group ends at the first "</a>" and may span lines. Group 1 is the link and group
// 2 the title markup, an order both parsers rely on.
const QRegularExpression& anchorRe() {
  static const QRegularExpression re = ecmaRegex(QStringLiteral("<a[^>]+href=\"([^\"]+)\"[^>]*>([\\s\\S]*?)</a>"));
  return re;
}

const QRegularExpression& resultLinkCellRe() {
  static const QRegularExpression re = ecmaRegex(QStringLiteral("<td[^>]*class=['\"]result-link['\"][^>]*>"));
  return re;
}

// The opening anchor tags that carry "result-link", in page order.
QList<QRegularExpressionMatch> resultLinkAnchors(const QString& html) {
  static const QRegularExpression tagRe = ecmaRegex(QStringLiteral("<a\\b[^>]*>"));
  QList<QRegularExpressionMatch> out;
  for (auto it = tagRe.globalMatch(html); it.hasNext();) {
    auto m = it.next();
    // Looks at the whole tag text, so quote style, attribute order and extra class names make no
    // difference.
    if (m.captured(0).contains(QLatin1String("result-link"))) out.append(m);
  }
  return out;
}

// The pieces after each match of `re`, the last running to the end.
QList<QStringView> piecesAfter(const QString& html, const QRegularExpression& re) {
  // A piece starts where one match ends and stops where the next match ends, so it also holds the
  // next opening tag. The views point into `html`, which must outlive them.
  QList<qsizetype> starts;
  for (auto it = re.globalMatch(html); it.hasNext();) starts.append(it.next().capturedEnd(0));
  QList<QStringView> out;
  for (int i = 0; i < starts.size(); ++i) {
    const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : html.size();
    out.append(QStringView(html).mid(starts[i], end - starts[i]));
  }
  return out;
}

// One row as cut from the page: the link still has its HTML entities and the title its inner tags.
struct Candidate {
  QString link;
  QString titleMarkup;
};

}  // namespace

Json WebSearchHit::toJson() const {
  Json j = Json::object();
  j["title"] = toStd(title);
  j["url"] = toStd(url);
  j["snippet"] = toStd(snippet);
  return j;
}

// The target sits in the "u" parameter as "a1" plus URL-safe base64 without padding. Whatever
// fails on the way returns the link unchanged, so a row keeps a usable address. An 11-byte target
// arrives as 15 characters and gets one "=" to reach 16.
QString unwrapBingRedirect(const QString& link) {
  if (!link.contains(kBingClickMarker)) return link;
  static const QRegularExpression re = ecmaRegex(QStringLiteral("[?&]u=a1([^&]+)"));
  const auto m = re.match(link);
  if (!m.hasMatch()) return link;
  QString b64 = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
  b64.replace(u'-', u'+').replace(u'_', u'/');
  while (b64.size() % 4 != 0) b64.append(u'=');
  for (const QChar c : b64)
    if (c.unicode() > 0x7F) return link;
  // The strict mode reports a bad character as a failure; the default would skip it and yield a
  // wrong address.
  const auto decoded = QByteArray::fromBase64Encoding(b64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return link;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // Decoding happens when the result is turned into a QString, so hasError() means something only
  // after this line. Stateless makes a sequence cut off at the end count as an error too.
  const QString text = utf8.decode(*decoded);
  if (utf8.hasError()) return link;
  return text;
}

// Takes the target out of the "uddg" parameter, but only when it is an http or https address.
// Otherwise the link itself comes back, with "https:" put before a leading "//".
QString unwrapDuckDuckGoRedirect(const QString& link) {
  const QString withScheme = link.startsWith(QLatin1String("//")) ? QStringLiteral("https:") + link : link;
  const QUrl url(withScheme, QUrl::TolerantMode);
  if (!url.isValid()) return withScheme;
  const QString target = QUrlQuery(url).queryItemValue(QStringLiteral("uddg"), QUrl::FullyDecoded);
  if (target.isEmpty()) return withScheme;
  const QUrl targetUrl(target, QUrl::TolerantMode);
  const QString scheme = targetUrl.scheme().toLower();
  if (targetUrl.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) return target;
  return withScheme;
}

// Each unwrapper passes on links it does not recognise, so both can run without knowing the
// engine. Empty or blank input gives an empty string, the parsers' sign to skip the row.
QString normaliseResultLink(const QString& raw) {
  const QString link = trimmed(raw);
  if (link.isEmpty()) return {};
  QString out = unwrapDuckDuckGoRedirect(unwrapBingRedirect(link));
  if (out.startsWith(QLatin1String("//"))) out.prepend(QStringLiteral("https:"));
  return out;
}

QList<WebSearchHit> parseBingResults(const QString& html) {
  static const QRegularExpression headed =
      ecmaRegex(QStringLiteral("<h2[^>]*>\\s*<a[^>]*href=\"([^\"]+)\"[^>]*>([\\s\\S]*?)</a>"));
  static const QRegularExpression paragraph = ecmaRegex(QStringLiteral("<p[^>]*>([\\s\\S]*?)</p>"));
  QList<WebSearchHit> hits;
  const QStringList pieces = html.split(kBingRow);
  // Piece 0 is the page before the first row, so reading starts at 1.
  for (int i = 1; i < pieces.size(); ++i) {
    const QString& piece = pieces[i];
    auto m = headed.match(piece);
    // A row without a linked heading falls back to its first link; both patterns number their
    // groups alike, so the code below serves either.
    if (!m.hasMatch()) m = anchorRe().match(piece);
    if (!m.hasMatch()) continue;
    WebSearchHit hit;
    // Entities go first: in "&amp;u=a1..." the "u" follows a ";", and the redirect pattern wants
    // "?" or "&" before it.
    hit.url = normaliseResultLink(decodeHtmlEntities(m.captured(1)));
    if (hit.url.isEmpty()) continue;
    hit.title = htmlToFlatText(m.captured(2));
    hit.snippet = htmlToFlatText(firstGroup(paragraph, piece));
    hits.append(hit);
  }
  return hits;
}

int countBingRows(const QString& html) { return static_cast<int>(html.count(kBingRow)); }

QList<WebSearchHit> parseDuckDuckGoResults(const QString& html) {
  static const QRegularExpression snippetRe =
      ecmaRegex(QStringLiteral("<td[^>]*class=['\"]result-snippet['\"][^>]*>([\\s\\S]*?)</td>"));
  static const QRegularExpression hrefRe = ecmaRegex(QStringLiteral("href=['\"]([^'\"]+)['\"]"));
  QStringList snippets;
  for (auto it = snippetRe.globalMatch(html); it.hasNext();) snippets.append(it.next().captured(1));

  QList<Candidate> candidates;
  for (const auto& tag : resultLinkAnchors(html)) {
    const auto href = hrefRe.match(tag.captured(0));
    if (!href.hasMatch()) continue;
    // A link that is never closed gets an empty title instead of swallowing the rest of the page.
    const qsizetype close = html.indexOf(QLatin1String("</a>"), tag.capturedEnd(0));
    candidates.append({href.captured(1), close < 0 ? QString() : html.mid(tag.capturedEnd(0), close - tag.capturedEnd(0))});
  }
  // Second layout, tried only when no tag gave a link: the marker is on the table cell, and the
  // first link after it is the result.
  if (candidates.isEmpty()) {
    for (const QStringView piece : piecesAfter(html, resultLinkCellRe())) {
      const auto m = anchorRe().match(piece.toString());
      if (m.hasMatch()) candidates.append({m.captured(1), m.captured(2)});
    }
  }
  QList<WebSearchHit> hits;
  for (int i = 0; i < candidates.size(); ++i) {
    WebSearchHit hit;
    hit.url = normaliseResultLink(decodeHtmlEntities(candidates[i].link));
    if (hit.url.isEmpty()) continue;
    hit.title = htmlToFlatText(candidates[i].titleMarkup);
    // Indexed by candidate and not by hits.size(), so a row dropped just above for its empty
    // address does not shift the snippets of later rows.
    if (i < snippets.size()) hit.snippet = htmlToFlatText(snippets[i]);
    hits.append(hit);
  }
  return hits;
}

// Follows the parser's two layouts, cells counting only when there are no marked anchors. An
// anchor needs no href to count here, so the number can exceed the hits parsed.
int countDuckDuckGoRows(const QString& html) {
  const int anchors = static_cast<int>(resultLinkAnchors(html).size());
  if (anchors > 0) return anchors;
  int cells = 0;
  for (auto it = resultLinkCellRe().globalMatch(html); it.hasNext(); it.next()) ++cells;
  return cells;
}

}  // namespace pnd
