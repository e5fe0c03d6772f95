/*
 * Holds a scroll bar at its maximum as content grows, and times when the jump buttons appear and
 * vanish. Viewport events and bar signals feed handleScroll() and stopFollowing(), which set
 * following_; range changes lead to keepAtEnd() while it holds. Stopping shows the buttons,
 * regaining the end starts hideTimer_, and its timeout hides them. After release() the handlers
 * and jumps return early, and nothing sets released_ back.
 */
#include "shell/ui/chat/follow_latest_scroller.h"

#include <QAbstractScrollArea>
#include <QEasingCurve>
#include <QEvent>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollBar>

namespace pnd {

FollowLatestScroller::FollowLatestScroller(QAbstractScrollArea* area, QObject* parent)
    : QObject(parent), area_(area), bar_(area ? area->verticalScrollBar() : nullptr) {
  hideTimer_.setSingleShot(true);
  connect(&hideTimer_, &QTimer::timeout, this, [this] {
    if (!released_) setShowJump(false);
  });
  if (!bar_) return;
  lastValue_ = bar_->value();
  animation_ = new QPropertyAnimation(bar_, "value", this);
  animation_->setEasingCurve(QEasingCurve::OutCubic);
  // The bar reports every move the writer makes with it (wheel, keys, the
  // handle); a programmatic set reports none.
  connect(bar_, &QScrollBar::actionTriggered, this, [this](int) { userAction_ = true; });
  connect(bar_, &QScrollBar::valueChanged, this, [this](int value) {
    const int delta = value - lastValue_;
    lastValue_ = value;
    const bool user = userAction_ || bar_->isSliderDown();
    // Qt sends actionTriggered before the value changes, so the flag belongs to this change and is
    // used up here; otherwise the next programmatic move would pass for the writer's.
    userAction_ = false;
    handleScroll(value, bar_->maximum(), delta, user, bar_->isSliderDown());
  });
  // New content while following: stay at the end.
  connect(bar_, &QScrollBar::rangeChanged, this, [this](int, int) {
    lastValue_ = bar_->value();
    // A running jump is left to finish. The pin is posted rather than done inside the range
    // signal, and keepAtEnd() checks the state again when it runs.
    if (following_ && !released_ && (!animation_ || animation_->state() != QAbstractAnimation::Running))
      QTimer::singleShot(0, this, [this] { keepAtEnd(); });
  });
  area->viewport()->installEventFilter(this);
}

FollowLatestScroller::~FollowLatestScroller() { release(); }

bool FollowLatestScroller::eventFilter(QObject* watched, QEvent* event) {
  if (!released_) {
    // The filter runs before the area scrolls, so a wheel turn stops following first; if the list
    // then lands near the end, handleScroll() turns it on again.
    if (event->type() == QEvent::Wheel) onPointerScroll();
    if (event->type() == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton)
      stopFollowing();
  }
  return QObject::eventFilter(watched, event);
}

void FollowLatestScroller::handleScroll(int offset, int maximum, int delta, bool userDriven, bool dragging) {
  if (released_) return;
  if (userDriven && (dragging || delta < 0)) stopFollowing();
  // At a maximum of 1000 an offset of 976 follows again and 975 does not.
  if (withinFollowDistance(maximum, offset) && !following_) {
    following_ = true;
    scheduleHide();
  }
  Q_EMIT scrolled();
}

void FollowLatestScroller::stopFollowing() {
  following_ = false;
  hideTimer_.stop();
  setShowJump(true);
}

void FollowLatestScroller::scheduleHide() {
  hideTimer_.stop();
  if (following_) hideTimer_.start(hideDelay);
}

void FollowLatestScroller::setShowJump(bool value) {
  if (value == showJump_ || released_) return;
  // Told after the current work, never in the middle of a rebuild.
  QTimer::singleShot(0, this, [this, value] {
    // Tested again because release() or an equal posted call may have come first: two quick
    // requests to show give one signal.
    if (released_ || showJump_ == value) return;
    showJump_ = value;
    Q_EMIT showJumpChanged(value);
  });
}

void FollowLatestScroller::animateTo(int value) {
  if (!animation_) return;
  // Stopping first lets a new jump start from wherever the old one had got to.
  animation_->stop();
  animation_->setDuration(220);
  animation_->setStartValue(bar_->value());
  animation_->setEndValue(value);
  animation_->start();
}

void FollowLatestScroller::jumpToLatest() {
  if (!bar_ || released_) return;
  following_ = true;
  animateTo(bar_->maximum());
  scheduleHide();
}

void FollowLatestScroller::jumpToTop() {
  if (!bar_ || released_) return;
  following_ = false;
  hideTimer_.stop();
  animateTo(0);
  scheduleHide();
}

void FollowLatestScroller::resume() {
  following_ = true;
  hideTimer_.stop();
  setShowJump(false);
  keepAtEnd();
}

void FollowLatestScroller::keepAtEnd() {
  if (!bar_ || released_ || !following_) return;
  if (bar_->value() != bar_->maximum()) bar_->setValue(bar_->maximum());
}

void FollowLatestScroller::release() {
  released_ = true;
  hideTimer_.stop();
  if (animation_) animation_->stop();
}

}  // namespace pnd
