// The model menu and its button against real settings, a real client
// registry and the loopback model server: grouping, channel pages, search
// with its clear button, the current row, a real switch, and the button's
// label and health.
#include "ai/model_channels.h"
#include "channel_rig.h"
#include "model_settings/ui/model_menu.h"
#include "model_settings/ui/model_parts.h"
#include "qt_wait.h"
#include "screens_rig.h"
#include "core/error_hooks.h"
#include "shell/ui/app_dialog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// The starting state the tests here count on: two custom endpoints on the loopback server, with
// custom-1 active on deepseek-chat and custom-2 on qwen-max. Adding an endpoint or changing the
// active one shifts the row counts, the current row and the switch target expected further down.
struct MenuRig : ChannelsRig {
  explicit MenuRig(bool dark = false, int width = 1440) : ChannelsRig(dark, width) {
    auto& eps = channels->settings();
    // The first argument is the endpoint's id and the last its model. Row keys are built from the
    // id, as in "custom:custom-1", while the search below finds the endpoint by its model.
    eps.addEndpoint(customEndpoint(QStringLiteral("custom-1"), server.base(QStringLiteral("/v1")), QStringLiteral("deepseek-chat")));
    eps.addEndpoint(customEndpoint(QStringLiteral("custom-2"), server.base(QStringLiteral("/v1")), QStringLiteral("qwen-max")));
    eps.setActiveProvider(QStringLiteral("custom-1"));
    eps.setModelFor(QStringLiteral("custom-1"), QStringLiteral("deepseek-chat"));
  }
};

}  // namespace

TEST(ModelMenu, GroupsPagesSearchAndSwitch) {
  MenuRig t;
  // No server model lists are passed, so the rows counted here come from the two custom endpoints
  // of the rig alone.
  auto* menu = new ModelMenuDialog(*t.channels, std::nullopt);
  bool switched = false;
  // Captures a local by reference and runs later, while waitUntil below is waiting, so the flag
  // has to outlive the switch.
  menu->onSwitched = [&] { switched = true; };
  t.window->host(menu);
  ASSERT_TRUE(byKey<QPushButton>(menu, QStringLiteral("model-menu-group-custom")));
  EXPECT_EQ(byKey<QLabel>(menu, QStringLiteral("model-menu-group-hint-custom"))->text(), QStringLiteral("2 个模型"));
  // The channel list shows group buttons, which do not count as rows, so the count stays 0 until a
  // page or a search is open.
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
  // The custom page is still open with its two rows; "qwen" matches qwen-max and leaves out
  // deepseek-chat, so 2 becomes 1.
  EXPECT_EQ(menu->visibleRowCount(), 1);
  EXPECT_TRUE(byKey<QWidget>(menu, QStringLiteral("model-menu-search-clear"))->isVisible());
  menu->setSearchText(QStringLiteral("没有这个"));
  EXPECT_EQ(menu->visibleRowCount(), 0);
  // A count of 0 is also what the channel list gives, so the empty note is what tells a search
  // without hits from having no page open.
  EXPECT_TRUE(byKey<QWidget>(menu, QStringLiteral("model-menu-empty"))->isVisible());
  clickKey(menu, QStringLiteral("model-menu-search-clear"));
  EXPECT_TRUE(byKey<QLineEdit>(menu, QStringLiteral("model-menu-search"))->text().isEmpty());
  // Clearing the search brings back the page that was open under it, with both rows, and not the
  // channel list. That is why the back button still has something to do next.
  EXPECT_EQ(menu->visibleRowCount(), 2);
  clickKey(menu, QStringLiteral("model-menu-back"));
  EXPECT_EQ(menu->visibleRowCount(), 0);

  // A real switch: the live test against the loopback server, then saved.
  clickKey(menu, QStringLiteral("model-menu-group-custom"));
  clickKey(menu, QStringLiteral("model-menu-row-custom:custom-2"));
  // The click only starts the switch; the result arrives through the event loop. The provider is
  // read after onSwitched has fired, since before that the test against the server may still be
  // running.
  ASSERT_TRUE(waitUntil([&] { return switched; }));
  EXPECT_EQ(t.channels->settings().selectedProvider(), QStringLiteral("custom-2"));
}

TEST(ModelMenu, WorldScreensListOnlyServerChannels) {
  MenuRig t;
  // The set names the channels this menu may offer. The custom channel is not in it, so its group
  // is missing and the unsupported note stands in its place, although two custom endpoints are
  // configured.
  ModelMenuDialog menu(*t.channels, std::nullopt, QSet<QString>{kOfficialChannelId, kFreeChannelId});
  EXPECT_FALSE(byKey(&menu, QStringLiteral("model-menu-group-custom")));
  EXPECT_TRUE(byKey(&menu, QStringLiteral("model-menu-custom-unsupported-note")));
  // Nor does a search reach the custom endpoints' models.
  byKey<QLineEdit>(&menu, QStringLiteral("model-menu-search"))->setText(QStringLiteral("deepseek"));
  // The text went straight into the line edit and not through setSearchText, so queued work gets a
  // turn before the rows are counted.
  QCoreApplication::processEvents();
  // In the unrestricted menu "deepseek" would match custom-1's model, so 0 here shows that the
  // channel set limits the search as well as the groups.
  EXPECT_EQ(menu.visibleRowCount(), 0);
  EXPECT_FALSE(byKey(&menu, QStringLiteral("model-menu-row-custom:custom-2")));
}

TEST(ModelSelectorChip, LabelHealthAndTooltip) {
  MenuRig t;
  ModelSelectorChip chip(*t.channels, true);
  EXPECT_EQ(chip.label(), QStringLiteral("deepseek-chat"));
  // The chip carries its health state in its object name, so the name changes as results come in.
  // Look the chip up by pointer, not by a fixed name.
  EXPECT_EQ(chip.objectName(), QStringLiteral("model-selector-health-unknown"));
  EXPECT_EQ(chip.toolTip(), QStringLiteral("deepseek-chat · 还没测过"));
  // The chip is read right after the result is recorded, with no event loop in between, so it has
  // to follow the health record synchronously.
  t.channels->health().recordTestResult(QStringLiteral("custom-1"), false, QStringLiteral("x"));
  EXPECT_EQ(chip.objectName(), QStringLiteral("model-selector-health-failed"));
  EXPECT_EQ(chip.toolTip(), QStringLiteral("deepseek-chat · 不通"));
  // Health is kept per provider and the chip shows the active one's. Without this change the chip
  // would still report custom-1's failure after custom-2's success.
  t.channels->settings().setActiveProvider(QStringLiteral("custom-2"));
  t.channels->health().recordTestResult(QStringLiteral("custom-2"), true);
  EXPECT_EQ(chip.objectName(), QStringLiteral("model-selector-health-ok"));
  EXPECT_TRUE(byKey(&chip, QStringLiteral("model-selector-health-dot")));
}

namespace {
// The icons drawn in `w`, by name, and whether any label shows a symbol
// character standing in for one.
QStringList menuIconsIn(const QWidget* w) {
  // Visibility is asked relative to w, so this works on a chip that was never shown, and glyphs on
  // a hidden page are left out. Callers that compare the whole list also depend on its order.
  QStringList names;
  for (const auto* g : w->findChildren<ModelMenuGlyph*>())
    if (g->isVisibleTo(w)) names << g->property("pndIcon").toString();
  return names;
}
// (The filter bar's channel menu is a control of its own, left out.)
bool anyLabelDrawsASymbol(const QWidget* w) {
  // Each of these symbols is a single UTF-16 unit, so testing one QChar at a time is enough. A
  // symbol outside that range would need a different comparison.
  static const QString symbols = QStringLiteral("◈▾›‹✕⤓ⓘ");
  // Climbs from the widget itself through its parents and stops at the first filter bar, or at the
  // top of the tree with false.
  const auto inFilterBar = [](const QWidget* x) {
    for (; x; x = x->parentWidget())
      if (qobject_cast<const ModelFilterBar*>(x)) return true;
    return false;
  };
  // Labels and buttons are gathered separately because QAbstractButton does not derive from
  // QLabel. Unlike menuIconsIn, hidden widgets count here too.
  QStringList texts;
  for (const auto* l : w->findChildren<QLabel*>())
    if (!inFilterBar(l)) texts << l->text();
  for (const auto* b : w->findChildren<QAbstractButton*>())
    if (!inFilterBar(b)) texts << b->text();
  for (const QString& text : texts)
    for (const QChar c : text)
      if (symbols.contains(c)) return true;
  return false;
}
}  // namespace

// The button and the menu draw icons, never symbol characters: the robot and
// the drop-down arrow on the button; the robot, the close button, a channel
// icon and a chevron per group on the channel list; the back arrow on a page.
TEST(ModelMenu, DrawsIconsWhereItHadSymbols) {
  MenuRig t;
  ModelSelectorChip chip(*t.channels, false);
  EXPECT_EQ(menuIconsIn(&chip), (QStringList{QStringLiteral("robot"), QStringLiteral("dropDown")}));
  EXPECT_FALSE(anyLabelDrawsASymbol(&chip));

  auto* menu = new ModelMenuDialog(*t.channels, std::nullopt);
  t.window->host(menu);
  // A snapshot taken while the channel list is showing; opening a page later does not change it,
  // so the page's icons are collected anew.
  const QStringList list = menuIconsIn(menu);
  for (const char* name : {"robot", "close", "official", "free", "custom", "chevronRight"})
    EXPECT_TRUE(list.contains(QLatin1String(name))) << name;
  EXPECT_FALSE(list.contains(QStringLiteral("back")));
  // Limited to one group button, the result can be compared exactly: the channel icon first, then
  // its chevron.
  EXPECT_EQ(menuIconsIn(byKey<QWidget>(menu, QStringLiteral("model-menu-group-custom"))),
            (QStringList{QStringLiteral("custom"), QStringLiteral("chevronRight")}));
  EXPECT_FALSE(anyLabelDrawsASymbol(menu));
  clickKey(menu, QStringLiteral("model-menu-group-pendraleth-free"));
  const QStringList page = menuIconsIn(menu);
  EXPECT_TRUE(page.contains(QStringLiteral("back")));
  EXPECT_TRUE(page.contains(QStringLiteral("info")));
  EXPECT_FALSE(page.contains(QStringLiteral("robot")));
  EXPECT_FALSE(anyLabelDrawsASymbol(menu));
  // A channel id that is not one of the known ones falls back to the server icon.
  EXPECT_EQ(channelIcon(QStringLiteral("someone-else")), ModelMenuIcon::server);
}

// A switch whose live test runs into its limit puts up the time-out dialog
// over the window, not a notice line in the menu.
TEST(ModelMenu, TimedOutSwitchShowsTheTimeoutDialog) {
  MenuRig t;
  ModelChannelOptions options;
  // Cuts the wait to 300 ms so that the hanging endpoint reaches the limit quickly. The dialog's
  // text still says 20 seconds, so its wording does not follow this option.
  options.chatLimit = std::chrono::milliseconds(300);
  // The assignment destroys the rig's first ModelChannels. It has to come before the menu is
  // built, because the menu is given a reference to the object. The rig's endpoints live on in the
  // settings: custom-1 is still selected at the end.
  t.channels = std::make_unique<ModelChannels>(*t.rig.settings, *t.rig.registry, std::move(options));
  t.channels->settings().addEndpoint(
      customEndpoint(QStringLiteral("custom-slow"), t.server.base(QStringLiteral("/hang/v1")), QStringLiteral("slow-model")));
  auto* menu = new ModelMenuDialog(*t.channels, std::nullopt);
  t.window->host(menu);
  clickKey(menu, QStringLiteral("model-menu-group-custom"));
  clickKey(menu, QStringLiteral("model-menu-row-custom:custom-slow"));
  // Looks the dialog up afresh on each call, since it does not exist yet and is gone after the OK
  // click; a stored pointer would dangle. The search starts at the window's top widget because the
  // dialog is not part of the menu.
  const auto dialog = [&] { return byKey(&t.top(), QStringLiteral("model-connect-timeout-dialog")); };
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  EXPECT_EQ(byKey<QLabel>(dialog(), QStringLiteral("model-connect-timeout-message"))->text(),
            QStringLiteral("该模型上游连接超时（等了 20 秒没有响应），请切换模型。"));
  EXPECT_EQ(byKey<QLabel>(dialog(), QStringLiteral("model-connect-timeout-title"))->text(), QStringLiteral("模型连接超时"));
  EXPECT_EQ(dialog()->width(), 420);
  EXPECT_FALSE(byKey<QLabel>(menu, QStringLiteral("model-menu-notice"))->isVisibleTo(menu));
  // Nothing switched, and the row can be picked again.
  EXPECT_EQ(t.channels->settings().selectedProvider(), QStringLiteral("custom-1"));
  EXPECT_TRUE(byKey<QWidget>(menu, QStringLiteral("model-menu-row-custom:custom-slow"))->isEnabled());
  EXPECT_TRUE(byKey<QPushButton>(dialog(), QStringLiteral("model-connect-timeout-ok"))->text() == QStringLiteral("知道了"));
  clickKey(dialog(), QStringLiteral("model-connect-timeout-ok"));
  // The dialog goes away through the event loop after the click, so its disappearance is waited
  // for.
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
  t.server.releaseHangs();
}

// The button's label: the preset's window after the id, the bare id for a
// model the catalogue does not know, the channel's name with no model at all.
TEST(ModelSelectorChip, LabelFromTheCatalogue) {
  MenuRig t;
  auto& eps = t.channels->settings();
  // This endpoint uses the id "deepseek", which the catalogue knows as a provider. The same model
  // under custom-2 gets no window in its label, so the lookup depends on provider and model
  // together.
  eps.addEndpoint(customEndpoint(QStringLiteral("deepseek"), t.server.base(QStringLiteral("/v1")), QStringLiteral("deepseek-chat")));
  // One chip serves all the cases, so besides the text of each label the loop also checks that the
  // chip follows changes of provider and model.
  ModelSelectorChip chip(*t.channels, true);
  struct Case {
    QString provider, model, label;
  };
  // The window is shown in thousands, rounded: 65536 / 1000 is 65.5, hence 66K and not the 64K
  // that dividing by 1024 would give.
  const std::vector<Case> cases{
      {QStringLiteral("deepseek"), QStringLiteral("deepseek-chat"), QStringLiteral("deepseek-chat 66K")},
      {QStringLiteral("deepseek"), QStringLiteral("not-in-catalogue"), QStringLiteral("not-in-catalogue")},
      {QStringLiteral("custom-2"), QStringLiteral("deepseek-chat"), QStringLiteral("deepseek-chat")},
      // No model at all: the channel's name, never its id.
      {QStringLiteral("free"), QString(), QStringLiteral("公益模型")},
      {kFreeChannelId, QString(), QStringLiteral("公益模型")},
      {kOfficialChannelId, QString(), QStringLiteral("Pendraleth 官方模型")},
  };
  for (const Case& c : cases) {
    eps.setActiveProvider(c.provider);
    eps.setModelFor(c.provider, c.model);
    EXPECT_EQ(chip.label(), c.label) << c.provider.toStdString() << " " << c.model.toStdString();
    // The value from label() and the text of the visible label are checked separately, so neither
    // can lag behind the other.
    EXPECT_EQ(byKey<QLabel>(&chip, QStringLiteral("model-selector-label"))->text(), c.label);
    EXPECT_TRUE(chip.toolTip().startsWith(c.label + QStringLiteral(" · ")));
  }
  // Pins the catalogue value behind "66K" above. If the preset's window changes, this fails along
  // with the label case and shows where the difference comes from.
  const PresetModel preset = *ModelCatalog::instance().findPresetModel(QStringLiteral("deepseek-chat"), QStringLiteral("deepseek"));
  EXPECT_EQ(preset.contextWindow, 65536);
}

// Rows are the shared model text block, with the current badge and the
// free list's own note under a free model.
TEST(ModelMenu, RowsCarryTheModelBlockAndItsKeys) {
  MenuRig t;
  // Lists passed to the constructor supply the server channels' rows, so the official and free
  // pages have content without a fetch.
  ServerModelLists lists;
  ServerModel official;
  official.id = QStringLiteral("o1");
  official.displayName = QStringLiteral("官方一号");
  official.channelName = QStringLiteral("线路2");
  lists.official.models = {official};
  ServerModel free;
  free.id = QStringLiteral("f1");
  free.displayName = QStringLiteral("公益一号");
  free.description = QStringLiteral("体验用的小模型");
  lists.free.models = {free};
  auto* menu = new ModelMenuDialog(*t.channels, lists);
  t.window->host(menu);
  clickKey(menu, QStringLiteral("model-menu-group-pendraleth-free"));
  // Row keys are the channel id, a colon and the model id. The same key ends the names of the row,
  // the note, the badge and the pick button.
  const QString freeKey = QStringLiteral("pendraleth-free:f1");
  auto* freeRow = byKey(menu, QStringLiteral("model-menu-row-") + freeKey);
  ASSERT_TRUE(freeRow);
  ASSERT_TRUE(freeRow->findChild<OfficialModelRow*>());
  auto* note = byKey<QLabel>(freeRow, QStringLiteral("model-menu-free-note-") + freeKey);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->text(), QStringLiteral("体验用的小模型"));
  // The active provider is custom-1, so a free model must not carry the current badge.
  EXPECT_FALSE(byKey(freeRow, QStringLiteral("model-menu-current-") + freeKey));
  // Group buttons belong to the channel list, so the test goes back before opening another
  // channel. Row pointers from the page being left are not used again.
  clickKey(menu, QStringLiteral("model-menu-back"));
  clickKey(menu, QStringLiteral("model-menu-group-pendraleth-official"));
  auto* officialRow = byKey(menu, QStringLiteral("model-menu-row-pendraleth-official:o1"));
  ASSERT_TRUE(officialRow);
  EXPECT_TRUE(byKey(officialRow, QStringLiteral("model-channel-o1")));
  EXPECT_FALSE(byKey(officialRow, QStringLiteral("model-menu-free-note-pendraleth-official:o1")));
  clickKey(menu, QStringLiteral("model-menu-back"));
  clickKey(menu, QStringLiteral("model-menu-group-custom"));
  // For a custom endpoint the part after the colon is the endpoint's id, not its model:
  // "custom:custom-1", not "custom:deepseek-chat".
  const QString current = QStringLiteral("custom:custom-1");
  auto* badge = byKey<QLabel>(menu, QStringLiteral("model-menu-current-") + current);
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge->text(), QStringLiteral("当前使用中"));
  EXPECT_EQ(byKey<QPushButton>(menu, QStringLiteral("model-menu-pick-") + current)->text(), QStringLiteral("使用中"));
  EXPECT_FALSE(byKey(menu, QStringLiteral("model-menu-current-custom:custom-2")));
}

// Covers light and dark at both widths with a fresh rig for each of the four combinations, since
// the steps below change the active provider and its health. A failed ASSERT ends the whole test,
// including the combinations still to come.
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
      // Keeps the pictures of the four runs apart, for example "1024-light" and "1440-dark".
      const QString suffix = QStringLiteral("%1-%2").arg(width).arg(dark ? "dark" : "light");
      EXPECT_TRUE(t.window->shoot(QStringLiteral("model-chip-") + suffix));
      // The call returns while the menu's task is still running, so the dialog is waited for
      // before it is looked up and photographed.
      spawnGuarded(showModelSwitchDialog(*t.channels, std::nullopt, std::nullopt, chip), QStringLiteral("menu"));
      ASSERT_TRUE(waitUntil([&] { return t.window->top.findChild<ModelMenuDialog*>() != nullptr; }));
      auto* menu = t.window->top.findChild<ModelMenuDialog*>();
      EXPECT_TRUE(t.window->shoot(QStringLiteral("model-menu-channels-") + suffix));
      menu->openChannel(kCustomChannelId);
      EXPECT_TRUE(t.window->shoot(QStringLiteral("model-menu-") + suffix));
      spawnGuarded(showModelConnectTimeoutDialog(menu), QStringLiteral("timeout dialog"));
      const auto dialog = [&] { return byKey(&t.top(), QStringLiteral("model-connect-timeout-dialog")); };
      ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
      EXPECT_TRUE(t.window->shoot(QStringLiteral("model-timeout-") + suffix));
      // The time-out dialog was opened on the menu, so it is closed and gone before the menu
      // itself is closed.
      clickKey(dialog(), QStringLiteral("model-connect-timeout-ok"));
      ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
      clickKey(menu, QStringLiteral("model-menu-close"));
      ASSERT_TRUE(waitUntil([&] { return t.window->top.findChild<ModelMenuDialog*>() == nullptr; }));
      // No model chosen yet: the channel's name.
      t.channels->settings().setActiveProvider(QStringLiteral("free"));
      // An empty model id leaves the provider without a model, which makes the label fall back to
      // the channel's name.
      t.channels->settings().setModelFor(QStringLiteral("free"), QString());
      EXPECT_EQ(byKey<QLabel>(chip, QStringLiteral("model-selector-label"))->text(), QStringLiteral("公益模型"));
      EXPECT_TRUE(t.window->shoot(QStringLiteral("model-chip-no-model-") + suffix));
    }
  }
}
