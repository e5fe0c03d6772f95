// Pictures of the world screens at 1024 and 1440, light and dark.
#include "shell/ui/chat/follow_latest_scroller.h"
#include "shell/app_palette.h"
#include "world_ui_rig.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {


// Drives the world view into fixed states and takes a picture of each, after waiting for a widget
// that proves the state has been reached. Each scenario builds its own WorldUiRig, so nothing
// chosen or opened in one reaches the next. Within a scenario the steps build on each other: a
// dialog is opened, pictured and cancelled before the view beneath is used again. The suffix keeps
// names apart across runs of a loop, so width 1024 in dark gives "-1024-dark".
QString suffix(int width, bool dark) { return QStringLiteral("-%1-%2").arg(width).arg(dark ? "dark" : "light"); }

}  // namespace

TEST(WorldPictures, LobbyPanelSimulatorAndDialogs) {
  for (const bool dark : {false, true})
    for (const int width : {1024, 1440}) {
      const int height = width >= 1440 ? 900 : 720;
      const QString s = suffix(width, dark);
      {
        // The lobby without a server: the card module's error line; and a
        // world_chat.json that did not read, named where it was kept.
        WorldUiRig rig(QByteArray("{\"version\":1,\"lines\":["));
        // Set before show, so that the view finds no server from the start.
        rig.api->isConfigured = false;
        // The panel is 560 wide in both passes, so the 1024 and 1440 pictures differ only in
        // height, 720 against 900.
        rig.show(WorldPanelPresentation::panel, 560, height, dark);
        // A failed ASSERT leaves the whole test, with the remaining themes and widths; a failed
        // shoot is only recorded and the steps go on.
        ASSERT_NE(rig.waitKey(QStringLiteral("world-cards-error")), nullptr);
        ASSERT_NE(rig.waitKey(QStringLiteral("world-saves-broken-note")), nullptr);
        EXPECT_TRUE(rig.shoot(QStringLiteral("lobby-no-server") + s));
      }
      {
        WorldUiRig rig(preparedWorldChat());
        rig.show(WorldPanelPresentation::panel, width, height, dark);
        // With prepared lines the view opens on the play view, so the lobby has to be asked for.
        rig.view->requestLobby();
        ASSERT_NE(rig.waitKey(QStringLiteral("world-pick-card-card-7")), nullptr);
        EXPECT_TRUE(rig.shoot(QStringLiteral("lobby") + s));
        tap(rig.key(QStringLiteral("world-pick-card-card-7")));
        ASSERT_NE(waitShown<QWidget>(QStringLiteral("world-start-wizard")), nullptr);
        // The template fills the form, so the picture shows a character and not empty fields.
        click(waitShown<QAbstractButton>(QStringLiteral("world-template-寒门书生")));
        EXPECT_TRUE(rig.shoot(QStringLiteral("character") + s));
        // Cancelling starts no new line, and the lobby stays up for the delete step below.
        click(waitShown<QAbstractButton>(QStringLiteral("world-start-cancel")));
        // The wizard must be gone before the lobby under it is clicked.
        ASSERT_TRUE(waitUntil([] { return shown<QWidget>(QStringLiteral("world-start-wizard")) == nullptr; }));
        click(rig.key<QAbstractButton>(QStringLiteral("world-session-delete-wc-line-2")));
        ASSERT_NE(waitShown<QWidget>(QStringLiteral("world-session-delete-confirm")), nullptr);
        EXPECT_TRUE(rig.shoot(QStringLiteral("line-delete-confirm") + s));
        click(waitShown<QAbstractButton>(QStringLiteral("world-session-delete-cancel")));
      }
      {
        // The play view in the panel, a float panel open.
        WorldUiRig rig(preparedWorldChat());
        // The cards are loaded before the view is shown, so the float chips come from the card's
        // own sections; without the card the state would show as it is.
        runTask(rig.controller->loadCards());
        rig.show(WorldPanelPresentation::panel, 560, height, dark);
        // Index 1 is the second chip, so both sections are there once it is found.
        ASSERT_NE(rig.waitKey(QStringLiteral("world-state-float-1")), nullptr);
        EXPECT_TRUE(rig.shoot(QStringLiteral("play-panel-chips") + s));  // the chips beside the bubbles
        click(rig.waitKey<QAbstractButton>(QStringLiteral("world-state-float-0")));
        ASSERT_NE(rig.waitKey(QStringLiteral("world-state-float-panel-0")), nullptr);
        EXPECT_TRUE(rig.shoot(QStringLiteral("play-panel") + s));
        click(rig.key<QAbstractButton>(QStringLiteral("world-action-manage-saves")));
        ASSERT_NE(waitShown<QWidget>(QStringLiteral("world-save-dialog")), nullptr);
        EXPECT_TRUE(rig.shoot(QStringLiteral("saves-lines") + s));
        // The dialog opens on the list of lines; tapping one turns to its saves, and the empty
        // slot awaited next exists only on that page.
        tap(waitShown<QWidget>(QStringLiteral("world-session-wc-line-1")));
        ASSERT_NE(waitShown<QWidget>(QStringLiteral("world-save-slot-empty-2")), nullptr);
        EXPECT_TRUE(rig.shoot(QStringLiteral("saves-of-line") + s));
        click(waitShown<QAbstractButton>(QStringLiteral("world-save-delete-wc-save-a")));
        ASSERT_NE(waitShown<QWidget>(QStringLiteral("world-save-delete-confirm")), nullptr);
        EXPECT_TRUE(rig.shoot(QStringLiteral("save-delete-confirm") + s));
        // Two layers close here: cancel ends the confirmation and keeps the save, then done closes
        // the dialog itself.
        click(waitShown<QAbstractButton>(QStringLiteral("world-save-delete-cancel")));
        click(waitShown<QAbstractButton>(QStringLiteral("world-save-done")));
        ASSERT_TRUE(waitUntil([] { return shown<QWidget>(QStringLiteral("world-save-dialog")) == nullptr; }));
        // The button's name carries no message index, so it is looked up inside the row of message
        // 0.
        click(rig.key(QStringLiteral("world-message-0"))->findChild<QAbstractButton*>(QStringLiteral("world-action-删除")));
        ASSERT_NE(waitShown<QWidget>(QStringLiteral("world-message-delete-confirm")), nullptr);
        EXPECT_TRUE(rig.shoot(QStringLiteral("message-delete-confirm") + s));
        click(waitShown<QAbstractButton>(QStringLiteral("world-message-delete-cancel")));
      }
      {
        WorldUiRig rig(preparedWorldChat());
        runTask(rig.controller->loadCards());
        rig.show(WorldPanelPresentation::simulator, width, height, dark);
        ASSERT_NE(rig.waitKey(QStringLiteral("world-studio-state-rail")), nullptr);
        EXPECT_TRUE(rig.shoot(QStringLiteral("simulator") + s));
      }
    }
}

// The play view and the lobby as the writer switches the theme while they
// are shown: each picture after the switch, in the theme switched to.
TEST(WorldPictures, PlayViewAndLobbyAfterALiveThemeSwitch) {
  for (const auto presentation : {WorldPanelPresentation::panel, WorldPanelPresentation::simulator}) {
    const bool panel = presentation == WorldPanelPresentation::panel;
    WorldUiRig rig(preparedWorldChat());
    // Shown in light first, so that dark and then light are both real changes; the other order
    // would begin with a switch from light to light.
    rig.show(presentation, panel ? 560 : 1440, panel ? 720 : 900, false);
    ASSERT_NE(rig.waitKey(QStringLiteral("world-play")), nullptr);
    for (const bool dark : {true, false}) {
      rig.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      // The refresh comes after the setting, so it meets the new mode.
      rig.theme.refresh();
      // Runs the event loop for a moment, so pending restyling and repainting can happen before
      // the picture.
      QTest::qWait(50);
      EXPECT_TRUE(rig.shoot(QStringLiteral("live-switch-") + (panel ? QStringLiteral("play-panel-") : QStringLiteral("simulator-")) +
                            (dark ? QStringLiteral("dark") : QStringLiteral("light"))));
    }
  }
}

// The lobby over a world_chat.json that cannot be read, in the simulator at
// 1024 and 1440, each picture after a live theme switch.
TEST(WorldPictures, UnreadableFileLobbyAfterALiveThemeSwitch) {
  for (const int width : {1024, 1440}) {
    // The stored text is valid and only the reading fails, which gives the unreadable note, not
    // the broken one.
    WorldUiRig rig(preparedWorldChat(), false, [](const QString&, QString* reason) -> std::optional<QByteArray> {
      *reason = QStringLiteral("Input/output error");
      return std::nullopt;
    });
    runTask(rig.controller->loadCards());
    rig.show(WorldPanelPresentation::simulator, width, width >= 1440 ? 900 : 720, false);
    ASSERT_NE(rig.waitKey(QStringLiteral("world-saves-unreadable-note")), nullptr);
    for (const bool dark : {true, false}) {
      rig.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      rig.theme.refresh();
      // Looked up anew after the switch, so the check also holds if the view rebuilds the note.
      ASSERT_NE(rig.waitKey(QStringLiteral("world-saves-unreadable-note")), nullptr);
      QTest::qWait(50);
      // The window beneath is in the theme switched to, not the first one.
      const QColor page = qcolor(AppPalette::of(rig.top).baseColor());
      EXPECT_EQ(rig.top->palette().window().color(), page);
      // The palette alone could be right while old pixels remain, so a painted one is sampled too,
      // 4 in from the bottom right corner: (1020, 716) in a window of 1024 by 720.
      EXPECT_EQ(rig.top->grab().toImage().pixelColor(rig.top->width() - 4, rig.top->height() - 4), page);
      EXPECT_TRUE(rig.shoot(QStringLiteral("lobby-unreadable") + suffix(width, dark)));
    }
  }
}

// A long line in both presentations at 1024 and 1440, each picture after a
// live theme switch: at its end, and in the panel scrolled half-way up (the
// entries there built as they came into sight).
TEST(WorldPictures, LongLineAfterALiveThemeSwitch) {
  for (const auto presentation : {WorldPanelPresentation::panel, WorldPanelPresentation::simulator})
    for (const int width : {1024, 1440}) {
      const bool panel = presentation == WorldPanelPresentation::panel;
      WorldUiRig rig(longWorldChat(400));
      runTask(rig.controller->loadCards());
      rig.show(presentation, width, width >= 1440 ? 900 : 720, false);
      // Messages count from 0, so 399 is the last of the 400 and its presence means the end of the
      // line is built.
      ASSERT_NE(rig.waitKey(QStringLiteral("world-message-399")), nullptr);
      for (const bool dark : {true, false}) {
        rig.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
        rig.theme.refresh();
        ASSERT_NE(rig.waitKey(QStringLiteral("world-message-399")), nullptr);
        QTest::qWait(50);
        const QString name = QStringLiteral("long-line-") + (panel ? QStringLiteral("panel") : QStringLiteral("simulator")) + suffix(width, dark);
        EXPECT_TRUE(rig.shoot(name));
        // The simulator is pictured only at the end of the line and goes straight on to the next
        // theme.
        if (!panel) continue;
        auto* bar = rig.key<QScrollArea>(QStringLiteral("world-narrative"))->verticalScrollBar();
        // Following stops before the bar is moved, since a view that still follows could return to
        // its end.
        rig.view->scroller()->stopFollowing();
        bar->setValue(bar->maximum() / 2);
        QTest::qWait(100);
        EXPECT_TRUE(rig.shoot(name + QStringLiteral("-middle")));
        // Back to the end and following again, so the light pass also begins with a picture of the
        // end; the wait lets the jump settle before the next switch.
        rig.view->scroller()->jumpToLatest();
        QTest::qWait(300);
      }
    }
}
