#include "program_rig.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QMouseEvent>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

// Every section of the running program's settings opens the page its module
// builds: a page left out of the composition root shows up here as the
// frame's placeholder.
TEST(SettingsPages, EachSectionOpensItsModulesPage) {
  TempHome home;
  TestHost host;
  startProgram(host);
  workspaceOf(host)->openSettings();
  struct Case {
    int index;
    const char* pageKey;  // empty: the placeholder is expected
  };
  const Case cases[] = {{1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, "cloud-sync-page"}, {6, ""}, {7, ""}, {0, ""}};
  for (const Case& c : cases) {
    auto* entry = host.view()->findChild<QWidget*>(QStringLiteral("settings-entry-") + QString::number(c.index));
    ASSERT_TRUE(entry) << c.index;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(entry, &press);
    const auto shownPlaceholder = [&] {
      for (QWidget* w : host.view()->findChildren<QWidget*>(QStringLiteral("settings-placeholder")))
        if (w->isVisibleTo(host.view())) return true;
      return false;
    };
    EXPECT_TRUE(waitUntil([&] { return !shownPlaceholder(); })) << "section " << c.index << " shows the placeholder";
    if (*c.pageKey) {
      EXPECT_TRUE(host.view()->findChild<QWidget*>(QString::fromUtf8(c.pageKey))) << c.pageKey;
    }
  }
  stopProgram(host);
}
