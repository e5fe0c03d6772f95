/*
 * Shows chapters as rows with check boxes and turns mouse and touch gestures into calls on a
 * shared ChapterSelection. The boxes only mirror that selection: a gesture changes it, then
 * changed() redraws the boxes and tells the owner. A mouse press starts painting at once, while a
 * finger has to rest first, so that a tap or a swipe can be told apart from painting. Rows are
 * found by arithmetic on the scroll position, which relies on equal row heights and no spacing.
 */
#include "dissect/ui/chapter_pick_list.h"

#include "shell/ui/controls.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <cmath>

namespace pnd {

ChapterPickList::ChapterPickList(const QString& key, QString rowPrefix, QString checkPrefix,
                                 ChapterSelection* selection, QWidget* parent)
    : QScrollArea(parent), rowPrefix_(std::move(rowPrefix)), checkPrefix_(std::move(checkPrefix)), selection_(selection) {
  setObjectName(key);
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  column_ = new QWidget;
  rows_ = new QVBoxLayout(column_);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  // The stretch keeps a short list at the top. It stays the last layout item, which is why
  // setTitles() stops removing at one.
  rows_->addStretch(1);
  setWidget(column_);
  longPress_ = new QTimer(this);
  longPress_->setSingleShot(true);
  longPress_->setInterval(400);
  // Runs when the finger has rested for 400 ms without ending or moving too far. Painting starts
  // at the row first touched, not where the finger is now.
  connect(longPress_, &QTimer::timeout, this, [this] {
    if (!touchPending_ || locked_) return;
    touchPending_ = false;
    touchPainting_ = true;
    selection_->dragStart(rowAt(touchStartY_));
    changed();
  });
}

// Replaces all rows. The ticks are read from the selection at the end, so the caller resets the
// selection for the new book first.
void ChapterPickList::setTitles(const QStringList& titles) {
  while (rows_->count() > 1) {
    QLayoutItem* item = rows_->takeAt(0);
    // Taking an item out of the layout does not delete its widget, so both are deleted here.
    delete item->widget();
    delete item;
  }
  checks_.clear();
  for (int i = 0; i < titles.size(); ++i) {
    auto* row = new QFrame(column_);
    row->setObjectName(rowPrefix_ + QString::number(i));
    // rowAt() divides by this height, so a row of any other height would shift the hit test for
    // the rows below it.
    row->setFixedHeight(kChapterRowHeight);
    // Without this attribute Qt sends the row no touch events, and the long press could not be
    // detected.
    row->setAttribute(Qt::WA_AcceptTouchEvents);
    row->setCursor(Qt::PointingHandCursor);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 2, 8, 2);
    h->setSpacing(8);
    QLabel* title = plainLabel(titles[i], row);
    title->setWordWrap(true);
    title->setMaximumHeight(kChapterRowHeight - 6);  // two lines at most
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    h->addWidget(title, 1);
    auto* check = new QCheckBox(row);
    check->setObjectName(checkPrefix_ + QString::number(i));
    // The row takes the pointer, so a press on the box paints like one on
    // the title.
    check->setAttribute(Qt::WA_TransparentForMouseEvents);
    check->setFocusPolicy(Qt::NoFocus);
    h->addWidget(check);
    row->installEventFilter(this);
    rows_->insertWidget(i, row);
    checks_ << check;
  }
  refresh();
}

void ChapterPickList::refresh() {
  for (int i = 0; i < checks_.size(); ++i) {
    checks_[i]->setChecked(selection_->isSelected(i));
    checks_[i]->setEnabled(!locked_);
  }
}

// Locking also ends a gesture in progress, so that a drag begun earlier cannot go on changing the
// selection during a run.
void ChapterPickList::setLocked(bool locked) {
  locked_ = locked;
  if (locked) {
    longPress_->stop();
    touchPending_ = touchPainting_ = false;
    if (selection_->dragging()) selection_->dragEnd();
  }
  refresh();
}

// Clamps to the visible rows, so a drag beyond the edge stays on the outermost one. If rows were
// 40 high, with scroll 100 and a viewport of 200, y 250 gives floor(350/40) = 8, clamped to 2..7,
// so 7. With only five chapters that is past the end and gives -1.
int ChapterPickList::rowAt(double y) const {
  const int scroll = verticalScrollBar()->value();
  const int height = viewport()->height();
  int row = int(std::floor((y + scroll) / kChapterRowHeight));
  const int first = scroll / kChapterRowHeight;
  const int last = int(std::ceil(double(scroll + height) / kChapterRowHeight)) - 1;
  row = std::clamp(row, first, std::max(first, last));
  return row >= 0 && row < checks_.size() ? row : -1;
}

double ChapterPickList::viewportY(QObject* watched, QPointF pos) const {
  auto* w = static_cast<QWidget*>(watched);
  return w->mapTo(viewport(), pos.toPoint()).y();
}

void ChapterPickList::changed() {
  refresh();
  if (onChanged) onChanged();
}

bool ChapterPickList::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (locked_ || e->button() != Qt::LeftButton) return false;
      selection_->dragStart(rowAt(viewportY(watched, e->position())));
      changed();
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (!selection_->dragging()) return false;
      const int row = rowAt(viewportY(watched, e->position()));
      // Below the last row there is nothing to paint, but the event is still consumed and the drag
      // goes on.
      if (row >= 0) {
        selection_->dragMove(row);
        changed();
      }
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (selection_->dragging()) {
        selection_->dragEnd();
        changed();
      }
      return true;
    case QEvent::TouchBegin: {
      auto* e = static_cast<QTouchEvent*>(event);
      if (locked_ || e->points().isEmpty()) return false;
      touchStartY_ = touchY_ = viewportY(watched, e->points().first().position());
      touchPending_ = true;
      touchPainting_ = false;
      longPress_->start();
      // Qt delivers the updates and the end of a touch only to a widget that accepted its
      // beginning.
      e->accept();
      return true;
    }
    case QEvent::TouchUpdate: {
      auto* e = static_cast<QTouchEvent*>(event);
      if (e->points().isEmpty()) return true;
      touchY_ = viewportY(watched, e->points().first().position());
      if (touchPainting_) {
        const int row = rowAt(touchY_);
        if (row >= 0) {
          selection_->dragMove(row);
          changed();
        }
      } else if (touchPending_ && std::abs(touchY_ - touchStartY_) > 12) {
        // Moved before the long press: the finger scrolls instead.
        touchPending_ = false;
        longPress_->stop();
        verticalScrollBar()->setValue(verticalScrollBar()->value() - int(touchY_ - touchStartY_));
      }
      return true;
    }
    // A cancelled touch ends painting like a lifted finger, but it never counts as a tap.
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      longPress_->stop();
      if (touchPainting_) {
        selection_->dragEnd();
        changed();
      } else if (touchPending_ && event->type() == QEvent::TouchEnd && !locked_) {
        // A short tap ticks or unticks one row.
        selection_->toggle(rowAt(touchStartY_));
        changed();
      }
      touchPending_ = touchPainting_ = false;
      return true;
    }
    default:
      // QScrollArea watches its content widget through this same method, so events not handled
      // here must be passed on.
      return QScrollArea::eventFilter(watched, event);
  }
}

}  // namespace pnd
