#pragma once

// The chapter editor's text operations as pure functions over the chapter's
// plain Markdown text, so that the page only applies their results. Offsets
// are UTF-16 code units, as QString counts them.

#include <QList>
#include <QString>

namespace pnd {

// ---- tidying ----------------------------------------------------------------

struct TidyResult {
  QString text;
  int removedSpaces = 0;
  int squeezedBlankLines = 0;
  int indentedParagraphs = 0;

  bool changedAnything() const { return removedSpaces > 0 || squeezedBlankLines > 0 || indentedParagraphs > 0; }
};

// Stray spaces at line ends and (ASCII) line starts go, blank runs shrink to
// one, prose lines get two ideographic spaces; code fences pass untouched.
TidyResult tidyManuscript(const QString& text);
bool needsFirstLineIndent(const QString& line);
// "去掉了 3 处多余空格、压掉 2 个空行…": only the counts above 0.
QString describeTidyResult(const TidyResult& result);
inline const QString kAlreadyTidy = QStringLiteral("已经很整齐了，没有可整理的");

// ---- find and replace -------------------------------------------------------

// The find field trimmed and folded to lower case without changing lengths.
QString searchTermOf(const QString& field);
// Non-overlapping starts of the term in the haystack, left to right,
// case-insensitively; an empty term has none.
QList<qsizetype> findMatches(const QString& haystack, const QString& term);
// The first match exactly covering the selection (or starting at a collapsed
// caret); -1 when none or when there is no valid selection.
int matchAtSelection(const QList<qsizetype>& matches, qsizetype termLength, qsizetype start, qsizetype end);
// The text with every match replaced by the replacement as typed.
QString replaceAllMatches(const QString& text, const QList<qsizetype>& matches, qsizetype termLength,
                          const QString& replacement);
// After a replacement ending at `insertedEnd`: the first match at or after
// it, else the first match, else -1.
int matchAfter(const QList<qsizetype>& matches, qsizetype insertedEnd);
// "第 i / n 处".
QString matchCounterText(int currentMatch, int count);

// ---- markup -----------------------------------------------------------------

struct TextEdit {
  QString text;       // the whole new text
  qsizetype caret = 0;
};

// marker + selection + marker, the caret before the closing marker.
TextEdit wrapSelection(const QString& text, qsizetype start, qsizetype end, const QString& marker);
// "[label](address)" in place of the selection, the caret after it; a blank
// selection takes the address as its label.
TextEdit insertLink(const QString& text, qsizetype start, qsizetype end, const QString& address);

// The new whole text without one closing line break, and the caret clamped.
TextEdit wholeTextReplacement(const QString& newText, qsizetype oldSelectionStart);

}  // namespace pnd
