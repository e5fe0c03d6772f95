/*
 * Paints a rounded button whose text and fill colours glide between states. The pointer and focus
 * handlers update hovered_, pressed_ and focused_ and call retarget(), which restarts one
 * animation from the colours now on screen; its ticks blend towards targetForeground() and
 * targetFill() and repaint. paintEvent() takes text and fill from the blended values but works out
 * the border straight from the flags, so the border does not fade.
 */
#include "shell/ui/chat/quick_tool_pill.h"

#include <QEasingCurve>
#include <QEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace pnd {

namespace {
constexpr int kHeight = 26;
constexpr int kPadding = 10;
constexpr int kGap = 4;
}  // namespace

QuickToolPill::QuickToolPill(const QString& icon, const QString& label, const QString& tooltip,
                             const QString& elementKey, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), label_(label) {
  setObjectName(elementKey);
  setText(label);
  setAccessibleName(label);
  setToolTip(tooltip);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  if (onTap) connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
  animation_.setDuration(120);
  animation_.setEasingCurve(QEasingCurve::OutCubic);
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  // The animation carries only a fraction from 0 to 1. The targets are read afresh on each tick,
  // so a state or theme that changes on the way is picked up.
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    const double t = v.toDouble();
    shownFg_ = lerpRgb(fromFg_, targetForeground(), t);
    shownFill_ = lerpRgb(fromFill_, targetFill(), t);
    update();
  });
  // Set outright, so the first paint has the resting colours instead of a blend from zero.
  shownFg_ = targetForeground();
  shownFill_ = targetFill();
}

QRgb QuickToolPill::targetForeground() const {
  const AppPalette p = AppPalette::of(this);
  if (!isEnabled()) return withAlpha(p.textTertiary, 0.55);
  return hovered_ || pressed_ || focused_ ? p.accent : p.textSecondary;
}

QRgb QuickToolPill::targetFill() const {
  const AppPalette p = AppPalette::of(this);
  if (!isEnabled()) return withAlpha(p.surfaceAlt, 0);
  // Pressed is tested before hovered, as both usually hold during a click and the stronger fill
  // must win.
  if (pressed_) return withAlpha(p.accent, 0.24);
  if (hovered_ || focused_) return withAlpha(p.accent, 0.12);
  return withAlpha(p.surfaceAlt, 0.9);
}

void QuickToolPill::retarget() {
  // Starting from the shown colours avoids a jump when the state flips midway, for instance when
  // the pointer leaves before 120 ms are over.
  fromFg_ = shownFg_;
  fromFill_ = shownFill_;
  animation_.stop();
  animation_.start();
}

QSize QuickToolPill::sizeHint() const {
  const QFontMetrics m = fontMetrics();
  const int iconWidth = icon_.isEmpty() ? 0 : m.horizontalAdvance(icon_) + kGap;
  // With an icon 14 wide and a label of 40 the width is 20 + 18 + 40 = 78. The height grows past
  // 26 once the font is taller than 18.
  return {kPadding * 2 + iconWidth + m.horizontalAdvance(label_), qMax(kHeight, m.height() + 8)};
}

void QuickToolPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppPalette palette = AppPalette::of(this);
  // Half a pixel in, so a 1 px outline, centred on its path, stays inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool active = isEnabled() && (hovered_ || pressed_ || focused_);
  const QRgb border = !isEnabled() ? withAlpha(palette.border, 0.5) : active ? withAlpha(palette.accent, 0.45) : palette.border;
  p.setPen(QPen(qcolor(border), focused_ ? 1.5 : 1));
  p.setBrush(qcolor(shownFill_));
  p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  p.setPen(qcolor(shownFg_));
  const QFontMetrics m = fontMetrics();
  int x = kPadding;
  // Centres the line: height 26, ascent 12 and descent 4 give 17, so the text spans 5 to 21.
  const int baseline = (height() + m.ascent() - m.descent()) / 2;
  if (!icon_.isEmpty()) {
    p.drawText(x, baseline, icon_);
    x += m.horizontalAdvance(icon_) + kGap;
  }
  p.drawText(x, baseline, m.elidedText(label_, Qt::ElideRight, width() - x - kPadding));
}

void QuickToolPill::enterEvent(QEnterEvent* e) {
  QAbstractButton::enterEvent(e);
  hovered_ = true;
  retarget();
}

void QuickToolPill::leaveEvent(QEvent* e) {
  QAbstractButton::leaveEvent(e);
  hovered_ = false;
  pressed_ = false;
  retarget();
}

void QuickToolPill::mousePressEvent(QMouseEvent* e) {
  QAbstractButton::mousePressEvent(e);
  if (e->button() != Qt::LeftButton) return;
  pressed_ = true;
  retarget();
}

void QuickToolPill::mouseReleaseEvent(QMouseEvent* e) {
  pressed_ = false;
  retarget();
  // Last: the tap may close what holds the pill.
  QAbstractButton::mouseReleaseEvent(e);
}

void QuickToolPill::focusInEvent(QFocusEvent* e) {
  QAbstractButton::focusInEvent(e);
  focused_ = true;
  retarget();
}

void QuickToolPill::focusOutEvent(QFocusEvent* e) {
  QAbstractButton::focusOutEvent(e);
  focused_ = false;
  pressed_ = false;
  retarget();
}

void QuickToolPill::changeEvent(QEvent* e) {
  QAbstractButton::changeEvent(e);
  // Enabling or a new theme: the colours head for what they should now be.
  if (e->type() == QEvent::EnabledChange || e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange)
    retarget();
}

}  // namespace pnd
