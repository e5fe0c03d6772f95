// The account card's hover menu: where it goes, when it opens and closes,
// the theme switch and the shortcuts it offers.
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "qt_wait.h"
#include "ui_shots.h"
#include "account/ui/account_card.h"
#include "account/ui/sidebar_scope.h"
#include "shell/ui/theme_controller.h"
#include "temp_home.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;
using namespace std::chrono_literals;

namespace {

// A shown window with the card laid where a side bar would put it.
struct Window {
  QWidget top;
  AccountCard* card;
  int opened = 0;
  explicit Window(QRect cardRect, QSize size = {800, 600}) {
    top.resize(size);
    card = new AccountCard(nullptr, [this] { ++opened; }, {}, &top);
    card->setGeometry(cardRect);
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
    // Shorter than the real delay, yet long enough that a busy machine never
    // lets a pending close run out between two steps of a test.
    card->setMenuCloseDelay(150ms);
  }
  QPoint in(QWidget* w, QPoint local = {-1, -1}) const {
    return w->mapTo(&top, local == QPoint(-1, -1) ? w->rect().center() : local);
  }
  // The real pointer goes too, so the crossing events a real X server sends
  // agree with the synthesised move instead of undoing it.
  void moveTo(QPoint windowPos) {
    QCursor::setPos(top.mapToGlobal(windowPos));
    QTest::mouseMove(top.windowHandle(), windowPos);
  }
  void hoverCard() { moveTo(in(card)); }
  void click(QWidget* w) {
    moveTo(in(w));
    QTest::mouseClick(top.windowHandle(), Qt::LeftButton, {}, in(w));
  }
  AccountMenuRow* row(const char* key) const {
    return card->menu() ? card->menu()->row(QString::fromLatin1(key)) : nullptr;
  }
  void openThemeOptions() {
    ASSERT_TRUE(row("sidebar-menu-theme"));
    moveTo(in(row("sidebar-menu-theme")));
  }
};

}  // namespace

TEST(AccountMenuPlacement, ClampsWidthLeftAndHeight) {
  const QSize win(800, 600);
  struct Case {
    const char* what;
    std::optional<QRect> capsule;
    QSize window;
    int left, width, bottom, maxHeight;
  } cases[] = {
      {"narrow card: 180 wide", QRect(4, 540, 150, 44), win, 4, 180, 534, 526},
      {"wide card: at most 300", QRect(10, 540, 420, 44), win, 10, 300, 534, 526},
      {"near the right edge: ends 4 before it", QRect(700, 540, 200, 44), win, 596, 200, 534, 526},
      {"narrow near the right edge", QRect(700, 540, 100, 44), win, 616, 180, 534, 526},
      {"window narrower than the menu: left 4", QRect(0, 540, 100, 44), QSize(150, 600), 4, 180, 534, 526},
      {"top at 100: at most 120 high", QRect(4, 100, 180, 44), win, 4, 180, 94, 120},
      {"no size yet: over the window's foot", std::nullopt, win, 4, 180, 594, 586},
      {"empty rectangle counts as no size", QRect(30, 200, 0, 0), win, 4, 180, 594, 586},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AccountMenuPlacement m = accountMenuPlacement(c.capsule, c.window);
    EXPECT_EQ(m.left, c.left);
    EXPECT_EQ(m.width, c.width);
    EXPECT_EQ(m.bottom, c.bottom);
    EXPECT_EQ(m.maxHeight, c.maxHeight);
    // The menu hangs from its bottom edge; taller content is cut to fit.
    EXPECT_EQ(m.rectFor(80), QRect(c.left, c.bottom - 80, c.width, 80));
    EXPECT_EQ(m.rectFor(10000).height(), c.maxHeight);
  }
}

TEST(AccountMenuHover, OpensOverTheWindowAndSurvivesCrossingTheGap) {
  Window w(QRect(4, 540, 150, 44));
  EXPECT_EQ(w.card->menu(), nullptr);
  w.hoverCard();
  AccountMenu* menu = w.card->menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(w.card->cardHovered());
  // A child of the window itself, above the card, no window of its own.
  EXPECT_EQ(menu->parentWidget(), &w.top);
  EXPECT_FALSE(menu->isWindow());
  EXPECT_EQ(menu->objectName(), "sidebar-user-menu");
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->width(), 180);
  EXPECT_EQ(menu->x(), 4);
  EXPECT_EQ(menu->geometry().bottom() + 1, 540 - 6);
  // Laid over everything else in the window.
  QWidget* under = w.top.childAt(w.in(menu));
  EXPECT_TRUE(under == menu || menu->isAncestorOf(under));

  // Into the gap: a close is pending but the menu is still there.
  w.moveTo(QPoint(60, 537));
  EXPECT_FALSE(w.card->cardHovered());
  EXPECT_TRUE(w.card->closePending());
  ASSERT_EQ(w.card->menu(), menu);
  // On into the menu before the delay ran out: the close is off.
  w.moveTo(w.in(w.row("sidebar-menu-account")));
  EXPECT_TRUE(w.card->menuHovered());
  EXPECT_FALSE(w.card->closePending());
  QTest::qWait(200);
  EXPECT_EQ(w.card->menu(), menu);

  // Back onto the card and out again: leaving both closes it.
  w.hoverCard();
  EXPECT_EQ(w.card->menu(), menu);
  w.moveTo(QPoint(600, 200));
  EXPECT_TRUE(w.card->closePending());
  ASSERT_TRUE(test::waitUntil([&] { return w.card->menu() == nullptr; }, 2000));
  EXPECT_FALSE(w.card->menuHovered());
  EXPECT_FALSE(w.card->cardHovered());

  // The next visit opens a fresh one.
  w.hoverCard();
  EXPECT_NE(w.card->menu(), nullptr);
}

TEST(AccountMenuHover, ScrollsWhenTheCardSitsHigh) {
  Window w(QRect(4, 100, 180, 44));
  w.hoverCard();
  ASSERT_NE(w.card->menu(), nullptr);
  AccountMenu* menu = w.card->menu();
  EXPECT_EQ(menu->height(), 120);
  EXPECT_GT(menu->contentHeight(), 120);
  QCoreApplication::processEvents();
  EXPECT_GT(menu->scrollArea()->verticalScrollBar()->maximum(), 0);
}

TEST(AccountMenuHover, EndsWithTheCard) {
  auto* w = new Window(QRect(4, 540, 150, 44));
  w->hoverCard();
  QPointer<AccountMenu> menu = w->card->menu();
  ASSERT_TRUE(menu);
  // A close is pending when the card goes: nothing may fire into it.
  w->moveTo(QPoint(600, 200));
  ASSERT_TRUE(w->card->closePending());
  delete w->card;
  EXPECT_TRUE(menu.isNull() || !menu->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(menu.isNull());
  QTest::qWait(200);
  delete w;

  // The window going first takes card and menu with it.
  auto* gone = new Window(QRect(4, 540, 150, 44));
  gone->hoverCard();
  QPointer<AccountMenu> second = gone->card->menu();
  ASSERT_TRUE(second);
  gone->openThemeOptions();
  delete gone;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(second.isNull());

  // A card that is a window of its own has no overlay: no menu.
  AccountCard alone(nullptr, {}, {});
  alone.resize(200, 50);
  alone.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&alone));
  QCursor::setPos(alone.mapToGlobal(QPoint(100, 25)));
  QTest::mouseMove(alone.windowHandle(), QPoint(100, 25));
  // The server's own crossing events for a fresh window can come late.
  EXPECT_TRUE(test::waitUntil([&] { return alone.cardHovered(); }, 2000));
  EXPECT_EQ(alone.menu(), nullptr);
}

TEST(AccountMenuEntries, OpenTheirSettingsPages) {
  struct Case {
    const char* key;
    bool inThemeOptions;
    int page;
  } cases[] = {
      {"sidebar-menu-account", false, 1},
      {"sidebar-menu-skills", false, 2},
      {"sidebar-menu-all-settings", false, 0},
      {"sidebar-theme-custom", true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Window w(QRect(4, 540, 150, 44));
    QList<int> pages;
    SidebarScope scope;
    scope.openSettingsPage = [&](int index) { pages.append(index); };
    w.card->setSidebarScope(scope);
    w.hoverCard();
    if (c.inThemeOptions) w.openThemeOptions();
    AccountMenuRow* row = w.row(c.key);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->isVisible());
    w.click(row);
    EXPECT_EQ(pages, QList<int>{c.page});
    EXPECT_EQ(w.card->menu(), nullptr);
    EXPECT_EQ(w.opened, 0);
  }

  // Without a scope every page goes through the card's own settings opener.
  Window bare(QRect(4, 540, 150, 44));
  bare.hoverCard();
  bare.click(bare.row("sidebar-menu-skills"));
  EXPECT_EQ(bare.opened, 1);
  EXPECT_EQ(bare.card->menu(), nullptr);
}

TEST(AccountMenuEntries, TutorialAndUpdateRunAfterClosingOrAreDisabled) {
  Window w(QRect(4, 540, 150, 44));
  w.hoverCard();
  ASSERT_TRUE(w.row("sidebar-menu-tutorial") && w.row("sidebar-menu-update"));
  EXPECT_FALSE(w.row("sidebar-menu-tutorial")->isEnabled());
  EXPECT_FALSE(w.row("sidebar-menu-update")->isEnabled());
  w.click(w.row("sidebar-menu-update"));
  EXPECT_NE(w.card->menu(), nullptr);  // a disabled entry does nothing
  w.card->closeMenu();
  EXPECT_EQ(w.card->menu(), nullptr);
  EXPECT_FALSE(w.card->closePending());

  QStringList ran;
  w.card->onOpenTutorial = [&] { ran << (w.card->menu() ? "tutorial, menu open" : "tutorial"); };
  w.card->onRunUpdateCheck = [&] { ran << (w.card->menu() ? "update, menu open" : "update"); };
  for (const char* key : {"sidebar-menu-tutorial", "sidebar-menu-update"}) {
    w.moveTo(QPoint(600, 200));
    w.hoverCard();
    ASSERT_TRUE(w.row(key));
    EXPECT_TRUE(w.row(key)->isEnabled());
    w.click(w.row(key));
  }
  EXPECT_EQ(ran, (QStringList{"tutorial", "update"}));
}

TEST(AccountMenuTheme, ChoosingLightAppliesAtOnceAndTheNextMenuShowsIt) {
  test::TempHome home;
  EndpointList registry;
  SettingsService settings(&registry, nullptr);
  test::runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
  settings.setThemeMode(ThemeMode::dark);

  Window w(QRect(4, 540, 150, 44));
  AppThemeController theme(&settings);
  theme.setSystemDarkProvider([] { return false; });
  theme.setTarget(&w.top);
  theme.refresh();
  ASSERT_TRUE(theme.isDark());
  QList<int> pages;
  w.card->setSidebarScope(makeSidebarScope(&settings, [&](int index) { pages.append(index); }));

  w.hoverCard();
  ASSERT_TRUE(w.row("sidebar-menu-theme"));
  EXPECT_EQ(w.row("sidebar-menu-theme")->label(), "界面主题");
  EXPECT_EQ(w.row("sidebar-menu-theme")->trailingText(), "深色");
  EXPECT_EQ(w.row("sidebar-menu-theme")->icon(), AccountMenuIcon::darkMode);
  const int closedHeight = w.card->menu()->height();
  const int bottom = w.card->menu()->geometry().bottom();
  w.openThemeOptions();
  EXPECT_TRUE(w.card->themeListOpen());
  EXPECT_TRUE(w.card->menuHovered());
  // The options open below the entry; the menu grows upwards from its foot.
  EXPECT_GT(w.card->menu()->height(), closedHeight);
  EXPECT_EQ(w.card->menu()->geometry().bottom(), bottom);
  AccountMenuRow* dark = w.row("sidebar-theme-dark");
  AccountMenuRow* light = w.row("sidebar-theme-light");
  ASSERT_TRUE(dark && light && dark->isVisible());
  EXPECT_EQ(dark->icon(), AccountMenuIcon::check);
  EXPECT_TRUE(dark->isAccent());
  EXPECT_EQ(light->icon(), AccountMenuIcon::chevronRight);

  w.top.grab().save(test::screenshotFolder(QStringLiteral("sidebar")) + QStringLiteral("/account-menu-dark.png"));
  w.click(light);
  EXPECT_EQ(settings.themeMode(), ThemeMode::light);
  EXPECT_FALSE(theme.isDark());
  // Still open, the window already in the light palette.
  ASSERT_NE(w.card->menu(), nullptr);
  EXPECT_EQ(AppPalette::of(w.card->menu()), theme.theme().palette);
  const QImage shot = w.top.grab().toImage();
  shot.save(test::screenshotFolder(QStringLiteral("sidebar")) + QStringLiteral("/account-menu-light.png"));
  const QPoint panel = w.card->menu()->geometry().topLeft() + QPoint(w.card->menu()->width() / 2, 3);
  EXPECT_EQ(shot.pixel(panel) | 0xFF000000, theme.theme().palette.surfaceRaised | 0xFF000000);

  // Leaving the group folds the options; leaving the menu closes it.
  w.moveTo(w.in(w.row("sidebar-menu-all-settings")));
  EXPECT_FALSE(w.card->themeListOpen());
  EXPECT_NE(w.card->menu(), nullptr);
  w.moveTo(QPoint(600, 200));
  ASSERT_TRUE(test::waitUntil([&] { return w.card->menu() == nullptr; }, 2000));

  w.hoverCard();
  ASSERT_TRUE(w.row("sidebar-menu-theme"));
  EXPECT_EQ(w.row("sidebar-menu-theme")->trailingText(), "浅色");
  EXPECT_EQ(w.row("sidebar-menu-theme")->icon(), AccountMenuIcon::lightMode);
  w.openThemeOptions();
  EXPECT_EQ(w.row("sidebar-theme-light")->icon(), AccountMenuIcon::check);
  EXPECT_TRUE(w.row("sidebar-theme-light")->isAccent());
  EXPECT_FALSE(w.row("sidebar-theme-dark")->isAccent());
  EXPECT_TRUE(pages.isEmpty());

  // Without a scope: dark, and choosing changes nothing.
  Window bare(QRect(4, 540, 150, 44));
  bare.hoverCard();
  bare.openThemeOptions();
  bare.click(bare.row("sidebar-theme-light"));
  EXPECT_EQ(bare.row("sidebar-menu-theme")->trailingText(), "深色");
  EXPECT_EQ(settings.themeMode(), ThemeMode::light);
}
