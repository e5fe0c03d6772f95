#include "core/settings_service.h"

#include "program_rig.h"
#include "qt_wait.h"
#include "temp_home.h"
#include "ui_shots.h"

#include <QTest>

#include <QLabel>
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
  const Case cases[] = {{1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, "cloud-sync-page"}, {6, "settings-local-data"}, {7, ""}, {0, ""}};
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

// 云同步 inside the running program's settings frame, at both widths, in
// each theme as the writer switches it live.
TEST(SettingsPages, PicturesCloudSyncInTheFrame) {
  TempHome home;
  // A writer past the first start's age confirmation.
  home.writeFile(QStringLiteral(".local/share/com.pendraleth/Pendraleth/age_confirmation.json"),
                 R"({"adultConfirmed":true,"confirmedAt":"2026-01-01T00:00:00.000Z","schemaVersion":1})");
  TestHost host;
  startProgram(host);
  workspaceOf(host)->openSettings();
  auto* entry = host.view()->findChild<QWidget*>(QStringLiteral("settings-entry-5"));
  ASSERT_TRUE(entry);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::LeftButton, {});
  QCoreApplication::sendEvent(entry, &press);
  ASSERT_TRUE(waitUntil([&] { return host.view()->findChild<QWidget*>(QStringLiteral("cloud-sync-url")) != nullptr; }));
  SettingsService* settings = AppServices::instance()->settingsService.get();
  for (bool dark : {false, true, false}) {
    settings->setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    for (int width : {1024, 1440}) {
      host.view()->resize(width, width == 1024 ? 720 : 900);
      QTest::qWait(50);
      EXPECT_TRUE(host.view()->grab().save(screenshotFolder(QStringLiteral("app")) +
                                           QStringLiteral("/settings-cloud-sync-%1-%2.png").arg(width).arg(dark ? "dark" : "light")));
    }
  }
  stopProgram(host);
}

// 关于本软件 → 用户协议 / 隐私政策 in the running program of the default
// build: both open their dialog, which says there is no server.
TEST(SettingsPages, TheAboutPagesAgreementsOpenAndSayThereIsNoServer) {
  TempHome home;
  TestHost host;
  startProgram(host);
  workspaceOf(host)->openSettings();
  auto* entry = host.view()->findChild<QWidget*>(QStringLiteral("settings-entry-7"));
  ASSERT_TRUE(entry);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::LeftButton, {});
  QCoreApplication::sendEvent(entry, &press);
  for (const char* key : {"user-agreement", "privacy-policy"}) {
    SCOPED_TRACE(key);
    const QString k = QString::fromLatin1(key);
    auto* button = waitShown<QAbstractButton>(k == QStringLiteral("user-agreement") ? QStringLiteral("about-agreement")
                                                                                    : QStringLiteral("about-privacy"));
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isEnabled());
    button->click();
    auto* said = waitShown<QLabel>(k + QStringLiteral("-no-server"));
    ASSERT_TRUE(said);
    EXPECT_EQ(said->text(), QStringLiteral("未配置账号服务器"));
    shown<QAbstractButton>(k + QStringLiteral("-close"))->click();
    EXPECT_TRUE(waitUntil([&] { return !shown<QWidget>(k + QStringLiteral("-dialog")); }));
  }
  stopProgram(host);
}
