/*
 * Implements the small widgets and factory functions from which the panel's lists and sheets are
 * put together. The label, the row and the spinner paint themselves from a little state of their
 * own and ask for a repaint when it changes. The factories return widgets owned by the given
 * parent, with object names or style properties set for lookup and styling. Where a colour is
 * baked into a style sheet or an icon, followTheme() is given the code that makes it again.
 */
#include "assistant/ui/lists/list_widgets.h"

#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QToolButton>

namespace pnd {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
  setTextFormat(Qt::PlainText);
  setText(text);
  // Ignored lets the layout give the label any width, however long the text is; paintEvent() then
  // cuts the text to fit.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// The text goes to QLabel as well, though painting uses full_, so text() agrees and the layout
// learns of the new size.
void ElidedLabel::setFullText(const QString& text) {
  full_ = text;
  setText(text);
  update();
}

// Width 0 allows a row to become narrower than its text instead of forcing its parent wider.
QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }
QSize ElidedLabel::sizeHint() const {
  return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(foregroundRole()));
  p.setFont(font());
  // One line only: line breaks of the outside text show as spaces.
  QString line = full_;
  line.replace(u'\n', u' ');
  // Elided anew on each paint, so a resize needs no extra handling and full_ keeps the uncut text.
  const QString shown = fontMetrics().elidedText(line, Qt::ElideRight, contentsRect().width());
  p.drawText(contentsRect(), int(Qt::AlignVCenter | Qt::AlignLeft) | Qt::TextSingleLine, shown);
}

TintedRow::TintedRow(QWidget* parent) : QFrame(parent) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
}

void TintedRow::setTinted(bool tinted) {
  if (tinted_ == tinted) return;
  tinted_ = tinted;
  update();
}

// One-way: nothing sets inert_ back. It changes the look only; mouseReleaseEvent() does not
// consult it, so an inert row should have no onClick.
void TintedRow::setInert() {
  inert_ = true;
  hovered_ = false;
  setAttribute(Qt::WA_Hover, false);
  setCursor(Qt::ArrowCursor);
}

void TintedRow::paintEvent(QPaintEvent*) {
  if (!tinted_ && !hovered_) return;
  const AppPalette pal = AppPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The mark wins over the pointer: a tinted row keeps 0.14 whether hovered or not, an untinted
  // one gets 0.06 under the pointer.
  p.setBrush(qcolor(withAlpha(pal.accent, tinted_ ? 0.14 : 0.06)));
  p.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 6, 6);
}

// Acts on release, and only inside the row, so dragging off it before letting go cancels the
// click. Other buttons, and rows without a callback, fall through to QFrame.
void TintedRow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick) {
    // The callback may replace the whole list, this row included.
    auto click = onClick;
    // The call runs on a local copy, so the function object outlives the row. Touch no member
    // after it.
    click();
    return;
  }
  QFrame::mouseReleaseEvent(e);
}

void TintedRow::enterEvent(QEnterEvent*) {
  hovered_ = !inert_;
  update();
}
void TintedRow::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

QPushButton* listButton(const QString& label, const QString& key, ButtonLook look, QWidget* parent) {
  auto* b = new QPushButton(label, parent);
  b->setObjectName(key);
  b->setCursor(Qt::PointingHandCursor);
  // The filled look comes from the style property alone, so it needs no style sheet of its own and
  // no theme callback.
  if (look == ButtonLook::filled) {
    setStyleProperty(b, "pndRole", QStringLiteral("primary"));
    return b;
  }
  // The colours are the theme's at the time: they follow a theme change.
  followTheme(b, [b, look] {
    const AppPalette pal = AppPalette::of(b);
    if (look == ButtonLook::tonal) {
      setSheetIfChanged(b, QStringLiteral("QPushButton{background-color:%1;color:%2;border:1px solid transparent;}"
                                          "QPushButton:disabled{background-color:%3;color:%4;}")
                               .arg(cssColor(withAlpha(pal.accent, 0.16)), cssColor(pal.accent),
                                    cssColor(withAlpha(pal.textTertiary, 0.12)), cssColor(pal.textTertiary)));
    } else {
      setSheetIfChanged(b, QStringLiteral("QPushButton{background:transparent;border:none;color:%1;padding:4px 8px;}"
                                          "QPushButton:disabled{color:%2;}")
                               .arg(cssColor(pal.accent), cssColor(pal.textTertiary)));
    }
  });
  return b;
}

QToolButton* glyphButton(Glyph glyph, const QString& tooltip, const QString& key, QWidget* parent, int size) {
  auto* b = new QToolButton(parent);
  b->setObjectName(key);
  b->setToolTip(tooltip);
  b->setCursor(Qt::PointingHandCursor);
  setStyleProperty(b, "pndRole", QStringLiteral("icon"));
  b->setIconSize(QSize(size, size));
  // An icon is a finished picture in one colour, so it is drawn again rather than restyled.
  followTheme(b, [b, glyph, size] {
    b->setIcon(glyphIcon(glyph, qcolor(AppPalette::of(b).textSecondary), size, b->devicePixelRatioF()));
  });
  return b;
}

QLabel* glyphLabel(Glyph glyph, QRgb color, int size, QWidget* parent) {
  auto* l = new QLabel(parent);
  // The picture is rendered for the parent's screen density to stay sharp; without a parent the
  // plain density of 1.0 is used.
  const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
  l->setPixmap(glyphIcon(glyph, qcolor(color), size, dpr).pixmap(size, size));
  l->setFixedSize(size, size);
  return l;
}

QWidget* sheetTitle(Glyph glyph, const QString& text, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  h->addWidget(glyphLabel(glyph, AppPalette::of(parent).accent, 20, row));
  QLabel* title = plainLabel(text, row);
  setTextRole(title, "titleMedium");
  h->addWidget(title, 1);
  return row;
}

QScrollArea* plainScrollArea(Qt::Orientation scrolls, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setFrameShape(QFrame::NoFrame);
  // Makes the content follow the viewport's size, so it fills the direction that has no scroll
  // bar.
  area->setWidgetResizable(true);
  const bool vertical = scrolls == Qt::Vertical;
  area->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  area->setHorizontalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  return area;
}

QWidget* thinDivider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  // A bare QWidget does not paint a style sheet background unless this attribute is set.
  line->setAttribute(Qt::WA_StyledBackground);
  setStyleProperty(line, "pndRole", QStringLiteral("divider"));
  return line;
}

QLabel* mutedLabel(const QString& text, QWidget* parent) {
  QLabel* l = plainLabel(text, parent);
  setTextRole(l, "bodySmall");
  setStyleProperty(l, "pndTone", QStringLiteral("tertiary"));
  return l;
}

BusySpinner::BusySpinner(QWidget* parent, int size) : QWidget(parent), size_(size) { setFixedSize(size, size); }

void BusySpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(qcolor(AppPalette::of(this).accent), 2);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  // Qt counts arcs in sixteenths of a degree, counterclockwise; the negative start makes the ring
  // turn clockwise. The span of 270 degrees leaves a quarter open, and the inset of 2 keeps the
  // round-capped pen inside the widget.
  p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
}

// Twelve steps of 30 degrees at 80 ms each make one turn in about 960 ms.
void BusySpinner::timerEvent(QTimerEvent*) {
  angle_ = (angle_ + 30) % 360;
  update();
}

// The timer lives only while the spinner is shown, so hidden ones cost nothing. The check prevents
// a second timer when another show event arrives without a hide; timer_ is 0 when none runs.
void BusySpinner::showEvent(QShowEvent*) {
  if (!timer_) timer_ = startTimer(80);
}

void BusySpinner::hideEvent(QHideEvent*) {
  if (timer_) killTimer(timer_);
  timer_ = 0;
}

}  // namespace pnd
