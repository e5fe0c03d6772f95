// A reload of the shelf that finds the document index as it was keeps the
// totals it summed last time; these cases change what the totals depend on
// between two reloads and check the cards count what is there now.
#include "library/ui/novel_library_screen.h"
#include "projects/store/project_directory.h"

#include "qt_wait.h"
#include "shelf_ui_fixture.h"
#include "store_world.h"

#include <QDir>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

class ShelfReload : public ::testing::Test {
 protected:
  void TearDown() override {
    host.reset();
    test::settleLeftoverWork();
  }

  NovelLibraryScreen* openShelf() {
    LibraryInputs in;
    in.worksRoot = [root = world.worksRoot] { return root; };
    in.repository = &world.s().repository;
    in.documents = &world.s().documents;
    host = std::make_unique<QWidget>();
    host->resize(1200, 900);
    auto* screen = new NovelLibraryScreen(std::move(in), host.get());
    screen->resize(1200, 900);
    host->show();
    EXPECT_TRUE(test::waitUntil([&] { return !screen->loading() && !screen->novels().isEmpty(); }));
    return screen;
  }

  // A reload and the side loads after it, which count on disk the novels
  // the index gave nothing for.
  static void reloadFully(NovelLibraryScreen* screen) {
    QSignalSpy sides(screen, &NovelLibraryScreen::sideLoadsFinished);
    test::runTask(screen->reloadNow());
    EXPECT_TRUE(test::waitUntil([&] { return !sides.isEmpty(); }));
  }

  static qint64 wordsOf(NovelLibraryScreen* screen, const QString& folder) {
    for (const Project& p : screen->novels())
      if (QDir::cleanPath(p.directoryPath) == QDir::cleanPath(folder)) return screen->wordTotals().value(novelWordsKey(p), -1);
    return -1;
  }

  test::StoreWorld world;
  std::unique_ptr<QWidget> host;
};

}  // namespace

TEST_F(ShelfReload, TotalsFollowTheIndexAndTheNovelsBetweenReloads) {
  const QString night = world.makeNovel(QStringLiteral("长夜"), QStringLiteral("n1"), {});
  const QString chapter = night + QStringLiteral("/章节内容/第1章.md");
  test::writeAt(chapter, QString(1200, u'字').toUtf8());
  (void)test::runTask(world.s().documents.refreshIndex(night, QStringLiteral("n1")));
  NovelLibraryScreen* screen = openShelf();
  reloadFully(screen);
  EXPECT_EQ(wordsOf(screen, night), 1200);

  // The chapter is rewritten and indexed again: the index's file changed.
  test::writeAt(chapter, QString(800, u'字').toUtf8());
  (void)test::runTask(world.s().documents.refreshIndex(night, QStringLiteral("n1")));
  reloadFully(screen);
  EXPECT_EQ(wordsOf(screen, night), 800);

  // The folder is renamed outside the program while the index stays as it
  // is: its rows still name the old folder and count for the novel by its
  // id. The file on disk now holds another text, so a total that came from
  // a count on disk instead of the index shows.
  test::writeAt(chapter, QString(300, u'字').toUtf8());
  const QString moved = world.novel(QStringLiteral("长夜续"));
  ASSERT_TRUE(QDir().rename(night, moved));
  reloadFully(screen);
  EXPECT_EQ(wordsOf(screen, moved), 800);
}
