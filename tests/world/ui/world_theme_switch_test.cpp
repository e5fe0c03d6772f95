// The play view as the writer switches the theme while it is shown: the
// rails' module cards, the action chips and the float panel's key texts
// paint in the theme switched to, not the one they were first built in.
#include "shell/app_palette.h"
#include "shell/ui/chat/follow_latest_scroller.h"
#include "world_ui_rig.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

std::string hex(const QColor& c) { return c.name(QColor::HexArgb).toStdString(); }

// The colour the widget shows at a point of its own (its children drawn).
QColor pixelOf(QWidget* w, QPoint at) {
  QImage image = w->grab().toImage();
  // The grab is at the device pixel ratio; the point is in widget units.
  const qreal ratio = image.devicePixelRatio();
  return image.pixelColor(int(at.x() * ratio), int(at.y() * ratio));
}

bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
}

void settleSwitch() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  QTest::qWait(30);
}

void switchTheme(WorldUiRig& rig, bool dark) {
  rig.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
  rig.theme.refresh();
  settleSwitch();
}

// The chips of the action bar, enabled (存档) and disabled (成书, no
// workspace here): background and text in the palette in effect.
void expectChipsIn(WorldUiRig& rig, const AppPalette& pal, const QString& where) {
  auto* save = rig.waitKey<QAbstractButton>(QStringLiteral("world-action-save"));
  ASSERT_NE(save, nullptr) << where.toStdString();
  ASSERT_TRUE(save->isEnabled());
  // The right padding, half-way down: the chip's own background.
  EXPECT_PRED2(near, pixelOf(save, QPoint(save->width() - 5, save->height() / 2)), qcolor(pal.surfaceAlt))
      << where.toStdString() << " 存档 background " << hex(pixelOf(save, QPoint(save->width() - 5, save->height() / 2)));
  EXPECT_EQ(hex(save->palette().color(QPalette::ButtonText)), hex(qcolor(pal.textSecondary))) << where.toStdString() << " 存档 text";
  auto* novel = rig.key<QAbstractButton>(QStringLiteral("world-action-novel-from-world"));
  ASSERT_NE(novel, nullptr);
  ASSERT_FALSE(novel->isEnabled());
  EXPECT_EQ(hex(novel->palette().color(QPalette::Disabled, QPalette::ButtonText)), hex(qcolor(pal.textTertiary)))
      << where.toStdString() << " 成书 text";
}

}  // namespace

TEST(WorldThemeSwitch, SimulatorRailsAndChipsFollowALiveSwitch) {
  WorldUiRig rig(preparedWorldChat());
  runTask(rig.controller->loadCards());
  rig.show(WorldPanelPresentation::simulator, 1440, 900, false);
  ASSERT_NE(rig.waitKey(QStringLiteral("world-studio-state-rail")), nullptr);
  for (const bool dark : {true, false}) {
    switchTheme(rig, dark);
    const AppPalette pal = AppPalette::of(rig.top);
    ASSERT_EQ(pal, builtInPalette(pal.style, dark));
    const QString where = dark ? QStringLiteral("to dark") : QStringLiteral("to light");
    // A module card of the left rail: its background beside the text, and
    // its title.
    QWidget* card = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      for (QWidget* w : rig.view->findChildren<QWidget*>(QStringLiteral("world-status-bar-card")))
        if (w->property("elementKey").toString() == u"world-studio-status-l-0" && w->isVisible()) card = w;
      return card != nullptr;
    }));
    EXPECT_PRED2(near, pixelOf(card, QPoint(card->width() - 6, card->height() - 3)), qcolor(pal.surfaceAlt))
        << where.toStdString() << " rail card background "
        << hex(pixelOf(card, QPoint(card->width() - 6, card->height() - 3)));
    auto* header = card->findChild<QAbstractButton*>(QStringLiteral("world-status-bar-header"));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(hex(header->palette().color(QPalette::ButtonText)), hex(qcolor(pal.textPrimary))) << where.toStdString() << " rail card title";
    // The state rail's card.
    QWidget* state = rig.waitKey(QStringLiteral("world-studio-state-0"));
    ASSERT_NE(state, nullptr);
    EXPECT_PRED2(near, pixelOf(state, QPoint(state->width() - 4, state->height() - 4)), qcolor(pal.surfaceAlt))
        << where.toStdString() << " state card background";
    expectChipsIn(rig, pal, where);
  }
}

TEST(WorldThemeSwitch, FloatPanelFollowsALiveSwitch) {
  WorldUiRig rig(preparedWorldChat());
  rig.show(WorldPanelPresentation::panel, 560, 720, false);
  click(rig.waitKey<QAbstractButton>(QStringLiteral("world-state-float-0")));
  ASSERT_NE(rig.waitKey(QStringLiteral("world-state-float-panel-0")), nullptr);
  for (const bool dark : {true, false}) {
    switchTheme(rig, dark);
    const AppPalette pal = AppPalette::of(rig.top);
    ASSERT_EQ(pal, builtInPalette(pal.style, dark));
    const QString where = dark ? QStringLiteral("to dark") : QStringLiteral("to light");
    // The panel stays open across the switch.
    QWidget* panel = rig.waitKey(QStringLiteral("world-state-float-panel-0"));
    ASSERT_NE(panel, nullptr) << where.toStdString();
    EXPECT_PRED2(near, pixelOf(panel, QPoint(panel->width() - 4, panel->height() / 2)), qcolor(pal.solidSurface()))
        << where.toStdString() << " float panel background";
    auto* key = panel->findChild<QLabel*>(QStringLiteral("world-panel-kv-label-money"));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(hex(key->palette().color(QPalette::WindowText)), hex(qcolor(pal.accent))) << where.toStdString() << " 钱财 key";
    auto* value = panel->findChild<QLabel*>(QStringLiteral("world-panel-kv-money"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(hex(value->palette().color(QPalette::WindowText)), hex(qcolor(pal.textPrimary))) << where.toStdString() << " 钱财 value";
    // The float chip over the transcript, open: selected.
    auto* chip = rig.key<QAbstractButton>(QStringLiteral("world-state-float-0"));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(hex(chip->palette().color(QPalette::ButtonText)), hex(qcolor(pal.accent))) << where.toStdString() << " float chip text";
    expectChipsIn(rig, pal, where);
  }
}

// The transcript and the header over the window beneath: the player's
// bubble is a faint accent wash over the page, so it and the header's text
// read right only when the window itself is in the theme switched to.
TEST(WorldThemeSwitch, TranscriptAndHeaderFollowALiveSwitch) {
  WorldUiRig rig(preparedWorldChat());
  rig.show(WorldPanelPresentation::panel, 1024, 720, false);
  ASSERT_NE(rig.waitKey(QStringLiteral("world-message-1")), nullptr);
  // At the reading size the line is taller than the window: its start is
  // brought into sight, where the player's bubble is.
  for (const bool dark : {true, false}) {
    switchTheme(rig, dark);
    // (The switch may build the view anew.)
    rig.view->scroller()->stopFollowing();
    auto* narrative = rig.key<QScrollArea>(QStringLiteral("world-narrative"));
    ASSERT_NE(narrative, nullptr);
    narrative->verticalScrollBar()->setValue(0);
    ASSERT_TRUE(waitUntil([&] {
      QWidget* first = rig.key(QStringLiteral("world-message-0"));
      return first && first->mapTo(narrative->viewport(), QPoint(0, 0)).y() >= 0;
    }));
    const AppPalette pal = AppPalette::of(rig.top);
    ASSERT_EQ(pal, builtInPalette(pal.style, dark));
    ASSERT_EQ(qAlpha(pal.baseColor()), 255);
    const std::string where = dark ? "to dark" : "to light";
    const QImage window = rig.top->grab().toImage();
    const qreal ratio = window.devicePixelRatio();
    auto shown = [&](QWidget* w, QPoint at) {
      const QPoint p = w->mapTo(rig.top, at);
      return window.pixelColor(int(p.x() * ratio), int(p.y() * ratio));
    };
    // The player's bubble: its wash over the page, beside its text.
    QWidget* body = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      body = rig.key(QStringLiteral("world-message-0")) ? rig.key(QStringLiteral("world-message-0"))->findChild<QWidget*>(QStringLiteral("world-bubble-player-body")) : nullptr;
      return body && body->isVisible();
    }));
    const QColor wash = qcolor(lerpRgb(pal.baseColor(), withAlpha(pal.accent, 1), 0.12));
    const QPoint inside(body->width() - 5, body->height() / 2);
    EXPECT_PRED2(near, shown(body, inside), wash) << where << " player bubble " << hex(shown(body, inside)) << " want " << hex(wash);
    auto* text = body->findChild<QLabel*>(QStringLiteral("world-message-text-0"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(hex(text->palette().color(QPalette::WindowText)), hex(qcolor(pal.textPrimary))) << where << " player text";
    // The narrator's bubble beside it: a card of its own.
    QWidget* narrator = rig.key(QStringLiteral("world-message-1"))->findChild<QWidget*>(QStringLiteral("world-bubble-narrator-body"));
    ASSERT_NE(narrator, nullptr);
    EXPECT_PRED2(near, shown(narrator, QPoint(narrator->width() - 5, narrator->height() / 2)), qcolor(pal.surfaceAlt)) << where << " narrator bubble";
    // The header line "夜行 · 共 2 条": its texts, and the page behind them.
    auto* title = rig.key<QLabel>(QStringLiteral("world-panel-title"));
    auto* subtitle = rig.key<QLabel>(QStringLiteral("world-panel-subtitle"));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("夜行"));
    EXPECT_EQ(subtitle->text(), QStringLiteral("· 共 2 条"));
    EXPECT_EQ(hex(title->palette().color(QPalette::WindowText)), hex(qcolor(pal.textPrimary))) << where << " title";
    EXPECT_EQ(hex(subtitle->palette().color(QPalette::WindowText)), hex(qcolor(pal.textSecondary))) << where << " subtitle";
    auto* row = rig.key(QStringLiteral("world-panel-title-row"));
    ASSERT_NE(row, nullptr);
    EXPECT_PRED2(near, shown(row, QPoint(row->width() - 3, row->height() / 2)), qcolor(pal.baseColor()))
        << where << " behind the header " << hex(shown(row, QPoint(row->width() - 3, row->height() / 2)));
  }
}

// Pictures after each live switch, at both widths, both ways.
TEST(WorldThemeSwitch, PicturesAfterALiveSwitch) {
  for (const int width : {1024, 1440})
    for (const bool startDark : {false, true}) {
      const int height = width >= 1440 ? 900 : 720;
      const QString way = startDark ? QStringLiteral("dark-to-light") : QStringLiteral("light-to-dark");
      {
        WorldUiRig rig(preparedWorldChat());
        runTask(rig.controller->loadCards());
        rig.show(WorldPanelPresentation::simulator, width, height, startDark);
        ASSERT_NE(rig.waitKey(QStringLiteral("world-studio-state-rail")), nullptr);
        switchTheme(rig, !startDark);
        EXPECT_TRUE(rig.shoot(QStringLiteral("theme-switch-simulator-%1-%2").arg(width).arg(way)));
      }
      {
        WorldUiRig rig(preparedWorldChat());
        rig.show(WorldPanelPresentation::panel, width * 560 / 1024, height, startDark);
        click(rig.waitKey<QAbstractButton>(QStringLiteral("world-state-float-0")));
        ASSERT_NE(rig.waitKey(QStringLiteral("world-state-float-panel-0")), nullptr);
        switchTheme(rig, !startDark);
        ASSERT_NE(rig.waitKey(QStringLiteral("world-state-float-panel-0")), nullptr);
        EXPECT_TRUE(rig.shoot(QStringLiteral("theme-switch-play-panel-%1-%2").arg(width).arg(way)));
      }
      {
        WorldUiRig rig(preparedWorldChat());
        runTask(rig.controller->loadCards());
        rig.show(WorldPanelPresentation::simulator, width, height, startDark);
        rig.view->requestLobby();
        ASSERT_NE(rig.waitKey(QStringLiteral("world-pick-card-card-7")), nullptr);
        switchTheme(rig, !startDark);
        ASSERT_NE(rig.waitKey(QStringLiteral("world-pick-card-card-7")), nullptr);
        EXPECT_TRUE(rig.shoot(QStringLiteral("theme-switch-lobby-%1-%2").arg(width).arg(way)));
      }
    }
}
