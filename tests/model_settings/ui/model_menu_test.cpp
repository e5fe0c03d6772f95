// The model menu and its button against real settings, a real client
// registry and the loopback model server: grouping, channel pages, search
// with its clear button, the current row, a real switch, and the button's
// label and health.
#include "ai/model_channels.h"
#include "channel_rig.h"
#include "model_settings/ui/model_menu.h"
#include "qt_wait.h"
#include "screens_rig.h"
#include "core/error_hooks.h"
#include "shell/ui/app_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

struct MenuRig : ChannelsRig {
  explicit MenuRig(bool dark = false, int width = 1440) : ChannelsRig(dark, width) {
    auto& eps = channels->settings();
    eps.addEndpoint(customEndpoint(QStringLiteral("custom-1"), server.base(QStringLiteral("/v1")), QStringLiteral("deepseek-chat")));
    eps.addEndpoint(customEndpoint(QStringLiteral("custom-2"), server.base(QStringLiteral("/v1")), QStringLiteral("qwen-max")));
    eps.setActiveProvider(QStringLiteral("custom-1"));
    eps.setModelFor(QStringLiteral("custom-1"), QStringLiteral("deepseek-chat"));
  }
};

}  // namespace

TEST(ModelMenu, GroupsPagesSearchAndSwitch) {
  MenuRig t;
  auto* menu = new ModelMenuView(*t.channels, std::nullopt);
  bool switched = false;
  menu->onSwitched = [&] { switched = true; };
  t.window->host(menu);
  auto* group = byKey<QPushButton>(menu, QStringLiteral("model-menu-group-custom"));
  ASSERT_TRUE(group);
  EXPECT_TRUE(group->text().contains(QStringLiteral("2 个模型")));
  EXPECT_EQ(menu->visibleRowCount(), 0);
  EXPECT_FALSE(byKey(menu, QStringLiteral("model-menu-custom-unsupported-note")));
  EXPECT_EQ(byKey<QLabel>(menu, QStringLiteral("model-menu-current"))->text(), QStringLiteral("当前：deepseek-chat"));

  clickKey(menu, QStringLiteral("model-menu-group-custom"));
  EXPECT_EQ(menu->visibleRowCount(), 2);
  EXPECT_TRUE(byKey<QWidget>(menu, QStringLiteral("model-menu-back"))->isVisible());
  // The current row (a custom endpoint by its id) is disabled.
  EXPECT_FALSE(byKey<QWidget>(menu, QStringLiteral("model-menu-row-custom:custom-1"))->isEnabled());
  EXPECT_TRUE(byKey<QWidget>(menu, QStringLiteral("model-menu-row-custom:custom-2"))->isEnabled());

  // Search takes precedence over the open page; the clear button empties it.
  menu->setSearchText(QStringLiteral("qwen"));
  EXPECT_EQ(menu->visibleRowCount(), 1);
  EXPECT_TRUE(byKey<QWidget>(menu, QStringLiteral("model-menu-search-clear"))->isVisible());
  menu->setSearchText(QStringLiteral("没有这个"));
  EXPECT_EQ(menu->visibleRowCount(), 0);
  EXPECT_TRUE(byKey<QWidget>(menu, QStringLiteral("model-menu-empty"))->isVisible());
  clickKey(menu, QStringLiteral("model-menu-search-clear"));
  EXPECT_TRUE(byKey<QLineEdit>(menu, QStringLiteral("model-menu-search"))->text().isEmpty());
  EXPECT_EQ(menu->visibleRowCount(), 2);
  clickKey(menu, QStringLiteral("model-menu-back"));
  EXPECT_EQ(menu->visibleRowCount(), 0);

  // A real switch: the live test against the loopback server, then saved.
  clickKey(menu, QStringLiteral("model-menu-group-custom"));
  clickKey(menu, QStringLiteral("model-menu-row-custom:custom-2"));
  ASSERT_TRUE(waitUntil([&] { return switched; }));
  EXPECT_EQ(t.channels->settings().selectedProvider(), QStringLiteral("custom-2"));
}

TEST(ModelMenu, WorldScreensListOnlyServerChannels) {
  MenuRig t;
  ModelMenuView menu(*t.channels, std::nullopt, QSet<QString>{kOfficialChannelId, kFreeChannelId});
  EXPECT_FALSE(byKey(&menu, QStringLiteral("model-menu-group-custom")));
  EXPECT_TRUE(byKey(&menu, QStringLiteral("model-menu-custom-unsupported-note")));
  // Nor does a search reach the custom endpoints' models.
  byKey<QLineEdit>(&menu, QStringLiteral("model-menu-search"))->setText(QStringLiteral("deepseek"));
  QCoreApplication::processEvents();
  EXPECT_EQ(menu.visibleRowCount(), 0);
  EXPECT_FALSE(byKey(&menu, QStringLiteral("model-menu-row-custom:custom-2")));
}

TEST(ModelSelectorChip, LabelHealthAndTooltip) {
  MenuRig t;
  ModelSelectorChip chip(*t.channels, true);
  EXPECT_EQ(chip.label(), QStringLiteral("deepseek-chat"));
  EXPECT_EQ(chip.objectName(), QStringLiteral("model-selector-health-unknown"));
  EXPECT_EQ(chip.toolTip(), QStringLiteral("deepseek-chat · 还没测过"));
  t.channels->health().recordTestResult(QStringLiteral("custom-1"), false, QStringLiteral("x"));
  EXPECT_EQ(chip.objectName(), QStringLiteral("model-selector-health-failed"));
  EXPECT_EQ(chip.toolTip(), QStringLiteral("deepseek-chat · 不通"));
  t.channels->settings().setActiveProvider(QStringLiteral("custom-2"));
  t.channels->health().recordTestResult(QStringLiteral("custom-2"), true);
  EXPECT_EQ(chip.objectName(), QStringLiteral("model-selector-health-ok"));
  EXPECT_TRUE(byKey(&chip, QStringLiteral("model-selector-health-dot")));
}

TEST(ModelMenu, Screenshots) {
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      MenuRig t(dark, width);
      auto* host = new QWidget;
      auto* col = new QVBoxLayout(host);
      auto* chip = new ModelSelectorChip(*t.channels, false, host);
      col->addWidget(chip, 0, Qt::AlignLeft);
      col->addStretch(1);
      t.window->host(host);
      t.channels->health().recordTestResult(QStringLiteral("custom-1"), true);
      const QString suffix = QStringLiteral("%1-%2").arg(width).arg(dark ? "dark" : "light");
      EXPECT_TRUE(t.window->shoot(QStringLiteral("model-chip-") + suffix));
      spawnGuarded(showModelMenu(*t.channels, std::nullopt, std::nullopt, chip), QStringLiteral("menu"));
      ASSERT_TRUE(waitUntil([&] { return t.window->top.findChild<ModelMenuView*>() != nullptr; }));
      auto* menu = t.window->top.findChild<ModelMenuView*>();
      menu->openChannel(kCustomChannelId);
      EXPECT_TRUE(t.window->shoot(QStringLiteral("model-menu-") + suffix));
      clickKey(menu, QStringLiteral("model-menu-close"));
      ASSERT_TRUE(waitUntil([&] { return t.window->top.findChild<ModelMenuView*>() == nullptr; }));
    }
  }
}
