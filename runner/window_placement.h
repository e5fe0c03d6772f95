#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

namespace pnd::runner {

// The window's size and whether it was maximised when the program last
// closed.
struct SavedWindow {
  QSize size;
  bool maximized = false;
};

// Where the window opens and whether it opens maximised.
struct WindowPlacement {
  QRect geometry;
  bool maximized = false;
  QSize minimumSize;
};

// The window at `origin` (from the screen's top left) with the last size it
// had, or `wanted` the first time, when that fits inside the screen's
// `available` geometry. A window that does not fit is bounded by the screen
// and opens maximised, as one the writer left maximised does; the minimum
// size never exceeds the screen. An empty `available` (no screen known)
// leaves origin and size as given.
WindowPlacement placeWindow(const QRect& available, QPoint origin, QSize wanted, QSize minimum,
                            const std::optional<SavedWindow>& saved);

// "<support folder>/window.json"; empty when no support folder can be told.
QString savedWindowPath();
// Nothing when the file is missing, unreadable or holds no usable size.
std::optional<SavedWindow> readSavedWindow(const QString& path);
bool writeSavedWindow(const QString& path, const SavedWindow& window);

}  // namespace pnd::runner
