#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QPointer>
#include <QWidget>

#include "platform/color_scheme.h"

namespace pnd::runner {

// Where a point lies on a window without a system frame.
enum class HitZone { client, left, right, top, bottom, topLeft, topRight, bottomLeft, bottomRight };

inline constexpr int kResizeCornerPx = 10;  // physical pixels, not scaled
inline constexpr int kResizeEdgePx = 6;
inline constexpr QSize kMinimumLogicalSize{1000, 640};

// `rect` and `point` in physical pixels; right and bottom are exclusive.
// Corners are tested before edges, and a maximised window has no zones.
HitZone hitTest(const QRect& rect, const QPoint& point, bool maximized);
Qt::Edges edgesOf(HitZone zone);

// A logical length at a device pixel ratio, truncated toward zero.
int scaledLength(int logical, double scale);

// The top-level window: no system caption or frame, resize zones along its
// border, a minimum size, one child that always fills it, and the desktop's
// colour scheme followed at run time.
class FramelessWindow : public QWidget {
  Q_OBJECT
 public:
  FramelessWindow();
  ~FramelessWindow() override;

  // Makes the native window (hidden) with the title at the origin and size
  // in logical pixels. False when it cannot be made.
  bool create(const QString& title, QPoint origin, QSize size);
  bool showWindow();
  void setChildContent(QWidget* content);
  QWidget* childContent() const { return child_; }
  void setQuitOnClose(bool quit);
  QRect clientArea() const { return rect(); }
  bool isDarkMode() const { return dark_; }
  void updateTheme();
  // However the window comes on screen (the start, a second instance
  // waking it), it waits for its first frame's memory first.
  void setVisible(bool visible) override;

 Q_SIGNALS:
  void darkModeChanged(bool dark);

 protected:
  virtual bool onCreate();
  virtual void onDestroy();
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  HitZone zoneAt(const QPoint& globalLogical) const;
  void applyZoneCursor(HitZone zone);
  void applyScheme(bool dark);

  QPointer<QWidget> child_;
  bool dark_ = false;
  bool cursorOverridden_ = false;
  HitZone cursorZone_ = HitZone::client;
  platform::ColorSchemeWatcher* schemeWatcher_ = nullptr;
  QFutureWatcher<platform::ColorScheme>* schemeRead_ = nullptr;
  // The first frame's memory, touched on a worker before the window shows
  // (the why is at prepareFirstFrame); waited for before anything may paint
  // into it or free it.
  void prepareFirstFrame();
  void firstFrameReady();
  QFuture<void> firstFrame_;
};

}  // namespace pnd::runner
