#include "ui_shots.h"
#include "store_world.h"
#include "workspace_world.h"

#include "core/endpoint_config.h"
#include "core/error_hooks.h"
#include "core/settings_service.h"
#include "projects/ui/sidebar_panel.h"
#include "projects/workspace/project_tabs.h"
#include "service_info/ui/about_page.h"
#include "service_info/ui/community_groups_dialog.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/settings/settings_frame.h"
#include "account/ui/account_card.h"
#include "account/ui/sidebar_scope.h"
#include "shell/ui/theme_controller.h"
#include "shell/ui/workspace/app_rail.h"
#include "shell/ui/workspace/window_frame.h"
#include "projects/ui/workbench/workspace_screen.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QPixmap>
#include <QProcess>
#include <QWindow>
#include <gtest/gtest.h>
#include <optional>

using namespace pnd;
using namespace pnd::test;

namespace {
const QString kTitle = QStringLiteral("Pendraleth - AI Writing Assistant");

bool haveXdotool() { return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("version")}) == 0; }
void xdotool(const QStringList& args) { QProcess::execute(QStringLiteral("xdotool"), args); }
}  // namespace

// The workspace with a novel open, drawn on a real display at two widths;
// the pictures stay in the build folder. Then the caption's double click and
// the Ctrl+Shift+A chord, through the X server.
TEST(WorkspaceOnScreen, ScreenshotsAndCaptionGestures) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X display";
  StoreWorld w;
  const QString folder = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"),
                                     {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  ProjectTabs tabs;
  WorkspaceServices s = storeWorkspaceServices(w, tabs);
  auto* screen = makeWorkspaceRoot(s, withChapterPages());
  screen->setWindowFlag(Qt::FramelessWindowHint);
  screen->setWindowTitle(kTitle);
  screen->resize(1440, 900);
  screen->show();
  ASSERT_TRUE(waitUntil([&] { return screen->windowHandle() && screen->windowHandle()->isExposed(); }));
  runTask(screen->loadNovel(folder));
  ASSERT_TRUE(screen->novelOpen());
  auto listed = runTask(w.s().documents.refreshIndex(folder, screen->currentProject()->id));
  for (const auto& d : listed.value()) runTask(screen->openDocument(d));

  const QString out = pnd::test::testBuildFolder();
  for (int width : {1024, 1440}) {
    screen->resize(width, 800);
    waitUntil([&] { return screen->width() == width; }, 2000);
    waitUntil([] { return false; }, 300);
    const QPixmap shot = screen->grab();
    EXPECT_TRUE(shot.save(out + QStringLiteral("/workspace-%1.png").arg(width)));
    const WorkspaceLayout l = screen->layoutNow();
    EXPECT_TRUE(l.railShown);
    // At 1024 the panel folds by default so that the chapter keeps a
    // readable measure; at 1440 both side columns stay, narrower.
    EXPECT_TRUE(l.sidebarShown);
    EXPECT_EQ(l.aiPanelInline, width == 1440);
    EXPECT_EQ(l.aiPanelFolded, width == 1024);
    EXPECT_FALSE(l.aiPanelFloating);
  }

  if (!haveXdotool()) GTEST_SKIP() << "xdotool missing";
  const QString win = QString::number(screen->winId());
  // Double click on the caption's empty area maximises.
  const QPoint caption = screen->windowFrame()->mapTo(screen, QPoint(screen->windowFrame()->width() / 2, 10));
  xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), win, QString::number(caption.x()),
           QString::number(caption.y()), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
           QStringLiteral("1")});
  EXPECT_TRUE(waitUntil([&] { return screen->windowFrame()->maximized(); }, 3000));
  // Ctrl+Shift+A hides the assistant panel.
  screen->activateWindow();
  waitUntil([&] { return screen->isActiveWindow(); }, 2000);
  const bool before = screen->aiPanelVisible();
  xdotool({QStringLiteral("key"), QStringLiteral("--window"), win, QStringLiteral("ctrl+shift+a")});
  EXPECT_TRUE(waitUntil([&] { return screen->aiPanelVisible() != before; }, 3000));
  delete screen;
}

namespace {

// The views the program hosts in its workspace that these pictures show: the
// file tree with its account card, and the settings frame with the About
// page; the rail's QQ群 opens the chat groups.
WorkspaceHostedViews programViews(StoreWorld& w, SettingsService& settings) {
  WorkspaceHostedViews views;
  DocumentService* documents = &w.s().documents;
  views.sidebar = [documents, &settings](WorkspaceScreen& screen, QWidget* parent) -> QWidget* {
    SidebarInputs in;
    if (const auto& project = screen.currentProject()) {
      in.projectId = project->id;
      in.rootPath = project->directoryPath;
    }
    in.loadDocuments = [documents](QString root, QString id) { return documents->refreshIndex(root, id); };
    // The offline account card, as the program puts it under the tree.
    in.accountCard = [&settings](QWidget* cardParent) -> QWidget* {
      auto* card = new AccountCard(nullptr, {}, {}, cardParent);
      card->setSidebarScope(makeSidebarScope(&settings, [](int) {}));
      return card;
    };
    auto* bar = new SidebarPanel(std::move(in), parent);
    QPointer<WorkspaceScreen> guard(&screen);
    QObject::connect(&screen, &WorkspaceScreen::currentProjectChanged, bar, [guard, bar] {
      if (!guard) return;
      const auto& project = guard->currentProject();
      bar->setProject(project ? project->id : QString(), project ? project->directoryPath : QString());
    });
    return bar;
  };
  views.settingsFrame = [&settings](WorkspaceScreen& screen, QWidget* parent) -> QWidget* {
    QPointer<WorkspaceScreen> guard(&screen);
    auto pages = [](int index, QWidget* pageParent) -> QWidget* {
      return index == 7 ? new AboutPage(AboutPageDeps{}, pageParent) : nullptr;
    };
    return new SettingsFrame(SettingsFrameInputs{[guard] {
                                                   if (guard) guard->closeSettings();
                                                 },
                                                 screen.settingsSection(), pages, &settings},
                             parent);
  };
  views.openCommunity = [](WorkspaceScreen& screen) {
    spawnGuarded(showCommunityGroupsDialog({}, &screen), QStringLiteral("community groups"));
  };
  return views;
}

// The workspace as the program hosts it, on a novel of two chapters, in
// light with the desktop's scheme light, its settings in a test home.
struct ThemedWorkspace {
  StoreWorld w;
  QString folder = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"),
                               {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  EndpointList registry;
  SettingsService settings{&registry, nullptr};
  std::optional<AppThemeController> theme;
  ProjectTabs tabs;
  std::unique_ptr<WorkspaceScreen> screen;
  SidebarPanel* sidebar = nullptr;

  // Shows the screen at `size` with the novel open and its first chapter
  // (or every chapter) in a tab.
  void show(QSize size, bool everyChapter) {
    runTask(settings.load(w.dataFolder + QStringLiteral("/settings.json")));
    settings.setThemeMode(ThemeMode::light);
    theme.emplace(&settings);
    theme->setSystemDarkProvider([] { return false; });
    theme->refresh();
    WorkspaceServices s = storeWorkspaceServices(w, tabs);
    s.settings = &settings;
    screen.reset(makeWorkspaceRoot(s, withChapterPages(programViews(w, settings))));
    screen->setWindowFlag(Qt::FramelessWindowHint);
    screen->setWindowTitle(kTitle);
    screen->resize(size);
    screen->show();
    ASSERT_TRUE(waitUntil([&] { return screen->windowHandle() && screen->windowHandle()->isExposed(); }));
    runTask(screen->loadNovel(folder));
    ASSERT_TRUE(screen->novelOpen());
    auto listed = runTask(w.s().documents.refreshIndex(folder, screen->currentProject()->id));
    ASSERT_TRUE(listed.isSuccess());
    ASSERT_FALSE(listed.value().isEmpty());
    if (everyChapter) {
      for (const auto& d : listed.value()) runTask(screen->openDocument(d));
    } else {
      runTask(screen->openDocument(listed.value().first()));
    }
    sidebar = screen->findChild<SidebarPanel*>();
    ASSERT_NE(sidebar, nullptr);
  }
};

}  // namespace

// The workspace as the program hosts it, in light and then switched to dark
// while shown, at both widths; the settings frame on its About page and the
// chat groups opened from the rail, in both themes. The pictures go to the
// build folder's screenshots/ to be looked at; the checks here are that no
// region covers the text column and that the side bar took the new colours.
TEST(WorkspaceOnScreen, ThemesWidthsAndALiveSwitch) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X display";
  ThemedWorkspace ws;
  ASSERT_NO_FATAL_FAILURE(ws.show(QSize(1440, 800), true));
  auto& settings = ws.settings;
  auto& theme = *ws.theme;
  auto& screen = ws.screen;
  auto* sidebar = ws.sidebar;

  const QString out = pnd::test::testBuildFolder() + QStringLiteral("/screenshots");
  QDir().mkpath(out);
  const auto settle = [] { waitUntil([] { return false; }, 300); };
  const auto onScreen = [&](QWidget* c) { return QRect(c->mapTo(screen.get(), QPoint(0, 0)), c->size()); };
  for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    const QString name = mode == ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark-live");
    settings.setThemeMode(mode);  // the second round: while everything is shown
    ASSERT_EQ(theme.isDark(), mode == ThemeMode::dark);
    for (const int width : {1024, 1440}) {
      SCOPED_TRACE(width);
      screen->resize(width, 800);
      waitUntil([&] { return screen->width() == width; }, 2000);
      settle();
      const QImage shot = screen->grab().toImage();
      EXPECT_TRUE(shot.save(out + QStringLiteral("/workspace-%1-%2.png").arg(name).arg(width)));
      auto* column = screen->findChild<QWidget*>(QStringLiteral("document-column"));
      auto* panel = screen->findChild<QWidget*>(QStringLiteral("right-panel-stack"))->parentWidget();
      // At 1024 the panel folds by default to leave the chapter readable.
      if (panel->isVisible()) {
        EXPECT_FALSE(onScreen(column).intersects(onScreen(panel)));
      }
      EXPECT_EQ(panel->isVisible(), width == 1440);
      EXPECT_GE(column->width(), 360);
      if (sidebar->isVisible()) {
        const QPoint inTree = sidebar->mapTo(screen.get(), QPoint(sidebar->width() / 2, sidebar->height() - 150));
        EXPECT_EQ(shot.pixel(inTree) | 0xFF000000, AppPalette::of(sidebar).baseColor() | 0xFF000000);
      }
    }
    screen->setPanel(7);
    settle();
    EXPECT_TRUE(screen->grab().save(out + QStringLiteral("/workspace-settings-about-%1.png").arg(name)));
    screen->closeSettings();
    settle();
    const auto* layer = screen->findChild<QWidget*>(QStringLiteral("settings-layer"));
    EXPECT_TRUE(!layer || !layer->isVisible()) << "the settings frame still covers the workbench";
    auto* community = screen->findChild<QWidget*>(QStringLiteral("rail-community"));
    ASSERT_TRUE(community && community->isEnabled());
    QTest::mouseClick(community, Qt::LeftButton);
    AppDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      dialog = screen->findChild<AppDialog*>();
      return dialog && dialog->isVisible();
    }));
    settle();
    EXPECT_TRUE(screen->grab().save(out + QStringLiteral("/workspace-community-%1.png").arg(name)));
    dialog->close();
    QCoreApplication::processEvents();
  }
}

// A laptop screen: at 1366 x 768 the file tree and the assistant stay open
// together beside a chapter of thirty characters a line, whichever the
// writer turned on last; at 1024 one of them folds. Pictures of both sizes
// in both themes, the second after a live switch.
TEST(WorkspaceOnScreen, OnALaptopTheTreeAndTheAssistantStayOpenTogether) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X display";
  ThemedWorkspace ws;
  ASSERT_NO_FATAL_FAILURE(ws.show(QSize(1366, 768), false));
  auto& settings = ws.settings;
  auto& screen = ws.screen;
  auto* sidebar = ws.sidebar;
  const QString out = pnd::test::screenshotFolder(QStringLiteral("laptop"));
  const auto settle = [] { waitUntil([] { return false; }, 300); };
  const auto onScreen = [&](QWidget* c) { return QRect(c->mapTo(screen.get(), QPoint(0, 0)), c->size()); };
  for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    const QString name = mode == ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark-live");
    settings.setThemeMode(mode);
    for (const int width : {1024, 1366}) {
      SCOPED_TRACE(testing::Message() << width << " " << name.toStdString());
      screen->resize(width, 768);
      waitUntil([&] { return screen->width() == width; }, 2000);
      settle();
      auto* column = screen->findChild<QWidget*>(QStringLiteral("document-column"));
      auto* panel = screen->findChild<QWidget*>(QStringLiteral("right-panel-stack"))->parentWidget();
      if (width == 1366) {
        EXPECT_TRUE(sidebar->isVisible());
        EXPECT_TRUE(panel->isVisible());
        EXPECT_GE(column->width() + 1, int(kThirtyCharacterColumn));
        EXPECT_FALSE(onScreen(column).intersects(onScreen(panel)));
        EXPECT_FALSE(onScreen(column).intersects(onScreen(sidebar)))
            << "column " << onScreen(column).x() << "+" << column->width() << " tree " << onScreen(sidebar).x() << "+"
            << sidebar->width() << " min " << sidebar->minimumSizeHint().width();
      }
      EXPECT_TRUE(screen->grab().save(out + QStringLiteral("/workspace-%1-%2.png").arg(width).arg(name)));
    }
  }
  // The writer turns the tree off and on, then the assistant off and on:
  // at 1366 the other stays open each time.
  screen->resize(1366, 768);
  waitUntil([&] { return screen->width() == 1366; }, 2000);
  settle();
  auto* panel = screen->findChild<QWidget*>(QStringLiteral("right-panel-stack"))->parentWidget();
  screen->toggleSidebar();
  screen->toggleSidebar();
  settle();
  EXPECT_TRUE(sidebar->isVisible());
  EXPECT_TRUE(panel->isVisible());
  screen->toggleAiPanel();
  screen->toggleAiPanel();
  settle();
  EXPECT_TRUE(sidebar->isVisible());
  EXPECT_TRUE(panel->isVisible());
}
