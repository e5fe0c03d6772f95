// main() of every test executable: a QApplication on the offscreen platform
// (unless a wrapper gave a real display) so widget tests can make windows,
// and so QCoro tasks have an event loop.
#include <QApplication>
#include <gtest/gtest.h>

#include "qt_wait.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication::setOrganizationName(QStringLiteral("com.pendraleth"));
  QApplication::setApplicationName(QStringLiteral("Pendraleth"));
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
