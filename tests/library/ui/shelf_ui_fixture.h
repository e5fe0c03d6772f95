#pragma once

// What the shelf's screen tests share: finding a shown widget by its
// element key, clicking it, the real program (program_rig.h), and the
// pictures written into the build folder.

#include "ui_shots.h"
#include "program_rig.h"
#include "qt_wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QDir>
#include <QPointer>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace pnd::test {

// Whether a person could tap the widget: shown and laid out. A card or row
// just built is visible before its layout has given it a size, and a tap
// on a widget of no height lands nowhere.
inline bool tappable(const QWidget* w) { return w && w->isVisible() && !w->rect().isEmpty(); }

// The first visible widget of that key and type, waited for.
template <typename T = QAbstractButton>
T* shownWidget(const QString& key) {
  T* found = nullptr;
  waitUntil([&] {
    for (QWidget* w : QApplication::allWidgets())
      if (w->objectName() == key && w->isVisible())
        if (auto* t = qobject_cast<T*>(w)) {
          found = t;
          return true;
        }
    return false;
  });
  return found;
}

inline void click(const QString& key) {
  auto* b = shownWidget<QAbstractButton>(key);
  ASSERT_NE(b, nullptr) << key.toStdString();
  b->click();
}

// The view at 1024 and 1440 wide, as "<prefix>-<name>-<width>.png" in the
// build folder's screenshots.
inline void shootWidths(QWidget* view, const QString& prefix, const QString& name, int height = 800) {
  const QString out = pnd::test::testBuildFolder() + QStringLiteral("/screenshots");
  QDir().mkpath(out);
  for (int width : {1024, 1440}) {
    view->resize(width, height);
    waitUntil([] { return false; }, 150);  // let the layout and the theme settle
    EXPECT_TRUE(view->grab().save(out + QStringLiteral("/%1-%2-%3.png").arg(prefix, name).arg(width)));
  }
}

}  // namespace pnd::test
