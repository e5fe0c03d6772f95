/*
 * Builds small widgets for settings and dialogs: labels, cards, rows, segments, swatches, a switch
 * and a passing message bar, with helpers for layouts and first paint. Looks come by two routes:
 * dynamic properties such as pndRole and pndTone, left for a style sheet to match, and custom
 * painting that reads AppPalette as it draws. The slider row and the segments report the user's
 * changes through callbacks, while their setters block signals, so a host can load state without
 * hearing it back.
 */
#include "shell/ui/controls.h"

#include "shell/app_palette.h"
#include "shell/ui/theme_controller.h"
#include "shell/ui/workspace/window_frame.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace pnd {

void setStyleProperty(QWidget* w, const char* name, const QString& value) {
  // A style sheet rule that selects on a property is matched when the widget is polished, so a
  // later change shows only after unpolish and polish.
  w->setProperty(name, value);
  w->style()->unpolish(w);
  w->style()->polish(w);
}

void setTextRole(QWidget* w, const char* role) { setStyleProperty(w, "pndText", QString::fromLatin1(role)); }

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  return l;
}

namespace {

// A one-line label that shortens its text to the width it has at each paint. The drawn text is
// full_, taken at construction; the QLabel's own text is not what is painted.
class ElidedLine : public QLabel {
 public:
  ElidedLine(const QString& text, Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), full_(text), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setToolTip(text);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(40);
  }

 protected:
  QSize sizeHint() const override { return QSize(80, fontMetrics().height() + 2); }
  QSize minimumSizeHint() const override { return QSize(40, fontMetrics().height() + 2); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(full_, mode_, width()));
  }

 private:
  QString full_;
  Qt::TextElideMode mode_;
};

}  // namespace

QLabel* elidedLine(const QString& text, Qt::TextElideMode mode, QWidget* parent) {
  return new ElidedLine(text, mode, parent);
}

// Turns double-asterisk pairs into bold and escapes the text around and inside them, so the only
// tags in the result are its own. With a pair opening at index 2 and closing at 5, the one
// character at 4 becomes bold and the scan goes on at 7.
QString emphasisMarkup(const QString& text) {
  const QString mark = QStringLiteral("**");
  QString out;
  int at = 0;
  while (at < text.size()) {
    const int open = text.indexOf(mark, at);
    const int close = open < 0 ? -1 : text.indexOf(mark, open + mark.size());
    // A marker without a partner, or a pair with nothing between, ends the parsing: the rest is
    // copied as it stands, asterisks included.
    if (open < 0 || close < 0 || close == open + mark.size()) {
      out += text.mid(at).toHtmlEscaped();
      break;
    }
    out += text.mid(at, open - at).toHtmlEscaped();
    out += QStringLiteral("<b>") + text.mid(open + mark.size(), close - open - mark.size()).toHtmlEscaped() +
           QStringLiteral("</b>");
    at = close + mark.size();
  }
  return out;
}

QLabel* emphasisLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::RichText);
  l->setOpenExternalLinks(false);
  l->setTextInteractionFlags(Qt::NoTextInteraction);
  l->setText(emphasisMarkup(text));
  return l;
}

QToolButton* dialogCloseButton(const QString& elementKey, QWidget* parent) {
  auto* close = new QToolButton(parent);
  close->setObjectName(elementKey);
  close->setToolTip(QStringLiteral("关闭"));
  close->setIcon(glyphIcon(Glyph::close, qcolor(AppPalette::of(parent).textSecondary), 16,
                           parent ? parent->devicePixelRatioF() : 1.0));
  setStyleProperty(close, "pndRole", QStringLiteral("icon"));
  return close;
}

void markNotReady(QWidget* control, const QString& tooltip) {
  control->setEnabled(false);
  control->setToolTip(tooltip);
  control->setCursor(Qt::ArrowCursor);
}

QLabel* underConstructionHint(QWidget* parent) {
  QLabel* hint = plainLabel(QStringLiteral("这一部分还在建设中。"), parent);
  hint->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(AppPalette::of(parent).textTertiary)));
  return hint;
}

namespace {

// A label heading a column: `characters` characters of its font wide and
// `floor` pixels at least, so the labels of sibling rows line up whatever
// the text size, and wider for a longer text instead of losing its end.
// Measured in the font of the moment: the text size changes while shown.
class ColumnLabel : public QLabel {
 public:
  ColumnLabel(const QString& text, int characters, int floor, QWidget* parent)
      : QLabel(text, parent), characters_(characters), floor_(floor) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  }
  QSize sizeHint() const override {
    const QSize own = QLabel::sizeHint();
    // The column is as wide as that many full-width characters. With 6 characters and a floor of
    // 84, a 12 px character gives 72 and the floor wins; at 16 px the column is 96.
    const int column = fontMetrics().horizontalAdvance(QString(characters_, QChar(0x5B57)));
    return {std::max({floor_, column, own.width()}), own.height()};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  int characters_;
  int floor_;
};

}  // namespace

SettingsSectionCard::SettingsSectionCard(const QString& icon, const QString& title, const QString& elementKey,
                                         QWidget* parent)
    : QFrame(parent) {
  if (!elementKey.isEmpty()) setObjectName(elementKey);
  setProperty("pndRole", QStringLiteral("settings-card"));
  setAttribute(Qt::WA_StyledBackground);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 16, 16, 16);
  outer->setSpacing(12);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  // One character wide, so the titles of the cards line up.
  auto* iconLabel = new ColumnLabel(icon, 1, 20, this);
  iconLabel->setProperty("pndTone", QStringLiteral("secondary"));
  // The geometric marks the text face lacks came from a fallback face at a
  // few pixels, like dots: they are painted at the header's size, in the
  // secondary colour of the theme shown.
  if (const QString mark = icon.trimmed(); mark == QStringLiteral("▦") || mark == QStringLiteral("◐") || mark == QStringLiteral("▤")) {
    iconLabel->setObjectName(QStringLiteral("settings-card-mark"));
    followTheme(iconLabel, [iconLabel, mark] {
      const qreal dpr = iconLabel->devicePixelRatioF();
      // The pixmap has 16 x 16 logical pixels: at a ratio of 2 it holds 32 x 32 real ones, and the
      // coordinates below stay the same.
      QPixmap pm(QSize(16, 16) * dpr);
      pm.setDevicePixelRatio(dpr);
      pm.fill(Qt::transparent);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      const QColor c = qcolor(AppPalette::of(iconLabel).textSecondary);
      p.setPen(QPen(c, 1.4));
      const QRectF box(2.5, 2.5, 11, 11);
      if (mark == QStringLiteral("◐")) {
        p.drawEllipse(box);
        QPainterPath half;
        half.moveTo(box.center());
        // Qt counts angles anticlockwise from three o'clock, so a start of 90 and a sweep of 180
        // cover the left half.
        half.arcTo(box, 90, 180);
        half.closeSubpath();
        p.fillPath(half, c);
      } else {
        p.drawRoundedRect(box, 1.5, 1.5);
        const double third = box.height() / 3;
        for (int i = 1; i < 3; ++i) p.drawLine(QPointF(box.left(), box.top() + i * third), QPointF(box.right(), box.top() + i * third));
        if (mark == QStringLiteral("▦"))
          for (int i = 1; i < 3; ++i)
            p.drawLine(QPointF(box.left() + i * third, box.top()), QPointF(box.left() + i * third, box.bottom()));
      }
      p.end();
      iconLabel->setPixmap(pm);
    });
  }
  auto* titleLabel = plainLabel(title, this);
  titleLabel->setProperty("pndSize", QStringLiteral("15"));
  titleLabel->setProperty("pndWeight", QStringLiteral("600"));
  header->addWidget(iconLabel);
  header->addWidget(titleLabel, 1);
  outer->addLayout(header);
  body_ = new QVBoxLayout;
  body_->setSpacing(0);
  body_->setContentsMargins(0, 0, 0, 0);
  outer->addLayout(body_);
}

// The row comes back without a parent, so the caller must place or delete it. Adding control to
// the layout makes the row its parent; a null control leaves the description alone, and
// descriptionLabel, if given, receives the label for later changes.
QWidget* settingDescriptionRow(const QString& description, QWidget* control, QLabel** descriptionLabel) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(12);
  auto* d = plainLabel(description, row);
  d->setWordWrap(true);
  d->setProperty("pndSize", QStringLiteral("12"));
  d->setProperty("pndTone", QStringLiteral("tertiary"));
  h->addWidget(d, 1, Qt::AlignVCenter);
  if (control) h->addWidget(control, 0, Qt::AlignVCenter);
  if (descriptionLabel) *descriptionLabel = d;
  return row;
}

SettingSliderRow::SettingSliderRow(const QString& label, const QString& elementKey, double minimum, double maximum,
                                   std::optional<int> steps, std::function<QString(double)> valueText,
                                   QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(maximum), valueText_(std::move(valueText)) {
  // Without steps there is one per whole unit: 12 to 24 gives 12. At least 1, since value()
  // divides by it; a range of 0 to 1 then has only its two ends.
  steps_ = std::max(1, steps.value_or(static_cast<int>(std::lround(maximum - minimum))));
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 2, 0, 2);
  h->setSpacing(8);
  // Six characters wide, so the sliders of a card line up.
  auto* l = new ColumnLabel(label, 6, 84, this);
  l->setProperty("pndSize", QStringLiteral("12"));
  l->setProperty("pndTone", QStringLiteral("secondary"));
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName(elementKey);
  slider_->setRange(0, steps_);
  valueLabel_ = plainLabel(QString(), this);
  valueLabel_->setFixedWidth(52);
  valueLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  valueLabel_->setProperty("pndSize", QStringLiteral("12"));
  valueLabel_->setProperty("pndTone", QStringLiteral("tertiary"));
  h->addWidget(l);
  h->addWidget(slider_, 1);
  h->addWidget(valueLabel_);
  connect(slider_, &QSlider::valueChanged, this, [this](int) {
    const double v = value();
    valueLabel_->setText(valueText_ ? valueText_(v) : QString::number(v));
    if (onChanged) onChanged(v);
  });
}

// Position 5 of 15 over a range of 0.5 to 2.0 is 0.5 + 1.5 * 5 / 15 = 1.0.
double SettingSliderRow::value() const { return minimum_ + (maximum_ - minimum_) * slider_->value() / steps_; }

void SettingSliderRow::setValue(double v) {
  const int pos = static_cast<int>(std::lround((v - minimum_) / (maximum_ - minimum_) * steps_));
  // Keeps a value set by code from reaching onChanged; the label's update hangs on the same
  // signal, so it is done by hand below.
  const QSignalBlocker block(slider_);
  slider_->setValue(std::clamp(pos, 0, steps_));
  valueLabel_->setText(valueText_ ? valueText_(v) : QString::number(v));
}

SegmentedControl::SegmentedControl(const QString& elementKey, const QList<QPair<QString, QString>>& items,
                                   QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
  setObjectName(elementKey);
  setProperty("pndRole", QStringLiteral("segments"));
  group_->setExclusive(true);
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  for (int i = 0; i < items.size(); ++i) {
    auto* b = new QPushButton(items[i].second, this);
    b->setCheckable(true);
    b->setObjectName(elementKey + QLatin1Char('-') + items[i].first);
    b->setProperty("pndKey", items[i].first);
    b->setProperty("pndSegment", i == 0 ? QStringLiteral("first")
                                 : i == items.size() - 1 ? QStringLiteral("last") : QStringLiteral("middle"));
    b->setCursor(Qt::PointingHandCursor);
    group_->addButton(b);
    buttons_ << qMakePair(items[i].first, static_cast<QAbstractButton*>(b));
    h->addWidget(b);
    // clicked, unlike toggled, is not sent by setChecked(). It also comes for the segment that is
    // already chosen, so onChosen may repeat a key.
    connect(b, &QPushButton::clicked, this, [this, key = items[i].first] {
      if (onChosen) onChosen(key);
    });
  }
}

void SegmentedControl::setCurrent(const QString& key) {
  for (const auto& [k, b] : buttons_) {
    const QSignalBlocker block(b);
    // An exclusive group will not uncheck its checked button, so a key that fits no segment leaves
    // the former choice.
    b->setChecked(k == key);
  }
}

QString SegmentedControl::current() const {
  for (const auto& [k, b] : buttons_)
    if (b->isChecked()) return k;
  return {};
}

QAbstractButton* SegmentedControl::segment(const QString& key) const {
  for (const auto& [k, b] : buttons_)
    if (k == key) return b;
  return nullptr;
}

QRgb swatchCheckColor(QRgb color) {
  const double l = relativeLuminance(color);
  // White up to a luminance of about 0.337, where 0.387 squared reaches 0.15; lighter colours get
  // black at 0xDD alpha. Black itself gives 0.0025, thus white; a luminance of 0.5 gives 0.3025,
  // thus dark.
  return (l + 0.05) * (l + 0.05) <= 0.15 ? 0xFFFFFFFF : 0xDD000000;
}

ColorSwatch::ColorSwatch(QRgb color, const QString& elementKey, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), color_(color) {
  setObjectName(elementKey);
  setToolTip(tooltip);
  setFixedSize(28, 28);
  setCursor(Qt::PointingHandCursor);
}

void ColorSwatch::setColor(QRgb color) {
  if (color_ == color) return;
  color_ = color;
  update();
}

void ColorSwatch::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

bool ColorSwatch::hitButton(const QPoint& pos) const {
  const QPointF c = QRectF(rect()).center();
  // Only the disc takes clicks: the corners lie about 20 px from the centre, beyond the radius of
  // 14.
  return QLineF(c, pos).length() <= width() / 2.0;
}

void ColorSwatch::paintEvent(QPaintEvent*) {
  const AppPalette pal = AppPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double bw = selected_ ? 3 : 2;
  const QRectF r = QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
  p.setBrush(qcolor(color_));
  p.setPen(QPen(qcolor(selected_ ? pal.textPrimary : withAlpha(pal.textPrimary, 0.55)), bw));
  p.drawEllipse(r);
  if (selected_) {
    QPen check(qcolor(swatchCheckColor(color_)), 2);
    check.setCapStyle(Qt::RoundCap);
    check.setJoinStyle(Qt::RoundJoin);
    p.setPen(check);
    p.setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    QPainterPath path;
    path.moveTo(c + QPointF(-4.5, 0));
    path.lineTo(c + QPointF(-1.5, 3));
    path.lineTo(c + QPointF(4.5, -3));
    p.drawPath(path);
  }
}

ToggleSwitch::ToggleSwitch(const QString& elementKey, QWidget* parent) : QAbstractButton(parent) {
  setObjectName(elementKey);
  setCheckable(true);
  setFixedSize(40, 22);
  setCursor(Qt::PointingHandCursor);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  const AppPalette pal = AppPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  p.setPen(Qt::NoPen);
  p.setBrush(qcolor(isChecked() ? pal.accent : withAlpha(pal.textTertiary, 0.35)));
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  const double d = r.height() - 4;
  // The track is 38 x 20 from (1, 1), so the knob is 16 wide and sits at x 3 when off and at 39 -
  // 2 - 16 = 21 when on.
  const double x = isChecked() ? r.right() - 2 - d : r.left() + 2;
  p.setBrush(QColor(Qt::white));
  p.drawEllipse(QRectF(x, r.top() + 2, d, d));
}

SnackBar::SnackBar(QWidget* host) : QLabel(host), host_(host), timer_(new QTimer(this)) {
  setObjectName(QStringLiteral("snack-bar"));
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  setProperty("pndRole", QStringLiteral("snack"));
  setProperty("pndSize", QStringLiteral("small"));
  setAttribute(Qt::WA_StyledBackground);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &QWidget::hide);
  host->installEventFilter(this);
  hide();
}

void SnackBar::show(const QString& message, int ms) {
  setText(message);
  setToolTip(ms > 0 ? QString() : QStringLiteral("点一下收起"));
  place();
  QLabel::show();
  raise();
  // A new time restarts the countdown; zero or less stops one left by an earlier message, which
  // would otherwise hide this one.
  if (ms > 0) timer_->start(ms);
  else timer_->stop();
}

void SnackBar::mousePressEvent(QMouseEvent* event) {
  // A running timer means a timed message, which a click leaves alone; only a lasting one is
  // dismissed.
  if (!timer_->isActive()) dismiss();
  QLabel::mousePressEvent(event);
}

void SnackBar::dismiss() {
  timer_->stop();
  hide();
}

void SnackBar::place() {
  if (!host_) return;
  const int inset = 16;
  const QRect area = area_ ? area_() : host_->rect();
  const int room = std::max(120, area.width() - 2 * inset);
  // Clears the fixed size and the wrapping left by the last call, so that natural is the width of
  // this text on one line.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  setWordWrap(false);
  const int natural = sizeHint().width();
  // In an area 400 wide room is 368: a text of 500 is wrapped at 368, one of 200 keeps its line
  // and starts 100 from the left.
  const int w = std::min(room, natural);
  setWordWrap(natural > room);
  setFixedSize(w, wordWrap() ? heightForWidth(w) : sizeHint().height());
  move(area.left() + (area.width() - w) / 2, area.bottom() + 1 - height() - inset);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && event->type() == QEvent::Resize && isVisible()) place();
  return QLabel::eventFilter(watched, event);
}

// Empties a layout, nested ones included. takeAt() passes the item to the caller, and deleting an
// item does not delete its widget, so both are dealt with.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      // Deferred, as the call may come from a signal of this very widget; hidden and detached
      // above, it is gone from the screen meanwhile.
      w->deleteLater();
    }
    if (QLayout* inner = item->layout()) clearLayout(inner);
    delete item;
  }
}

namespace {

// Runs a callback once, on the first Paint event for which ready holds, of the widget or of a
// descendant present at construction. It is the widget's child, so it goes with it if that never
// comes.
class FirstPaintWatch : public QObject {
 public:
  FirstPaintWatch(QWidget* widget, std::function<bool()> ready, std::function<void()> then)
      : QObject(widget), ready_(std::move(ready)), then_(std::move(then)) {
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // An empty ready_ counts as true; while it answers false, later paints are tried. The filter
    // sees the event before the widget draws.
    if (then_ && event->type() == QEvent::Paint && (!ready_ || ready_())) {
      // Emptied before the call, so a paint during it cannot start it twice. deleteLater() comes
      // first because run may destroy the widget and this watch with it; the local copy survives.
      const auto run = std::exchange(then_, {});
      deleteLater();
      run();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool()> ready_;
  std::function<void()> then_;
};

}  // namespace

void whenFirstPainted(QWidget* widget, std::function<bool()> ready, std::function<void()> then) {
  new FirstPaintWatch(widget, std::move(ready), std::move(then));
}

}  // namespace pnd
