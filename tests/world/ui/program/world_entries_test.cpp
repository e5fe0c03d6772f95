// The real program with a prepared world_chat.json: the entries reach the
// lobby, the card module says there is no server, the simulator shows the
// line with its rails, and a restart keeps the right panel on the world.
#include "app_services.h"
#include "core/settings_service.h"
#include "program_rig.h"
#include "temp_home.h"
#include "ui_shots.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

const QByteArray kWorldChat =
    R"({"version":1,"currentLineId":"wc-line-1","lines":[{"id":"wc-line-1","cardId":"card-7","cardName":"长安夜","title":"夜行",)"
    R"("character":{"name":"沈青"},"messages":[{"role":"player","content":"进城","createdAt":"2026-03-01T08:01:00.000Z"},)"
    R"({"role":"narrator","content":"夜雨落在长安。","statusBars":[{"title":"📊 状态","body":"- 钱 3 贯"}],)"
    R"("statePatch":{"money":3},"suggestions":["去西市"],"createdAt":"2026-03-01T08:02:00.000Z"}],)"
    R"("createdAt":"2026-03-01T08:00:00.000Z","updatedAt":"2026-03-01T08:02:00.000Z"}],"saves":[]})";

template <typename T = QWidget>
T* visibleIn(QWidget* root, const QString& key) {
  for (T* w : root->findChildren<T*>(key))
    if (w->isVisible()) return w;
  return nullptr;
}

}  // namespace

TEST(WorldProgram, EntriesReachTheLobbyAndARestartKeepsThePanel) {
  TempHome home;
  home.writeFile(QDir(home.home()).relativeFilePath(home.appSupport() + QStringLiteral("/world_chat.json")), kWorldChat);
  {
    TestHost host;
    startProgram(host);
    WorkspaceScreen* screen = workspaceOf(host);
    ASSERT_NE(screen, nullptr);
    // The rail's 模拟器: the stored line with the studio rails.
    screen->goToDestination(AppRailDestination::simulator);
    QWidget* sim = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sim = visibleIn(host.view(), QStringLiteral("world-simulator-none"))) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return visibleIn(sim, QStringLiteral("world-studio-rail-l")) != nullptr; }));
    EXPECT_NE(visibleIn(sim, QStringLiteral("world-message-1")), nullptr);
    host.view()->grab().save(screenshotFolder(QStringLiteral("world")) + QStringLiteral("/program-simulator.png"));
    // The writer switches the theme while the simulator shows: a picture of
    // each side of the switch, at both widths.
    SettingsService* settings = AppServices::instance()->settingsService.get();
    for (const bool dark : {true, false}) {
      settings->setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      for (const int width : {1024, 1440}) {
        host.view()->resize(width, width == 1024 ? 720 : 900);
        QTest::qWait(80);
        host.view()->grab().save(screenshotFolder(QStringLiteral("world")) +
                                 QStringLiteral("/program-simulator-live-%1-%2.png").arg(dark ? "dark" : "light").arg(width));
      }
    }
    // "AI世界模拟" from the shelf: the workbench comes forward with the lobby.
    screen->goToDestination(AppRailDestination::library);
    screen->showWorldPanel();
    EXPECT_EQ(screen->destination(), AppRailDestination::workbench);
    EXPECT_EQ(screen->rightPanelMode(), AppRightPanelMode::world);
    QWidget* lobby = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (lobby = visibleIn(host.view(), QStringLiteral("world-panel-start-view"))) != nullptr; }));
    QLabel* error = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (error = visibleIn<QLabel>(lobby, QStringLiteral("world-cards-error"))) != nullptr; }));
    EXPECT_EQ(error->text(), QStringLiteral("未配置账号服务器"));
    EXPECT_EQ(visibleIn(lobby, QStringLiteral("world-cards-retry")), nullptr);
    EXPECT_NE(visibleIn(lobby, QStringLiteral("world-session-wc-line-1")), nullptr);
    host.view()->grab().save(screenshotFolder(QStringLiteral("world")) + QStringLiteral("/program-lobby.png"));
    // The assistant's empty view offers the entry, enabled.
    screen->selectRightPanelMode(AppRightPanelMode::assistant);
    // (Its label is drawn beside its badge, so it is found by its key.)
    QAbstractButton* entry = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      return (entry = visibleIn<QAbstractButton>(host.view(), QStringLiteral("ai-create-novel-world-card-btn"))) != nullptr;
    }, 3000));
    EXPECT_TRUE(entry->isEnabled());
    click(entry);
    EXPECT_TRUE(waitUntil([&] { return screen->rightPanelMode() == AppRightPanelMode::world; }));
    EXPECT_EQ(screen->worldEntryCount(), 2);
    screen->showWorldPanel();
    stopProgram(host);
  }
  {
    TestHost host;
    startProgram(host);
    EXPECT_EQ(workspaceOf(host)->rightPanelMode(), AppRightPanelMode::world);
    stopProgram(host);
  }
}
