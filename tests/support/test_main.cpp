// main() of every test executable: a QApplication on the offscreen platform
// (unless a wrapper gave a real display) so widget tests can make windows,
// and so QCoro tasks have an event loop.
#include <QApplication>
#include <gtest/gtest.h>

#include "qt_wait.h"
#include "temp_home.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication::setOrganizationName(QStringLiteral("com.pendraleth"));
  QApplication::setApplicationName(QStringLiteral("Pendraleth"));
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  // A home that came back after its test removed it was written by work
  // that outlived its test: named here, so the late writer can be found,
  // and the run fails.
  for (const QString& home : pnd::test::homesWrittenAfterRemoval()) {
    std::fprintf(stderr, "written after its test ended: %s\n", home.toLocal8Bit().constData());
    rc = 1;
  }
  return rc;
}
