// The side bar over a real novel folder: loading, reload on change, search,
// sort, opening files, the disabled editing entries, and a picture.
#include "ui_shots.h"
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "projects/store/document_scanner.h"
#include "shell/app_palette.h"
#include "shell/ui/settings/settings_frame.h"
#include "shell/ui/theme_controller.h"
#include "qt_wait.h"
#include "projects/workspace/pending_edits_store.h"
#include "projects/store/atomic_file_store.h"
#include "projects/workspace/project_files_signal.h"
#include "projects/ui/sidebar_panel.h"
#include "temp_home.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QPromise>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// The novel gets two reference files, one outline, a hidden project folder, and its chapters split
// into volumes of 500. Chapter 500 gives (500 - 1) / 500 + 1 = 1, chapter 501 gives 2 and chapter
// 1001 gives 3, so 1200 chapters make three volumes.
QString makeNovel(test::TempHome& home, int chapters) {
  const QString root = home.home() + QStringLiteral("/Documents/Pendraleth/长夜行");
  home.writeFile("Documents/Pendraleth/长夜行/.pendraleth/project.json", "{}");
  home.writeFile("Documents/Pendraleth/长夜行/小说资料/人物.md", "# 人物\n");
  home.writeFile("Documents/Pendraleth/长夜行/小说资料/世界观.md", "# 世界观\n");
  home.writeFile("Documents/Pendraleth/长夜行/大纲.md", "# 大纲\n");
  for (int i = 1; i <= chapters; ++i) {
    const QString volume = QStringLiteral("第%1卷").arg((i - 1) / 500 + 1);
    home.writeFile(QStringLiteral("Documents/Pendraleth/长夜行/章节内容/%1/第%2章.md").arg(volume).arg(i), "正文\n");
  }
  // This chapter sits directly in 章节内容 and shares its file name with the first chapter of 第1卷, so
  // a lookup by bare name would be ambiguous. It is written even when chapters is 0.
  home.writeFile("Documents/Pendraleth/长夜行/章节内容/第1章.md", "正文\n");
  return root;
}

// The panel keeps callbacks that point at the signal and the list, so both must outlive it.
// Documents come straight from a scan of the disk; tests that need a delay or a failure replace
// loadDocuments afterwards.
SidebarInputs inputsFor(const QString& root, ProjectFilesSignal* signal, QList<ProjectDocument>* opened) {
  SidebarInputs in;
  in.projectId = QStringLiteral("p1");
  in.rootPath = root;
  in.filesSignal = signal;
  // A null list is accepted as long as no document is opened, since the pointer is followed only
  // when this callback runs.
  in.onOpenDocument = [opened](const ProjectDocument& d) { opened->append(d); };
  in.loadDocuments = [](QString r, QString id) -> QCoro::Task<MutationResult<QList<ProjectDocument>>> {
    co_return DocumentScanner::listDocuments(r, id);
  };
  return in;
}

// Paths come out in the order the rows are shown. What lies inside a closed folder is not among
// them, so the result depends on which folders are open and on the search.
QStringList rowPaths(const SidebarPanel& panel) {
  QStringList out;
  for (const auto& r : panel.rows()) out << r.node->relativePath;
  return out;
}

}  // namespace

TEST(SidebarPanelTest, LoadsSearchesSortsAndOpens) {
  test::TempHome home;
  const QString root = makeNovel(home, 1200);
  ProjectFilesSignal signal;
  QList<ProjectDocument> opened;
  // The first listing waits for the test, so the panel is seen loading
  // however fast the machine lists the folder.
  QPromise<void> listed;
  SidebarInputs in = inputsFor(root, &signal, &opened);
  // The path and id are taken by value and so live in the coroutine's frame across the wait. After
  // the first listing the future is already finished, so later reloads pass straight through.
  in.loadDocuments = [wait = listed.future()](QString r, QString id) -> QCoro::Task<MutationResult<QList<ProjectDocument>>> {
    co_await QFuture<void>(wait);
    co_return DocumentScanner::listDocuments(r, id);
  };
  SidebarPanel panel(in);
  // This holds however fast the disk is, because the loader cannot go on until the promise below
  // is finished.
  EXPECT_TRUE(panel.isLoading());
  listed.start();
  listed.finish();
  ASSERT_TRUE(test::waitUntil([&] { return panel.loadCount() == 1; }));
  // Folders come before files, the two top folders start open and the volumes start closed. The
  // ninth row, left out here, is 大纲.md; the hidden folder has no row.
  EXPECT_EQ(rowPaths(panel).mid(0, 8),
            (QStringList{"小说资料", "小说资料/世界观.md", "小说资料/人物.md", "章节内容", "章节内容/第1卷",
                         "章节内容/第2卷", "章节内容/第3卷", "章节内容/第1章.md"}));
  // Only files directly in the folder count: 第1章.md is there, so the next is 2, although the
  // volumes below go up to chapter 1200.
  EXPECT_EQ(panel.suggestedNewFileName("章节内容"), "第2章.md");

  panel.setSearchOpen(true);
  // The spaces around the query must not spoil the match. The chapter shows inside 第3卷 although
  // that volume was never opened, and its parent folders stay as the way to it.
  panel.searchField()->setText(QStringLiteral(" 第1001章 "));
  EXPECT_EQ(rowPaths(panel), (QStringList{"章节内容", "章节内容/第3卷", "章节内容/第3卷/第1001章.md"}));
  // Closing the search also clears the query, which brings back the nine rows from before it.
  panel.setSearchOpen(false);
  EXPECT_EQ(panel.query(), "");
  EXPECT_EQ(rowPaths(panel).size(), 9);

  panel.toggleFolder("章节内容/第1卷");
  QStringList rows = rowPaths(panel);
  // Numbers in names are compared as numbers: sorted as plain text, 第10章 would come right after
  // 第1章 and before 第2章.
  EXPECT_EQ(rows.indexOf("章节内容/第1卷/第2章.md"), rows.indexOf("章节内容/第1卷/第1章.md") + 1);
  EXPECT_EQ(rows.indexOf("章节内容/第1卷/第10章.md"), rows.indexOf("章节内容/第1卷/第9章.md") + 1);
  panel.toggleSortOrder();
  rows = rowPaths(panel);
  // Reversed, the volume starts with its highest chapter. That is 500, since chapter 501 already
  // belongs to 第2卷.
  EXPECT_EQ(rows.at(rows.indexOf("章节内容/第1卷") + 1), "章节内容/第1卷/第500章.md");
  EXPECT_EQ(panel.toolButton("sidebar-sort")->toolTip(), "按名称倒序（第10章 → 第1章），点一下正序");

  // The top-level chapter opens itself, not its namesake in 章节内容.
  home.writeFile("Documents/Pendraleth/长夜行/第1章.md", "顶层\n");
  // Writing the file alone is not what the test relies on; the bump asks for the new listing, and
  // the load count tells when it has arrived.
  signal.bump();
  ASSERT_TRUE(test::waitUntil([&] { return panel.loadCount() == 2; }));
  panel.activateRow("第1章.md");
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0].filePath, root + "/第1章.md");
  panel.activateRow("章节内容/第1章.md");
  ASSERT_EQ(opened.size(), 2);
  EXPECT_EQ(opened[1].filePath, root + "/章节内容/第1章.md");
}

TEST(SidebarPanelTest, EmptyNovelMenusAndNoNovel) {
  test::TempHome home;
  const QString root = home.home() + QStringLiteral("/新书");
  QDir().mkpath(root);
  QList<ProjectDocument> opened;
  SidebarInputs in = inputsFor(root, nullptr, &opened);
  // Without a loader the panel still finishes a load and shows a tree, but it has no documents to
  // match the rows with. The failed click further down depends on this.
  in.loadDocuments = {};
  SidebarPanel panel(in);
  ASSERT_TRUE(test::waitUntil([&] { return panel.loadCount() == 1; }));
  // The test made only the novel's folder, yet both standard folders get a row, and both are open.
  EXPECT_EQ(rowPaths(panel), (QStringList{"小说资料", "章节内容"}));
  EXPECT_TRUE(panel.rows()[0].open && panel.rows()[1].open);
  // With no numbered chapter to count on from, the suggestion falls back to a plain name.
  EXPECT_EQ(panel.suggestedNewFileName("章节内容"), "新章节.md");

  home.writeFile("新书/小说资料/人物.md", "x");
  // These inputs carry no files signal, so the button is how this test gets the new file listed.
  panel.toolButton("sidebar-refresh")->click();
  ASSERT_TRUE(test::waitUntil([&] { return panel.loadCount() == 2; }));
  panel.activateRow("小说资料/人物.md");
  // The row exists because the file is on disk, but no document goes with it, so the click ends in
  // a message and the callback stays unused.
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(panel.lastToast(), "这个文件没能加载，试试右上角的刷新");

  QStringList ids;
  for (const auto& e : panel.menuEntriesFor(QString("小说资料/人物.md"))) {
    // A separator has an empty id and becomes a dash; a plus marks an enabled entry. With these
    // inputs reveal and history are therefore listed but disabled.
    ids << (e.id.isEmpty() ? QString("-") : e.id + QString(e.enabled ? "+" : ""));
  }
  EXPECT_EQ(ids, (QStringList{"open+", "reveal", "history", "-", "newFile+", "newFolder+", "import+", "-", "rename+", "trash+"}));
  ids.clear();
  // Passing no path asks for the menu of the novel itself rather than of a row. Only the ids and
  // their order are compared here, not which entries are enabled.
  for (const auto& e : panel.menuEntriesFor(std::nullopt)) ids << (e.id.isEmpty() ? QString("-") : e.id);
  EXPECT_EQ(ids, (QStringList{"newFile", "newFolder", "import", "-", "revealRoot"}));

  // With no novel nothing is loaded, and the tool buttons answer with a message instead of acting.
  SidebarPanel none(SidebarInputs{});
  EXPECT_FALSE(none.isLoading());
  none.toolButton("sidebar-trash")->click();
  EXPECT_EQ(none.lastToast(), "先打开一本小说。");
  EXPECT_EQ(none.accountCard(), nullptr);
  // The card the composition root makes sits under the tree.
  SidebarInputs carded;
  // The factory must use the parent it is handed: that puts the card inside the panel and lets Qt
  // delete the two together.
  carded.accountCard = [](QWidget* parent) {
    auto* card = new QLabel(QStringLiteral("卡片"), parent);
    card->setObjectName(QStringLiteral("hosted-card"));
    return card;
  };
  SidebarPanel withCard(std::move(carded));
  ASSERT_NE(withCard.accountCard(), nullptr);
  EXPECT_EQ(withCard.accountCard()->objectName(), "hosted-card");
  EXPECT_TRUE(withCard.isAncestorOf(withCard.accountCard()));
}

TEST(SidebarPanelTest, ReloadsForAnotherNovelOnlyAndForgetsVanishedFolders) {
  test::TempHome home;
  const QString root = makeNovel(home, 3);
  home.writeFile("Documents/Pendraleth/长夜行/小说资料/旧卷/设定.md", "x");
  ProjectFilesSignal signal;
  QList<ProjectDocument> opened;
  SidebarPanel panel(inputsFor(root, &signal, &opened));
  ASSERT_TRUE(test::waitUntil([&] { return panel.loadCount() == 1; }));
  // Both folders start closed, so each toggle opens one. 小说资料 is open from the start and is
  // expected to stay so without a toggle.
  panel.toggleFolder("小说资料/旧卷");
  panel.toggleFolder("章节内容/第1卷");
  ASSERT_TRUE(panel.expandedFolders().contains("小说资料/旧卷"));

  // Renamed on disk, then refreshed: the old folder's open entry goes, the others stay.
  ASSERT_TRUE(QDir().rename(root + "/小说资料/旧卷", root + "/小说资料/新卷"));
  signal.bump();
  ASSERT_TRUE(test::waitUntil([&] { return panel.loadCount() == 2; }));
  EXPECT_FALSE(panel.expandedFolders().contains("小说资料/旧卷"));
  EXPECT_TRUE(panel.expandedFolders().contains("章节内容/第1卷"));
  EXPECT_TRUE(panel.expandedFolders().contains("小说资料"));

  // The same novel handed again does not reload; another one does.
  panel.setProject("p1", root);
  // A reload started by mistake would get a chance to run here, before the count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(panel.loadCount(), 2u);
  EXPECT_FALSE(panel.isLoading());
  const QString other = home.home() + QStringLiteral("/Documents/Pendraleth/短歌");
  // Volume 10 is written before volume 9, so neither the order of creation nor a plain text sort
  // gives the expected rows. The loose chapter must still come after both folders.
  home.writeFile("Documents/Pendraleth/短歌/章节内容/第10卷/第1章.md", "x");
  home.writeFile("Documents/Pendraleth/短歌/章节内容/第9卷/第1章.md", "x");
  home.writeFile("Documents/Pendraleth/短歌/章节内容/第1章.md", "x");
  panel.setProject("p2", other);
  ASSERT_TRUE(test::waitUntil([&] { return panel.loadCount() == 3; }));
  QStringList rows = rowPaths(panel);
  EXPECT_EQ(rows.mid(rows.indexOf("章节内容") + 1, 3),
            (QStringList{"章节内容/第9卷", "章节内容/第10卷", "章节内容/第1章.md"}));
}

TEST(SidebarPanelTest, AFailedLoadKeepsTheTreeAndSaysWhy) {
  test::TempHome home;
  const QString root = makeNovel(home, 2);
  ProjectFilesSignal signal;
  QList<ProjectDocument> opened;
  SidebarInputs in = inputsFor(root, &signal, &opened);
  bool fail = false;
  // The flag is captured by reference so that the test can switch the same loader from working to
  // failing between two loads. It is declared before the panel and so outlives it.
  in.loadDocuments = [&fail](QString r, QString id) -> QCoro::Task<MutationResult<QList<ProjectDocument>>> {
    if (fail) co_return MutationResult<QList<ProjectDocument>>::failure(MutationError(QStringLiteral("索引坏了")));
    co_return DocumentScanner::listDocuments(r, id);
  };
  SidebarPanel panel(in);
  ASSERT_TRUE(test::waitUntil([&] { return panel.loadCount() == 1; }));
  const QStringList before = rowPaths(panel);
  fail = true;
  // This file makes the check below meaningful: had the tree been listed again from disk, it would
  // have one more row than before.
  home.writeFile("Documents/Pendraleth/长夜行/新的.md", "x");
  signal.bump();
  // The message is the sign that the failed load has ended. It joins a fixed opening with the
  // loader's own error text.
  ASSERT_TRUE(test::waitUntil([&] { return !panel.lastToast().isEmpty(); }));
  EXPECT_EQ(panel.lastToast(), "读取项目文件夹失败：索引坏了");
  EXPECT_EQ(rowPaths(panel), before);
  EXPECT_FALSE(panel.isLoading());
}

// A novel just opened shows its tree with the documents it was opened with:
// the tree does not wait for the index's refresh, and a click in the
// meantime opens the chapter rather than saying it could not be loaded.
TEST(SidebarPanelTest, TheFirstTreeShowsWithTheDocumentsTheNovelOpenedWith) {
  test::TempHome home;
  const QString root = makeNovel(home, 3);
  QList<ProjectDocument> opened;
  SidebarInputs in = inputsFor(root, nullptr, &opened);
  bool answer = false;
  // The loader polls every 5 ms until the test allows an answer. Unlike the path and id, the flag
  // is reached through the lambda object, which must therefore stay alive while the coroutine
  // waits.
  in.loadDocuments = [&answer](QString r, QString id) -> QCoro::Task<MutationResult<QList<ProjectDocument>>> {
    while (!answer) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return DocumentScanner::listDocuments(r, id);
  };
  const QList<ProjectDocument> known = DocumentScanner::listDocuments(root, QStringLiteral("p1")).value();
  // Known documents are handed out by project id; an id other than p1 gets an empty list.
  in.knownDocuments = [known](const QString& id) { return id == QStringLiteral("p1") ? known : QList<ProjectDocument>(); };
  SidebarPanel panel(in);
  ASSERT_TRUE(test::waitUntil([&] { return !panel.isLoading(); }));
  // The tree is up although the count is still 0, so leaving the loading state and finishing a
  // load are separate events. Waiting for the count here would time out, as the loader is still
  // held back.
  EXPECT_EQ(panel.loadCount(), 0);
  EXPECT_TRUE(rowPaths(panel).contains(QStringLiteral("章节内容/第1章.md")));
  panel.activateRow(QStringLiteral("章节内容/第1章.md"));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0].filePath, root + QStringLiteral("/章节内容/第1章.md"));
  EXPECT_TRUE(panel.lastToast().isEmpty());
  answer = true;
  ASSERT_TRUE(test::waitUntil([&] { return panel.loadCount() == 1; }));
  EXPECT_TRUE(rowPaths(panel).contains(QStringLiteral("章节内容/第1章.md")));
}

TEST(SidebarPanelTest, Screenshot) {
  test::TempHome home;
  const QString root = makeNovel(home, 60);
  QList<ProjectDocument> opened;
  SidebarPanel panel(inputsFor(root, nullptr, &opened));
  ASSERT_TRUE(test::waitUntil([&] { return panel.loadCount() == 1; }));
  panel.toggleFolder("章节内容/第1卷");
  panel.resize(panel.width(), 720);
  panel.show();
  const QString out = pnd::test::testBuildFolder() + "/sidebar-file-tree.png";
  EXPECT_TRUE(panel.grab().save(out));
}

namespace {

// A window with the file tree and the settings frame side by side, themed
// by a controller of its own from the settings given.
struct ThemedWindow {
  // Members are destroyed in reverse order, so the controller goes before the widget it themes.
  // The panel and the frame are children of this widget and are deleted with it; the pointers
  // below do not own them.
  QWidget top;
  AppThemeController theme;
  SidebarPanel* panel = nullptr;
  SettingsFrame* frame = nullptr;
  ThemedWindow(SettingsService& settings, const QString& root) : theme(&settings) {
    // A fixed answer keeps the desktop's own light or dark setting out of the pictures.
    theme.setSystemDarkProvider([] { return false; });
    theme.setTarget(&top);
    theme.refresh();
    top.resize(1000, 600);
    auto* row = new QHBoxLayout(&top);
    row->setContentsMargins(0, 0, 0, 0);
    // No list is passed for opened documents, so a file row must not be activated in this window.
    panel = new SidebarPanel(inputsFor(root, nullptr, nullptr), &top);
    frame = new SettingsFrame(SettingsFrameInputs{{}, 0, {}, nullptr}, &top);
    row->addWidget(panel);
    row->addWidget(frame, 1);
    top.show();
    // Pictures taken before the listing is in could differ for reasons other than the theme. A
    // constructor cannot use an ASSERT macro, which returns from the function, hence EXPECT.
    EXPECT_TRUE(test::waitUntil([&] { return panel->loadCount() == 1; }));
  }
};

// Pixels of two pictures of the same size that differ.
int differingPixels(const QImage& a, const QImage& b) {
  // Different sizes give a count no real comparison can reach: a 2 by 3 picture against a larger
  // one returns 7, though it has only 6 pixels.
  if (a.size() != b.size()) return a.width() * a.height() + 1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

}  // namespace

TEST(SidebarPanelTest, TreeAndSettingsListFollowALiveThemeSwitch) {
  test::TempHome home;
  const QString root = makeNovel(home, 3);
  EndpointList registry;
  SettingsService settings(&registry, nullptr);
  test::runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
  const QString shots = pnd::test::testBuildFolder();

  // Both directions are tried, since a colour left over from the old theme may show in only one of
  // them.
  for (const ThemeMode from : {ThemeMode::light, ThemeMode::dark}) {
    const ThemeMode to = from == ThemeMode::light ? ThemeMode::dark : ThemeMode::light;
    const QString name = to == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light");
    SCOPED_TRACE(name.toStdString());
    settings.setThemeMode(from);
    ThemedWindow live(settings, root);
    settings.setThemeMode(to);  // while the window is up
    ASSERT_EQ(live.theme.isDark(), to == ThemeMode::dark);
    QCoreApplication::processEvents();
    // This window is built after the switch and serves as the reference: the one that lived
    // through the change must match it pixel for pixel.
    ThemedWindow fresh(settings, root);
    QCoreApplication::processEvents();

    const QImage liveTree = live.panel->grab().toImage();
    const QImage freshTree = fresh.panel->grab().toImage();
    const QImage liveList = live.frame->findChild<QWidget*>("settings-sections")->grab().toImage();
    const QImage freshList = fresh.frame->findChild<QWidget*>("settings-sections")->grab().toImage();
    // The pictures are saved before they are compared, so they are there to look at when a check
    // fails.
    liveTree.save(shots + "/sidebar-live-theme-" + name + ".png");
    liveList.save(shots + "/settings-list-live-theme-" + name + ".png");
    EXPECT_EQ(differingPixels(liveTree, freshTree), 0);
    EXPECT_EQ(differingPixels(liveList, freshList), 0);
    // And the background is the new theme's, not the old one's.
    const QRgb bg = AppPalette::of(live.panel).baseColor() | 0xFF000000;
    // The comparison alone would also pass if both windows had kept the old colours. The sampled
    // point must lie below the last row, on bare background; both sides get full alpha so that
    // only colour counts.
    EXPECT_EQ(liveTree.pixel(liveTree.width() / 2, liveTree.height() - 140) | 0xFF000000, bg);
  }
}

// A file the agent wrote waits for review before it is on disk: the tree
// shows it as waiting, its row opens that review (never a load failure),
// nothing on disk is offered for it, and it goes when the review is decided.
TEST(SidebarPanelTest, AWaitingNewFileShowsAndOpensItsReview) {
  test::TempHome home;
  const QString root = makeNovel(home, 3);
  auto files = std::make_shared<AtomicFileStore>();
  PendingEditsStore edits(files);
  ProjectFilesSignal signal;
  QList<ProjectDocument> opened;
  QStringList reviewed;
  SidebarInputs in = inputsFor(root, &signal, &opened);
  in.pendingEdits = &edits;
  in.onReviewPendingFile = [&reviewed](const QString& path) { reviewed << path; };
  SidebarPanel panel(in);
  ASSERT_TRUE(test::waitUntil([&] { return panel.loadCount() == 1; }));
  // An empty old text stands for a file that does not exist yet. The next edit has an old text and
  // targets a file on disk, so it must add no second row and not count as waiting.
  ASSERT_TRUE(test::runTask(edits.add(root, QStringLiteral("小说资料/配角设定.md"), QString(), QStringLiteral("# 配角\n")))
                  .isSuccess());
  ASSERT_TRUE(test::runTask(edits.add(root, QStringLiteral("大纲.md"), QStringLiteral("# 大纲\n"), QStringLiteral("# 新大纲\n")))
                  .isSuccess());
  ASSERT_TRUE(test::runTask(edits.add(root, QStringLiteral("番外/第1章.md"), QString(), QStringLiteral("番外\n")))
                  .isSuccess());
  // The rows are read without a bump or a new load, so the panel has to follow the store of
  // pending edits by itself.
  const QStringList rows = rowPaths(panel);
  EXPECT_TRUE(rows.contains(QStringLiteral("小说资料/配角设定.md")));
  // This folder is not on disk either; it gets a row because a waiting file lies in it.
  EXPECT_TRUE(rows.contains(QStringLiteral("番外")));
  EXPECT_EQ(rows.count(QStringLiteral("大纲.md")), 1);
  EXPECT_EQ(panel.waitingFiles(), (QSet<QString>{QStringLiteral("小说资料/配角设定.md"), QStringLiteral("番外/第1章.md")}));
  EXPECT_FALSE(panel.tree().isEmpty());
  EXPECT_FALSE(allTreePaths(panel.tree()).contains(QStringLiteral("番外")));  // the listing stays the disk's

  panel.activateRow(QStringLiteral("小说资料/配角设定.md"));
  EXPECT_EQ(reviewed, QStringList{QStringLiteral("小说资料/配角设定.md")});
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(panel.lastToast().isEmpty());
  QStringList enabled;
  for (const auto& e : panel.menuEntriesFor(QStringLiteral("小说资料/配角设定.md")))
    if (e.enabled) enabled << e.id;
  EXPECT_TRUE(enabled.contains(QStringLiteral("open")));
  for (const char* onDisk : {"rename", "trash", "reveal", "history"}) EXPECT_FALSE(enabled.contains(QString::fromLatin1(onDisk)));

  // The picture: the waiting row beside the files on disk, light and dark.
  panel.resize(280, 420);
  panel.show();
  // With no settings service given, the provider alone decides between light and dark here.
  for (const bool dark : {false, true}) {
    AppThemeController theme(nullptr);
    theme.setSystemDarkProvider([dark] { return dark; });
    theme.setTarget(&panel);
    theme.refresh();
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel.grab().save(test::screenshotFolder() + (dark ? "/sidebar-waiting-file-dark.png" : "/sidebar-waiting-file-light.png")));
  }

  // Decided: the row goes; written: it is an ordinary file.
  home.writeFile("Documents/Pendraleth/长夜行/小说资料/配角设定.md", "# 配角\n");
  // The file is already on disk when its edit is removed, and the bump then lists it, so the same
  // path goes on as an ordinary row that opens a document.
  test::runTask(edits.remove(root, QStringLiteral("小说资料/配角设定.md")));
  signal.bump();
  ASSERT_TRUE(test::waitUntil([&] { return panel.loadCount() == 2; }));
  EXPECT_FALSE(panel.isWaitingFile(QStringLiteral("小说资料/配角设定.md")));
  panel.activateRow(QStringLiteral("小说资料/配角设定.md"));
  EXPECT_EQ(opened.size(), 1);
  test::runTask(edits.remove(root, QStringLiteral("番外/第1章.md")));
  // Nothing was ever written to this folder, so its row goes together with its only waiting file,
  // again without a reload.
  EXPECT_FALSE(rowPaths(panel).contains(QStringLiteral("番外")));
}
