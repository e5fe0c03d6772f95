#pragma once

// Keeps a growing message list pinned to its newest entry until the writer
// scrolls away, and decides when the jump buttons over the list show. One
// per message list, owned by the screen that owns the list.
//
// The list's vertical scroll bar is the scroll position: a change the
// writer caused (wheel, keys, the bar, a drag over the list) that moves
// towards the start stops following; coming back within 24 px of the end
// follows again. Programmatic jumps never stop following.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>

class QAbstractScrollArea;
class QPropertyAnimation;
class QScrollBar;

namespace pnd {

class FollowLatestScroller : public QObject {
  Q_OBJECT
 public:
  // Within this distance of the end the list counts as at its end.
  static constexpr int kFollowDistance = 24;
  static bool withinFollowDistance(int maximum, int offset) { return maximum - offset <= kFollowDistance; }

  explicit FollowLatestScroller(QAbstractScrollArea* area, QObject* parent = nullptr);
  ~FollowLatestScroller() override;

  bool following() const { return following_; }
  // Callers may turn following on directly (a new turn); the jump buttons
  // keep their state then.
  void setFollowing(bool on) { following_ = on; }
  bool showJump() const { return showJump_; }

  // A scroll notification: the new offset and how it got there.
  void handleScroll(int offset, int maximum, int delta, bool userDriven, bool dragging);
  void stopFollowing();
  // A wheel or trackpad event over the list, in any direction.
  void onPointerScroll() { stopFollowing(); }
  void jumpToLatest();
  void jumpToTop();
  // Following again with the jump buttons hidden at once.
  void resume();
  void release();
  // While following, puts the list at its end without animation.
  void keepAtEnd();

  std::chrono::milliseconds hideDelay{2500};

 Q_SIGNALS:
  void showJumpChanged(bool shown);
  void scrolled();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void scheduleHide();
  void setShowJump(bool value);
  void animateTo(int value);

  QPointer<QAbstractScrollArea> area_;
  QPointer<QScrollBar> bar_;
  QPropertyAnimation* animation_ = nullptr;
  QTimer hideTimer_;
  bool following_ = true;
  bool showJump_ = false;
  bool released_ = false;
  bool userAction_ = false;
  int lastValue_ = 0;
};

}  // namespace pnd
