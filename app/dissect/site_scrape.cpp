/*
 * Turns the raw HTML of a novel site into data: links, chapter text, tidied titles, a similarity
 * score and an ordered chapter list. Scanners that walk forward with indexOf do the tag work;
 * regular expressions serve attributes, numeric entities and chapter numbers. Link text and
 * chapter text take the same road: tags go first, entities are decoded next, white space is folded
 * last. Title comparison reduces both titles to a bare form before it scores them. No results are
 * kept between calls, so the functions can be called in any order.
 */
#include "dissect/site_scrape.h"

#include "core/text.h"

#include <QHash>
#include <algorithm>

namespace pnd {

namespace {

bool isAsciiWord(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// Runs of white space as one space, trimmed.
QString foldSpaces(const QString& text) {
  QString out;
  out.reserve(text.size());
  // White space is only remembered here and written when the next visible character arrives, so
  // leading and trailing runs do not reach the output: " a  b " gives "a b".
  bool space = false;
  for (const QChar c : text) {
    if (isEcmaSpace(c.unicode())) {
      space = true;
      continue;
    }
    if (space && !out.isEmpty()) out.append(u' ');
    space = false;
    out.append(c);
  }
  return out;
}

// Every tag ("<" up to the next ">") replaced by `with`. A "<" that no ">"
// follows is no tag, and neither is any later one: the walk stops there.
QString replaceTags(const QString& html, const QString& with) {
  QString out;
  out.reserve(html.size());
  qsizetype pos = 0;
  while (pos < html.size()) {
    const qsizetype open = html.indexOf(u'<', pos);
    if (open < 0) break;
    const qsizetype close = html.indexOf(u'>', open + 1);
    if (close < 0) break;
    out.append(QStringView(html).mid(pos, open - pos));
    out.append(with);
    pos = close + 1;
  }
  out.append(QStringView(html).mid(pos));
  return out;
}

// Every span from `open` to the first `close` after it replaced by one
// space (case-insensitive). Without a close, nothing from there on is one.
QString replaceSpans(const QString& text, const QString& open, const QString& close) {
  QString out;
  out.reserve(text.size());
  qsizetype pos = 0;
  while (pos < text.size()) {
    const qsizetype start = text.indexOf(open, pos, Qt::CaseInsensitive);
    if (start < 0) break;
    // The search for the close starts behind the whole opening mark, so the dashes of "<!--"
    // cannot serve as part of "-->" as well.
    const qsizetype end = text.indexOf(close, start + open.size(), Qt::CaseInsensitive);
    if (end < 0) break;
    out.append(QStringView(text).mid(pos, start - pos));
    out.append(u' ');
    pos = end + close.size();
  }
  out.append(QStringView(text).mid(pos));
  return out;
}

// The tags that end a line of chapter text (<br>, </p>, </div>, </h1-6>,
// </li>, </dd>, </dt>, </tr>, with whatever follows the name) as "\n".
bool endsLine(QStringView afterOpen) {
  static const QString kNames[] = {QStringLiteral("br"),  QStringLiteral("/p"),  QStringLiteral("/div"),
                                   QStringLiteral("/li"), QStringLiteral("/dd"), QStringLiteral("/dt"),
                                   QStringLiteral("/tr")};
  for (const QString& n : kNames)
    if (afterOpen.startsWith(n, Qt::CaseInsensitive)) return true;
  return afterOpen.size() >= 3 && afterOpen.startsWith(QLatin1String("/h"), Qt::CaseInsensitive) &&
         afterOpen[2] >= u'1' && afterOpen[2] <= u'6';
}

QString lineBreakTags(const QString& html) {
  QString out;
  out.reserve(html.size());
  qsizetype pos = 0, nextClose = -1;
  qsizetype open = html.indexOf(u'<', pos);
  while (open >= 0) {
    // The ">" found last is reused while it still lies ahead of the current "<". Searching again
    // for each "<" would cost quadratic time on a page with many "<" and few ">".
    if (nextClose <= open) nextClose = html.indexOf(u'>', open + 1);
    if (nextClose < 0) break;
    if (endsLine(QStringView(html).mid(open + 1))) {
      out.append(QStringView(html).mid(pos, open - pos));
      out.append(u'\n');
      pos = nextClose + 1;
      open = html.indexOf(u'<', pos);
    } else {
      // Another tag stays in place: pos does not move, so a later append carries it along for
      // replaceTags to remove.
      open = html.indexOf(u'<', open + 1);
    }
  }
  out.append(QStringView(html).mid(pos));
  return out;
}

// The first double-quoted value of an attribute, else the first
// single-quoted one.
std::optional<QString> quotedAttribute(const QString& attributes, const QRegularExpression& dq,
                                       const QRegularExpression& sq) {
  if (const auto m = dq.match(attributes); m.hasMatch()) return m.captured(1);
  if (const auto m = sq.match(attributes); m.hasMatch()) return m.captured(1);
  return std::nullopt;
}

std::optional<QString> hrefOf(const QString& attributes) {
  static const QRegularExpression dq = ecmaRegex(QStringLiteral("href\\s*=\\s*\"([^\"]*)\""), true);
  static const QRegularExpression sq = ecmaRegex(QStringLiteral("href\\s*=\\s*'([^']*)'"), true);
  return quotedAttribute(attributes, dq, sq);
}

std::optional<QString> titleOf(const QString& attributes) {
  static const QRegularExpression dq = ecmaRegex(QStringLiteral("title\\s*=\\s*\"([^\"]*)\""), true);
  static const QRegularExpression sq = ecmaRegex(QStringLiteral("title\\s*=\\s*'([^']*)'"), true);
  return quotedAttribute(attributes, dq, sq);
}

QString numericReference(uint code) {
  // 0, a lone surrogate or a code beyond Unicode is no character.
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return QString(QChar(0xFFFD));
  const char32_t c = code;
  return QString::fromUcs4(&c, 1);
}

// One pass in list order, each suffix tried once on what the earlier ones left. A longer suffix
// must stand before one it ends with: were "免费阅读" tried before "全文免费阅读", "全文" would stay behind.
QString removeSuffixes(QString text, std::initializer_list<const char16_t*> suffixes) {
  for (const char16_t* s : suffixes) {
    const QString suffix = QString::fromUtf16(s);
    if (text.endsWith(suffix)) text.chop(suffix.size());
  }
  return text;
}

// Overlapping pairs of code units: "abc" gives "ab" and "bc". A single unit stands for itself, so
// a non-empty text yields at least one entry and titleMatchScore has no zero divisor.
QStringList bigrams(const QString& t) {
  if (t.size() == 1) return {t};
  QStringList out;
  for (qsizetype i = 0; i + 1 < t.size(); ++i) out << t.mid(i, 2);
  return out;
}

}  // namespace

// Tags are removed before entities are decoded, so a written "&lt;b&gt;" survives as visible text.
// Folding comes last because tags and &nbsp; both turn into spaces.
QString plainLinkText(const QString& html) { return foldSpaces(decodeSiteEntities(replaceTags(html, QStringLiteral(" ")))); }

QList<PageLink> scrapePageLinks(const QString& html) {
  QList<PageLink> links;
  qsizetype pos = 0;
  const qsizetype n = html.size();
  while (pos < n) {
    const qsizetype a = html.indexOf(QLatin1String("<a"), pos, Qt::CaseInsensitive);
    if (a < 0) break;
    if (a + 2 < n && isAsciiWord(html[a + 2])) {  // <abbr>, <area>: not an anchor
      pos = a + 2;
      continue;
    }
    // The attributes end at the first ">", the text at the first "</a>"
    // after it; when either is missing, no later anchor can close either.
    const qsizetype gt = html.indexOf(u'>', a + 2);
    if (gt < 0) break;
    const qsizetype end = html.indexOf(QLatin1String("</a>"), gt + 1, Qt::CaseInsensitive);
    if (end < 0) break;
    pos = end + 4;
    const QString attributes = html.mid(a + 2, gt - a - 2);
    const auto href = hrefOf(attributes);
    // An anchor with a missing or blank href is dropped after pos has moved past it, so the walk
    // still advances.
    if (!href || trimmed(*href).isEmpty()) continue;
    links.append(PageLink{trimmed(*href), plainLinkText(html.mid(gt + 1, end - gt - 1)),
                          titleOf(attributes)});
  }
  return links;
}

QString decodeSiteEntities(QString text) {
  if (!text.contains(u'&')) return text;
  static const std::pair<QString, QString> kNamed[] = {
      {QStringLiteral("&nbsp;"), QStringLiteral(" ")},      {QStringLiteral("&amp;"), QStringLiteral("&")},
      {QStringLiteral("&lt;"), QStringLiteral("<")},        {QStringLiteral("&gt;"), QStringLiteral(">")},
      {QStringLiteral("&quot;"), QStringLiteral("\"")},     {QStringLiteral("&apos;"), QStringLiteral("'")},
      {QStringLiteral("&#39;"), QStringLiteral("'")},       {QStringLiteral("&hellip;"), QStringLiteral("…")},
      {QStringLiteral("&mdash;"), QStringLiteral("—")},     {QStringLiteral("&ldquo;"), QStringLiteral("\u201C")},
      {QStringLiteral("&rdquo;"), QStringLiteral("\u201D")}, {QStringLiteral("&middot;"), QStringLiteral("·")},
  };
  for (const auto& [entity, character] : kNamed) text.replace(entity, character);
  static const QRegularExpression kDecimal(QStringLiteral("&#([0-9]{1,6});"));
  static const QRegularExpression kHex(QStringLiteral("&#[xX]([0-9a-fA-F]{1,6});"));
  // Decimal references first, then hexadecimal: "&#20013;" and "&#x4e2d;" both give "中". Each pass
  // copies the stretches between matches into a new string, since the match positions refer to the
  // unchanged text. References with more than six digits stay as written.
  for (const auto& [re, base] : {std::pair{&kDecimal, 10}, std::pair{&kHex, 16}}) {
    if (!text.contains(QLatin1String("&#"))) break;
    QString out;
    qsizetype pos = 0;
    for (auto it = re->globalMatch(text); it.hasNext();) {
      const auto m = it.next();
      out.append(QStringView(text).mid(pos, m.capturedStart() - pos));
      out.append(numericReference(m.captured(1).toUInt(nullptr, base)));
      pos = m.capturedEnd();
    }
    out.append(QStringView(text).mid(pos));
    text = out;
  }
  return text;
}

QString cleanSiteTitle(const QString& text) {
  QString t = trimmed(text);
  // Opening marks and spaces go from the front, closing ones from the back, before the suffixes
  // are tried. "《山海 全文阅读》" becomes "山海 全文阅读", then "山海 ", and the last trim takes the space.
  qsizetype from = 0, to = t.size();
  while (from < to && (t[from] == u'《' || isEcmaSpace(t[from].unicode()))) ++from;
  while (to > from && (t[to - 1] == u'》' || isEcmaSpace(t[to - 1].unicode()))) --to;
  t = t.mid(from, to - from);
  t = removeSuffixes(t, {u"无错字全文阅读", u"全文免费阅读", u"最新章节列表", u"最新章节", u"全文阅读", u"免费阅读", u"无弹窗"});
  return trimmed(t);
}

// A form for comparing, not for showing: suffixes go first, then brackets, spaces and punctuation
// wherever they stand, then case. "《ABC·传》最新章节" becomes "abc传". A title made of punctuation alone
// becomes empty.
QString normalizeTitleForMatch(const QString& text) {
  QString t = removeSuffixes(trimmed(text), {u"无错字全文阅读", u"全文免费阅读", u"免费全文阅读", u"最新章节列表", u"最新章节",
                                             u"全文阅读", u"免费阅读", u"无弹窗", u"txt下载", u"在线阅读"});
  static const QString kBrackets = QStringLiteral("《》「」『』[]【】（）()<>");
  static const QString kPunctuation = QStringLiteral("·．。，,、:：;；!！?？~～_—‘’“”-");
  QString out;
  out.reserve(t.size());
  for (const QChar c : t)
    if (!kBrackets.contains(c) && !isEcmaSpace(c.unicode()) && !kPunctuation.contains(c)) out.append(c);
  return out.toLower();
}

double titleMatchScore(const QString& keyword, const QString& title) {
  const QString k = normalizeTitleForMatch(keyword), t = normalizeTitleForMatch(title);
  if (k.isEmpty() || t.isEmpty()) return 0;
  if (k == t) return 1;
  if (k.contains(t) || t.contains(k)) {
    const double shorter = double(std::min(k.size(), t.size())), longer = double(std::max(k.size(), t.size()));
    return 0.8 + 0.2 * (shorter / longer);
  }
  const QStringList kb = bigrams(k), tb = bigrams(t);
  QHash<QString, int> pool;
  for (const QString& b : tb) ++pool[b];
  int common = 0;
  // A match uses up one count in the pool, so a pair repeated in the keyword cannot match a single
  // pair of the title twice. "abcd" and "abce" share "ab" and "bc": 0.8 * 2 * 2 / 6 is about 0.53.
  for (const QString& b : kb) {
    auto it = pool.find(b);
    if (it != pool.end() && *it > 0) {
      --*it;
      ++common;
    }
  }
  return 0.8 * 2 * common / double(kb.size() + tb.size());
}

QList<WebNovelChapterRef> orderChaptersByNumber(const QList<WebNovelChapterRef>& refs) {
  // The number must open the title and be followed by a mark or white space, or be the whole title
  // (kOnly): "12、雨夜" and "12" count, "第12章" does not. Six digits at most keep it within int.
  static const QRegularExpression kLead = ecmaRegex(QStringLiteral("^\\s*([0-9]{1,6})\\s*(?:[、.．,，:：]\\s*|\\s+)"));
  static const QRegularExpression kOnly = ecmaRegex(QStringLiteral("^\\s*([0-9]{1,6})\\s*$"));
  QList<std::pair<int, WebNovelChapterRef>> numbered;
  int withNumber = 0;
  for (const WebNovelChapterRef& r : refs) {
    auto m = kLead.match(r.title);
    if (!m.hasMatch()) m = kOnly.match(r.title);
    const int number = m.hasMatch() ? m.captured(1).toInt() : -1;
    if (number >= 0) ++withNumber;
    numbered.append({number, r});
  }
  // The 80 % test in whole numbers: 4 of 5 gives 20 < 20, so the list is sorted; 3 of 4 gives 15 <
  // 16, so the page's order stands.
  if (5 * withNumber < 4 * refs.size()) return refs;
  // Stability keeps the page's order among equal numbers. Titles without a number carry -1 and
  // therefore come first.
  std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QList<WebNovelChapterRef> out;
  for (const auto& [number, r] : numbered) out.append(r);
  return out;
}

QString extractChapterText(const QString& html) {
  // Scripts, styles and comments must go before the tag walks, which would take a "<" or ">" in
  // them for markup.
  QString text = replaceSpans(html, QStringLiteral("<script"), QStringLiteral("</script>"));
  text = replaceSpans(text, QStringLiteral("<style"), QStringLiteral("</style>"));
  text = replaceSpans(text, QStringLiteral("<!--"), QStringLiteral("-->"));
  // Line-ending tags become breaks before the rest is deleted. The rest leaves no space, so an
  // inline tag does not split a word.
  text = replaceTags(lineBreakTags(text), QString());
  text = decodeSiteEntities(text);
  QStringList lines;
  // "<p>甲</p><p>乙<br>丙</p>" is by now 甲, 乙 and 丙 with a break after each; the empty last piece is
  // dropped. Line breaks in the page's own source split lines as well.
  for (const QString& line : text.split(u'\n')) {
    const QString folded = foldSpaces(line);
    if (!folded.isEmpty()) lines << folded;
  }
  return lines.join(u'\n');
}

}  // namespace pnd
