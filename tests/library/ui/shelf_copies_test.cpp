// Novels that came onto the shelf by a copy of their folder: a copy beside
// its original (the same project id in both records) and a novel copied
// from another machine that this one's index knows nothing of.
#include "library/shelf_texts.h"
#include "library/ui/novel_library_screen.h"

#include "qt_wait.h"
#include "shelf_ui_fixture.h"
#include "store_world.h"

#include <QLabel>
#include <QProcess>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

int shownCount(QWidget* screen, const QString& key) {
  int n = 0;
  for (QWidget* w : screen->findChildren<QWidget*>(key))
    if (w->isVisible()) ++n;
  return n;
}

QStringList shownTexts(QWidget* screen, const QString& key) {
  QStringList out;
  for (QLabel* l : screen->findChildren<QLabel*>(key))
    if (l->isVisible()) out << l->text();
  return out;
}

class ShelfCopies : public ::testing::Test {
 protected:
  void TearDown() override {
    host.reset();
    test::settleLeftoverWork();
  }
  test::StoreWorld world;
  std::unique_ptr<QWidget> host;
};

}  // namespace

TEST_F(ShelfCopies, ACopyBesideItsOriginalAndANovelFromElsewhereBothShowWithTheirWords) {
  const QString night = world.makeNovel(QStringLiteral("长夜"), QStringLiteral("n1"), {});
  test::writeAt(night + QStringLiteral("/章节内容/第1章.md"), QString(1200, u'字').toUtf8());
  (void)test::runTask(world.s().documents.refreshIndex(night, QStringLiteral("n1")));
  // The copy keeps the original's record, id and title included.
  ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), night, world.novel(QStringLiteral("长夜 副本"))}), 0);
  // Copied in from another machine: never opened here, nothing indexed.
  const QString far = world.makeNovel(QStringLiteral("远方"), QStringLiteral("n2"), {});
  test::writeAt(far + QStringLiteral("/章节内容/第1章.md"), QString(700, u'远').toUtf8());
  test::writeAt(far + QStringLiteral("/章节内容/第2章.md"), QString(300, u'方').toUtf8());

  LibraryInputs in;
  in.worksRoot = [root = world.worksRoot] { return root; };
  in.repository = &world.s().repository;
  in.documents = &world.s().documents;
  host = std::make_unique<QWidget>();
  host->resize(1200, 900);
  auto* screen = new NovelLibraryScreen(std::move(in), host.get());
  screen->resize(1200, 900);
  host->show();
  ASSERT_TRUE(test::waitUntil([&] { return !screen->loading() && screen->novels().size() == 3; }));

  for (const ProjectLibraryView view : {ProjectLibraryView::grid, ProjectLibraryView::list}) {
    SCOPED_TRACE(int(view));
    screen->setView(view);
    EXPECT_TRUE(test::waitUntil([&] { return shownCount(screen, QStringLiteral("library-open-长夜")) == 2; }))
        << shownCount(screen, QStringLiteral("library-open-长夜"));
    EXPECT_TRUE(test::waitUntil([&] { return shownCount(screen, QStringLiteral("library-open-远方")) == 1; }));
  }
  screen->setView(ProjectLibraryView::grid);
  // Every card counts its own folder's chapters, the one never opened here
  // at the scan.
  EXPECT_TRUE(test::waitUntil([&] {
    return shownTexts(screen, QStringLiteral("library-card-words-长夜")) == QStringList({formatWordCount(1200), formatWordCount(1200)});
  })) << shownTexts(screen, QStringLiteral("library-card-words-长夜")).join(u'|').toStdString();
  EXPECT_TRUE(test::waitUntil([&] {
    return shownTexts(screen, QStringLiteral("library-card-words-远方")) == QStringList{formatWordCount(1000)};
  })) << shownTexts(screen, QStringLiteral("library-card-words-远方")).join(u'|').toStdString();
}
