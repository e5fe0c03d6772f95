#pragma once

// Small helpers the screens' tests share: where pictures go, a press of a
// button as the pointer gives it, and the shown widget of a key anywhere in
// the application (dialogs are windows of their own).
#include "qt_wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTest>
#include <gtest/gtest.h>

namespace pnd::test {

// The build folder the running test belongs to: PND_BUILD_DIR under ctest,
// else the folder above the test program's bin/, so pictures never land
// outside the build folder.
inline QString testBuildFolder() {
  const QString set = qEnvironmentVariable("PND_BUILD_DIR");
  if (!set.isEmpty()) return set;
  const QFileInfo program(QStringLiteral("/proc/self/exe"));
  return QFileInfo(program.canonicalFilePath()).dir().absoluteFilePath(QStringLiteral(".."));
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
