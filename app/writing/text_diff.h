#pragma once
// What the review of an AI edit marks: the stretches of the file's text the
// edit removes and the stretches of the new text it adds, in UTF-16 offsets
// (as the text fields count them). Lines are matched with a longest common
// subsequence; line pairs that changed are narrowed to the characters that
// differ. Pure computation, no state.
#include "writing/writing_enums.h"

#include <QList>
#include <QString>
#include <optional>

namespace pnd {

struct CharRange {
  int start = 0;
  int end = 0;
  bool operator==(const CharRange&) const = default;
};

struct EditHighlights {
  QList<CharRange> removed;  // over the before text
  QList<CharRange> added;    // over the after text
};

struct LineWithOffsets {
  QStringView text;  // the line without its line feed; views into the split text
  int start = 0;
  int end = 0;  // the line feed that ends it, or the text's length
};

struct LineDiffOp {
  OpKind kind = OpKind::equal;
  int beforeStart = 0;
  int beforeEnd = 0;
  int afterStart = 0;
  int afterEnd = 0;
  bool operator==(const LineDiffOp&) const = default;
};

struct NarrowedPair {
  int beforeStart = 0;
  int beforeEnd = 0;
  int afterStart = 0;
  int afterEnd = 0;
  bool operator==(const NarrowedPair&) const = default;
};

// Middle parts longer than this on either side are marked as one block: the
// line table grows with the product of the two sides.
inline constexpr int kExactDiffLineLimit = 700;

EditHighlights computeEditHighlights(const QString& before, const QString& after);
// Only the line feed separates lines; a carriage return stays in the line.
// The lines view into `text`, which must outlive them.
QList<LineWithOffsets> splitLinesWithOffsets(const QString& text);
QList<LineDiffOp> diffLines(const QList<LineWithOffsets>& before, const QList<LineWithOffsets>& after);
NarrowedPair narrowChangedPair(QStringView before, QStringView after);
QList<CharRange> mergeAdjacentRanges(QList<CharRange> ranges);

// One changed passage: `base` units [start, end) became `text`.
struct TextChange {
  int start = 0;
  int end = 0;
  QString text;
  bool operator==(const TextChange&) const = default;
};
// The passages `changed` differs from `base` in, in order, none overlapping.
QList<TextChange> textChanges(const QString& base, const QString& changed);
// `theirs` made from `base` while `mine` also moved on from it: their
// changed passages put into `mine`. Nothing when a passage they changed was
// changed in `mine` too (the writer must choose).
std::optional<QString> mergeChanges(const QString& base, const QString& mine, const QString& theirs);

}  // namespace pnd
