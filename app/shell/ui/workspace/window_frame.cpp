/*
 * Draws line glyphs from fractions of a square, and builds with them a title bar that stands in
 * for the system's caption. Presses on the bar's bare areas go through an event filter that moves
 * the main window, toggles it or opens its menu, while the buttons accept their own presses so
 * that these do not reach the filter. The frame watches its top-level window to keep the maximise
 * glyph in step. Closing runs as a coroutine over three process-wide settings: flush, ask the
 * guard, wait, then end the process.
 */
#include "shell/ui/workspace/window_frame.h"

#include "core/error_hooks.h"
#include "core/log.h"
#include "platform/window_commands.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>

namespace pnd {

// ---- glyphs -----------------------------------------------------------------

GlyphSquare beginGlyph(QPainter& p, const QRectF& box, QColor color, double penWidth) {
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, penWidth);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // The shorter side rules, so a glyph is not stretched: a box 20 wide and 16 high gives a side of
  // 16 whose left edge lies 2 in from the box.
  const double s = std::min(box.width(), box.height());
  return GlyphSquare{QRectF(box.center().x() - s / 2, box.center().y() - s / 2, s, s), s};
}

QIcon paintedIcon(int size, qreal devicePixelRatio, const std::function<void(QPainter&, const QRectF&)>& paint) {
  // The pixmap is sized in device pixels but painted in logical ones: size 16 at a ratio of 1.5
  // gives 24 by 24 pixels, while `paint` still sees a box of 0 to 16.
  QPixmap pm(QSize(size, size) * devicePixelRatio);
  pm.setDevicePixelRatio(devicePixelRatio);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  paint(p, QRectF(0, 0, size, size));
  // The painter must let go of the pixmap before the icon takes its copy.
  p.end();
  return QIcon(pm);
}

// Each glyph is laid out in the square from beginGlyph, so one set of fractions serves different
// box sizes. The save and restore pair gives the caller back its pen, brush and render hints,
// which some cases change again on the way.
void paintGlyph(QPainter& p, const QRectF& box, Glyph glyph, QColor color) {
  p.save();
  const GlyphSquare sq = beginGlyph(p, box, color, 1.4);
  auto at = [&sq](double x, double y) { return sq.at(x, y); };
  switch (glyph) {
    case Glyph::minimize: p.drawLine(at(0.25, 0.5), at(0.75, 0.5)); break;
    case Glyph::maximize: p.drawRect(QRectF(at(0.28, 0.28), at(0.72, 0.72))); break;
    case Glyph::restore:
      p.drawRect(QRectF(at(0.25, 0.37), at(0.63, 0.75)));
      p.drawPolyline(QPolygonF{at(0.37, 0.37), at(0.37, 0.25), at(0.75, 0.25), at(0.75, 0.63), at(0.63, 0.63)});
      break;
    case Glyph::darkMode: {
      // A crescent: the disc less a disc shifted to the upper right.
      QPainterPath disc, bite;
      disc.addEllipse(QRectF(at(0.18, 0.18), at(0.82, 0.82)));
      bite.addEllipse(QRectF(at(0.38, 0.06), at(0.98, 0.66)));
      p.drawPath(disc.subtracted(bite));
      break;
    }
    case Glyph::lightMode:
      // A filled sun, so that it never reads as the settings gear.
      p.setBrush(color);
      p.drawEllipse(QRectF(at(0.36, 0.36), at(0.64, 0.64)));
      p.setBrush(Qt::NoBrush);
      for (int i = 0; i < 8; ++i) {
        // The half step of 22.5 degrees puts the rays between the directions of the settings
        // teeth. They start at 0.26 from the centre and the disc ends at 0.14, which leaves a gap
        // between them.
        const double a = i * M_PI / 4 + M_PI / 8;
        p.drawLine(at(0.5 + 0.26 * std::cos(a), 0.5 + 0.26 * std::sin(a)),
                   at(0.5 + 0.4 * std::cos(a), 0.5 + 0.4 * std::sin(a)));
      }
      break;
    case Glyph::autoBrightness: {
      // A circle, its left half filled: bright and dark by the system.
      const QRectF c(at(0.18, 0.18), at(0.82, 0.82));
      p.drawEllipse(c);
      QPainterPath half;
      half.moveTo(c.center());
      // Angles run counter-clockwise from three o'clock, so the arc leaves the top (90) and sweeps
      // 180 through the left to the bottom; closing it returns to the centre.
      half.arcTo(c, 90, 180);
      half.closeSubpath();
      p.fillPath(half, color);
      break;
    }
    case Glyph::shield: {
      QPainterPath path;
      path.moveTo(at(0.5, 0.12));
      path.lineTo(at(0.82, 0.26));
      path.cubicTo(at(0.82, 0.62), at(0.62, 0.82), at(0.5, 0.88));
      path.cubicTo(at(0.38, 0.82), at(0.18, 0.62), at(0.18, 0.26));
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case Glyph::refresh: {
      const QRectF c(at(0.2, 0.2), at(0.8, 0.8));
      // drawArc counts in sixteenths of a degree, counter-clockwise: from 60 for 290 degrees ends
      // at 350, leaving a gap of 70 at the right. The arrow head sits at the 60 degree end.
      p.drawArc(c, 60 * 16, 290 * 16);
      // The arrow head at the arc's open end.
      p.drawPolyline(QPolygonF{at(0.56, 0.12), at(0.68, 0.25), at(0.53, 0.33)});
      break;
    }
    case Glyph::chevronDown: p.drawPolyline(QPolygonF{at(0.25, 0.38), at(0.5, 0.62), at(0.75, 0.38)}); break;
    case Glyph::check: p.drawPolyline(QPolygonF{at(0.2, 0.52), at(0.42, 0.72), at(0.8, 0.3)}); break;
    case Glyph::close:
    case Glyph::cross:
      p.drawLine(at(0.28, 0.28), at(0.72, 0.72));
      p.drawLine(at(0.72, 0.28), at(0.28, 0.72));
      break;
    case Glyph::sparkle: {
      QPainterPath path;
      path.moveTo(at(0.5, 0.1));
      path.quadTo(at(0.55, 0.45), at(0.9, 0.5));
      path.quadTo(at(0.55, 0.55), at(0.5, 0.9));
      path.quadTo(at(0.45, 0.55), at(0.1, 0.5));
      path.quadTo(at(0.45, 0.45), at(0.5, 0.1));
      p.drawPath(path);
      break;
    }
    case Glyph::menu:
      for (double y : {0.3, 0.5, 0.7}) p.drawLine(at(0.2, y), at(0.8, y));
      break;
    case Glyph::bell: {
      QPainterPath path;
      path.moveTo(at(0.2, 0.72));
      path.lineTo(at(0.8, 0.72));
      path.cubicTo(at(0.7, 0.6), at(0.75, 0.2), at(0.5, 0.2));
      path.cubicTo(at(0.25, 0.2), at(0.3, 0.6), at(0.2, 0.72));
      p.drawPath(path);
      p.drawLine(at(0.44, 0.82), at(0.56, 0.82));
      break;
    }
    case Glyph::library:
    case Glyph::book:
      p.drawPolyline(QPolygonF{at(0.5, 0.3), at(0.15, 0.22), at(0.15, 0.78), at(0.5, 0.86), at(0.85, 0.78),
                               at(0.85, 0.22), at(0.5, 0.3), at(0.5, 0.86)});
      break;
    case Glyph::workbench:
      p.drawRect(QRectF(at(0.18, 0.18), at(0.46, 0.5)));
      p.drawRect(QRectF(at(0.54, 0.18), at(0.82, 0.36)));
      p.drawRect(QRectF(at(0.18, 0.58), at(0.46, 0.82)));
      p.drawRect(QRectF(at(0.54, 0.44), at(0.82, 0.82)));
      break;
    case Glyph::simulator:
      p.drawEllipse(QRectF(at(0.15, 0.2), at(0.6, 0.7)));
      p.drawEllipse(QRectF(at(0.42, 0.32), at(0.87, 0.82)));
      break;
    case Glyph::skills:
      p.drawRect(QRectF(at(0.2, 0.42), at(0.8, 0.82)));
      p.drawPolyline(QPolygonF{at(0.14, 0.42), at(0.26, 0.2), at(0.74, 0.2), at(0.86, 0.42)});
      break;
    case Glyph::community:
      p.drawEllipse(QRectF(at(0.36, 0.18), at(0.64, 0.46)));
      p.drawArc(QRectF(at(0.22, 0.52), at(0.78, 1.06)), 0, 180 * 16);
      break;
    case Glyph::tutorial:
      p.drawEllipse(QRectF(at(0.15, 0.15), at(0.85, 0.85)));
      // Starting at the bottom (-90) and turning 270 degrees counter-clockwise ends at the left,
      // which forms the hook of a question mark; the stem goes on from the same bottom point at
      // 0.52.
      p.drawArc(QRectF(at(0.38, 0.3), at(0.62, 0.52)), -90 * 16, 270 * 16);
      p.drawLine(at(0.5, 0.52), at(0.5, 0.6));
      p.drawPoint(at(0.5, 0.7));
      break;
    case Glyph::settings:
      p.drawEllipse(QRectF(at(0.36, 0.36), at(0.64, 0.64)));
      for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        p.drawLine(at(0.5 + 0.22 * std::cos(a), 0.5 + 0.22 * std::sin(a)),
                   at(0.5 + 0.34 * std::cos(a), 0.5 + 0.34 * std::sin(a)));
      }
      break;
    case Glyph::note:
      p.drawRect(QRectF(at(0.25, 0.15), at(0.75, 0.85)));
      for (double y : {0.35, 0.5, 0.65}) p.drawLine(at(0.35, y), at(0.65, y));
      break;
    case Glyph::error:
      p.drawEllipse(QRectF(at(0.15, 0.15), at(0.85, 0.85)));
      p.drawLine(at(0.5, 0.3), at(0.5, 0.56));
      p.drawPoint(at(0.5, 0.7));
      break;
    case Glyph::search:
      p.drawEllipse(QRectF(at(0.18, 0.18), at(0.62, 0.62)));
      p.drawLine(at(0.58, 0.58), at(0.82, 0.82));
      break;
    case Glyph::folder:
      p.drawPolyline(QPolygonF{at(0.12, 0.78), at(0.12, 0.25), at(0.4, 0.25), at(0.48, 0.35), at(0.88, 0.35),
                               at(0.88, 0.78), at(0.12, 0.78)});
      break;
    case Glyph::chevronLeft: p.drawPolyline(QPolygonF{at(0.62, 0.25), at(0.38, 0.5), at(0.62, 0.75)}); break;
    case Glyph::chevronRight: p.drawPolyline(QPolygonF{at(0.38, 0.25), at(0.62, 0.5), at(0.38, 0.75)}); break;
    case Glyph::arrowUp:
      p.drawLine(at(0.5, 0.82), at(0.5, 0.18));
      p.drawPolyline(QPolygonF{at(0.28, 0.4), at(0.5, 0.18), at(0.72, 0.4)});
      break;
    case Glyph::arrowDown:
      p.drawLine(at(0.5, 0.18), at(0.5, 0.82));
      p.drawPolyline(QPolygonF{at(0.28, 0.6), at(0.5, 0.82), at(0.72, 0.6)});
      break;
    case Glyph::trash:
      p.drawLine(at(0.18, 0.27), at(0.82, 0.27));
      p.drawPolyline(QPolygonF{at(0.4, 0.27), at(0.4, 0.16), at(0.6, 0.16), at(0.6, 0.27)});
      p.drawPolyline(QPolygonF{at(0.26, 0.27), at(0.31, 0.84), at(0.69, 0.84), at(0.74, 0.27)});
      p.drawLine(at(0.44, 0.42), at(0.44, 0.7));
      p.drawLine(at(0.56, 0.42), at(0.56, 0.7));
      break;
  }
  p.restore();
}

QIcon glyphIcon(Glyph glyph, QColor color, int size, qreal devicePixelRatio) {
  return paintedIcon(size, devicePixelRatio, [glyph, color](QPainter& p, const QRectF& r) { paintGlyph(p, r, glyph, color); });
}

// ---- closing ------------------------------------------------------------------

namespace {
// A function-local static is built on first use, so the setter does not depend on start-up order,
// and the reference lets setter and reader share one value. The flush and guard accessors below
// work alike, with an empty function meaning that the step is skipped.
CloseSequence& closeSequence() {
  static CloseSequence sequence;
  return sequence;
}
}  // namespace

void setCloseSequenceForTests(CloseSequence sequence) { closeSequence() = std::move(sequence); }

namespace {
std::function<QCoro::Task<void>(std::chrono::milliseconds)>& beforeCloseFlush() {
  static std::function<QCoro::Task<void>(std::chrono::milliseconds)> flush;
  return flush;
}
}  // namespace

void setBeforeCloseFlush(std::function<QCoro::Task<void>(std::chrono::milliseconds cap)> flush) {
  beforeCloseFlush() = std::move(flush);
}

namespace {
std::function<bool()>& closeGuard() {
  static std::function<bool()> guard;
  return guard;
}
}  // namespace

void setCloseGuard(std::function<bool()> textsUnsafe) { closeGuard() = std::move(textsUnsafe); }

// The order matters: the guard asks about the result of the flush, and the process may end only
// after both. A guard that answers true leaves the application running, and a later call starts
// again from the flush.
QCoro::Task<void> closeApplication() {
  // A copy, as other code can run and replace the sequence while this coroutine is suspended.
  const CloseSequence seq = closeSequence();
  // The copied function lives to the end of this block, so what it captured outlasts the await.
  // The cap is passed on to the flush, which has to keep to it.
  if (const auto flush = beforeCloseFlush()) {
    auto saving = flush(seq.saveCap);
    co_await std::move(saving);
  }
  if (const auto guard = closeGuard(); guard && guard()) co_return;
  // The timer lives in the coroutine's frame and is started before the await, as an idle timer
  // gives nothing to wait for.
  QTimer settle;
  settle.setSingleShot(true);
  settle.start(seq.settle);
  auto waiting = qCoro(settle).waitForTimeout();
  co_await std::move(waiting);
  // A replacement end runs instead of the real one, and if it returns the coroutine finishes with
  // the process still alive.
  if (seq.terminate) {
    seq.terminate();
    co_return;
  }
  platform::terminateCurrentProcess(0);
}

// ---- caption gestures -----------------------------------------------------------

CaptionGestures::CaptionGestures(QWidget* target, std::function<void()> onDoubleClick)
    : QObject(target), doubleClick_(std::move(onDoubleClick)) {
  target->installEventFilter(this);
}

// Returning true keeps the event from the target. A left press only arms `pressed_`; the window
// starts to move once the pointer has gone far enough, so a plain click does not drag it.
bool CaptionGestures::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::LeftButton) {
        pressed_ = true;
        pressAt_ = e->globalPosition().toPoint();
        return true;
      }
      if (e->button() == Qt::RightButton) {
        platform::WindowCommands::main().showSystemMenu();
        return true;
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      // Manhattan length adds both axes: with a start distance of 10, a move of 6 across and 4
      // down begins the drag. `pressed_` is needed besides the button state, since a move may
      // follow a press that this filter did not see, such as one on a child button.
      if (pressed_ && (e->buttons() & Qt::LeftButton) &&
          (e->globalPosition().toPoint() - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared first, so one press starts at most one drag even if no release arrives
        // afterwards.
        pressed_ = false;
        platform::WindowCommands::main().startDrag();
        return true;
      }
      break;
    }
    case QEvent::MouseButtonRelease: pressed_ = false; break;
    case QEvent::MouseButtonDblClick: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::LeftButton) {
        // The second press of a double click arrives as this event, and disarming here keeps a
        // move before the release from starting a drag.
        pressed_ = false;
        if (doubleClick_) doubleClick_();
        return true;
      }
      break;
    }
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

// ---- caption buttons ------------------------------------------------------------

CaptionButton::CaptionButton(Glyph glyph, QString label, QString key, Hover hover, QWidget* parent)
    : QWidget(parent), glyph_(glyph), look_(hover) {
  setObjectName(key);
  setToolTip(label);
  setAccessibleName(label);
  setFixedSize(34, 28);
  setCursor(Qt::ArrowCursor);
}

void CaptionButton::setGlyph(Glyph glyph, const QString& label) {
  glyph_ = glyph;
  setToolTip(label);
  setAccessibleName(label);
  update();
}

void CaptionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const AppPalette pal = AppPalette::of(this);
  QRgb icon = pal.textSecondary;
  if (hover_ && look_ == Hover::danger) {
    p.fillRect(rect(), QColor(0xE8, 0x11, 0x23));
    icon = 0xFFFFFFFF;
  } else if (hover_) {
    p.fillRect(rect(), qcolor(withAlpha(pal.textPrimary, 0.08)));
  }
  paintGlyph(p, QRectF(rect()).adjusted(9, 6, -9, -6), glyph_, qcolor(icon));
}

void CaptionButton::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void CaptionButton::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

// An ignored press would travel up to the title bar, where CaptionGestures would take it as the
// start of a window drag.
void CaptionButton::mousePressEvent(QMouseEvent* e) { e->accept(); }

void CaptionButton::mouseReleaseEvent(QMouseEvent* e) {
  // Qt sends the release to the widget that was pressed wherever the pointer is, so leaving the
  // button before letting go cancels the click.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) Q_EMIT clicked();
}

// ---- title bar buttons ----------------------------------------------------------

TitleBarButton::TitleBarButton(Glyph glyph, QString label, QString key, QWidget* parent)
    : QWidget(parent), glyph_(glyph), label_(std::move(label)) {
  setObjectName(key);
  setToolTip(label_);
  setAccessibleName(label_);
  setCursor(Qt::PointingHandCursor);
  // As wide as the label in the font of the moment: the theme's font (and
  // with it the label's advance) changes while the bar is shown.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Mirrors the layout in paintEvent, where the icon spans 8 to 24 and the text starts at 28. A
// label 40 wide gives 16 + 18 + 46 = 80, which leaves 52 for the text; without a label the width
// is 34. A tall font raises the height above 30.
QSize TitleBarButton::sizeHint() const {
  const QFontMetrics m = fontMetrics();
  const int text = showLabel_ ? m.horizontalAdvance(label_) + 6 : 0;
  return {16 + 18 + text, std::max(30, m.height() + 4)};
}

void TitleBarButton::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // The fixed size policy takes the hint as it is, so the layout must be told when a new font
  // changes it.
  if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) updateGeometry();
}

void TitleBarButton::setSelected(bool selected) {
  selected_ = selected;
  update();
}

void TitleBarButton::setShowLabel(bool show) {
  // applyWidth calls this at every resize, so an unchanged value must not set off a new layout
  // pass.
  if (show == showLabel_) return;
  showLabel_ = show;
  updateGeometry();
  update();
}

void TitleBarButton::setBadge(bool badge) {
  badge_ = badge;
  update();
}

void TitleBarButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const AppPalette pal = AppPalette::of(this);
  const QColor c = qcolor(!isEnabled() ? withAlpha(pal.textTertiary, 0.6) : selected_ ? pal.accent : pal.textSecondary);
  const QRectF icon(8, (height() - 16) / 2.0, 16, 16);
  paintGlyph(p, icon, glyph_, c);
  if (badge_) {
    // paintGlyph has restored the painter, so smoothing has to be switched on again. The ring in
    // the surface colour sets the dot off from the glyph under it.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(qcolor(pal.surface), 1.5));
    p.setBrush(QColor(0xE8, 0x11, 0x23));
    p.drawEllipse(QPointF(icon.right() - 1, icon.top() + 2), 3.5, 3.5);
  }
  if (showLabel_) {
    p.setPen(c);
    p.drawText(QRectF(28, 0, width() - 28, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
  }
}

void TitleBarButton::mousePressEvent(QMouseEvent* e) {
  // Fires on the press, unlike CaptionButton. Other mouse buttons are accepted without effect, so
  // a right click here does not open the window menu.
  if (e->button() == Qt::LeftButton) Q_EMIT clicked();
  e->accept();
}

// ---- window frame --------------------------------------------------------------

int WindowFrame::heightFor(const AppPalette& palette) { return int(palette.metrics().titleBarHeight()); }

void WindowFrame::followBarHeight(QWidget* widget) {
  followTheme(widget, [widget] {
    const int h = heightFor(AppPalette::of(widget));
    // setFixedHeight sets both limits, so both are compared; an unchanged height then causes no
    // new layout.
    if (widget->minimumHeight() != h || widget->maximumHeight() != h) widget->setFixedHeight(h);
  });
}

WindowFrame::WindowFrame(WindowFrameInputs inputs, QWidget* parent) : QWidget(parent), in_(std::move(inputs)) {
  setObjectName(QStringLiteral("window-frame"));
  new CaptionGestures(this, [this] { toggleMaximize(); });

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 0, 6, 0);
  row->setSpacing(6);
  auto* name = new QLabel(QStringLiteral("Pendraleth"), this);
  name->setObjectName(QStringLiteral("topbar-product-name"));
  QFont f = name->font();
  f.setBold(true);
  name->setFont(f);
  // Lets presses on the name fall through to the bar, so the window can be dragged there too.
  name->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The style's height and the accent of the theme in effect, again at
  // every switch while the bar is shown.
  followBarHeight(this);
  followTheme(name, [name] {
    setSheetIfChanged(name, QStringLiteral("color:%1;background:transparent;").arg(cssColor(AppPalette::of(name).accent)));
  });
  row->addWidget(name);
  row->addSpacing(8);

  // With or without a strip, one stretching item fills the middle, which keeps the buttons at the
  // right edge.
  strip_ = in_.tabStrip ? in_.tabStrip(this) : nullptr;
  if (strip_) row->addWidget(strip_, 1);
  else row->addStretch(1);

  aiToggle_ = new TitleBarButton(Glyph::sparkle, QStringLiteral("对话栏"), QStringLiteral("topbar-ai-panel"), this);
  sidebarToggle_ = new TitleBarButton(Glyph::menu, QStringLiteral("文件栏"), QStringLiteral("topbar-sidebar"), this);
  bell_ = new TitleBarButton(Glyph::bell, QStringLiteral("通知"), QStringLiteral("notice-bell"), this);
  for (auto* b : {aiToggle_, sidebarToggle_, bell_}) row->addWidget(b);
  // The switches are read back after the callback instead of being flipped here, so the button
  // shows the state the panel ended up in.
  scope_.listen(aiToggle_, &TitleBarButton::clicked, this, [this] {
    if (in_.toggleAiPanel) in_.toggleAiPanel();
    refreshToggles();
  });
  scope_.listen(sidebarToggle_, &TitleBarButton::clicked, this, [this] {
    if (in_.toggleSidebar) in_.toggleSidebar();
    refreshToggles();
  });
  if (in_.openNotices) scope_.listen(bell_, &TitleBarButton::clicked, this, [this] { in_.openNotices(); });
  else markNotReady(bell_, QStringLiteral("通知中心还没有做好"));
  if (in_.decorateBell) in_.decorateBell(bell_);
  row->addSpacing(6);

  auto* minimize = new CaptionButton(Glyph::minimize, QStringLiteral("最小化"), QStringLiteral("window-minimize"),
                                     CaptionButton::Hover::tint, this);
  maximize_ = new CaptionButton(Glyph::maximize, QStringLiteral("最大化"), QStringLiteral("window-maximize"),
                                CaptionButton::Hover::tint, this);
  auto* close = new CaptionButton(Glyph::close, QStringLiteral("关闭"), QStringLiteral("window-close"),
                                  CaptionButton::Hover::danger, this);
  row->addWidget(minimize);
  row->addWidget(maximize_);
  row->addWidget(close);
  scope_.listen(minimize, &CaptionButton::clicked, this, [] { platform::WindowCommands::main().minimize(); });
  scope_.listen(maximize_, &CaptionButton::clicked, this, [this] { toggleMaximize(); });
  scope_.listen(close, &CaptionButton::clicked, this,
                [] { spawnGuarded(closeApplication(), QStringLiteral("close application")); });
  refreshToggles();
  readMaximized();
}

WindowFrame::~WindowFrame() {
  // The window can outlive the bar, so the filter is taken off it; `watchedWindow_` is a QPointer
  // and turns null if the window went first.
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  scope_.release();
}

void WindowFrame::setTogglesVisible(bool visible) {
  if (visible == togglesVisible_) return;
  togglesVisible_ = visible;
  refreshToggles();
}

void WindowFrame::refreshToggles() {
  aiToggle_->setVisible(togglesVisible_);
  sidebarToggle_->setVisible(togglesVisible_);
  const bool ai = in_.aiPanelVisible && in_.aiPanelVisible();
  const bool side = in_.sidebarVisible && in_.sidebarVisible();
  aiToggle_->setSelected(ai);
  sidebarToggle_->setSelected(side);
  // Said as what a press does, also where the label is hidden.
  aiToggle_->setToolTip(ai ? QStringLiteral("收起对话栏") : QStringLiteral("显示对话栏"));
  sidebarToggle_->setToolTip(side ? QStringLiteral("收起文件栏") : QStringLiteral("显示文件栏"));
}

void WindowFrame::toggleMaximize() {
  platform::WindowCommands::main().toggleMaximize();
  QPointer<WindowFrame> self(this);
  // The window manager answers asynchronously; the state event re-reads too.
  QTimer::singleShot(0, this, [self] {
    if (self) self->readMaximized();
  });
}

void WindowFrame::readMaximized() {
  const QWidget* w = window();
  // Either source is enough: the platform's answer or the widget's own state flag. An unchanged
  // result returns early, so this is cheap to call from each resize event.
  const bool m = platform::WindowCommands::main().isMaximized() || (w && w->isMaximized());
  if (m == maximized_) return;
  maximized_ = m;
  maximize_->setGlyph(m ? Glyph::restore : Glyph::maximize, m ? QStringLiteral("向下还原") : QStringLiteral("最大化"));
}

void WindowFrame::applyWidth() {
  const bool wide = width() >= 640;
  for (auto* b : {aiToggle_, sidebarToggle_, bell_}) b->setShowLabel(wide);
}

void WindowFrame::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  applyWidth();
}

void WindowFrame::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The bar may sit in a different top-level window than at the last show, for instance after a
  // reparent, so the filter is moved from the old window to the new one.
  if (QWidget* w = window(); w && w != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = w;
    w->installEventFilter(this);
  }
  readMaximized();
  applyWidth();
}

bool WindowFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ && (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Resize))
    readMaximized();
  return QWidget::eventFilter(watched, event);
}

void WindowFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const AppPalette pal = AppPalette::of(this);
  p.fillRect(rect(), qcolor(pal.baseColor()));
  // The last pixel row carries the border, drawn after the fill that would cover it.
  p.fillRect(QRect(0, height() - 1, width(), 1), qcolor(pal.border));
}

}  // namespace pnd
