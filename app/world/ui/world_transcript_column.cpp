#include "world/ui/world_transcript_column.h"

#include "shell/ui/chat/follow_latest_scroller.h"
#include "shell/ui/chat/measured_block.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

namespace pnd {

WorldTranscriptColumn::WorldTranscriptColumn(QScrollArea* area, QVBoxLayout* entries, FollowLatestScroller* scroller,
                                             Build build, Estimate estimate, QObject* parent)
    : QObject(parent),
      area_(area),
      entries_(entries),
      scroller_(scroller),
      build_(std::move(build)),
      estimate_(std::move(estimate)) {
  buildShownTimer_.setSingleShot(true);
  buildShownTimer_.setInterval(0);
  connect(&buildShownTimer_, &QTimer::timeout, this, [this] {
    if (buildShown() > 0 && scroller_ && scroller_->following()) scroller_->keepAtEnd();
  });
  QScrollBar* bar = area_->verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
    if (!holdingAnchor_) noteAnchor();
    // A long jump (the animated one to the top or end, a dragged handle)
    // builds where it comes to rest, not at every place it passes; a view
    // that keeps moving is built where it is a moment after it set off,
    // or a steady scroll would show nothing but empty room until it stops.
    const int view = std::max(1, area_->viewport()->height());
    if (std::abs(value - builtAt_) > 2 * view && builtCount() < slots_.size()) {
      if (!buildShownTimer_.isActive()) buildShownTimer_.start(kRestMs);
      return;
    }
    scheduleBuildShown();
  });
  connect(bar, &QScrollBar::rangeChanged, this, [this] {
    keepAnchor();
    // After a jump into entries not built yet: the first that came into
    // sight is held from now on.
    if (!anchor_) noteAnchor();
    scheduleBuildShown();
  });
}

int WorldTranscriptColumn::builtCount() const {
  return int(std::count_if(slots_.begin(), slots_.end(), [](const Item& s) { return s.widget != nullptr; }));
}

QWidget* WorldTranscriptColumn::entry(int index) const {
  return index >= 0 && index < slots_.size() ? slots_[index].widget : nullptr;
}

int WorldTranscriptColumn::columnWidth() const {
  const QWidget* content = area_ ? area_->widget() : nullptr;
  const QMargins m = content && content->layout() ? content->layout()->contentsMargins() : QMargins();
  return std::max(120, (area_ ? area_->viewport()->width() : 0) - m.left() - m.right());
}

QVBoxLayout* WorldTranscriptColumn::blockFor(int k) {
  const int b = k / block_;
  while (blocks_.size() <= b) {
    auto* block = new MeasuredBlock(area_->widget(), [c = QPointer<WorldTranscriptColumn>(this)] { return c ? c->columnWidth() : 1; });
    block->setObjectName(QStringLiteral("world-entry-block"));
    auto* v = new QVBoxLayout(block);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(entries_->spacing());
    v->setSizeConstraint(QLayout::SetNoConstraint);
    entries_->addWidget(block);
    blocks_.append(block);
  }
  return static_cast<QVBoxLayout*>(blocks_[b]->layout());
}

void WorldTranscriptColumn::trimBlocks() {
  const qsizetype needed = (slots_.size() + block_ - 1) / block_;
  while (blocks_.size() > needed) delete blocks_.takeLast();
}

void WorldTranscriptColumn::place(int k, QWidget* w) {
  QVBoxLayout* block = blockFor(k);
  const int pos = k % block_;
  Item& s = slots_[k];
  QWidget* old = s.widget;
  // A spacer holds no widget: it leaves the layout by hand.
  if (!old && pos < block->count()) delete block->takeAt(pos);
  if (w) {
    block->insertWidget(pos, w);
  } else {
    // Spacers take no spacing of the layout: theirs is in their height.
    block->insertSpacerItem(pos, new QSpacerItem(0, s.estimate + block->spacing(), QSizePolicy::Minimum, QSizePolicy::Fixed));
  }
  if (old) {
    // The entry may be the sender of what brought us here (a fold, a tap):
    // it goes once the event is done.
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  s.widget = w;
  s.height = -1;
  if (w) w->installEventFilter(this);
}

bool WorldTranscriptColumn::eventFilter(QObject* watched, QEvent* event) {
  // A built entry's height is kept for the places of the entries below it;
  // it is measured again once the entry lays out anew (its fonts came with
  // the theme's polish or a size step, a fold opened), or the line's places
  // drift from where the entries lie and what is in sight is left unbuilt.
  const QEvent::Type t = event->type();
  if (t == QEvent::LayoutRequest || t == QEvent::Resize || t == QEvent::FontChange || t == QEvent::StyleChange)
    for (Item& s : slots_)
      if (s.widget == watched) {
        s.height = -1;
        break;
      }
  return QObject::eventFilter(watched, event);
}

void WorldTranscriptColumn::clear() {
  for (Item& s : slots_)
    if (s.widget) {
      s.widget->hide();
      s.widget->deleteLater();
    }
  slots_.clear();
  qDeleteAll(blocks_);
  blocks_.clear();
  anchor_.clear();
}

void WorldTranscriptColumn::sync(const QStringList& signatures) {
  const int n = int(signatures.size());
  // A short line is built whole; a long one where the writer looks.
  const bool nowLazy = n > kBuiltWhole;
  const int width = columnWidth();
  // A line opened afresh takes blocks large enough that it has at most
  // kBlocks of them: each block is a widget shown, laid out and moved on
  // its own, while the entries not built inside it are bare spacers.
  if (slots_.isEmpty()) block_ = std::max(kBlock, (n + kBlocks - 1) / kBlocks);
  for (int k = 0; k < n; ++k) {
    const bool fresh = k >= slots_.size();
    if (!fresh && slots_[k].signature == signatures[k] && (slots_[k].widget || nowLazy)) continue;
    if (fresh) slots_.append(Item{});
    const bool build = !nowLazy || (!fresh && slots_[k].widget);
    slots_[k].signature = signatures[k];
    slots_[k].estimate = estimate_(k, width);
    QWidget* w = nullptr;
    if (build) {
      w = build_(k, area_->widget());
      w->ensurePolished();
    }
    place(k, w);
  }
  while (slots_.size() > n) {
    const int k = int(slots_.size()) - 1;
    const Item gone = slots_.takeLast();
    if (gone.widget) {
      gone.widget->hide();
      gone.widget->setParent(nullptr);
      gone.widget->deleteLater();
    } else if (k / block_ < blocks_.size()) {
      delete blocks_[k / block_]->layout()->takeAt(k % block_);
    }
  }
  trimBlocks();
  if (nowLazy) buildShown();
}

int WorldTranscriptColumn::slotHeight(int k) {
  Item& s = slots_[k];
  const int spacing = entries_->spacing();
  if (!s.widget) return s.estimate + spacing;
  const int width = columnWidth();
  if (s.height < 0 || s.heightWidth != width) {
    s.height = s.widget->hasHeightForWidth() ? s.widget->heightForWidth(width) : s.widget->sizeHint().height();
    s.height = std::max(s.height, s.widget->minimumSizeHint().height());
    s.heightWidth = width;
  }
  return s.height + spacing;
}

int WorldTranscriptColumn::entriesTop() const {
  const QWidget* content = area_->widget();
  const int margin = content && content->layout() ? content->layout()->contentsMargins().top() : 0;
  return std::max(margin, entries_->geometry().top());
}

void WorldTranscriptColumn::scheduleBuildShown() {
  if (!buildShownTimer_.isActive() && builtCount() < slots_.size()) buildShownTimer_.start(0);
}

int WorldTranscriptColumn::buildShown() {
  buildShownTimer_.stop();
  if (!area_ || slots_.isEmpty()) return 0;
  QScrollBar* bar = area_->verticalScrollBar();
  builtAt_ = bar->value();
  const int view = std::max(1, area_->viewport()->height());
  const QWidget* content = area_->widget();
  const int bottom = content && content->layout() ? content->layout()->contentsMargins().bottom() : 0;
  const int tail = below_ && below_->isVisibleTo(area_->widget()) ? below_->sizeHint().height() + entries_->spacing() : 0;
  // Following and at the end (a programmatic jump away has left it).
  const bool atEnd = scroller_ && scroller_->following() && FollowLatestScroller::withinFollowDistance(bar->maximum(), bar->value());
  int built = 0;
  // Built entries are seldom as tall as guessed: a few passes fill the view.
  for (int pass = 0; pass < 4; ++pass) {
    QList<int> tops;
    tops.reserve(slots_.size());
    int y = entriesTop();
    for (int k = 0; k < slots_.size(); ++k) {
      tops.append(y);
      y += slotHeight(k);
    }
    const int offset = atEnd ? std::max(0, y + tail + bottom - view) : bar->value();
    const int lo = offset - view;
    const int hi = offset + 2 * view;
    bool any = false;
    for (int k = 0; k < slots_.size(); ++k) {
      if (slots_[k].widget || tops[k] + slotHeight(k) < lo || tops[k] > hi) continue;
      QWidget* w = build_(k, area_->widget());
      w->ensurePolished();
      place(k, w);
      ++built;
      any = true;
    }
    if (!any) break;
  }
  // Away from the end, entries far out of view go; a spacer of the height
  // they had holds their place, so nothing in sight moves. (Following the
  // end, the entries above stay as they were while a reply streams in.)
  if (lazy() && !atEnd) {
    int y = entriesTop();
    QList<int> tops;
    tops.reserve(slots_.size());
    for (int k = 0; k < slots_.size(); ++k) {
      tops.append(y);
      y += slotHeight(k);
    }
    const int at = bar->value();
    const int lo = at - kKeptScreens * view;
    const int hi = at + (kKeptScreens + 1) * view;
    for (int k = 0; k < slots_.size(); ++k) {
      Item& s = slots_[k];
      if (!s.widget || s.widget == anchor_ || (tops[k] + slotHeight(k) >= lo && tops[k] <= hi)) continue;
      s.estimate = std::max(0, slotHeight(k) - entries_->spacing());
      place(k, nullptr);
    }
  }
  return built;
}

void WorldTranscriptColumn::noteAnchor() {
  anchor_.clear();
  if (!area_ || !lazy() || (scroller_ && scroller_->following())) return;
  QWidget* content = area_->widget();
  const int top = area_->verticalScrollBar()->value();
  const int view = area_->viewport()->height();
  for (const Item& s : slots_)
    if (s.widget && s.widget->isVisible()) {
      const int y = s.widget->mapTo(content, QPoint(0, 0)).y();
      // Only an entry in sight: one far below would pull the view to it.
      if (y >= top + view) return;
      if (y + s.widget->height() > top) {
        anchor_ = s.widget;
        anchorOffset_ = y - top;
        return;
      }
    }
}

void WorldTranscriptColumn::keepAnchor() {
  if (!anchor_ || !area_ || (scroller_ && scroller_->following())) return;
  QScrollBar* bar = area_->verticalScrollBar();
  const int want = anchor_->mapTo(area_->widget(), QPoint(0, 0)).y() - anchorOffset_;
  if (want == bar->value()) return;
  // The content in sight does not move: where the last build looked moves
  // with it, or the shift reads as a long jump and leaves the view unbuilt
  // until it rests.
  builtAt_ += want - bar->value();
  holdingAnchor_ = true;
  bar->setValue(want);
  holdingAnchor_ = false;
}

}  // namespace pnd
