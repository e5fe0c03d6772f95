/*
 * Finds where two texts differ and reports it in UTF-16 offsets, either as ranges to mark or as
 * passages that a three-way merge can apply. computeEditHighlights and textChanges follow the same
 * path: strip the equal lines at both ends, run diffLines on the middle, then narrow the changed
 * lines to characters. The first splits lines without their feeds; the second keeps the feeds,
 * because its passages must rebuild the text exactly. mergeChanges takes two such change lists
 * over one base and weaves them together. The line lists hold views, so the strings they were
 * split from must stay alive meanwhile.
 */
#include "writing/text_diff.h"

#include <algorithm>
#include <vector>

namespace pnd {

namespace {

// From the start of line i to the end of line j - 1 (i < j): the line feeds
// between them are inside, the one after the last is not.
CharRange wholeLines(const QList<LineWithOffsets>& lines, int offset, int i, int j) {
  return CharRange{lines[offset + i].start, lines[offset + j - 1].end};
}

}  // namespace

QList<LineWithOffsets> splitLinesWithOffsets(const QString& text) {
  QList<LineWithOffsets> lines;
  // Qt's own search finds the line feeds; a long file's split stays quick.
  const QStringView view(text);
  const int n = int(view.size());
  int start = 0;
  for (qsizetype j = view.indexOf(u'\n'); j >= 0; j = view.indexOf(u'\n', start)) {
    lines.append({view.mid(start, j - start), start, int(j)});
    start = int(j) + 1;
  }
  // What follows the last feed is a line even when it is empty: "a\n" gives "a" at 0 to 1 and an
  // empty line at 2, and an empty text gives one empty line.
  lines.append({view.mid(start, n - start), start, n});
  return lines;
}

QList<LineDiffOp> diffLines(const QList<LineWithOffsets>& before, const QList<LineWithOffsets>& after) {
  const int n = int(before.size());
  const int m = int(after.size());
  const int width = m + 1;
  // L(i, j) is the length of the longest common subsequence of before[i..] and after[j..]. The
  // extra row and column stay 0 and end the recurrence; the cells are filled from the back because
  // each reads the ones below, to the right and diagonally after it.
  std::vector<int> table(size_t(n + 1) * size_t(width), 0);
  auto L = [&](int i, int j) -> int& { return table[size_t(i) * size_t(width) + size_t(j)]; };
  for (int i = n - 1; i >= 0; --i)
    for (int j = m - 1; j >= 0; --j)
      L(i, j) = before[i].text == after[j].text ? L(i + 1, j + 1) + 1 : std::max(L(i + 1, j), L(i, j + 1));

  QList<LineDiffOp> ops;
  int i = 0;
  int j = 0;
  while (i < n && j < m) {
    if (before[i].text == after[j].text) {
      ops.append({OpKind::equal, i, i + 1, j, j + 1});
      ++i;
      ++j;
      continue;
    }
    // f and g run on to the next matching pair, following the larger table value, and the whole
    // gap becomes one op. It is called replace even if one side stayed empty: for lines a, b
    // against b it covers a and nothing.
    int f = i;
    int g = j;
    // On a tie the before side moves first, so deletions come before insertions.
    while (f < n && g < m && before[f].text != after[g].text) {
      if (L(f + 1, g) >= L(f, g + 1))
        ++f;
      else
        ++g;
    }
    ops.append({OpKind::replace, i, f, j, g});
    i = f;
    j = g;
  }
  if (i < n) ops.append({OpKind::delete_, i, n, j, j});
  if (j < m) ops.append({OpKind::insert, i, i, j, m});

  // A block of deleted lines next to a block of inserted lines becomes one
  // replacement, so its lines can be paired and narrowed.
  QList<LineDiffOp> out;
  // These look at the ranges and not at the kind, since the walk above also labels one-sided gaps
  // replace. For the single line x against y it yields a replace 0-1/0-0 and an insert 1-1/0-1,
  // which join into the replace 0-1/0-1.
  auto pureDeletion = [](const LineDiffOp& o) { return o.beforeStart < o.beforeEnd && o.afterStart == o.afterEnd; };
  auto pureInsertion = [](const LineDiffOp& o) { return o.afterStart < o.afterEnd && o.beforeStart == o.beforeEnd; };
  for (const LineDiffOp& op : ops) {
    if (!out.isEmpty()) {
      LineDiffOp& last = out.last();
      if ((pureDeletion(last) && pureInsertion(op)) || (pureInsertion(last) && pureDeletion(op))) {
        last = {OpKind::replace, last.beforeStart, op.beforeEnd, last.afterStart, op.afterEnd};
        continue;
      }
    }
    out.append(op);
  }
  return out;
}

NarrowedPair narrowChangedPair(QStringView x, QStringView y) {
  const int k = int(std::min(x.size(), y.size()));
  int p = 0;
  while (p < k && x[p] == y[p]) ++p;
  // The tail search stops at k - p so that it cannot claim units the head already has: "aa"
  // against "aaa" gives p = 2 and s = 0, so only the third unit of y is left.
  int s = 0;
  while (s < k - p && x[x.size() - 1 - s] == y[y.size() - 1 - s]) ++s;
  // Two different characters outside the basic plane can share their first
  // or their last code unit; a mark must never cut one in half.
  if (p > 0 && x[p - 1].isHighSurrogate()) --p;
  if (s > 0 && x[x.size() - s].isLowSurrogate()) --s;
  return {p, int(x.size()) - s, p, int(y.size()) - s};
}

QList<CharRange> mergeAdjacentRanges(QList<CharRange> ranges) {
  if (ranges.isEmpty()) return ranges;
  // Once sorted, a range needs comparing only with the last one kept. Touching ranges join too,
  // 0-3 and 3-5 into 0-5, and a range lying inside the last one is dropped.
  std::stable_sort(ranges.begin(), ranges.end(), [](const CharRange& a, const CharRange& b) { return a.start < b.start; });
  QList<CharRange> out{ranges.first()};
  for (qsizetype k = 1; k < ranges.size(); ++k) {
    const CharRange& r = ranges[k];
    CharRange& last = out.last();
    if (last.end < r.start)
      out.append(r);
    else if (last.end < r.end)
      last.end = r.end;
  }
  return out;
}

EditHighlights computeEditHighlights(const QString& before, const QString& after) {
  EditHighlights h;
  if (before == after) return h;
  if (before.isEmpty()) {
    h.added.append({0, int(after.size())});
    return h;
  }
  if (after.isEmpty()) {
    h.removed.append({0, int(before.size())});
    return h;
  }
  const QList<LineWithOffsets> B = splitLinesWithOffsets(before);
  const QList<LineWithOffsets> A = splitLinesWithOffsets(after);
  const int n = int(B.size());
  const int m = int(A.size());
  int p = 0;
  while (p < n && p < m && B[p].text == A[p].text) ++p;
  // The bounds keep a line from counting for both ends: lines a, a against a give p = 1 and s = 0,
  // which leaves one removed line and no added one.
  int s = 0;
  while (s < n - p && s < m - p && B[n - 1 - s].text == A[m - 1 - s].text) ++s;
  const int bn = n - p - s;
  const int am = m - p - s;

  if (bn > kExactDiffLineLimit || am > kExactDiffLineLimit) {
    if (bn > 0) h.removed.append(wholeLines(B, p, 0, bn));
    if (am > 0) h.added.append(wholeLines(A, p, 0, am));
    return h;
  }

  // The middle lines keep their offsets into the full text, so the ranges below need no shifting
  // by p.
  const QList<LineWithOffsets> midB = B.mid(p, bn);
  const QList<LineWithOffsets> midA = A.mid(p, am);
  for (const LineDiffOp& op : diffLines(midB, midA)) {
    const int bc = op.beforeEnd - op.beforeStart;
    const int ac = op.afterEnd - op.afterStart;
    if (op.kind == OpKind::equal) continue;
    // Only a block with as many lines on both sides is paired, first with first and so on;
    // otherwise there is no telling which line became which, and the lines are marked whole.
    if (op.kind == OpKind::replace && bc == ac) {
      for (int k = 0; k < bc; ++k) {
        const LineWithOffsets& x = midB[op.beforeStart + k];
        const LineWithOffsets& y = midA[op.afterStart + k];
        const NarrowedPair r = narrowChangedPair(x.text, y.text);
        if (r.beforeStart < r.beforeEnd) h.removed.append({x.start + r.beforeStart, x.start + r.beforeEnd});
        if (r.afterStart < r.afterEnd) h.added.append({y.start + r.afterStart, y.start + r.afterEnd});
      }
      continue;
    }
    if (bc > 0) h.removed.append(wholeLines(midB, 0, op.beforeStart, op.beforeEnd));
    if (ac > 0) h.added.append(wholeLines(midA, 0, op.afterStart, op.afterEnd));
  }
  h.removed = mergeAdjacentRanges(std::move(h.removed));
  h.added = mergeAdjacentRanges(std::move(h.added));
  return h;
}

namespace {

// Lines with their line feed: a line that only gained or lost its feed
// differs, and the spans of the lines cover the text without gaps.
QList<LineWithOffsets> linesWithFeeds(const QString& text) {
  QList<LineWithOffsets> lines;
  const QStringView view(text);
  const int n = int(view.size());
  int start = 0;
  for (qsizetype j = view.indexOf(u'\n'); j >= 0; j = view.indexOf(u'\n', start)) {
    lines.append({view.mid(start, j + 1 - start), start, int(j) + 1});
    start = int(j) + 1;
  }
  // Unlike in splitLinesWithOffsets, no empty line follows a final feed: "a\n" is a single line
  // here.
  if (start < n || lines.isEmpty()) lines.append({view.mid(start, n - start), start, n});
  return lines;
}

int lineStart(const QList<LineWithOffsets>& lines, int i, int length) {
  // An index past the last line gives the text's length, so lines i to j - 1 span lineStart(i) to
  // lineStart(j), and an empty span still has its place.
  return i < lines.size() ? lines[i].start : length;
}

void addNarrowed(QList<TextChange>& out, const QString& base, int bs, int be, const QString& changed, int cs, int ce) {
  const NarrowedPair r = narrowChangedPair(QStringView(base).mid(bs, be - bs), QStringView(changed).mid(cs, ce - cs));
  if (r.beforeStart == r.beforeEnd && r.afterStart == r.afterEnd) return;
  out.append({bs + r.beforeStart, bs + r.beforeEnd, changed.mid(cs + r.afterStart, r.afterEnd - r.afterStart)});
}

}  // namespace

QList<TextChange> textChanges(const QString& base, const QString& changed) {
  QList<TextChange> out;
  if (base == changed) return out;
  const QList<LineWithOffsets> B = linesWithFeeds(base);
  const QList<LineWithOffsets> C = linesWithFeeds(changed);
  const int n = int(B.size());
  const int m = int(C.size());
  int p = 0;
  while (p < n && p < m && B[p].text == C[p].text) ++p;
  int s = 0;
  while (s < n - p && s < m - p && B[n - 1 - s].text == C[m - 1 - s].text) ++s;
  const int bn = n - p - s;
  const int cm = m - p - s;
  const int bLen = int(base.size());
  const int cLen = int(changed.size());
  if (bn > kExactDiffLineLimit || cm > kExactDiffLineLimit) {
    addNarrowed(out, base, lineStart(B, p, bLen), lineStart(B, n - s, bLen), changed, lineStart(C, p, cLen),
                lineStart(C, m - s, cLen));
    return out;
  }
  const QList<LineWithOffsets> midB = B.mid(p, bn);
  const QList<LineWithOffsets> midC = C.mid(p, cm);
  for (const LineDiffOp& op : diffLines(midB, midC)) {
    if (op.kind == OpKind::equal) continue;
    const int bc = op.beforeEnd - op.beforeStart;
    if (op.kind == OpKind::replace && bc == op.afterEnd - op.afterStart) {
      for (int k = 0; k < bc; ++k) {
        const LineWithOffsets& x = midB[op.beforeStart + k];
        const LineWithOffsets& y = midC[op.afterStart + k];
        addNarrowed(out, base, x.start, x.end, changed, y.start, y.end);
      }
      continue;
    }
    addNarrowed(out, base, lineStart(B, p + op.beforeStart, bLen), lineStart(B, p + op.beforeEnd, bLen), changed,
                lineStart(C, p + op.afterStart, cLen), lineStart(C, p + op.afterEnd, cLen));
  }
  return out;
}

std::optional<QString> mergeChanges(const QString& base, const QString& mine, const QString& theirs) {
  if (mine == base || mine == theirs) return theirs;
  if (theirs == base) return mine;
  const QList<TextChange> ours = textChanges(base, mine);
  const QList<TextChange> other = textChanges(base, theirs);
  // Two passages clash when they share a character of the base, or when
  // both put text at one place (whose order nobody knows). A change that
  // only touches the other's edge does not.
  auto clash = [](const TextChange& a, const TextChange& b) {
    // The same change on both sides is agreement; it enters the list once, through `other`.
    if (a == b) return false;
    if (a.start < b.end && b.start < a.end) return true;
    const bool aInsert = a.start == a.end;
    const bool bInsert = b.start == b.end;
    if (aInsert && bInsert) return a.start == b.start;
    if (aInsert) return b.start < a.start && a.start < b.end;
    if (bInsert) return a.start < b.start && b.start < a.end;
    return false;
  };
  QList<TextChange> all;
  for (const TextChange& t : other) {
    for (const TextChange& o : ours)
      if (clash(t, o)) return std::nullopt;
    all.append(t);
  }
  for (const TextChange& o : ours)
    if (!other.contains(o)) all.append(o);
  // The order matters to the copy below, which only moves forward: an insertion at 3 has to come
  // before a passage 3-5, or `at` would already stand at 5.
  std::stable_sort(all.begin(), all.end(), [](const TextChange& a, const TextChange& b) {
    if (a.start != b.start) return a.start < b.start;
    return (a.end - a.start) < (b.end - b.start);  // an insertion before the passage it touches
  });
  QString out;
  out.reserve(std::max(mine.size(), theirs.size()));
  int at = 0;
  // Copies the base up to the change, adds the new text and skips what it replaced. From base abc,
  // mine Xabc and theirs abcY bring insertions at 0 and 3 and give XabcY.
  for (const TextChange& c : all) {
    out += QStringView(base).mid(at, c.start - at);
    out += c.text;
    at = c.end;
  }
  out += QStringView(base).mid(at);
  return out;
}

}  // namespace pnd
