// The shelf's screens by element key on real novel folders: order, search,
// the card actions with their dialogs, the cover picker, the recycle bin
// dialog (links to outside folders included) and the novel switcher.
#include "library/cover_upload.h"
#include "library/shelf_texts.h"
#include "library/ui/novel_library_screen.h"
#include "library/ui/novel_recycle_bin_dialog.h"
#include "library/ui/novel_switcher_dialog.h"

#include "qt_wait.h"
#include "shelf_ui_fixture.h"
#include "store_world.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QThread>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

using test::click;
using test::shownWidget;

// Swaps the fixed updatedAt stamp in the novel's record for the given time. The match is on the
// exact text, so a record that holds another stamp is written back unchanged, and a second call
// for the same folder has no effect.
void setUpdated(const QString& folder, const QString& time) {
  QByteArray json = test::readAt(folder + QStringLiteral("/.pendraleth/project.json"));
  json.replace("\"updatedAt\":\"2026-01-02T03:04:05.000\"", ("\"updatedAt\":\"" + time + "\"").toUtf8());
  test::writeAt(folder + QStringLiteral("/.pendraleth/project.json"), json);
}

// Three real novel folders and a screen whose callbacks only record what they were asked. Tests
// set current and background, drive the screen through its element keys, then compare the recorded
// calls with the folders on disk.
class ShelfScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    // The three differ in both update time and length, so that each sort gives another order: 白昼
    // keeps the oldest stamp but gets the longest text, 山海 gets the newest stamp and has no
    // chapters.
    night = world.makeNovel(QStringLiteral("长夜"), QStringLiteral("n1"), {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
    day = world.makeNovel(QStringLiteral("白昼"), QStringLiteral("n2"), {QStringLiteral("第1章.md")});
    mountain = world.makeNovel(QStringLiteral("山海"), QStringLiteral("n3"), {});
    setUpdated(night, QStringLiteral("2026-01-03T03:04:05.000"));
    setUpdated(mountain, QStringLiteral("2026-01-04T03:04:05.000"));
    // Word totals come from the document index.
    test::writeAt(day + QStringLiteral("/章节内容/第1章.md"), QByteArray(3000, 'a').replace('a', "字"));
    // 白昼 is indexed only after its chapter was rewritten to 3000 characters, or the index would
    // hold the old length. 山海 has no chapter to index.
    for (auto [folder, id] : {std::pair{night, QStringLiteral("n1")}, std::pair{day, QStringLiteral("n2")}})
      (void)test::runTask(world.s().documents.refreshIndex(folder, id));
  }

  // The screen's side loads (the open novel's index refresh among them)
  // may still be under way: they end while the services they use exist, or
  // their last step would run in the next test over freed ones.
  void TearDown() override {
    host.reset();
    test::settleLeftoverWork();
  }

  // Builds the shelf over the fixture's world and returns once its three novels are listed. A test
  // that adds another readable novel beforehand would not meet this wait. The callbacks read
  // current and background at each call, so a test can change them later, but a novel that is to
  // be open from the start must be set before this call.
  NovelLibraryScreen* makeScreen() {
    LibraryInputs in;
    in.worksRoot = [root = world.worksRoot] { return root; };
    in.currentNovelPath = [this]() { return current; };
    in.openNovel = [this](const QString& folder) { opened.append(folder); };
    in.afterCurrentNovelTrashed = [this] { ++trashedCalls; };
    // Stands in for the editor's save: it writes a known sentence into the open novel and counts
    // the call. Nothing in it suspends, so the text is on disk before the count goes up, and a
    // test that finds the sentence in the moved folder knows the save came before the move.
    in.flushOpenChapters = [this]() -> QCoro::Task<void> {
      // The pending save lands before the folder moves.
      if (current) test::writeAt(*current + QStringLiteral("/章节内容/第2章.md"), "刚写的一句");
      ++flushes;
      co_return;
    };
    in.openInBackgroundTab = [this](const QString& folder) {
      return background && sameNovelFolder(*background, folder);
    };
    // Takes a snapshot at the moment of the call, because order is what matters here: the number
    // of flushes so far, and whether the folder is still at its old path. Checked after the
    // action, both would only show the end state.
    in.closeBackgroundTab = [this](const QString& folder) {
      // Its text has landed and its folder has not moved yet.
      closedTabs.append({folder, flushes, QFileInfo::exists(folder)});
    };
    in.repository = &world.s().repository;
    in.documents = &world.s().documents;
    // Only notes the path, so no file manager opens during a test run.
    in.reveal = [this](const QString& path) -> std::optional<QString> {
      revealed.append(path);
      return std::nullopt;
    };
    host = std::make_unique<QWidget>();
    host->resize(1200, 900);
    // The host is the parent and owns the screen; tests keep a plain pointer that is valid until
    // TearDown resets the host.
    auto* screen = new NovelLibraryScreen(std::move(in), host.get());
    screen->resize(1200, 900);
    host->show();
    // An EXPECT, since the ASSERT macros return without a value and cannot be used in a function
    // that returns one. On a timeout the test therefore goes on with the screen as it is.
    EXPECT_TRUE(test::waitUntil([&] { return !screen->loading() && screen->novels().size() == 3; }));
    return screen;
  }

  QStringList titles(const QList<Project>& list) {
    QStringList out;
    for (const Project& p : list) out.append(p.name);
    return out;
  }

  // Declared first and so destroyed last: the screen holds pointers to this world's repository and
  // documents.
  test::StoreWorld world;
  QString night, day, mountain;
  // The novel open in the workbench; empty means that none is open.
  std::optional<QString> current;
  std::optional<QString> background;  // a novel open in another tab
  // What was true when the screen asked for a tab to be closed. The fields are filled by position
  // in closeBackgroundTab, so their order matters.
  struct ClosedTab {
    QString folder;
    int flushesBefore;
    bool folderStillThere;
  };
  QList<ClosedTab> closedTabs;
  QStringList opened, revealed;
  int trashedCalls = 0, flushes = 0;
  std::unique_ptr<QWidget> host;
};

}  // namespace

TEST_F(ShelfScreens, OrderSearchAndTheCountLine) {
  NovelLibraryScreen* screen = makeScreen();
  // 3,022 is the 3,000 characters written into 白昼 plus 22 from the two chapters of 长夜; 山海 adds
  // nothing.
  EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("library-count"))->text(), QStringLiteral("3 部 · 共 3,022 字"));
  struct Case {
    ProjectLibrarySort sort;
    QStringList order;
  };
  // The title order here is that of the first characters' code points, 山 (5C71), 白 (767D), 长
  // (957F). By pinyin it would be 白, 长, 山, so a change to a locale-aware sort shows up in this
  // case.
  for (const Case& c : {Case{ProjectLibrarySort::recent, {QStringLiteral("山海"), QStringLiteral("长夜"), QStringLiteral("白昼")}},
                        Case{ProjectLibrarySort::words, {QStringLiteral("白昼"), QStringLiteral("长夜"), QStringLiteral("山海")}},
                        Case{ProjectLibrarySort::title, {QStringLiteral("山海"), QStringLiteral("白昼"), QStringLiteral("长夜")}}}) {
    screen->setSort(c.sort);
    EXPECT_EQ(titles(screen->shownNovels()), c.order);
  }
  // Typed into the field itself, so its connection to the filter is covered too. The blanks around
  // the character must not count, or no title would match.
  screen->findChild<QLineEdit*>(QStringLiteral("library-search"))->setText(QStringLiteral("  白 "));
  EXPECT_EQ(titles(screen->shownNovels()), QStringList{QStringLiteral("白昼")});
  // The built cards are reused: the others are hidden, not rebuilt.
  EXPECT_TRUE(test::waitUntil([&] {
    return !screen->findChild<QWidget*>(QStringLiteral("library-open-长夜"))->isVisible() &&
           screen->findChild<QWidget*>(QStringLiteral("library-open-白昼"))->isVisible();
  }));
  // A search without a hit must name the text that was looked for, and its clear button must bring
  // back the whole shelf, not just the last filtered list.
  screen->setSearchText(QStringLiteral("没有这本"));
  auto* noHit = shownWidget<QLabel>(QStringLiteral("library-no-hit"));
  ASSERT_NE(noHit, nullptr);
  EXPECT_EQ(noHit->text(), QStringLiteral("没有找到叫「没有这本」的作品"));
  click(QStringLiteral("library-no-hit-clear"));
  EXPECT_EQ(screen->shownNovels().size(), 3);
  // The banner is the most recent novel; its chapter to resume comes later.
  ASSERT_TRUE(test::waitUntil([&] {
    // The label may not exist yet while the side loads run, so it is looked up again on each
    // round, and the banner is touched only once the label is there.
    auto* meta = screen->findChild<QLabel*>(QStringLiteral("library-resume-meta"));
    return meta && screen->findChild<QWidget*>(QStringLiteral("library-resume-banner"))->isVisible();
  }));
  EXPECT_EQ(shownWidget<QAbstractButton>(QStringLiteral("library-resume-open"))->text(), QStringLiteral("进入写作"));
}

// A card's word total stands whole at both window widths: the time beside
// it gives way first.
TEST_F(ShelfScreens, ACardShowsItsWholeWordTotal) {
  NovelLibraryScreen* screen = makeScreen();
  for (const int width : {1024, 1440}) {
    SCOPED_TRACE(width);
    host->resize(width, 800);
    screen->resize(width, 800);
    // The condition is never true, so this runs to its time limit and serves as a plain pause in
    // which the resize and the layout passes are handled before anything is measured.
    test::waitUntil([] { return false; }, 150);
    QWidget* card = screen->findChild<QWidget*>(QStringLiteral("library-open-白昼"));
    auto* words = screen->findChild<QLabel*>(QStringLiteral("library-card-words-白昼"));
    ASSERT_TRUE(card && words);
    EXPECT_EQ(words->text(), formatWordCount(3000));
    // A label narrower than its size hint would cut the text even though text() still returns it
    // whole, so the width is checked apart from the words.
    EXPECT_GE(words->width(), words->sizeHint().width());
    // The label's rectangle is carried over into the card's coordinates: a label can have its full
    // width and still stick out past the card's edge, where it would be clipped.
    const QRect r(words->mapTo(card, QPoint(0, 0)), words->size());
    EXPECT_TRUE(card->rect().contains(r));
  }
}

TEST_F(ShelfScreens, ARecordThatCannotBeReadIsNamedAndTheOthersStayListed) {
  // A folder where the record file should be cannot be read as one.
  QDir().mkpath(world.novel(QStringLiteral("读不了")) + QStringLiteral("/.pendraleth/project.json"));
  // The wait inside still expects three novels, so the folder that cannot be read must neither be
  // listed nor stop the others from loading.
  NovelLibraryScreen* screen = makeScreen();
  EXPECT_EQ(screen->novels().size(), 3);
  auto* marked = shownWidget<QLabel>(QStringLiteral("library-unreadable"));
  ASSERT_NE(marked, nullptr);
  EXPECT_TRUE(marked->text().startsWith(QStringLiteral("「读不了」的项目文件（.pendraleth/project.json）读不出来，这本暂时没有列出")));
  // The notice has a label of its own and stays out of message(), which carries the results of
  // actions.
  EXPECT_TRUE(screen->message().isEmpty());
  test::shootWidths(screen, QStringLiteral("library"), QStringLiteral("unreadable-record"));
}

TEST_F(ShelfScreens, OpeningAndTheCardMenu) {
  current = night;
  NovelLibraryScreen* screen = makeScreen();
  QWidget* card = shownWidget<QWidget>(QStringLiteral("library-open-白昼"));
  ASSERT_NE(card, nullptr);
  QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
  EXPECT_EQ(opened, QStringList{day});
  QWidget* mine = shownWidget<QWidget>(QStringLiteral("library-open-长夜"));
  // A click on the novel that is already open only gives a message. The list of opened folders
  // stays at the one entry from the click before.
  QTest::mouseClick(mine, Qt::LeftButton, {}, mine->rect().center());
  EXPECT_EQ(screen->message(), QStringLiteral("「长夜」已经打开了"));
  EXPECT_EQ(opened.size(), 1);

  for (bool isCurrent : {false, true}) {
    // The host is the menu's parent, but the pointer here deletes the menu at the end of each
    // round, which also takes it off the host's list of children.
    std::unique_ptr<QMenu> menu(buildCardMenu(isCurrent, host.get()));
    QStringList keys;
    for (QAction* a : menu->actions()) keys.append(a->objectName());
    EXPECT_EQ(keys, QStringList({QStringLiteral("library-menu-change-cover"), QStringLiteral("library-menu-rename"),
                                 QStringLiteral("library-menu-trash"), QStringLiteral("library-menu-reveal"),
                                 QStringLiteral("library-menu-export")}));
    // Export comes last and works only for the open novel. For the others it stays in the menu,
    // disabled, with a text that says to open the novel first.
    EXPECT_EQ(menu->actions().last()->isEnabled(), isCurrent);
    EXPECT_EQ(menu->actions().last()->text().contains(QStringLiteral("先打开这本")), !isCurrent);
  }
  test::runTask(screen->runAction(screen->novels().first(), ProjectCardAction::revealInExplorer));
  EXPECT_EQ(revealed, QStringList{screen->novels().first().directoryPath});
}

TEST_F(ShelfScreens, MovingTheOpenNovelToTheBinFlushesItsPendingTextFirst) {
  current = night;
  NovelLibraryScreen* screen = makeScreen();
  // The row buttons with the library-row keys belong to the list view, so the view is switched
  // before they are clicked.
  screen->setView(ProjectLibraryView::list);
  click(QStringLiteral("library-row-trash-长夜"));
  click(QStringLiteral("library-trash-confirm"));
  ASSERT_TRUE(test::waitUntil([&] { return trashedCalls == 1; }));
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(screen->message(), QStringLiteral("「长夜」已移到回收站（在小说列表的回收站里可以还原或彻底删除）"));
  EXPECT_EQ(screen->novels().size(), 2);
  // Only the flush writes this sentence, and it writes to the novel's old path. Finding it inside
  // the bin shows that the save landed before the folder moved; a later save would have missed the
  // moved copy.
  EXPECT_EQ(test::readAt(world.worksRoot + QStringLiteral("/.回收站/长夜/章节内容/第2章.md")), QByteArray("刚写的一句"));
  EXPECT_FALSE(QFileInfo::exists(night));
}

TEST_F(ShelfScreens, RenameThroughTheTextDialog) {
  NovelLibraryScreen* screen = makeScreen();
  screen->setView(ProjectLibraryView::list);
  // A name the shelf could not list is refused with the reason.
  click(QStringLiteral("library-row-rename-白昼"));
  // A leading dot makes the name unacceptable. The novel keeps its old name after the refusal,
  // which is why the next click can still use the key with 白昼.
  shownWidget<QLineEdit>(QStringLiteral("text-input-field"))->setText(QStringLiteral(".隐藏"));
  click(QStringLiteral("text-input-ok"));
  ASSERT_TRUE(test::waitUntil([&] { return screen->message().startsWith(QStringLiteral("改名失败：")); }));
  click(QStringLiteral("library-row-rename-白昼"));
  shownWidget<QLineEdit>(QStringLiteral("text-input-field"))->setText(QStringLiteral("白昼将尽"));
  click(QStringLiteral("text-input-ok"));
  ASSERT_TRUE(test::waitUntil([&] { return screen->message() == QStringLiteral("已改名为「白昼将尽」"); }));
  // The chapter is looked up under the new folder name, so the check covers the folder on disk and
  // its contents as well as the title in the list.
  EXPECT_TRUE(QFileInfo::exists(world.novel(QStringLiteral("白昼将尽")) + QStringLiteral("/章节内容/第1章.md")));
  EXPECT_TRUE(titles(screen->novels()).contains(QStringLiteral("白昼将尽")));
  EXPECT_TRUE(opened.isEmpty());  // not the open novel: the workbench stays
  EXPECT_TRUE(closedTabs.isEmpty());
}

// A novel open in a background tab: renamed or moved to the bin, its text
// lands and its tab closes before the folder moves.
TEST_F(ShelfScreens, ANovelInABackgroundTabLandsAndItsTabClosesBeforeItMoves) {
  current = night;
  background = day;
  NovelLibraryScreen* screen = makeScreen();
  screen->setView(ProjectLibraryView::list);
  click(QStringLiteral("library-row-rename-白昼"));
  shownWidget<QLineEdit>(QStringLiteral("text-input-field"))->setText(QStringLiteral("白昼将尽"));
  click(QStringLiteral("text-input-ok"));
  ASSERT_TRUE(test::waitUntil([&] { return screen->message() == QStringLiteral("已改名为「白昼将尽」"); }));
  ASSERT_EQ(closedTabs.size(), 1);
  EXPECT_EQ(closedTabs[0].folder, day);
  // One flush had already run when the tab was closed, and the folder was still at its old path:
  // the order is flush, close the tab, move.
  EXPECT_EQ(closedTabs[0].flushesBefore, 1);
  EXPECT_TRUE(closedTabs[0].folderStillThere);
  EXPECT_TRUE(opened.isEmpty());

  // The rename moved the folder, so the background tab has to name the new path. With the old one
  // openInBackgroundTab would answer no for this novel and no second tab would be recorded.
  background = world.novel(QStringLiteral("白昼将尽"));
  click(QStringLiteral("library-row-trash-白昼将尽"));
  click(QStringLiteral("library-trash-confirm"));
  ASSERT_TRUE(test::waitUntil([&] { return screen->novels().size() == 2; }));
  ASSERT_EQ(closedTabs.size(), 2);
  EXPECT_EQ(closedTabs[1].folder, *background);
  // The count runs on across both actions: one flush for the rename and one for the move to the
  // bin, both before their tab was closed.
  EXPECT_EQ(closedTabs[1].flushesBefore, 2);
  EXPECT_TRUE(closedTabs[1].folderStillThere);
  EXPECT_EQ(trashedCalls, 0);  // the open novel stays open
  EXPECT_FALSE(QFileInfo::exists(*background));
}

TEST_F(ShelfScreens, ThePickerSetsAPaletteAndGoesBackToAutomatic) {
  NovelLibraryScreen* screen = makeScreen();
  // A copy, so that the same novel is used for both actions and all checks, whatever happens to
  // the screen's list in between.
  const Project novel = screen->novels().first();
  // The action runs up to the open picker and then waits for a choice, so the swatches can be
  // clicked right away. The task is kept and run to its end after the click; only then are the
  // cover and the message final.
  auto changing = screen->runAction(novel, ProjectCardAction::changeCover);
  // On the automatic cover the automatic palette is the selected swatch.
  ASSERT_NE(shownWidget<QWidget>(QStringLiteral("cover-pick-preset-") + automaticCoverPreset(novel.name).id), nullptr);
  QWidget* bamboo = shownWidget<QWidget>(QStringLiteral("cover-pick-preset-bamboo"));
  ASSERT_NE(bamboo, nullptr);
  QTest::mouseClick(bamboo, Qt::LeftButton, {}, bamboo->rect().center());
  test::runTask(std::move(changing));
  EXPECT_EQ(screen->coverOf(novel).preset.id, QStringLiteral("bamboo"));
  EXPECT_EQ(screen->message(), QStringLiteral("「") + novel.name + QStringLiteral("」换上了「竹青」封面"));
  auto resetting = screen->runAction(novel, ProjectCardAction::changeCover);
  click(QStringLiteral("cover-pick-auto"));
  test::runTask(std::move(resetting));
  // The whole cover is compared, not just the palette's id, so nothing of the bamboo choice may be
  // left over.
  EXPECT_EQ(screen->coverOf(novel), automaticCover(novel.name));
  EXPECT_EQ(screen->message(), QStringLiteral("「") + novel.name + QStringLiteral("」改回自动封面了"));
}

TEST(CoverUpload, TheSizeLimitHoldsForTheFileAsChosen) {
  test::StoreWorld world;
  const QString novel = world.makeNovel(QStringLiteral("长夜"), QStringLiteral("n1"), {});
  // Noise does not compress; the file is padded after its end marker to the exact size.
  QImage noise(1200, 1000, QImage::Format_RGB32);
  auto* rng = QRandomGenerator::global();
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, rng->generate());
  const QString png = world.home.root() + QStringLiteral("/noise.png");
  ASSERT_TRUE(noise.save(png, "PNG"));
  QByteArray bytes = test::readAt(png);
  // The padding below is the limit minus this size, so the picture must start out smaller.
  // Unpacked, 1200 by 1000 pixels at three bytes each come to about 3.6 million bytes, and noise
  // stays near that as a PNG.
  ASSERT_LT(bytes.size(), kCoverMaxBytes);
  const QString exact = world.home.root() + QStringLiteral("/exact.png");
  const QString over = world.home.root() + QStringLiteral("/over.png");
  // The two files differ by a single byte: this one is exactly at the limit and must be accepted,
  // the next is one byte above it and must be refused. A PNG ends at its end marker, so the zeros
  // after it leave the picture readable.
  test::writeAt(exact, bytes + QByteArray(kCoverMaxBytes - bytes.size(), '\0'));
  test::writeAt(over, bytes + QByteArray(kCoverMaxBytes + 1 - bytes.size(), '\0'));
  // The store shrinks what it keeps; the limit is for the file as chosen.
  const CoverStore store(AtomicFileStore(), [](const QByteArray&) { return std::optional<QByteArray>(QByteArray(100, 'x')); });
  const CoverUploadResult refused = test::runTask(uploadCoverChecked(store, novel, over, QStringLiteral("长夜")));
  EXPECT_FALSE(refused.cover.has_value());
  EXPECT_TRUE(refused.message.contains(QStringLiteral("超过 5 MB 上限"))) << refused.message.toStdString();
  const CoverUploadResult kept = test::runTask(uploadCoverChecked(store, novel, exact, QStringLiteral("长夜")));
  EXPECT_TRUE(kept.cover.has_value()) << kept.message.toStdString();
  // No such file was written. The answer must still be about the format, so the suffix is judged
  // before a failed read could give another message.
  const CoverUploadResult wrongKind = test::runTask(uploadCoverChecked(store, novel, world.home.root() + QStringLiteral("/x.gif"), QStringLiteral("长夜")));
  EXPECT_TRUE(wrongKind.message.contains(QStringLiteral(".gif 这种格式不行")));
}

TEST(NovelBinDialog, PurgeAndEmptyLeaveTheFolderBehindALinkUnchanged) {
  test::StoreWorld world;
  const QString outside = world.home.writeFile(QStringLiteral("外面/珍贵/第1章.md"), "别删我");
  const QString outsideFolder = QFileInfo(outside).absolutePath();
  const QString bin = novelRecycleBinPath(world.worksRoot);
  world.makeNovel(QStringLiteral(".回收站/旧书"), QStringLiteral("old"), {QStringLiteral("第1章.md")});
  // Two places for a link: this one is itself an entry of the bin, the next lies inside a binned
  // novel, where a recursive delete comes across it. In both cases the link may go, but not what
  // it points to.
  ASSERT_TRUE(QFile::link(outsideFolder, bin + QStringLiteral("/链接书")));
  ASSERT_TRUE(QFile::link(outsideFolder, bin + QStringLiteral("/旧书/链接")));
  QWidget window;
  window.resize(900, 700);
  auto* view = new NovelRecycleBinView(world.worksRoot, NovelShelf(), {}, &window);
  window.show();
  ASSERT_TRUE(test::waitUntil([&] { return !view->loading(); }));
  ASSERT_EQ(view->entries().size(), 2);

  // The linked entry is purged on its own first, so emptying the bin afterwards finds only 旧书 and
  // reports one item.
  click(QStringLiteral("novel-trash-purge-链接书"));
  click(QStringLiteral("novel-trash-purge-confirm"));
  ASSERT_TRUE(test::waitUntil([&] { return view->message() == QStringLiteral("「链接书」已彻底删除"); }));
  click(QStringLiteral("novel-trash-empty"));
  click(QStringLiteral("novel-trash-empty-confirm"));
  ASSERT_TRUE(test::waitUntil([&] { return view->message() == QStringLiteral("清空完成，彻底删掉 1 项"); }));
  EXPECT_TRUE(view->changed());
  EXPECT_TRUE(view->entries().isEmpty());
  EXPECT_EQ(test::readAt(outside), QByteArray("别删我"));
  // The file's text and the folder's listing are both checked, so a deletion, a change or an added
  // file behind the link would show.
  EXPECT_EQ(QDir(outsideFolder).entryList(QDir::Files), QStringList{QStringLiteral("第1章.md")});
}

// The bin's file work runs on a worker thread: while a restore waits there,
// the window goes on, shows its progress bar and offers no second action.
TEST(NovelBinDialog, RestoresOffTheInterfaceThreadWithItsBusyState) {
  test::StoreWorld world;
  world.makeNovel(QStringLiteral(".回收站/1734567890123_旧书"), QStringLiteral("old"), {QStringLiteral("第1章.md")});
  std::atomic<bool> onInterfaceThread{false};
  // Both start at zero. The worker raises entered when it reaches the rename and then waits on
  // release, which holds the restore in the middle of its work while the test looks at the window.
  QSemaphore entered, release;
  NovelShelf::Options options;
  options.rename = [&](const QString& from, const QString& to) {
    // Waiting here on the interface thread would hang the test, since that same thread has to give
    // the release. A call from there is only noted and the rename goes ahead.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
      onInterfaceThread = true;
    } else {
      entered.release();
      release.acquire();
    }
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
  };
  // Declared after the semaphores and the options, so the window and its view are destroyed before
  // the objects that the rename hook refers to.
  QWidget window;
  window.resize(900, 700);
  auto* view = new NovelRecycleBinView(world.worksRoot, NovelShelf(options), {}, &window);
  window.show();
  ASSERT_TRUE(test::waitUntil([&] { return !view->loading() && view->entries().size() == 1; }));
  click(QStringLiteral("novel-trash-restore-1734567890123_旧书"));
  ASSERT_TRUE(test::waitUntil([&] { return entered.available() > 0 || onInterfaceThread; }));
  // These checks are EXPECTs so that a failure still reaches the release below; returning early
  // would leave the worker waiting in the hook.
  EXPECT_FALSE(onInterfaceThread);
  EXPECT_TRUE(view->busy());
  EXPECT_NE(shownWidget<QWidget>(QStringLiteral("novel-trash-loading")), nullptr);
  EXPECT_FALSE(shownWidget<QAbstractButton>(QStringLiteral("novel-trash-restore-1734567890123_旧书"))->isEnabled());
  EXPECT_FALSE(shownWidget<QAbstractButton>(QStringLiteral("novel-trash-empty"))->isEnabled());
  // One permit lets exactly one rename through. A restore that renamed more than once on the
  // worker would wait again and need more permits.
  if (!onInterfaceThread) release.release();
  ASSERT_TRUE(test::waitUntil([&] { return !view->message().isEmpty(); }));
  EXPECT_EQ(view->message(), QStringLiteral("「旧书」已还原到小说目录"));
  EXPECT_FALSE(view->busy());
  EXPECT_TRUE(view->entries().isEmpty());
  // The restored folder is called 旧书: the number and underscore in front of the name belong to the
  // bin's entry and are dropped on the way back.
  EXPECT_TRUE(QFileInfo::exists(world.novel(QStringLiteral("旧书")) + QStringLiteral("/章节内容/第1章.md")));
}

TEST(NovelBinDialog, RestoreBesideANovelOfTheSameName) {
  test::StoreWorld world;
  world.makeNovel(QStringLiteral("我的小说"), QStringLiteral("a"), {});
  world.makeNovel(QStringLiteral(".回收站/1734567890123_我的小说"), QStringLiteral("b"), {QStringLiteral("第1章.md")});
  QWidget window;
  auto* view = new NovelRecycleBinView(world.worksRoot, NovelShelf(), {}, &window);
  window.show();
  click(QStringLiteral("novel-trash-restore-1734567890123_我的小说"));
  ASSERT_TRUE(test::waitUntil([&] { return !view->message().isEmpty(); }));
  EXPECT_EQ(view->message(), QStringLiteral("「我的小说」已还原为「我的小说（已还原 1）」—— 小说目录里已经有同名的一份，没覆盖它"));
  // Only the binned novel was made with a chapter, so finding it under the numbered name proves
  // that this folder is the restored one and not the novel that was already there.
  EXPECT_TRUE(QFileInfo::exists(world.novel(QStringLiteral("我的小说（已还原 1）")) + QStringLiteral("/章节内容/第1章.md")));
}

TEST(NovelSwitcher, MarksTheOpenNovelAndReturnsChoices) {
  test::StoreWorld world;
  const QString night = world.makeNovel(QStringLiteral("长夜"), QStringLiteral("n1"), {});
  const QString day = world.makeNovel(QStringLiteral("白昼"), QStringLiteral("n2"), {});
  // Once with no novel open and once with 长夜, whose path gets a trailing slash, so that the open
  // novel is recognised by its folder and not by an exact match of the text.
  for (const std::optional<QString>& open : {std::optional<QString>(), std::optional<QString>(night + u'/')}) {
    QWidget window;
    window.resize(900, 700);
    NovelSwitcherInputs in;
    in.worksRoot = world.worksRoot;
    in.currentNovelPath = open;
    in.repository = &world.s().repository;
    auto* view = new NovelSwitcherView(in, &window);
    std::optional<NovelSwitcherChoice> chosen;
    // Kept apart from chosen, because the callback may also be called with an empty choice, which
    // chosen alone could not tell from no call at all.
    bool closed = false;
    view->onChoose = [&](std::optional<NovelSwitcherChoice> c) {
      chosen = c;
      closed = true;
    };
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return view->novels().size() == 2; }));
    EXPECT_EQ(shownWidget<QAbstractButton>(QStringLiteral("switcher-close-current"))->isEnabled(), open.has_value());
    EXPECT_EQ(view->findChild<QWidget*>(QStringLiteral("switcher-current-badge")) != nullptr, open.has_value());
    if (open) {
      QWidget* row = shownWidget<QWidget>(QStringLiteral("switcher-open-长夜"));
      QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
      // Choosing the novel that is already open leaves the switcher up with a message; onChoose is
      // not called, so closed stays false.
      EXPECT_EQ(view->message(), QStringLiteral("「长夜」已经打开了"));
      EXPECT_FALSE(closed);
    }
    QWidget* other = shownWidget<QWidget>(QStringLiteral("switcher-open-白昼"));
    QTest::mouseClick(other, Qt::LeftButton, {}, other->rect().center());
    // The choice arrives during the click itself, so no wait is needed. An ASSERT, as the lines
    // below read the value.
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->kind, NovelSwitcherChoice::Kind::open);
    EXPECT_EQ(chosen->folder, day);
  }
}
