/*
 * Lays two round buttons over the corner of a scroll area and passes their clicks to the shared
 * FollowLatestScroller, which does the scrolling. Control comes back by signals: showJumpChanged
 * shows or hides the pair, while scrolled and a changed bar range lead to refresh(), which
 * disables the button whose end is already reached. An event filter on the area keeps the pair in
 * its corner through moves and resizes.
 */
#include "shell/ui/chat/chat_transcript_view.h"

#include "shell/app_palette.h"
#include "shell/ui/chat/follow_latest_scroller.h"
#include "shell/ui/theme_controller.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {

namespace {
// Pixels from either end that still count as there: with a maximum of 100, a value of 92 is at the
// end and 91 is not.
constexpr int kEndTolerance = 8;
constexpr int kMargin = 12;
}  // namespace

ChatTranscriptView::ChatTranscriptView(QAbstractScrollArea* area, FollowLatestScroller* scroller,
                                       const QString& keyPrefix, QWidget* parent)
    : QWidget(parent), area_(area), scroller_(scroller) {
  setObjectName(keyPrefix + QStringLiteral("-transcript-jumps"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto button = [this, column](const QString& glyph, const QString& tip, const QString& key) {
    auto* b = new QToolButton(this);
    b->setObjectName(key);
    b->setText(glyph);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setFixedSize(32, 32);
    b->setCursor(Qt::PointingHandCursor);
    column->addWidget(b);
    return b;
  };
  top_ = button(QStringLiteral("⤒"), QStringLiteral("回到最开始"), keyPrefix + QStringLiteral("-scroll-to-top"));
  latest_ = button(QStringLiteral("⤓"), QStringLiteral("回到最新"), keyPrefix + QStringLiteral("-scroll-to-bottom"));
  connect(top_, &QToolButton::clicked, this, [this] { scroller_->jumpToTop(); });
  connect(latest_, &QToolButton::clicked, this, [this] { scroller_->jumpToLatest(); });
  followTheme(this, [this] {
    const AppPalette p = AppPalette::of(this);
    const QString css = QStringLiteral(
                            "QToolButton{border-radius:16px;border:1px solid %1;background:%2;color:%3;font-size:15px;}"
                            "QToolButton:disabled{color:%4;}")
                            .arg(cssColor(p.border), cssColor(p.surfaceRaised), cssColor(p.textPrimary),
                                 cssColor(withAlpha(p.textTertiary, 0.4)));
    setSheetIfChanged(this, css);
  });
  connect(scroller_, &FollowLatestScroller::showJumpChanged, this, [this](bool shown) {
    setVisible(shown);
    refresh();
  });
  connect(scroller_, &FollowLatestScroller::scrolled, this, [this] { refresh(); });
  // New content can move the end while the value stays put, so scrolled alone would leave the
  // buttons stale.
  connect(area_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { refresh(); });
  area_->installEventFilter(this);
  // The signal tells only of changes, so the state at construction is read here.
  setVisible(scroller_->showJump());
  place();
  refresh();
}

bool ChatTranscriptView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == area_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) place();
  return QWidget::eventFilter(watched, event);
}

void ChatTranscriptView::place() {
  adjustSize();
  const QRect r = area_->geometry();
  // geometry() and move() speak of the same coordinates only when both widgets share a parent.
  // right() is the last pixel inside, hence the + 1: an area 400 wide at 0 gives 399 - 32 - 12 + 1
  // = 356, which leaves 12 px free.
  move(r.right() - width() - kMargin + 1, r.bottom() - height() - kMargin + 1);
  raise();
}

void ChatTranscriptView::refresh() {
  const QScrollBar* bar = area_->verticalScrollBar();
  // With no room to scroll both ends count as reached.
  const bool atStart = bar->value() <= bar->minimum() + kEndTolerance;
  const bool atEnd = bar->maximum() - bar->value() <= kEndTolerance;
  top_->setEnabled(!atStart);
  latest_->setEnabled(!atEnd);
}

}  // namespace pnd
