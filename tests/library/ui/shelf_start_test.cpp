// A fresh home with three novels in the works root, through the program's
// own entry: it starts on the shelf, a click opens a novel in the
// workbench, and a restart comes back to that novel. The shelf's pictures
// (grid and list, light and dark, 1024 and 1440 wide) go to the build folder.
#include "app_entry.h"
#include "app_services.h"
#include "core/settings_service.h"
#include "core/single_instance.h"
#include "library/ui/cover_picker.h"
#include "library/ui/novel_library_screen.h"
#include "library/ui/novel_recycle_bin_dialog.h"
#include "library/ui/novel_switcher_dialog.h"
#include "shell/ui/theme_controller.h"
#include "projects/ui/workbench/workspace_screen.h"

#include "qt_wait.h"
#include "shelf_ui_fixture.h"
#include "temp_home.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

void writeNovel(const test::TempHome& home, const QString& name, const QString& id, const QString& updated, int chapters) {
  const QString folder = home.documents() + QStringLiteral("/Pendraleth/") + name;
  home.writeFile(QStringLiteral("Documents/Pendraleth/") + name + QStringLiteral("/.pendraleth/project.json"),
                 QStringLiteral(R"({"id":"%1","name":"%2","description":"","directoryPath":"%3","createdAt":"2026-01-02T03:04:05.000","updatedAt":"%4","schemaVersion":2})")
                     .arg(id, name, folder, updated)
                     .toUtf8());
  for (int i = 1; i <= chapters; ++i)
    home.writeFile(QStringLiteral("Documents/Pendraleth/%1/章节内容/第%2章.md").arg(name).arg(i),
                   QStringLiteral("# 第%1章\n\n夜色很深，风从山口吹下来。").arg(i).toUtf8());
}

void start(test::TestHost& host) { test::startProgram(host); }

void shoot(QWidget* view, const QString& name) { test::shootWidths(view, QStringLiteral("library"), name); }

// The shelf's dialogs over the window, each pictured and closed again.
void shootDialogs(QWidget* view, const QString& worksRoot, const QString& mode) {
  NovelSwitcherInputs in;
  in.worksRoot = worksRoot;
  in.repository = AppServices::instance()->projectRepository.get();
  auto switching = showNovelSwitcher(in, view);
  shoot(view, QStringLiteral("switcher-") + mode);
  test::click(QStringLiteral("switcher-close"));
  (void)test::runTask(std::move(switching));
  auto binning = showNovelRecycleBin(worksRoot, {}, view);
  shoot(view, QStringLiteral("recycle-bin-") + mode);
  test::click(QStringLiteral("novel-trash-done"));
  (void)test::runTask(std::move(binning));
  auto picking = showCoverPicker(view, automaticCover(QStringLiteral("长夜")), QStringLiteral("长夜"));
  shoot(view, QStringLiteral("cover-picker-") + mode);
  test::click(QStringLiteral("cover-pick-cancel"));
  (void)test::runTask(std::move(picking));
}

}  // namespace

TEST(ShelfStart, StartsOnTheShelfOpensANovelAndComesBackToItAfterARestart) {
  test::TempHome home;
  writeNovel(home, QStringLiteral("长夜"), QStringLiteral("novel-1"), QStringLiteral("2026-01-05T03:04:05.000"), 3);
  writeNovel(home, QStringLiteral("白昼"), QStringLiteral("novel-2"), QStringLiteral("2026-01-04T03:04:05.000"), 2);
  writeNovel(home, QStringLiteral("山海"), QStringLiteral("novel-3"), QStringLiteral("2026-01-03T03:04:05.000"), 1);
  home.writeFile(QStringLiteral("Documents/Pendraleth/.回收站/1734567890123_旧稿/章节内容/第1章.md"), "旧");
  // A novel whose record cannot be read is named above the shelf.
  QDir().mkpath(home.documents() + QStringLiteral("/Pendraleth/读不了/.pendraleth/project.json"));

  test::TestHost first;
  start(first);
  WorkspaceScreen* screen = test::workspaceOf(first);
  ASSERT_TRUE(test::waitUntil([&] { return screen->destination() == AppRailDestination::library; }));
  NovelLibraryScreen* shelf = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    shelf = first.view()->findChild<NovelLibraryScreen*>();
    return shelf && !shelf->loading() && shelf->novels().size() == 3;
  }));
  // Novels the index has not met yet are counted from their files while the
  // shelf shows.
  EXPECT_TRUE(test::waitUntil([&] {
    return shelf->findChild<QLabel*>(QStringLiteral("library-count"))->text() == QStringLiteral("3 部 · 共 120 字");
  })) << shelf->findChild<QLabel*>(QStringLiteral("library-count"))->text().toStdString();
  EXPECT_TRUE(shelf->findChild<QLabel*>(QStringLiteral("library-unreadable"))->isVisible());

  // The pictures of the shelf, in both layouts and both modes.
  SettingsService* settings = AppServices::instance()->settingsService.get();
  for (bool dark : {false, true}) {
    setDarkMode(*settings, dark);
    for (const char* view : {"grid", "list"}) {
      shelf->setView(QString::fromLatin1(view) == u"grid" ? ProjectLibraryView::grid : ProjectLibraryView::list);
      shoot(first.view(), QStringLiteral("%1-%2").arg(QString::fromLatin1(view), dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
    shootDialogs(first.view(), home.documents() + QStringLiteral("/Pendraleth"), dark ? QStringLiteral("dark") : QStringLiteral("light"));
  }
  // The list layout is kept in the settings across the restart.
  setDarkMode(*settings, false);
  shelf->setView(ProjectLibraryView::list);
  first.view()->resize(1440, 900);

  // A click on the row of 白昼 opens it in the workbench.
  QWidget* card = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    card = shelf->findChild<QWidget*>(QStringLiteral("library-open-白昼"));
    return test::tappable(card);
  }));
  QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
  ASSERT_TRUE(test::waitUntil([&] { return screen->currentProject() && screen->currentProject()->name == u"白昼"; }));
  EXPECT_EQ(screen->destination(), AppRailDestination::workbench);
  const QString recent = home.documents() + QStringLiteral("/pendraleth_data/recent_projects.json");
  ASSERT_TRUE(test::waitUntil([&] {
    QFile f(recent);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(QStringLiteral("白昼").toUtf8());
  }));
  first.close();

  // The restart comes back to 白昼 in the workbench.
  test::TestHost second;
  start(second);
  WorkspaceScreen* again = test::workspaceOf(second);
  ASSERT_TRUE(test::waitUntil([&] { return again->currentProject() && again->currentProject()->name == u"白昼"; }));
  EXPECT_EQ(again->destination(), AppRailDestination::workbench);
  EXPECT_TRUE(test::waitUntil([&] { return again->noticesShown().contains(QStringLiteral("已接着上次的《白昼》继续。")); }));
  EXPECT_EQ(AppServices::instance()->settingsService->appearance().libraryView(), ProjectLibraryView::list);

  // From the shelf, a tap on the open novel brings its workbench back.
  again->goToDestination(AppRailDestination::library);
  QWidget* open = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    auto* shelfAgain = second.view()->findChild<NovelLibraryScreen*>();
    open = shelfAgain && !shelfAgain->loading() ? shelfAgain->findChild<QWidget*>(QStringLiteral("library-open-白昼")) : nullptr;
    return test::tappable(open);
  }));
  QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());
  EXPECT_TRUE(test::waitUntil([&] { return again->destination() == AppRailDestination::workbench; }));
  EXPECT_EQ(again->currentProject()->name, QStringLiteral("白昼"));
  test::stopProgram(second);
}
