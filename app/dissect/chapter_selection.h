#pragma once
// The ticked chapters of a book: at most 20, toggled one by one or painted
// over a range by dragging (the first row decides whether the drag ticks or
// unticks). Both dialogs use it; each names its own limit notice.
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace pnd {

class ChapterSelection {
 public:
  explicit ChapterSelection(QString limitNotice, int limit = 20) : limitNotice_(std::move(limitNotice)), limit_(limit) {}

  // The rows that can be ticked (0 … count − 1).
  void reset(int count);
  int count() const { return count_; }
  bool isSelected(int i) const { return selected_.contains(i); }
  int size() const { return int(selected_.size()); }
  QList<int> sorted() const;
  const std::optional<QString>& notice() const { return notice_; }
  void clearNotice() { notice_.reset(); }

  void toggle(int i);
  void selectAll();
  void clear();

  bool dragging() const { return dragging_; }
  void dragStart(int row);
  void dragMove(int row);
  void dragEnd();

 private:
  void apply(int from, int to);

  QString limitNotice_;
  int limit_;
  int count_ = 0;
  QSet<int> selected_;
  std::optional<QString> notice_;
  bool dragging_ = false;
  bool dragValue_ = true;
  int anchor_ = -1;
};

}  // namespace pnd
