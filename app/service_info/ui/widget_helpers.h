#pragma once

// Two small habits of the service-information screens.

#include <QFont>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace pnd {

// Smaller type for a note: the theme's small size where a theme is applied
// (the pndSize role); before that, `factor` of the font in use, whether that
// font is set in pixels or in points (scaling the point size of a pixel
// font would give an invalid size).
inline void useSmallType(QWidget* w, double factor) {
  w->setProperty("pndSize", QStringLiteral("small"));
  QFont f = w->font();
  if (f.pixelSize() > 0) f.setPixelSize(std::max(1, int(std::lround(f.pixelSize() * factor))));
  else if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * factor);
  w->setFont(f);
}

// Takes a box of rows out of the tree at once, so nobody finds the old rows
// any more, and deletes it later: the click that asked for new rows may come
// from a button inside it.
inline void retireWidget(QWidget* w) {
  if (!w) return;
  w->hide();
  w->setParent(nullptr);
  w->deleteLater();
}

}  // namespace pnd
