/*
 * Plans and applies the change from half-width to full-width punctuation in Markdown-like Chinese
 * text. protectedSpans flags the positions that must stay as typed; planPunctuation then counts
 * the unflagged straight quotes and runs onePass twice, first without full stops and then with
 * them, because a full stop is judged by its neighbours as they will read after replacement. The
 * plan comes out in text order without overlaps, and applyPunctuationRules relies on that to build
 * the result in one walk. The flags are indexed by the same UTF-16 positions as the text, so both
 * must have the same length.
 */
#include "writing/punctuation.h"

#include "core/text.h"

#include <QHash>
#include <optional>

namespace pnd {

namespace {

const QString kChinesePunctuation = QStringLiteral("，。！？；：、（）「」『』《》〈〉【】〔〕“”‘’…—～·");

// Leaving out the full stop keeps a run of dots as typed: in "好..." the first dot is followed by a
// dot and the other two come after one, so isFullStopSafe refuses all three.
bool isAsciiPunctuationExceptFullStop(QChar c) {
  const char16_t u = c.unicode();
  if (u == u'.') return false;
  return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
         (u >= 0x7B && u <= 0x7E);
}

// ASCII commas, full stops and colons are not listed, so they stay part of the address. Round
// brackets are missing because markAddresses has to count them.
bool endsAddress(QChar c) {
  return isEcmaSpace(c.unicode()) || isHanCharacter(c) || isChinesePunctuation(c) || c == u']' || c == u'>' ||
         c == u'"' || c == u'\'' || c == u'`';
}

// A fence that is never closed protects everything down to the end of the text. Line breaks
// themselves are not flagged.
void markFences(const QString& text, std::vector<bool>& mark) {
  bool inside = false;
  qsizetype lineStart = 0;
  while (lineStart <= text.size()) {
    qsizetype lineEnd = text.indexOf(u'\n', lineStart);
    if (lineEnd < 0) lineEnd = text.size();
    const QString line = text.mid(lineStart, lineEnd - lineStart);
    const bool toggles = trimmedStart(line).startsWith(QStringLiteral("```"));
    if (toggles) inside = !inside;
    // Testing toggles as well covers the closing line, where inside has just become false.
    if (toggles || inside)
      for (qsizetype i = lineStart; i < lineEnd; ++i) mark[size_t(i)] = true;
    if (lineEnd >= text.size()) break;
    lineStart = lineEnd + 1;
  }
}

void markInlineCode(const QString& text, std::vector<bool>& mark) {
  qsizetype lineStart = 0;
  while (lineStart < text.size()) {
    qsizetype lineEnd = text.indexOf(u'\n', lineStart);
    if (lineEnd < 0) lineEnd = text.size();
    // Fences flag whole lines, so the first position answers for the line; markFences must
    // therefore have run before.
    if (!mark[size_t(lineStart)]) {
      qsizetype i = lineStart;
      while (i < lineEnd) {
        if (text[i] != u'`') {
          ++i;
          continue;
        }
        qsizetype runEnd = i;
        while (runEnd < lineEnd && text[runEnd] == u'`') ++runEnd;
        // Only a run of the same length closes the span. In "``a`b``" n is 2, the single backtick
        // at 3 is passed over, the run at 5 closes, and positions 0 to 6 are flagged.
        const qsizetype n = runEnd - i;
        qsizetype j = runEnd;
        qsizetype closeEnd = -1;
        while (j < lineEnd) {
          if (text[j] != u'`') {
            ++j;
            continue;
          }
          qsizetype k = j;
          while (k < lineEnd && text[k] == u'`') ++k;
          if (k - j == n) {
            closeEnd = k;
            break;
          }
          j = k;
        }
        if (closeEnd >= 0) {
          for (qsizetype p = i; p < closeEnd; ++p) mark[size_t(p)] = true;
          i = closeEnd;
        } else {
          // Without a partner on this line only the run itself is skipped, so a later run can
          // still open a span of its own.
          i = runEnd;
        }
      }
    }
    lineStart = lineEnd + 1;
  }
}

void markAddresses(const QString& text, std::vector<bool>& mark) {
  static const QString https = QStringLiteral("https://");
  static const QString http = QStringLiteral("http://");
  qsizetype i = 0;
  while (i < text.size()) {
    if (mark[size_t(i)] || !(QStringView(text).mid(i).startsWith(https) || QStringView(text).mid(i).startsWith(http))) {
      ++i;
      continue;
    }
    int depth = 0;
    qsizetype j = i;
    for (; j < text.size(); ++j) {
      const QChar c = text[j];
      if (endsAddress(c)) break;
      if (c == u'(') ++depth;
      if (c == u')') {
        if (depth == 0) break;
        --depth;
      }
    }
    for (qsizetype p = i; p < j; ++p) mark[size_t(p)] = true;
    i = j > i ? j : i + 1;
  }
}

// Link text stays open to replacement while the target is flagged: in "[看,这](a.md)" the comma can
// change, but "](a.md)" cannot.
void markLinkTargets(const QString& text, std::vector<bool>& mark) {
  qsizetype j = 0;
  while (j + 1 < text.size()) {
    if (mark[size_t(j)]) {
      ++j;
      continue;
    }
    // A full-width mark here would stop the image from being one, so the "!" is flagged although
    // the text in the brackets is not.
    if (text[j] == u'!' && text[j + 1] == u'[') {
      mark[size_t(j)] = true;
      ++j;
      continue;
    }
    if (text[j] == u']' && text[j + 1] == u'(') {
      int depth = 0;
      qsizetype close = -1;
      // The scan ignores existing flags, so a target already flagged by markAddresses still gets
      // its surrounding brackets protected. A line break before the matching ")" means there is no
      // link.
      for (qsizetype k = j + 1; k < text.size(); ++k) {
        const QChar c = text[k];
        if (c == u'\n') break;
        if (c == u'(') ++depth;
        else if (c == u')' && --depth == 0) {
          close = k;
          break;
        }
      }
      if (close >= 0) {
        for (qsizetype p = j; p <= close; ++p) mark[size_t(p)] = true;
        j = close + 1;
        continue;
      }
    }
    ++j;
  }
}

// One character (a surrogate pair as one) at the end or start of a text.
QString lastCharacter(const QString& s) {
  if (s.size() >= 2 && s[s.size() - 1].isLowSurrogate() && s[s.size() - 2].isHighSurrogate()) return s.right(2);
  return s.right(1);
}
QString firstCharacter(const QString& s) {
  if (s.size() >= 2 && s[0].isHighSurrogate() && s[1].isLowSurrogate()) return s.left(2);
  return s.left(1);
}

// The pointers lead into the list of the first pass, which must outlive the index unchanged. byEnd
// is keyed by the position just after the replaced text, so a full stop at p finds its left
// neighbour under p.
struct MatchIndex {
  QHash<qsizetype, const PunctuationMatch*> byStart;
  QHash<qsizetype, const PunctuationMatch*> byEnd;
};

// Both neighbours are read as the first pass leaves them, stepping over matches replaced by
// nothing. In "他说(好)." the ")" ending at 5 already counts as "）", so the full stop at 5 is
// converted. In "文件.txt" the next character is a letter, so it stays.
bool isFullStopSafe(const QString& text, qsizetype p, const MatchIndex& first) {
  std::optional<QChar> previous;
  qsizetype back = p;
  while (back > 0) {
    if (const PunctuationMatch* m = first.byEnd.value(back, nullptr)) {
      if (m->to.isEmpty()) {
        back = m->start;
        continue;
      }
      // For a surrogate pair this takes the high half, which is the half isHanCharacter
      // recognises.
      previous = lastCharacter(m->to)[0];
      break;
    }
    // A low surrogate stands for its pair: its high half decides Han-ness.
    qsizetype at = back - 1;
    if (text[at].isLowSurrogate() && at > 0 && text[at - 1].isHighSurrogate()) --at;
    previous = text[at];
    break;
  }
  if (!previous || !(isHanCharacter(*previous) || isChinesePunctuation(*previous))) return false;
  qsizetype fwd = p + 1;
  std::optional<QChar> next;
  while (fwd < text.size()) {
    if (const PunctuationMatch* m = first.byStart.value(fwd, nullptr)) {
      if (m->to.isEmpty()) {
        fwd = m->start + m->from.size();
        continue;
      }
      next = firstCharacter(m->to)[0];
      break;
    }
    next = text[fwd];
    break;
  }
  // The end of the text counts as the end of a sentence, whereas a missing left neighbour was
  // refused above.
  if (!next) return true;
  return isEcmaSpace(next->unicode()) || isChinesePunctuation(*next) || isAsciiPunctuationExceptFullStop(*next);
}

// At each position the first rule that fits wins and the scan continues after its text, so an
// earlier rule shadows a later one with the same beginning. A null first means the neighbours are
// not known yet, and full stop rules are skipped.
QList<PunctuationMatch> onePass(const QString& text, const QList<PunctuationRule>& rules,
                                const std::vector<bool>& mark, const QHash<QString, int>& quoteTotals,
                                const MatchIndex* first) {
  QList<PunctuationMatch> out;
  // Counting starts afresh in each pass, so both passes give a quote the same side.
  QHash<QString, int> seen;
  // The last occurrence of each quote character, for the unpaired note.
  qsizetype i = 0;
  while (i < text.size()) {
    if (mark[size_t(i)]) {
      ++i;
      continue;
    }
    bool matched = false;
    for (const PunctuationRule& rule : rules) {
      if (rule.from.isEmpty()) continue;
      const bool fullStop = rule.from == QStringLiteral(".");
      if (fullStop && !first) continue;
      if (!QStringView(text).mid(i).startsWith(rule.from)) continue;
      bool covered = false;
      // A longer rule may begin on a free position and run into a protected one; it is then
      // dropped and the next rule is tried.
      for (qsizetype k = i; k < i + rule.from.size(); ++k)
        if (mark[size_t(k)]) covered = true;
      if (covered) continue;
      if (fullStop && !isFullStopSafe(text, i, *first)) continue;
      PunctuationMatch m;
      m.start = i;
      m.from = rule.from;
      m.rule = rule;
      // For a straight quote the rule's own to is ignored and the side follows from the count.
      // With three double quotes k runs 0, 1, 2 and gives left, right, left; at k = 2 = total - 1
      // the odd total puts the unpaired note on that match. Its wording must keep containing
      // kUnpairedQuoteMark, or unpairedQuoteCount misses it.
      if (quoteTotals.contains(rule.from)) {
        const int k = seen.value(rule.from, 0);
        seen[rule.from] = k + 1;
        const bool dbl = rule.from == QStringLiteral("\"");
        m.to = (k % 2 == 0) ? (dbl ? QStringLiteral("\u201C") : QStringLiteral("\u2018"))
                            : (dbl ? QStringLiteral("\u201D") : QStringLiteral("\u2019"));
        const int total = quoteTotals.value(rule.from);
        if (total % 2 == 1 && k == total - 1)
          m.rule.note = QStringLiteral("引号不配对：半角%1引号一共 %2 个，最后一个按左引号处理")
                            .arg(dbl ? QStringLiteral("双") : QStringLiteral("单"))
                            .arg(total);
      } else {
        m.to = rule.to;
      }
      // m.rule is a copy, so the match can show what was really put in while the caller's rule
      // stays as it was.
      m.rule.to = m.to;
      out.append(m);
      i += rule.from.size();
      matched = true;
      break;
    }
    if (!matched) ++i;
  }
  return out;
}

}  // namespace

// The quote rows name only the left form; onePass chooses between left and right.
const QList<PunctuationRule>& defaultPunctuationRules() {
  static const QList<PunctuationRule> rules{
      {QStringLiteral(":"), QStringLiteral("："), {}},
      {QStringLiteral(";"), QStringLiteral("；"), {}},
      {QStringLiteral("!"), QStringLiteral("！"), {}},
      {QStringLiteral("?"), QStringLiteral("？"), {}},
      {QStringLiteral(","), QStringLiteral("，"), {}},
      {QStringLiteral("("), QStringLiteral("（"), {}},
      {QStringLiteral(")"), QStringLiteral("）"), {}},
      {QStringLiteral("\""), QStringLiteral("\u201C"),
       QStringLiteral("半角双引号按出现先后交替换成成对的“ ”（第 1 个左、第 2 个右）；个数为奇数时最后一个按左引号处理")},
      {QStringLiteral("'"), QStringLiteral("\u2018"),
       QStringLiteral("半角单引号按出现先后交替换成成对的‘ ’（第 1 个左、第 2 个右）；个数为奇数时最后一个按左引号处理")},
      {QStringLiteral("."), QStringLiteral("。"),
       QStringLiteral("只在安全上下文替换：前面是汉字或中文标点，并且后面是行尾、空白、中文标点或其他英文标点。数字（3."
                      "14）、缩写（U.S.）、文件名（a.txt）里的点号一律不动")},
  };
  return rules;
}

// The last range holds the high surrogates of U+20000 to U+2FFFF, so a single QChar is enough to
// recognise a Han character outside the basic plane.
bool isHanCharacter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) ||
         (u >= 0xD840 && u <= 0xD87F);
}

bool isChinesePunctuation(QChar c) { return kChinesePunctuation.contains(c); }

// The order matters: fences come first because the inline code step reads their flags, and the
// last two steps do not start a match on a position already flagged.
std::vector<bool> protectedSpans(const QString& text) {
  std::vector<bool> mark(size_t(text.size()), false);
  if (text.isEmpty()) return mark;
  markFences(text, mark);
  markInlineCode(text, mark);
  markAddresses(text, mark);
  markLinkTargets(text, mark);
  return mark;
}

QList<PunctuationMatch> planPunctuation(const QString& text, const QList<PunctuationRule>& rules) {
  if (text.isEmpty() || rules.isEmpty()) return {};
  const std::vector<bool> mark = protectedSpans(text);
  QHash<QString, int> totals;
  // The totals are needed before the passes, since only the total tells which quote is the last. A
  // quote without a rule gets no entry and is left alone.
  for (const QString& quote : {QStringLiteral("\""), QStringLiteral("'")}) {
    const bool ruled = std::any_of(rules.begin(), rules.end(), [&](const PunctuationRule& r) { return r.from == quote; });
    if (!ruled) continue;
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
      if (!mark[size_t(i)] && text[i] == quote[0]) ++n;
    totals.insert(quote, n);
  }
  const QList<PunctuationMatch> first = onePass(text, rules, mark, totals, nullptr);
  MatchIndex index;
  for (const PunctuationMatch& m : first) {
    index.byStart.insert(m.start, &m);
    index.byEnd.insert(m.start + m.from.size(), &m);
  }
  // The second pass plans everything again instead of adding full stops to the first list, which
  // keeps the plan in text order. Its matches hold their own strings, so nothing returned points
  // into first.
  return onePass(text, rules, mark, totals, &index);
}

// Positions refer to the original text, so the result is built beside it. For "好,是." the matches
// start at 1 and 3, and the pieces 好 ， 是 。 are joined in that order.
QString applyPunctuationRules(const QString& text, const QList<PunctuationRule>& rules) {
  const QList<PunctuationMatch> plan = planPunctuation(text, rules);
  if (plan.isEmpty()) return text;
  QString out;
  out.reserve(text.size());
  qsizetype from = 0;
  for (const PunctuationMatch& m : plan) {
    out += QStringView(text).mid(from, m.start - from);
    out += m.to;
    from = m.start + m.from.size();
  }
  out += QStringView(text).mid(from);
  return out;
}

int unpairedQuoteCount(const QList<PunctuationMatch>& plan) {
  return int(std::count_if(plan.begin(), plan.end(),
                           [](const PunctuationMatch& m) { return m.rule.note.contains(kUnpairedQuoteMark); }));
}

}  // namespace pnd
