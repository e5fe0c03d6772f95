#pragma once

// Small helpers the screens' tests share: where pictures go, a press of a
// button as the pointer gives it, and the shown widget of a key anywhere in
// the application (dialogs are windows of their own).
#include "qt_wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QString>
#include <QTest>
#include <gtest/gtest.h>

namespace pnd::test {

// The build folder the running test belongs to: PND_BUILD_DIR under ctest,
// else the nearest folder above the test program that holds the build's
// CMakeCache.txt, so pictures never land outside the build folder.
inline QString testBuildFolder() {
  const QString set = qEnvironmentVariable("PND_BUILD_DIR");
  if (!set.isEmpty()) return set;
  QDir dir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).dir();
  for (QDir up = dir;; ) {
    if (up.exists(QStringLiteral("CMakeCache.txt"))) return up.absolutePath();
    if (!up.cdUp()) break;
  }
  return dir.absolutePath();
}

// <build folder>/screenshots[/<name>], made when missing.
inline QString screenshotFolder(const QString& name = QString()) {
  QString dir = QDir::cleanPath(testBuildFolder() + QStringLiteral("/screenshots"));
  if (!name.isEmpty()) dir += u'/' + name;
  QDir().mkpath(dir);
  return dir;
}

inline void click(QAbstractButton* b) {
  ASSERT_NE(b, nullptr);
  QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
}

template <typename T>
T* shown(const QString& key) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == key && w->isVisible())
      if (auto* t = qobject_cast<T*>(w)) return t;
  return nullptr;
}

template <typename T>
T* waitShown(const QString& key) {
  T* found = nullptr;
  waitUntil([&] { return (found = shown<T>(key)) != nullptr; });
  return found;
}

}  // namespace pnd::test

namespace pnd::test {

// No shown label under `root` shows less than its text needs: a wrapped one
// is as tall as its lines at its width, a one-line one as wide as its text.
inline void expectLabelsWhole(QWidget* root, const std::string& where) {
  for (QLabel* l : root->findChildren<QLabel*>()) {
    if (!l->isVisible() || l->text().isEmpty() || !l->pixmap().isNull()) continue;
    if (l->wordWrap()) {
      EXPECT_GE(l->height() + 1, l->heightForWidth(l->width())) << where << " " << l->text().toStdString();
    } else if (!l->text().contains(u'\n')) {
      EXPECT_GE(l->width() + 1, l->fontMetrics().horizontalAdvance(l->text())) << where << " " << l->text().toStdString();
    }
  }
}

// The widget's whole rectangle lies inside `area` (both mapped to `area`).
inline bool liesInside(const QWidget* w, const QWidget* area) {
  return area->rect().contains(QRect(w->mapTo(area, QPoint(0, 0)), w->size()));
}

}  // namespace pnd::test
