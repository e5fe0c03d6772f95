#pragma once

// The application's own title bar, its buttons and the glyphs they draw.
// The caption area behaves like a system caption: drag to move, double
// click to maximise or restore, right click for the window menu.

#include "shell/app_palette.h"
#include "shell/workspace/screen_scope.h"

#include <QCoro/QCoroTask>
#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>

class QHBoxLayout;
class QLabel;
class QScrollArea;

namespace pnd {

enum class Glyph {
  minimize, maximize, restore, close, sparkle, menu, bell, library, workbench, simulator, skills,
  community, tutorial, settings, note, error, search, book, folder, chevronLeft, chevronRight, cross,
  darkMode, lightMode, autoBrightness, shield, refresh, chevronDown, check, arrowUp, arrowDown, trash
};
void paintGlyph(class QPainter& p, const QRectF& r, Glyph glyph, QColor color);
// The glyph as an icon for a button, drawn at `size` logical pixels.
QIcon glyphIcon(Glyph glyph, QColor color, int size, qreal devicePixelRatio = 1.0);

// The drawing square of a line glyph: the largest square centred in the
// box, with points given as fractions of its side. Sets up the painter
// (anti-aliased, round pen of `penWidth` in `color`, no brush); the caller
// saves and restores it.
struct GlyphSquare {
  QRectF r;
  double s;
  QPointF at(double x, double y) const { return {r.left() + x * s, r.top() + y * s}; }
  QRectF box(double x0, double y0, double x1, double y1) const { return {at(x0, y0), at(x1, y1)}; }
};
GlyphSquare beginGlyph(class QPainter& p, const QRectF& box, QColor color, double penWidth);
// An icon of `size` logical pixels painted by `paint` on a clear pixmap.
QIcon paintedIcon(int size, qreal devicePixelRatio, const std::function<void(class QPainter&, const QRectF&)>& paint);

// How the title bar's close ends the process (tests replace the end).
struct CloseSequence {
  std::chrono::milliseconds saveCap{2000};
  std::chrono::milliseconds settle{150};
  std::function<void()> terminate;  // default: end the process with code 0
};
void setCloseSequenceForTests(CloseSequence sequence);
// What saves the open documents before the close ends the process, given
// at most the cap for each (set by the composition root; none: nothing).
void setBeforeCloseFlush(std::function<QCoro::Task<void>(std::chrono::milliseconds cap)> flush);
// Asked once the flush is done: true while a text on the screen landed
// nowhere (neither saved nor in a rescue copy), which stops the close; the
// page itself tells the writer why.
void setCloseGuard(std::function<bool()> textsUnsafe);
// Saves every open document, waits, ends the process. Never returns
// normally in the application.
QCoro::Task<void> closeApplication();

// Drag, double click and right click like a caption, on any widget.
class CaptionGestures : public QObject {
 public:
  explicit CaptionGestures(QWidget* target, std::function<void()> onDoubleClick);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> doubleClick_;
  QPoint pressAt_;
  bool pressed_ = false;
};

class CaptionButton : public QWidget {
  Q_OBJECT
 public:
  // How the button answers the pointer: a faint tint of the theme's text
  // colour, or the red of a close with a white glyph. Asked at paint time,
  // so a theme switch while shown reaches the hover as well.
  enum class Hover { tint, danger };
  CaptionButton(Glyph glyph, QString label, QString key, Hover hover, QWidget* parent = nullptr);
  void setGlyph(Glyph glyph, const QString& label);
  bool hovered() const { return hover_; }

 Q_SIGNALS:
  void clicked();

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override {}

 private:
  Glyph glyph_;
  Hover look_;
  bool hover_ = false;
};

// The panel toggles and the bell: icon, and the label while the bar is wide.
class TitleBarButton : public QWidget {
  Q_OBJECT
 public:
  TitleBarButton(Glyph glyph, QString label, QString key, QWidget* parent = nullptr);
  void setSelected(bool selected);
  void setShowLabel(bool show);
  void setBadge(bool badge);
  bool selected() const { return selected_; }
  bool showsLabel() const { return showLabel_; }
  QSize sizeHint() const override;

 Q_SIGNALS:
  void clicked();

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override {}

 private:
  Glyph glyph_;
  QString label_;
  bool selected_ = false;
  bool showLabel_ = true;
  bool badge_ = false;
};

struct WindowFrameInputs {
  // The middle of the bar (the workbench puts the open novels' tabs there);
  // unset: empty.
  std::function<QWidget*(QWidget* parent)> tabStrip;
  std::function<void()> toggleAiPanel;
  std::function<void()> toggleSidebar;
  std::function<bool()> aiPanelVisible;
  std::function<bool()> sidebarVisible;
  std::function<void()> openNotices;  // empty: the bell shows that notices are not available yet
  std::function<void(QWidget* bell)> decorateBell;  // e.g. the unread dot; empty: none
};

class WindowFrame : public QWidget {
  Q_OBJECT
 public:
  explicit WindowFrame(WindowFrameInputs inputs, QWidget* parent = nullptr);
  ~WindowFrame() override;

  static int heightFor(const class AppPalette& palette);
  // Keeps `widget` exactly as tall as the bar of the style in effect (the
  // bar itself, the rail's cells beside it), through style switches while
  // shown.
  static void followBarHeight(QWidget* widget);

  bool maximized() const { return maximized_; }
  bool togglesVisible() const { return togglesVisible_; }
  // The workbench is shown (settings closed, destination workbench).
  void setTogglesVisible(bool visible);
  // Re-reads the panel switches.
  void refreshToggles();
  void toggleMaximize();
  QWidget* tabStrip() const { return strip_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent*) override;

 private:
  void readMaximized();
  void applyWidth();

  WindowFrameInputs in_;
  bool maximized_ = false;
  bool togglesVisible_ = true;
  QWidget* strip_ = nullptr;
  TitleBarButton* aiToggle_;
  TitleBarButton* sidebarToggle_;
  TitleBarButton* bell_;
  CaptionButton* maximize_;
  QPointer<QWidget> watchedWindow_;
  ScreenScope scope_;
};

}  // namespace pnd
