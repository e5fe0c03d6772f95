/*
 * Keeps a set of ticked rows within a row count and a size limit, changed by single toggles,
 * select-all or a drag. A drag goes through dragStart(), dragMove() and dragEnd(), with apply()
 * painting each stretch. A tick refused by the limit sets the notice.
 */
#include "dissect/chapter_selection.h"

#include <algorithm>

namespace pnd {

void ChapterSelection::reset(int count) {
  count_ = std::max(0, count);
  selected_.clear();
  notice_.reset();
  dragging_ = false;
  anchor_ = -1;
}

QList<int> ChapterSelection::sorted() const {
  QList<int> out(selected_.begin(), selected_.end());
  std::sort(out.begin(), out.end());
  return out;
}

void ChapterSelection::toggle(int i) {
  if (i < 0 || i >= count_) return;
  notice_.reset();
  // remove() returns true if the row was ticked, so unticking works even at the limit.
  if (selected_.remove(i)) return;
  if (selected_.size() < limit_) selected_.insert(i);
  else notice_ = limitNotice_;
}

void ChapterSelection::selectAll() {
  notice_.reset();
  for (int i = 0; i < count_; ++i) {
    if (selected_.contains(i)) continue;
    // Tested after the ticked rows are skipped, so a full list with nothing left to add raises no
    // notice.
    if (selected_.size() >= limit_) {
      notice_ = limitNotice_;
      break;
    }
    selected_.insert(i);
  }
}

void ChapterSelection::clear() {
  selected_.clear();
  notice_.reset();
}

void ChapterSelection::dragStart(int row) {
  if (row < 0 || row >= count_) return;
  dragging_ = true;
  dragValue_ = !selected_.contains(row);
  anchor_ = row;
  notice_.reset();
  apply(row, row);
}

void ChapterSelection::dragMove(int row) {
  if (!dragging_ || row < 0 || row >= count_) return;
  // Painting from the previous row fills rows that a fast pointer jumped over.
  apply(anchor_, row);
  anchor_ = row;
}

void ChapterSelection::dragEnd() {
  dragging_ = false;
  anchor_ = -1;
}

void ChapterSelection::apply(int from, int to) {
  const int lo = std::max(0, std::min(from, to));
  const int hi = std::min(count_ - 1, std::max(from, to));
  // Painted in the pointer's direction, so the rows reached first win when
  // the limit stops the rest.
  const int step = from <= to ? 1 : -1;
  bool leftOut = false;
  for (int i = step > 0 ? lo : hi; step > 0 ? i <= hi : i >= lo; i += step) {
    if (!dragValue_) {
      selected_.remove(i);
    } else if (!selected_.contains(i)) {
      if (selected_.size() < limit_) selected_.insert(i);
      else leftOut = true;
    }
  }
  if (leftOut) notice_ = limitNotice_;
}

}  // namespace pnd
