/*
 * Turns the bytes of a fetched page into readable text. A body first becomes a QString through one
 * of the two decoders, and one of the two HTML-to-text functions then reduces the markup by a
 * chain of whole-text passes. The order of that chain matters: script and style spans go while
 * their tags can still be recognised, tags go before entities are decoded, and white space is
 * collapsed last. The replacing helpers share one scheme, in which `pos` marks the first character
 * not yet copied to `out` and the tail after the last match is appended at the end. Nothing but
 * constant tables outlives a call.
 */
#include "web/html_text.h"

#include "core/text.h"

#include <QStringDecoder>
#include <QUrl>
#include <array>

namespace pnd {
namespace {

// Case-insensitive search for an ASCII needle: the first character is found
// with the fast exact search, the rest compared in place.
qsizetype indexOfCi(const QString& text, QLatin1StringView needle, qsizetype from) {
  // The needle must not be empty, since front() reads its first character.
  const QChar first = QLatin1Char(needle.front());
  const bool letter = first.isLetter();
  const QChar other = letter ? (first.isLower() ? first.toUpper() : first.toLower()) : first;
  const QStringView view(text);
  for (qsizetype at = from;; ++at) {
    qsizetype a = view.indexOf(first, at);
    if (letter) {
      // A letter is looked for in both cases and the nearer hit wins. When only one case occurs,
      // `a` takes that one; when neither does, it stays negative and the search ends.
      const qsizetype b = view.indexOf(other, at);
      if (a < 0 || (b >= 0 && b < a)) a = b;
    }
    if (a < 0) return -1;
    // Close to the end mid() returns fewer characters than the needle has, which compares as
    // different, so no bounds check is needed.
    if (view.mid(a, needle.size()).compare(needle, Qt::CaseInsensitive) == 0) return a;
    at = a;
  }
}

// Each match of `open` … first `close` after it (case-insensitive) becomes
// `replacement`. Once a `close` is missing, no later `open` can match
// either, so the scan ends there: linear in the text.
QString replaceSpans(const QString& text, QLatin1StringView open, QLatin1StringView close, QChar replacement) {
  qsizetype start = indexOfCi(text, open, 0);
  if (start < 0) return text;
  QString out;
  out.reserve(text.size());
  qsizetype pos = 0;
  while (start >= 0) {
    // Searching from behind the opener keeps the two from overlapping. If no closer follows, the
    // opener and everything after it stay in the text and are copied by the append after the loop.
    const qsizetype end = indexOfCi(text, close, start + open.size());
    if (end < 0) break;
    out.append(QStringView(text).mid(pos, start - pos));
    out.append(replacement);
    pos = end + close.size();
    start = indexOfCi(text, open, pos);
  }
  out.append(QStringView(text).mid(pos));
  return out;
}

// A prefix reaching past the end of the text gives a shorter slice and therefore false.
bool startsWithCi(QStringView text, qsizetype at, QLatin1StringView prefix) {
  return text.mid(at, prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// "<" + something + the next ">" as one tag; `pick` says for the text after
// "<" whether this tag is replaced, and by what (a null QChar keeps it).
// A "<" with no ">" anywhere after it ends the scan.
template <typename Pick>
QString replaceTags(const QString& text, Pick pick) {
  if (!text.contains(u'<')) return text;
  QString out;
  out.reserve(text.size());
  const QStringView view(text);
  qsizetype pos = 0;
  qsizetype lt = text.indexOf(u'<');
  qsizetype gt = lt < 0 ? -1 : text.indexOf(u'>', lt + 1);
  while (lt >= 0 && gt >= 0) {
    const QChar by = pick(view, lt, gt);
    if (by.isNull()) {
      // A kept "<" only moves the scan on by one bracket, because the real tag may start inside:
      // in "<i<br>" the "<" at 0 is kept, the one at 2 is then tried against the same ">" at 5,
      // and the result is "<i" plus a line break.
      lt = text.indexOf(u'<', lt + 1);
    } else {
      out.append(view.mid(pos, lt - pos));
      out.append(by);
      pos = gt + 1;
      lt = text.indexOf(u'<', pos);
    }
    // `gt` is searched again only once `lt` has passed it. Both positions move forward only, which
    // keeps the scan linear even with thousands of "<".
    if (lt >= 0 && gt <= lt) gt = text.indexOf(u'>', lt + 1);
  }
  out.append(view.mid(pos));
  return out;
}

// "<[^>]+>": at least one character between the brackets.
QString replaceAnyTag(const QString& text) {
  return replaceTags(text, [](QStringView, qsizetype lt, qsizetype gt) { return gt > lt + 1 ? QChar(u' ') : QChar(); });
}

// "<(br|/p|/div|/li|/h[1-6]|/tr)[^>]*>" becomes a line break.
QString replaceBlockEnds(const QString& text) {
  static constexpr std::array<QLatin1StringView, 5> kPrefixes = {
      QLatin1StringView("br"), QLatin1StringView("/p"), QLatin1StringView("/div"), QLatin1StringView("/li"),
      QLatin1StringView("/tr")};
  return replaceTags(text, [](QStringView v, qsizetype lt, qsizetype gt) {
    // `after` is the first character of the tag's name. Only the start of the name is compared, so
    // "</pre>" counts as a block end through "/p".
    const qsizetype after = lt + 1;
    for (const auto& p : kPrefixes)
      if (gt - after >= p.size() && startsWithCi(v, after, p)) return QChar(u'\n');
    // The length test also keeps v[after + 2], the heading's digit, in front of the ">" and so
    // inside the view.
    if (gt - after >= 3 && startsWithCi(v, after, QLatin1StringView("/h")) && v[after + 2] >= u'1' &&
        v[after + 2] <= u'6')
      return QChar(u'\n');
    return QChar();
  });
}

// Takes the value as parsed, including one that has saturated above U+10FFFF. A code point above
// U+FFFF is appended as two UTF-16 units, so `out` may grow by more than one QChar.
void appendCodePoint(QString& out, quint64 cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    out.append(u'?');
    return;
  }
  const char32_t c = static_cast<char32_t>(cp);
  out.append(QString::fromUcs4(&c, 1));
}

// Returns -1 for anything that is not a digit of the base, which ends the caller's digit loop.
// Only ASCII digits count, not the digits of other scripts that QChar knows.
int digitValue(QChar c, bool hex) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (!hex) return -1;
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

// "&#(\d+);" or "&#[xX]([0-9a-fA-F]+);" replaced, one left-to-right pass;
// the value saturates instead of overflowing.
QString replaceNumericReferences(const QString& text, bool hex) {
  qsizetype amp = text.indexOf(QLatin1StringView("&#"));
  if (amp < 0) return text;
  QString out;
  out.reserve(text.size());
  qsizetype pos = 0;
  const qsizetype n = text.size();
  while (amp >= 0) {
    qsizetype i = amp + 2;
    bool shaped = true;
    if (hex) {
      shaped = i < n && (text[i] == u'x' || text[i] == u'X');
      ++i;
    }
    const qsizetype digitsFrom = i;
    quint64 value = 0;
    if (shaped) {
      // The value stops growing once it exceeds 0x10FFFF, so it never gets beyond 0x10FFFF * 16 +
      // 15. The remaining digits are still consumed, so that the ";" is found and the whole
      // reference becomes one "?".
      for (int d; i < n && (d = digitValue(text[i], hex)) >= 0; ++i)
        value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + d;
    }
    // At least one digit and the closing ";" are required; "&#;" and "&#65" without its semicolon
    // stay as they are.
    if (shaped && i > digitsFrom && i < n && text[i] == u';') {
      out.append(QStringView(text).mid(pos, amp - pos));
      appendCodePoint(out, value);
      pos = i + 1;
      amp = text.indexOf(QLatin1StringView("&#"), pos);
    } else {
      // `pos` is left alone, so the rejected characters are copied with the next stretch. The
      // search resumes one character on, which finds the second reference in "&#&#65;".
      amp = text.indexOf(QLatin1StringView("&#"), amp + 1);
    }
  }
  out.append(QStringView(text).mid(pos));
  return out;
}

// A space is only remembered when white space is met and written before the next visible
// character, so none appears at either end: "  a \t b " becomes "a b". `isSpace` is not asked
// about the ranges of the shortcut, so it must not count any of those characters as white space.
// U+FEFF lies just outside them because ECMAScript treats it as white space.
QString collapseSpaces(const QString& text, bool (*isSpace)(char16_t)) {
  QString out;
  out.reserve(text.size());
  bool pendingSpace = false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // Printable ASCII and the CJK range are never white space: skip the call.
    if ((u > 0x20 && u < 0x7F) || (u >= 0x4E00 && u < 0xFEFF)) {
      if (pendingSpace) out.append(u' ');
      pendingSpace = false;
      out.append(c);
      continue;
    }
    if (isSpace(u)) {
      pendingSpace = !out.isEmpty();
      continue;
    }
    if (pendingSpace) out.append(u' ');
    pendingSpace = false;
    out.append(c);
  }
  return out;
}

// Line breaks are absent because the caller has already split the text at them. U+00A0 is needed
// since a numeric reference such as "&#160;" decodes to it, while "&nbsp;" is already an ordinary
// space.
bool isLineSpace(char16_t c) { return c == u' ' || c == u'\t' || c == 0x00A0; }

// Must run before tags are replaced; otherwise only the tags would go and the code between them
// would be left as text. Scripts go first, so a "<style" written inside a script cannot open a
// span.
QString dropScriptsAndStyles(const QString& html) {
  const QString noScripts =
      replaceSpans(html, QLatin1StringView("<script"), QLatin1StringView("</script>"), QChar(u' '));
  return replaceSpans(noScripts, QLatin1StringView("<style"), QLatin1StringView("</style>"), QChar(u' '));
}

// Serves both a Content-Type header and the inside of a <meta> tag. An opening quote is skipped
// and the name ends at the first character that cannot belong to it, so charset="GBK" gives GBK.
// Only the first "charset" is looked at; without "=" or a name after it there is no result.
std::optional<QString> charsetOf(QStringView contentType) {
  const qsizetype at = contentType.indexOf(QLatin1StringView("charset"), 0, Qt::CaseInsensitive);
  if (at < 0) return std::nullopt;
  QStringView rest = contentType.mid(at + 7).trimmed();
  if (!rest.startsWith(u'=')) return std::nullopt;
  rest = rest.mid(1).trimmed();
  if (rest.startsWith(u'"') || rest.startsWith(u'\'')) rest = rest.mid(1);
  qsizetype end = 0;
  while (end < rest.size() && (rest[end].isLetterOrNumber() || rest[end] == u'-' || rest[end] == u'_' ||
                               rest[end] == u'.' || rest[end] == u':'))
    ++end;
  if (end == 0) return std::nullopt;
  return rest.left(end).toString();
}

}  // namespace

QString decodeHtmlEntities(const QString& text) {
  if (!text.contains(u'&')) return text;
  static const std::array<std::pair<QLatin1StringView, QStringView>, 12> kNames = {{
      {QLatin1StringView("&amp;"), u"&"},
      {QLatin1StringView("&lt;"), u"<"},
      {QLatin1StringView("&gt;"), u">"},
      {QLatin1StringView("&quot;"), u"\""},
      {QLatin1StringView("&#39;"), u"'"},
      {QLatin1StringView("&#x27;"), u"'"},
      {QLatin1StringView("&apos;"), u"'"},
      {QLatin1StringView("&nbsp;"), u" "},
      {QLatin1StringView("&middot;"), u"\u00B7"},
      {QLatin1StringView("&hellip;"), u"\u2026"},
      {QLatin1StringView("&mdash;"), u"\u2014"},
      {QLatin1StringView("&ndash;"), u"\u2013"},
  }};
  // One pass that gives what replacing each name in turn gives: only "&amp;"
  // yields a "&", and that "&" can only start one of the later names.
  const auto laterName = [&](QStringView at) -> const std::pair<QLatin1StringView, QStringView>* {
    // Starts at 1 to leave out "&amp;", which must therefore stay first in the table. The views
    // passed in begin behind the "&", hence mid(1). No name is the beginning of another, so the
    // order of the rest does not matter.
    for (std::size_t i = 1; i < kNames.size(); ++i)
      if (at.startsWith(kNames[i].first.mid(1))) return &kNames[i];
    return nullptr;
  };
  QString out;
  out.reserve(text.size());
  const QStringView view(text);
  qsizetype pos = 0;
  for (qsizetype amp = view.indexOf(u'&'); amp >= 0; amp = view.indexOf(u'&', pos)) {
    out.append(view.mid(pos, amp - pos));
    QStringView rest = view.mid(amp + 1);
    if (rest.startsWith(QLatin1StringView("amp;"))) {
      rest = rest.mid(4);
      pos = amp + 5;
      // Handles the escaped entity: for "&amp;lt;" at 0, `pos` is 5 after "&amp;", "lt;" matches,
      // "<" is written, and `pos` moves by 4 - 1 to 8, the end of the entity.
      if (const auto* name = laterName(rest)) {
        out.append(name->second);
        pos += name->first.size() - 1;
      } else {
        out.append(u'&');
      }
    } else if (const auto* name = laterName(rest)) {
      out.append(name->second);
      pos = amp + name->first.size();
    } else {
      out.append(u'&');
      pos = amp + 1;
    }
  }
  out.append(view.mid(pos));
  // The order of the passes shows in nested references: "&#38;#x41;" becomes "&#x41;" in the
  // decimal pass and "A" in the hexadecimal one, whereas "&#x26;#65;" ends as "&#65;".
  out = replaceNumericReferences(out, false);
  return replaceNumericReferences(out, true);
}

QString htmlToFlatText(const QString& html) {
  // Tags are removed before entities are decoded, so an escaped "&lt;b&gt;" survives as the
  // visible text "<b>" and is not taken for a tag.
  const QString text = decodeHtmlEntities(replaceAnyTag(dropScriptsAndStyles(html)));
  return collapseSpaces(text, isEcmaSpace);
}

QString htmlToPlainText(const QString& html) {
  QString text = dropScriptsAndStyles(html);
  // Comments go before the tag passes, because a ">" inside a comment would otherwise end it early
  // and leave its remainder as text.
  text = replaceSpans(text, QLatin1StringView("<!--"), QLatin1StringView("-->"), QChar(u' '));
  // Block ends must be handled before the other tags, which would turn them into plain spaces.
  // "<p>a</p><p>b<br>c</p>" thus gives the three lines a, b and c. Line breaks already in the
  // source split lines too.
  text = decodeHtmlEntities(replaceAnyTag(replaceBlockEnds(text)));
  QString out;
  out.reserve(text.size());
  for (const QStringView line : QStringView(text).tokenize(u'\n')) {
    const QString cleaned = trimmed(collapseSpaces(line.toString(), isLineSpace));
    if (cleaned.isEmpty()) continue;
    if (!out.isEmpty()) out.append(u'\n');
    out.append(cleaned);
  }
  return out;
}

QString decodePageBody(const QByteArray& body, const QString& contentType) {
  if (const auto charset = charsetOf(contentType)) {
    // A charset name the converter does not know leaves the decoder invalid, and the body falls
    // through to the next way of finding its encoding.
    QStringDecoder decoder(charset->toLatin1().constData());
    if (decoder.isValid()) return decoder.decode(body);
  }
  // Parameters after the ";" are cut off before comparing. JSON returns here, so a "<meta" inside
  // one of its strings is never read as a declaration.
  const QString type = contentType.section(u';', 0, 0).trimmed().toLower();
  if (type == QLatin1String("application/json") || type.endsWith(QLatin1String("+json")))
    return QString::fromUtf8(body);
  // The page's own declaration, as a browser reads it from the head.
  const QString head = QString::fromLatin1(body.left(4096));
  // Latin-1 maps each byte to one character, so the ASCII markup can be searched before the
  // encoding is known. A tag without its ">" within the first 4096 bytes ends the search.
  qsizetype meta = head.indexOf(QLatin1StringView("<meta"), 0, Qt::CaseInsensitive);
  while (meta >= 0) {
    const qsizetype end = head.indexOf(u'>', meta);
    if (end < 0) break;
    if (const auto charset = charsetOf(QStringView(head).mid(meta, end - meta))) {
      QStringDecoder decoder(charset->toLatin1().constData());
      if (decoder.isValid()) return decoder.decode(body);
    }
    // Reached when this tag names no charset or an unknown one; a later tag may still name a
    // usable one.
    meta = head.indexOf(QLatin1StringView("<meta"), end, Qt::CaseInsensitive);
  }
  // Stateless makes an incomplete sequence at the end of the body count as an error instead of
  // being held back for a further call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The result has to be stored as a QString before hasError() is asked: decode() returns a proxy,
  // and the conversion runs only when that becomes a string.
  const QString asUtf8 = utf8.decode(body);
  if (!utf8.hasError()) return asUtf8;
  return QString::fromLatin1(body);
}

// Judges by the Content-Type alone and does not look at the page's own <meta>. The caller cannot
// tell a skipped body from an empty one.
QString decodeUtf8UnlessGbk(const QByteArray& body, const QString& contentType) {
  const QString type = contentType.toLower();
  // gb18030 is a superset of GBK: read as UTF-8 it would be garbage too.
  if (type.contains(QLatin1String("gbk")) || type.contains(QLatin1String("gb2312")) ||
      type.contains(QLatin1String("gb18030")))
    return {};
  return QString::fromUtf8(body);
}

QString blurbExcerpt(const QString& text, int budget) {
  if (budget <= 0 || text.isEmpty()) return {};
  const qsizetype at = text.indexOf(QStringLiteral("简介"));
  // The marker word itself is kept and counts towards the budget. Trimming comes after the cut, so
  // the result may be shorter than the budget.
  return trimmed(cutUtf16(text.mid(at < 0 ? 0 : at), budget));
}

// The pieces are matched anywhere in the address, host, path or query alike, so a longer word that
// contains "vip" counts as well.
bool isLoginOrPaymentLink(const QString& address) {
  const QString lower = address.toLower();
  for (const char* piece : {"login", "passport", "signin", "sign_in", "vip", "/pay", "buy."})
    if (lower.contains(QLatin1String(piece))) return true;
  return false;
}

// Strict parsing turns a malformed address into an invalid URL, which comes back unchanged. So
// does a bare host name without a scheme, since it parses as a path and has no host.
QString hostOrUrl(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  if (url.isValid() && !url.host().isEmpty()) return url.host();
  return address;
}

}  // namespace pnd
