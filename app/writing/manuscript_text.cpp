/*
 * Tidies a chapter's text, finds and replaces in it, and works out the edits for inline markers
 * and links. The functions share no state; what links them is offsets into one text.
 * searchTermOf() folds the find field, findMatches() folds the text the same way, and the starts
 * it returns go to the selection lookup, the replacement and the step to the next match. They fit
 * only the text they were found in, so a changed text must be searched again.
 */
#include "writing/manuscript_text.h"

#include "core/text.h"

#include <QRegularExpression>

namespace pnd {

namespace {

constexpr char16_t kIdeographicSpace = u'\u3000';

bool isLeadingStray(QChar c) { return c == u' ' || c == u'\t' || c == u'\r'; }
// The ideographic space counts as stray only at the end of a line; at the start it is the
// paragraph indent.
bool isTrailingStray(QChar c) { return isLeadingStray(c) || c == kIdeographicSpace; }

bool isFenceLine(const QString& line) { return trimmedStart(line).startsWith(QStringLiteral("```")); }

// Lower case letter by letter, keeping the length, so offsets found in the
// folded text fit the text as written.
QString foldKeepingLength(const QString& text) {
  QString out = text;
  for (qsizetype i = 0; i < out.size(); ++i) {
    const QChar c = out[i];
    // Half of a surrogate pair is no letter by itself, so letters outside the basic plane stay
    // unfolded and match only in the same case.
    if (c.isHighSurrogate() || c.isLowSurrogate()) continue;
    const QChar l = c.toLower();
    out[i] = l;
  }
  return out;
}

}  // namespace

bool needsFirstLineIndent(const QString& line) {
  if (trimmed(line).isEmpty()) return false;
  if (line.startsWith(QStringLiteral("\u3000\u3000"))) return false;
  static const QString structural = QStringLiteral("#>-*+|![");
  if (structural.contains(line[0])) return false;
  qsizetype i = 0;
  while (i < line.size() && line[i] >= u'0' && line[i] <= u'9') ++i;
  // A numbered item such as "12. 文" stays unindented; so does prose opening with "3.14", as
  // nothing after the dot is checked.
  if (i > 0 && i < line.size() && line[i] == u'.') return false;
  return true;
}

TidyResult tidyManuscript(const QString& text) {
  TidyResult r;
  if (text.isEmpty()) return r;
  struct Line {
    QString text;
    bool protectedLine;
  };
  QList<Line> lines;
  bool fence = false;
  for (const QString& raw : text.split(u'\n')) {
    if (isFenceLine(raw)) {
      // A fence that is never closed protects everything down to the end.
      fence = !fence;
      lines.append({raw, true});
      continue;
    }
    if (fence) {
      lines.append({raw, true});
      continue;
    }
    qsizetype a = 0;
    while (a < raw.size() && isLeadingStray(raw[a])) ++a;
    qsizetype b = raw.size();
    while (b > a && isTrailingStray(raw[b - 1])) --b;
    // For "  文 " a is 2 and b is 3 of 4 characters, so 3 are counted.
    r.removedSpaces += int(a + (raw.size() - b));
    lines.append({raw.mid(a, b - a), false});
  }

  QList<Line> squeezed;
  bool pending = false;
  for (const Line& l : lines) {
    if (l.protectedLine || !l.text.isEmpty()) {
      // A blank line is held back until a line follows it, so none is left at the end. For "", A,
      // "", "", B, "" the result is A, "", B with 3 squeezed.
      if (pending) squeezed.append({QString(), false});
      squeezed.append(l);
      pending = false;
    } else if (squeezed.isEmpty() || pending) {
      ++r.squeezedBlankLines;
    } else {
      pending = true;
    }
  }
  if (pending) ++r.squeezedBlankLines;

  QStringList out;
  out.reserve(squeezed.size());
  for (const Line& l : squeezed) {
    if (!l.protectedLine && needsFirstLineIndent(l.text)) {
      ++r.indentedParagraphs;
      out.append(QStringLiteral("\u3000\u3000") + l.text);
    } else {
      out.append(l.text);
    }
  }
  r.text = out.join(u'\n');
  return r;
}

QString describeTidyResult(const TidyResult& result) {
  QStringList parts;
  if (result.removedSpaces > 0)
    parts << QStringLiteral("去掉了 %1 处多余空格").arg(result.removedSpaces);
  if (result.squeezedBlankLines > 0)
    parts << QStringLiteral("压掉 %1 个空行").arg(result.squeezedBlankLines);
  if (result.indentedParagraphs > 0)
    parts << QStringLiteral("给 %1 段补了首行缩进").arg(result.indentedParagraphs);
  return parts.join(QStringLiteral("、"));
}

QString searchTermOf(const QString& field) { return foldKeepingLength(trimmed(field)); }

QList<qsizetype> findMatches(const QString& haystack, const QString& term) {
  QList<qsizetype> out;
  // An empty term would be found at the same place forever, since the search advances by its
  // length.
  if (term.isEmpty()) return out;
  const QString folded = foldKeepingLength(haystack);
  qsizetype from = 0;
  for (;;) {
    const qsizetype at = folded.indexOf(term, from);
    if (at < 0) break;
    out.append(at);
    // "aa" in "aaaa" gives 0 and 2, not 1.
    from = at + term.size();
  }
  return out;
}

int matchAtSelection(const QList<qsizetype>& matches, qsizetype termLength, qsizetype start, qsizetype end) {
  if (start < 0 || end < 0) return -1;
  for (int i = 0; i < matches.size(); ++i) {
    if (start != end) {
      if (matches[i] == start && matches[i] + termLength == end) return i;
    } else if (matches[i] == start) {
      return i;
    }
  }
  return -1;
}

// The starts must ascend without overlapping and belong to `text` as it was before any
// replacement, because the pieces between them are copied from it.
QString replaceAllMatches(const QString& text, const QList<qsizetype>& matches, qsizetype termLength,
                          const QString& replacement) {
  QString out;
  out.reserve(text.size());
  qsizetype from = 0;
  for (qsizetype m : matches) {
    out += QStringView(text).mid(from, m - from);
    out += replacement;
    from = m + termLength;
  }
  out += QStringView(text).mid(from);
  return out;
}

// Counting from the end of the insertion steps over matches inside the replacement itself, as when
// "a" becomes "aa"; past the last match it wraps round.
int matchAfter(const QList<qsizetype>& matches, qsizetype insertedEnd) {
  if (matches.isEmpty()) return -1;
  for (int i = 0; i < matches.size(); ++i)
    if (matches[i] >= insertedEnd) return i;
  return 0;
}

QString matchCounterText(int currentMatch, int count) {
  return QStringLiteral("第 %1 / %2 处").arg(currentMatch < 0 ? 0 : currentMatch + 1).arg(count);
}

TextEdit wrapSelection(const QString& text, qsizetype start, qsizetype end, const QString& marker) {
  if (start < 0) return {text, 0};
  start = qBound<qsizetype>(0, start, text.size());
  // Bounded by the clamped start, so a reversed selection becomes empty. "abcd" with 1, 3 and "**"
  // gives "a**bc**d", caret 5.
  end = qBound<qsizetype>(start, end, text.size());
  const QString selected = text.mid(start, end - start);
  TextEdit e;
  e.text = text.left(start) + marker + selected + marker + text.mid(end);
  e.caret = start + marker.size() + selected.size();
  return e;
}

TextEdit insertLink(const QString& text, qsizetype start, qsizetype end, const QString& address) {
  // Without a valid selection the link goes to the end of the text.
  if (start < 0) start = end = text.size();
  start = qBound<qsizetype>(0, start, text.size());
  end = qBound<qsizetype>(start, end, text.size());
  const QString selected = start < end ? text.mid(start, end - start) : QString();
  const QString label = trimmed(selected).isEmpty() ? address : selected;
  const QString link = u'[' + label + QStringLiteral("](") + address + u')';
  return {text.left(start) + link + text.mid(end), start + link.size()};
}

TextEdit wholeTextReplacement(const QString& newText, qsizetype oldSelectionStart) {
  TextEdit e;
  e.text = newText.endsWith(u'\n') ? newText.left(newText.size() - 1) : newText;
  // Clamped against the shortened text, so the caret can't land behind the line break just
  // removed.
  e.caret = qBound<qsizetype>(0, oldSelectionStart < 0 ? 0 : oldSelectionStart, e.text.size());
  return e;
}

}  // namespace pnd
