#pragma once

// The two round jump buttons laid over the bottom right of a message list,
// "回到最开始" and "回到最新"; shown while the list's scroller says so, and
// out of the way of every click while hidden.

#include <QWidget>

class QAbstractScrollArea;
class QToolButton;

namespace pnd {

class FollowLatestScroller;

class ChatTranscriptView : public QWidget {
  Q_OBJECT
 public:
  // Lies over `area` (its parent), 12 px from the right and bottom edges.
  ChatTranscriptView(QAbstractScrollArea* area, FollowLatestScroller* scroller, const QString& keyPrefix,
                     QWidget* parent);

  QToolButton* topButton() const { return top_; }
  QToolButton* latestButton() const { return latest_; }
  // Re-reads the position: which ends are reached.
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QAbstractScrollArea* area_;
  FollowLatestScroller* scroller_;
  QToolButton* top_;
  QToolButton* latest_;
};

}  // namespace pnd
