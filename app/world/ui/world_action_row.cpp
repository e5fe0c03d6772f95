/*
 * Provides the small buttons of an action row and the view that scrolls the row sideways. A chip
 * keeps its hover, focus, selection and emphasis as flags; each change ends in restyle(), which
 * works out icon, cursor and style sheet afresh from the palette and the current state. The
 * scroller turns the vertical wheel into sideways movement and hands the event on once the row can
 * move no further.
 */
#include "world/ui/world_action_row.h"

#include "world/ui/world_text.h"
#include "shell/app_palette.h"
#include "shell/ui/workspace/window_frame.h"

#include <QEnterEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

namespace pnd {

// The parent owns the button and supplies the palette. Colours are read once, at creation, and
// `size` is the icon's edge without the 3 px padding around it.
QToolButton* worldIconButton(Glyph glyph, const QString& tooltip, const QString& key, QWidget* parent, int size) {
  const AppPalette pal = AppPalette::of(parent);
  auto* b = new QToolButton(parent);
  b->setObjectName(key);
  b->setIcon(glyphIcon(glyph, qcolor(pal.textSecondary), size));
  b->setIconSize(QSize(size, size));
  b->setToolTip(tooltip);
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 3px; border-radius: 6px; min-width: 0; min-height: 0; }"
                                  " QToolButton:hover { background: %1; }")
                       .arg(cssColor(withAlpha(pal.accent, 0.14))));
  return b;
}

WorldActionChip::WorldActionChip(Glyph glyph, const QString& label, const QString& key, QWidget* parent)
    : QToolButton(parent), glyph_(glyph), label_(label) {
  setObjectName(key);
  setText(label);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setMinimumHeight(26);
  setWorldType(this, WorldType::nav);
  // Focus comes from the keyboard only, so a mouse click does not leave the chip in its focused
  // colours.
  setFocusPolicy(Qt::TabFocus);
  // The held-down look is read from isDown(), for which the class has no flag, so both signals
  // have to trigger the restyle.
  connect(this, &QToolButton::pressed, this, [this] { restyle(); });
  connect(this, &QToolButton::released, this, [this] { restyle(); });
  restyle();
}

// Emphasis is a resting look: hover, focus, press, selection and the disabled state all take
// precedence over it in restyle().
void WorldActionChip::setEmphasised(bool on) {
  if (emphasised_ == on) return;
  emphasised_ = on;
  restyle();
}

void WorldActionChip::setSelected(bool on) {
  if (selected_ == on) return;
  selected_ = on;
  restyle();
}

// A disabled chip is never active, even if it is selected or the pointer is over it.
bool WorldActionChip::active() const {
  return isEnabled() && (hovered_ || focused_ || isDown() || selected_);
}

// Zero or less lifts the cap. Otherwise 40 px of the width are held back from the text, with at
// least 20 left for it: 100 gives 60, and 50 gives 20. label_ keeps the full wording, so a wider
// cap later can show more of it.
void WorldActionChip::setMaxChipWidth(int width) {
  maxWidth_ = width;
  if (width > 0) {
    setMaximumWidth(width);
    setText(fontMetrics().elidedText(label_, Qt::ElideRight, std::max(20, width - 40)));
  } else {
    setMaximumWidth(QWIDGETSIZE_MAX);
    setText(label_);
  }
}

void WorldActionChip::setLabel(const QString& label) {
  if (label == label_) return;
  label_ = label;
  // Goes through the width setter so that a cap already in force shortens the new label too.
  setMaxChipWidth(maxWidth_);
}

void WorldActionChip::enterEvent(QEnterEvent* e) {
  QToolButton::enterEvent(e);
  if (!hovered_) {
    hovered_ = true;
    restyle();
  }
}

void WorldActionChip::leaveEvent(QEvent* e) {
  QToolButton::leaveEvent(e);
  if (hovered_) {
    hovered_ = false;
    restyle();
  }
}

void WorldActionChip::focusInEvent(QFocusEvent* e) {
  QToolButton::focusInEvent(e);
  focused_ = true;
  restyle();
}

void WorldActionChip::focusOutEvent(QFocusEvent* e) {
  QToolButton::focusOutEvent(e);
  focused_ = false;
  restyle();
}

// Qt also sends this event when a parent is enabled or disabled, so chips follow the state of
// their whole row.
void WorldActionChip::changeEvent(QEvent* e) {
  QToolButton::changeEvent(e);
  // Only the enabled state: a style sheet of our own sends palette changes.
  if (e->type() == QEvent::EnabledChange) restyle();
}

// The first matching state wins: disabled, held down, active, emphasised, plain. Held down must be
// tested before active(), which is true for it as well. The accent fill grows with the state, from
// 0.08 through 0.14 to 0.28.
void WorldActionChip::restyle() {
  const AppPalette pal = AppPalette::of(this);
  const bool enabled = isEnabled();
  const QRgb fg = !enabled ? pal.textTertiary : active() ? pal.accent : pal.textSecondary;
  QRgb bg, border;
  if (!enabled) {
    bg = withAlpha(pal.surfaceAlt, 0.5);
    border = withAlpha(pal.border, 0.5);
  } else if (isDown()) {
    bg = withAlpha(pal.accent, 0.28);
    border = pal.accent;
  } else if (active()) {
    bg = withAlpha(pal.accent, 0.14);
    border = withAlpha(pal.accent, 0.7);
  } else if (emphasised_) {
    bg = withAlpha(pal.accent, 0.08);
    border = withAlpha(pal.accent, 0.4);
  } else {
    bg = pal.surfaceAlt;
    border = pal.border;
  }
  // The style sheet colours only the text, so the icon has to be drawn again in the same colour.
  setIcon(glyphIcon(glyph_, qcolor(fg), 14));
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  const QString sheet = (QStringLiteral("QToolButton { color: %1; background: %2; border: 1px solid %3; border-radius: 13px;"
                               " padding: 2px 10px; }")
                    .arg(cssColor(fg), cssColor(bg), cssColor(border)));
  // Setting a sheet makes Qt restyle the widget and send change events, so an identical one is
  // skipped, for example when focus joins an existing hover.
  if (styleSheet() != sheet) setStyleSheet(sheet);
}

// ---- the scrolling row ----

WorldActionBarScroll::WorldActionBarScroll(QWidget* row, QRgb fadeColor, QWidget* parent)
    : EdgeFadeScroller(row, true, fadeColor, 32, parent) {
  setObjectName(QStringLiteral("world-action-bar-scroll-view"));
  row->setObjectName(QStringLiteral("world-action-bar-scroll-row"));
  horizontalScrollBar()->setObjectName(QStringLiteral("world-action-bar-scrollbar"));
  horizontalScrollBar()->setFixedHeight(4);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// The bar's maximum is the part of the row that does not fit: a 500 px row in a 420 px view gives
// 80.
bool WorldActionBarScroll::overflowing() const { return horizontalScrollBar()->maximum() > 0; }

// Ignoring an event lets Qt offer it to the parent widget, which is how the surrounding page gets
// to scroll. Shift leaves the handling to the base class.
void WorldActionBarScroll::wheelEvent(QWheelEvent* e) {
  if (e->modifiers() & Qt::ShiftModifier) {
    EdgeFadeScroller::wheelEvent(e);
    return;
  }
  const QPoint delta = e->angleDelta();
  // Only a purely vertical turn moves the row; an event with any sideways part counts as step 0
  // and is passed on.
  const int step = delta.x() == 0 ? delta.y() : 0;
  if (step == 0) {
    e->ignore();
    return;
  }
  QScrollBar* bar = horizontalScrollBar();
  // Wheel up is positive and moves the row back towards its start. With a notch of 120, a value of
  // 200 goes to 80, then is clamped to 0, and the next notch is passed on.
  const int target = std::clamp(bar->value() - step, bar->minimum(), bar->maximum());
  if (target == bar->value()) {
    // At an end: the page scrolls instead.
    e->ignore();
    return;
  }
  bar->setValue(target);
  e->accept();
}

}  // namespace pnd
