#pragma once
// The application's icon, drawn from the vector picture compiled into the
// program, for the window, the task bar and the rail.

#include <QIcon>
#include <QImage>
#include <QList>

namespace pnd {

inline constexpr const char* kAppIconResource = ":/branding/app_icon.svg";

// The icon rendered square at `pixels`; a null image when the picture
// cannot be read (the callers then draw their own fallback).
QImage appIconImage(int pixels);
// The icon at the usual window and task-bar sizes; null when the picture
// cannot be read.
QIcon appIcon();
// The same in two steps: the pictures, drawn on any thread (about 10 ms, so
// the window's start draws them on a worker), and the icon made of them on
// the interface thread.
QList<QImage> appIconImages();
QIcon iconOf(const QList<QImage>& images);

}  // namespace pnd
