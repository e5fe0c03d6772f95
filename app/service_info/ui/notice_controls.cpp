/*
 * Runs the pulse of the bell's dot and paints the small controls of the notice screens.
 * PulseIndicator::sync decides from the source and the reduce flag whether its two endless
 * animations run, and a listener repaints on frame and reads the current values back. The controls
 * get their level or colour at construction and draw themselves from it or from the palette. The
 * level tile and the chip share paintNoticeIcon, whose shapes are given as fractions of a square
 * and so scale with the box.
 */
#include "service_info/ui/notice_controls.h"

#include "shell/ui/workspace/window_frame.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>

namespace pnd {

// Both animations are children of the indicator and go with it. Nothing starts here; that waits
// for sync.
PulseIndicator::PulseIndicator(QObject* parent)
    : QObject(parent), ring_(new QVariantAnimation(this)), breath_(new QVariantAnimation(this)) {
  ring_->setStartValue(0.0);
  ring_->setEndValue(1.0);
  ring_->setDuration(1800);
  ring_->setLoopCount(-1);
  // 0 → 1 → 0, 1.4 s each way.
  breath_->setDuration(2800);
  breath_->setLoopCount(-1);
  // Between the keys the value moves linearly: 0.5 after 700 ms, 1 after 1,400 ms, and back to 0
  // at 2,800 ms.
  breath_->setKeyValueAt(0, 0.0);
  breath_->setKeyValueAt(0.5, 1.0);
  breath_->setKeyValueAt(1, 0.0);
  // Both animations feed the same signal, so frame can come twice for one step. A slot should only
  // schedule a repaint.
  connect(ring_, &QVariantAnimation::valueChanged, this, &PulseIndicator::frame);
  connect(breath_, &QVariantAnimation::valueChanged, this, &PulseIndicator::frame);
}

// The old source is disconnected first, so its later changes no longer reach sync. The final sync
// takes over the new source's state at once, and null brings the dot to rest.
void PulseIndicator::setSource(PulseSource* source) {
  if (source_ == source) return;
  if (source_) disconnect(source_, nullptr, this, nullptr);
  source_ = source;
  if (source_) connect(source_, &PulseSource::changed, this, &PulseIndicator::sync);
  sync();
}

void PulseIndicator::setReduceAnimations(bool reduce) {
  reduce_ = reduce;
  sync();
}

// A stopped animation keeps its last value, so animating_ decides whether that value counts.
double PulseIndicator::ringProgress() const { return animating_ ? ring_->currentValue().toDouble() : 0.0; }
// The resting value 1 gives dotOpacity 0.55 + 0.45 * 1 = 1, a fully opaque dot; at the low point
// of a breath it is 0.55.
double PulseIndicator::breath() const { return animating_ ? breath_->currentValue().toDouble() : 1.0; }

void PulseIndicator::sync() {
  const bool now = source_ && source_->newArrivals() && !reduce_;
  if (now) {
    // A further changed signal during the pulse must not throw a running cycle back to its start.
    if (ring_->state() != QAbstractAnimation::Running) ring_->start();
    if (breath_->state() != QAbstractAnimation::Running) breath_->start();
  } else {
    ring_->stop();
    breath_->stop();
  }
  if (now != animating_) {
    // Set before the signals, so that slots reading ringProgress and breath get values of the new
    // state. The frame sent on stopping repaints the dot in its steady form, as no animation step
    // follows.
    animating_ = now;
    Q_EMIT animatingChanged(now);
    Q_EMIT frame();
  }
}

NoticeIcon noticeLevelIcon(NoticeLevel level) {
  switch (level) {
    case NoticeLevel::critical: return NoticeIcon::error;
    case NoticeLevel::warning: return NoticeIcon::warning;
    case NoticeLevel::info: break;
  }
  return NoticeIcon::info;
}

// Draws one icon into the box and leaves the painter as it found it. The pen is a twelfth of the
// width but at least 1.2: a 12-pixel box would give 1.0 and gets 1.2.
void paintNoticeIcon(QPainter& p, const QRectF& box, NoticeIcon icon, QColor color) {
  p.save();
  const double pen = std::max(1.2, box.width() / 12.0);
  const GlyphSquare g = beginGlyph(p, box, color, pen);
  // The outlines are stroked but the dot is filled, so it works in its own save and restore and
  // gives the line pen back. Its radius follows the pen, not the box.
  auto dot = [&](double x, double y) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(g.at(x, y), pen * 0.75, pen * 0.75);
    p.restore();
  };
  switch (icon) {
    case NoticeIcon::bell: paintGlyph(p, box, Glyph::bell, color); break;
    case NoticeIcon::info:
      p.drawEllipse(g.box(0.08, 0.08, 0.92, 0.92));
      p.drawLine(g.at(0.5, 0.45), g.at(0.5, 0.72));
      dot(0.5, 0.3);
      break;
    // The info icon turned over: here the stroke is above and the dot below.
    case NoticeIcon::error:
      p.drawEllipse(g.box(0.08, 0.08, 0.92, 0.92));
      p.drawLine(g.at(0.5, 0.28), g.at(0.5, 0.56));
      dot(0.5, 0.71);
      break;
    // The braces give the path a scope of its own; without them a jump to a later case would cross
    // its initialisation.
    case NoticeIcon::warning: {
      QPainterPath t;
      t.moveTo(g.at(0.5, 0.1));
      t.lineTo(g.at(0.94, 0.88));
      t.lineTo(g.at(0.06, 0.88));
      t.closeSubpath();
      p.drawPath(t);
      p.drawLine(g.at(0.5, 0.38), g.at(0.5, 0.62));
      dot(0.5, 0.75);
      break;
    }
    case NoticeIcon::megaphone: {
      QPainterPath horn;
      horn.moveTo(g.at(0.14, 0.38));
      horn.lineTo(g.at(0.36, 0.38));
      horn.lineTo(g.at(0.8, 0.16));
      horn.lineTo(g.at(0.8, 0.84));
      horn.lineTo(g.at(0.36, 0.62));
      horn.lineTo(g.at(0.14, 0.62));
      horn.closeSubpath();
      p.drawPath(horn);
      // The horn above is symmetrical about 0.5; these two strokes add the handle below it and the
      // sound mark to its right.
      p.drawLine(g.at(0.3, 0.62), g.at(0.38, 0.86));
      p.drawLine(g.at(0.9, 0.42), g.at(0.9, 0.58));
      break;
    }
  }
  p.restore();
}

NoticeLevelIcon::NoticeLevelIcon(NoticeIcon icon, QRgb color, int tileSize, QWidget* parent)
    : QWidget(parent), icon_(icon), color_(color) {
  setFixedSize(tileSize, tileSize);
}

void NoticeLevelIcon::paintEvent(QPaintEvent*) {
  const AppPalette pal = AppPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(qcolor(withAlpha(color_, 0.13)));
  const double r = pal.metrics().radiusMedium;
  p.drawRoundedRect(QRectF(rect()), r, r);
  // A quarter less a little on each side: a 28-pixel tile has an inset of 6.72 and leaves 14.56
  // for the icon.
  const double inset = width() * 0.24;
  paintNoticeIcon(p, QRectF(rect()).adjusted(inset, inset, -inset, -inset), icon_, qcolor(color_));
}

QString noticeLevelWord(NoticeLevel level) {
  switch (level) {
    case NoticeLevel::critical: return QStringLiteral("重要");
    case NoticeLevel::warning: return QStringLiteral("通知");
    case NoticeLevel::info: break;
  }
  return QStringLiteral("速览");
}

namespace {
// Used for measuring in sizeHint and for drawing in paintEvent, so the chip is as wide as the word
// it paints.
QFont chipFont(const QFont& base) {
  QFont f = base;
  f.setPixelSize(12);  // 11.5 rounded: pixel sizes are whole
  f.setWeight(QFont::DemiBold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
  return f;
}
}  // namespace

NoticeLevelChip::NoticeLevelChip(NoticeLevel level, QRgb color, QWidget* parent)
    : QWidget(parent), level_(level), color_(color) {}

QSize NoticeLevelChip::sizeHint() const {
  const QFontMetrics fm(chipFont(font()));
  // From the left: margin 8, icon 12, gap 4, the word, margin 8. A word 24 pixels wide gives 56.
  // The sum 8 + 12 + 4 is the x of 24 at which paintEvent starts the text, so both change
  // together.
  return {8 + 12 + 4 + fm.horizontalAdvance(noticeLevelWord(level_)) + 8, 3 + std::max(12, fm.height()) + 3};
}

void NoticeLevelChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards puts the one-pixel border on whole pixels and keeps it inside the widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(qcolor(withAlpha(color_, 0.3)), 1));
  p.setBrush(qcolor(withAlpha(color_, 0.12)));
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  paintNoticeIcon(p, QRectF(8, (height() - 12) / 2.0, 12, 12), noticeLevelIcon(level_), qcolor(color_));
  p.setPen(qcolor(color_));
  p.setFont(chipFont(font()));
  p.drawText(QRectF(24, 0, width() - 24, height()), Qt::AlignVCenter | Qt::AlignLeft, noticeLevelWord(level_));
}

NoticeUnreadDot::NoticeUnreadDot(QRgb color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(6, 6); }

void NoticeUnreadDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(qcolor(color_));
  p.drawEllipse(QRectF(rect()));
}

NoticeTargetedBadge::NoticeTargetedBadge(QWidget* parent) : QLabel(QStringLiteral("发给你"), parent) {
  setTextFormat(Qt::PlainText);
  // The margins enlarge the label's size hint and shrink contentsRect, which makes room for the
  // pill around the text.
  setContentsMargins(6, 1, 6, 1);
  QFont f = font();
  f.setPixelSize(11);  // 10.5 rounded
  f.setWeight(QFont::Medium);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
  setFont(f);
}

// Replaces QLabel's own painting, so the label supplies only the text, the font and the size.
void NoticeTargetedBadge::paintEvent(QPaintEvent*) {
  const AppPalette pal = AppPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(qcolor(pal.border), 1));
  p.setBrush(qcolor(withAlpha(pal.textPrimary, 0.05)));
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  p.setPen(qcolor(pal.textTertiary));
  p.setFont(font());
  p.drawText(contentsRect(), Qt::AlignCenter, text());
}

NoticeDivider::NoticeDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

void NoticeDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), qcolor(withAlpha(AppPalette::of(this).border, 0.75)));
}

NoticeDialogCloseButton::NoticeDialogCloseButton(std::function<void()> onPressed, QWidget* parent) : QToolButton(parent) {
  setToolTip(QStringLiteral("关闭"));
  setFixedSize(36, 36);
  setCursor(Qt::PointingHandCursor);
  // Makes Qt repaint when the pointer enters or leaves; the underMouse test in paintEvent depends
  // on it.
  setAttribute(Qt::WA_Hover);
  connect(this, &QToolButton::clicked, this, [cb = std::move(onPressed)] {
    if (cb) cb();
  });
}

// One disc at most lies behind the cross: pressed goes before hover, and the focus disc appears
// only when neither applies.
void NoticeDialogCloseButton::paintEvent(QPaintEvent*) {
  const AppPalette pal = AppPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  double overlay = 0;
  if (isDown()) overlay = 0.04;
  else if (underMouse()) overlay = 0.06;
  if (overlay > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(withAlpha(pal.textPrimary, overlay)));
    p.drawEllipse(QRectF(rect()));
  } else if (hasFocus()) {
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(withAlpha(pal.textTertiary, 0.1)));
    p.drawEllipse(QRectF(rect()));
  }
  p.setPen(QPen(qcolor(pal.textTertiary), 1.6, Qt::SolidLine, Qt::RoundCap));
  const QPointF c = QRectF(rect()).center();
  const double d = 5;  // a 16-px cross
  p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
  p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
}

}  // namespace pnd
