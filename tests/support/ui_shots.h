#pragma once

// Small helpers the screens' tests share: where pictures go, and a press of
// a button as the pointer gives it.
#include <QAbstractButton>
#include <QDir>
#include <QString>
#include <QTest>
#include <gtest/gtest.h>

namespace pnd::test {

// <build folder>/screenshots[/<name>], made when missing.
inline QString screenshotFolder(const QString& name = QString()) {
  QString dir = qEnvironmentVariable("PND_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/screenshots");
  if (!name.isEmpty()) dir += u'/' + name;
  QDir().mkpath(dir);
  return dir;
}

inline void click(QAbstractButton* b) {
  ASSERT_NE(b, nullptr);
  QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
}

}  // namespace pnd::test
