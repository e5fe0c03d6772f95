// The file attach sheet ("#文件") on real novel folders: the flattened
// tree, the limit of ticked files, the import of outside files with its
// message, reloads that drop vanished files from the selection, and the
// answer in row order.
#include "assistant/ui/lists/project_file_attach_sheet.h"
#include "assistant/ui/lists/turn_materials.h"
#include "lists_rig.h"
#include "projects/workspace/project_file_tree.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>

using namespace pnd;
using namespace pnd::test;

namespace {

// Exercises the path from files on disk through the listing and the rows to the paths handed back.
// One test feeds hand-built trees to the flattening alone; most others build a SheetRig, which
// writes real files, waits for the first load and then clicks widgets whose object names end in
// the relative path. The rig's import hook stands in for the system dialog, and its answer field
// records how the sheet ended. The last tests open the sheet through the picker functions, or
// delete it while an import is under way.
ProjectFileNode file(const QString& path) {
  return {path.mid(path.lastIndexOf(u'/') + 1), path, false, {}};
}
// The name is the part after the last slash: "a/b/c" gives "c". For "a" the search returns -1, so
// mid(0) keeps the whole path. Children must already carry their full path from the root, since
// nothing is prefixed here.
ProjectFileNode folder(const QString& path, QList<ProjectFileNode> children) {
  return {path.mid(path.lastIndexOf(u'/') + 1), path, true, std::move(children)};
}

// A novel folder in a temporary home and the sheet over it.
struct SheetRig {
  ThemedWindow window;
  QString root;
  QStringList chosen;  // what the import's file dialog answers
  bool noDialog = false;
  ProjectFileAttachSheet* sheet = nullptr;
  // The outer optional says whether the sheet has finished at all, the inner one how: no value
  // after close or cancel, the paths after confirm.
  std::optional<std::optional<QStringList>> answer;

  // Files go to disk before the sheet is made, so that the first listing can find them. A hook set
  // passed in keeps its own chooseFiles; otherwise the rig supplies one.
  explicit SheetRig(int maxFiles = kTurnFileLimit, QStringList files = {}, FileAttachHooks hooks = {}) {
    root = window.home.home() + QStringLiteral("/Documents/Pendraleth/长夜行");
    QDir().mkpath(root);
    for (const QString& f : files) write(f, "# " + f.toUtf8());
    if (!hooks.chooseFiles) {
      // The hook captures this and reads noDialog and chosen only when it is called, so tests may
      // set both after construction. The captured pointer also means a rig must stay where it was
      // built and not be copied or moved.
      hooks.chooseFiles = [this](const QString&, QWidget*) -> QStringList {
        if (noDialog) throw FilePickerUnavailable();
        return chosen;
      };
    }
    sheet = new ProjectFileAttachSheet(root, maxFiles, std::move(hooks), nullptr, window.top.get());
    QObject::connect(sheet, &ProjectFileAttachSheet::finished, window.top.get(),
                     [this](std::optional<QStringList> paths) { answer = paths; });
    window.column->addWidget(sheet, 0, Qt::AlignCenter);
    // A listing that throws has to count as a load too, because the failed listing test passes
    // through this same wait.
    EXPECT_TRUE(waitUntil([&] { return sheet->loadCount() >= 1; }));
  }

  void write(const QString& rel, const QByteArray& bytes) const {
    const QString path = root + u'/' + rel;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // ASSERT_TRUE leaves only this helper: a failed open marks the test as failed, but the caller
    // goes on without the file.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Puts the file in a folder of the temporary home that is not below root, so a listing of the
  // novel can't show it before an import copies it in.
  QString outside(const QString& name, const QByteArray& bytes) const {
    return window.home.writeFile(QStringLiteral("外面/") + name, bytes);
  }
  template <typename T = QWidget>
  T* at(const QString& key) const {
    return named<T>(key, sheet);
  }
  void tick(const QString& path) { clickOn(at(QStringLiteral("project-file-row-") + path)); }
  // Gives an empty string for a hidden label, so a stale text that is no longer shown counts as no
  // message. The label itself must exist, even while hidden.
  QString message() const {
    QLabel* m = at<QLabel>(QStringLiteral("project-file-message"));
    return m->isVisibleTo(sheet) ? m->text() : QString();
  }
  // Set chosen or noDialog before this call. It waits for importing() to drop, which has to happen
  // after a failed or empty choice as well as after a real import.
  void importNow() {
    const int before = sheet->loadCount();
    clickOn(at(QStringLiteral("project-file-import")));
    ASSERT_TRUE(waitUntil([&] { return !sheet->importing(); }));
    (void)before;
  }
};

// Numbers start at 1, and a shorter list is the beginning of a longer one: chapters(10) equals the
// first ten of chapters(12).
QStringList chapters(int n) {
  QStringList out;
  for (int i = 1; i <= n; ++i) out << QStringLiteral("章节内容/第%1章.md").arg(i);
  return out;
}

}  // namespace

TEST(FlattenFileTree, FoldersOnlyWithFilesBelowThem) {
  struct Case {
    const char* name;
    QList<ProjectFileNode> tree;
    QList<QPair<QString, int>> rows;  // path, depth
  };
  // Depth starts at 0 for the top level and a folder's row comes just before its content. A folder
  // gets a row only when a file lies somewhere below it, so "x" holding only the empty "x/y"
  // leaves z.md as the single row.
  const Case cases[] = {
      {"three folders deep",
       {folder("a", {folder("a/b", {folder("a/b/c", {file("a/b/c/深.md")})})})},
       {{"a", 0}, {"a/b", 1}, {"a/b/c", 2}, {"a/b/c/深.md", 3}}},
      {"an empty folder beside a file", {folder("空", {}), file("第1章.md")}, {{"第1章.md", 0}}},
      {"a folder of empty folders", {folder("x", {folder("x/y", {})}), file("z.md")}, {{"z.md", 0}}},
      {"order kept", {file("b.md"), folder("f", {file("f/a.md")}), file("a.md")},
       {{"b.md", 0}, {"f", 0}, {"f/a.md", 1}, {"a.md", 0}}},
  };
  for (const Case& c : cases) {
    QList<QPair<QString, int>> got;
    for (const ProjectFileTreeRow& r : flattenFileTree(c.tree)) got.append({r.relativePath, r.depth});
    EXPECT_EQ(got, c.rows) << c.name;
  }
}

TEST(FileAttachSheet, ListsOnlyMarkdownAndVisibleFolders) {
  SheetRig rig(kTurnFileLimit, {QStringLiteral("小说资料/世界观.md"), QStringLiteral("章节内容/第1章.md")});
  // The rig has already loaded once, so these two files need the explicit reload. The first leaves
  // its folder without Markdown, the second lies in a dot folder; neither may add a row.
  rig.write(QStringLiteral("素材/笔记.txt"), "只有文本");
  rig.write(QStringLiteral(".pendraleth/内部.md"), "x");
  runTask(rig.sheet->reload());
  QStringList paths;
  for (const ProjectFileTreeRow& r : rig.sheet->state().rows()) paths << r.relativePath;
  EXPECT_EQ(paths, (QStringList{QStringLiteral("小说资料"), QStringLiteral("小说资料/世界观.md"),
                                QStringLiteral("章节内容"), QStringLiteral("章节内容/第1章.md")}))
      << paths.join(u',').toStdString();
  EXPECT_NE(rig.at(QStringLiteral("project-file-folder-小说资料")), nullptr);
  EXPECT_EQ(rig.at(QStringLiteral("project-file-folder-素材")), nullptr);
  // With nothing ticked there is nothing to confirm.
  EXPECT_FALSE(rig.at<QPushButton>(QStringLiteral("project-file-confirm"))->isEnabled());
}

TEST(FileAttachSheet, TheLimitOfTenFiles) {
  // Twelve files leave two over once ten are ticked, one to try by its row and one by its box.
  SheetRig rig(kTurnFileLimit, chapters(12));
  for (int i = 1; i <= 10; ++i) rig.tick(QStringLiteral("章节内容/第%1章.md").arg(i));
  EXPECT_EQ(rig.sheet->state().selected().size(), 10);
  EXPECT_EQ(rig.at<QLabel>(QStringLiteral("project-file-selected-count"))->text(), QStringLiteral("已选 10 个"));
  // The eleventh is refused, by the row and by its box alike.
  rig.tick(QStringLiteral("章节内容/第11章.md"));
  clickOn(rig.at(QStringLiteral("project-file-check-章节内容/第12章.md")));
  EXPECT_EQ(rig.sheet->state().selected().size(), 10);
  // A click toggles a QCheckBox by itself, so refusing the file also means setting the box back.
  EXPECT_FALSE(rig.at<QCheckBox>(QStringLiteral("project-file-check-章节内容/第12章.md"))->isChecked());
  EXPECT_EQ(rig.message(), QStringLiteral("一次最多挂 10 个文件（已经选满了）。要去掉哪个，再点它一下。"));
  // Unticking one of the ten works and clears the message.
  rig.tick(QStringLiteral("章节内容/第3章.md"));
  EXPECT_EQ(rig.sheet->state().selected().size(), 9);
  EXPECT_TRUE(rig.message().isEmpty());
}

TEST(FileAttachSheet, NoLimitWhenZero) {
  // A limit of 0 means unlimited, not that no file may be ticked: twelve ticks all hold, two more
  // than the usual ten.
  SheetRig rig(0, chapters(12));
  for (int i = 1; i <= 12; ++i) rig.tick(QStringLiteral("章节内容/第%1章.md").arg(i));
  EXPECT_EQ(rig.sheet->state().selected().size(), 12);
}

TEST(FileAttachSheet, ImportTicksTheImportedBeyondTheLimit) {
  SheetRig rig(kTurnFileLimit, chapters(10));
  for (int i = 1; i <= 10; ++i) rig.tick(QStringLiteral("章节内容/第%1章.md").arg(i));
  rig.chosen = {rig.outside(QStringLiteral("人物.md"), "# 人物"), rig.outside(QStringLiteral("地图.txt"), "地图"),
                rig.outside(QStringLiteral("大事记.MARKDOWN"), "年表")};
  rig.importNow();
  EXPECT_EQ(rig.message(), QStringLiteral("已导入 3 个文件"));
  // Ten ticked plus three imported make 13. The limit of ten holds back ticks by hand, while
  // freshly imported files are selected regardless.
  EXPECT_EQ(rig.sheet->state().selected().size(), 13);
  // Text files arrive as Markdown documents at the top of the novel.
  for (const char* name : {"人物.md", "地图.txt.md", "大事记.MARKDOWN.md"}) {
    // The original name is kept whole and ".md" appended, even after ".MARKDOWN"; only a name
    // already ending in ".md" stays as it is.
    EXPECT_TRUE(rig.sheet->state().isSelected(QString::fromUtf8(name))) << name;
    EXPECT_NE(rig.at(QStringLiteral("project-file-row-") + QString::fromUtf8(name)), nullptr) << name;
  }
  EXPECT_EQ(readUtf8File(rig.root + QStringLiteral("/地图.txt.md")), QStringLiteral("地图"));
}

TEST(FileAttachSheet, ImportMessages) {
  struct Case {
    const char* name;
    QStringList files;  // names under the outside folder; "!" marks one that vanishes
    QString message;
    QStringList imported;
  };
  const Case cases[] = {
      {"only word documents",
       {QStringLiteral("稿子.docx"), QStringLiteral("旧稿.doc")},
       QStringLiteral("这些都不是文本文件，导进来也用不上（只收 .md / .txt）"),
       {}},
      {"two md, one picture, one md fails",
       {QStringLiteral("甲.md"), QStringLiteral("!乙.md"), QStringLiteral("封面.png")},
       QStringLiteral("已导入 1 个文件，跳过 1 个非文本文件，失败 1 个：乙.md：源文件不存在"),
       {QStringLiteral("甲.md")}},
      {"nothing chosen", {}, QString(), {}},
  };
  for (const Case& c : cases) {
    // A new rig for each case keeps files, selection and message from carrying over to the next.
    SheetRig rig;
    for (QString f : c.files) {
      const bool vanish = f.startsWith(u'!');
      if (vanish) f = f.mid(1);
      const QString path = rig.outside(f, "内容");
      // The file is created and then removed, so the import receives a plausible path whose source
      // is missing. In the mixed case 甲.md is imported, 封面.png skipped and 乙.md fails, which gives
      // the counts 1, 1 and 1 in the message.
      if (vanish) QFile::remove(path);
      rig.chosen << path;
    }
    rig.importNow();
    EXPECT_EQ(rig.message(), c.message) << c.name;
    EXPECT_EQ(rig.sheet->state().selected(), c.imported) << c.name;
    // Only the first case offers this file, so the check has weight there and holds trivially in
    // the others.
    EXPECT_FALSE(QFileInfo::exists(rig.root + QStringLiteral("/稿子.docx"))) << c.name;
  }
}

TEST(FileAttachSheet, NoFileDialogOnThisMachine) {
  SheetRig rig;
  rig.noDialog = true;
  rig.importNow();
  EXPECT_EQ(rig.message(), QStringLiteral("这台机器上没有文件选择器：可以先把文件拷进项目文件夹，再重新打开这张表"));
  // The failed dialog must not leave the button locked, so the writer can try again.
  EXPECT_TRUE(rig.at<QPushButton>(QStringLiteral("project-file-import"))->isEnabled());
}

TEST(FileAttachSheet, AReloadDropsVanishedFilesFromTheSelection) {
  SheetRig rig(kTurnFileLimit, chapters(3));
  rig.tick(QStringLiteral("章节内容/第1章.md"));
  rig.tick(QStringLiteral("章节内容/第2章.md"));
  ASSERT_TRUE(QFile::remove(rig.root + QStringLiteral("/章节内容/第1章.md")));
  // The selection is matched against the disk only by a new listing; removing the file alone tells
  // the sheet nothing.
  runTask(rig.sheet->reload());
  EXPECT_EQ(rig.sheet->state().selected(), QStringList{QStringLiteral("章节内容/第2章.md")});
}

TEST(FileAttachSheet, AFailedListingKeepsTheSheetUsable) {
  // Declared before the rig, so it outlives the sheet whose hook holds a reference to it.
  int calls = 0;
  FileAttachHooks hooks;
  hooks.listFiles = [&calls](const QString& root) -> QList<ProjectFileNode> {
    // Only the first call throws; later ones list the real folder, which lets the import below
    // recover.
    if (calls++ == 0) throw std::runtime_error("磁盘读不出来");
    return listProjectFiles(root);
  };
  SheetRig rig(kTurnFileLimit, {}, hooks);
  auto* error = rig.at<QLabel>(QStringLiteral("project-file-load-error"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), QStringLiteral("读取项目文件失败：磁盘读不出来"));
  rig.chosen = {rig.outside(QStringLiteral("人物.md"), "# 人物")};
  // The import has to list the folder again: that second call succeeds, brings the row of the new
  // file and clears the load error.
  rig.importNow();
  EXPECT_EQ(rig.sheet->state().selected(), QStringList{QStringLiteral("人物.md")});
  EXPECT_NE(rig.at(QStringLiteral("project-file-row-人物.md")), nullptr);
  EXPECT_FALSE(rig.sheet->state().loadError().has_value());
}

TEST(FileAttachSheet, EmptyNovelAndTheAnswers) {
  {
    SheetRig rig;
    EXPECT_EQ(rig.at<QLabel>(QStringLiteral("project-file-empty"))->text(), QStringLiteral("这个项目里还没有 .md 文件"));
    clickOn(rig.at(QStringLiteral("project-file-close")));
    // The sheet has answered, but with no value: closing is told apart from confirming a list.
    ASSERT_TRUE(rig.answer.has_value());
    EXPECT_FALSE(rig.answer->has_value());
  }
  {
    SheetRig rig(kTurnFileLimit, chapters(3));
    rig.tick(QStringLiteral("章节内容/第3章.md"));
    rig.tick(QStringLiteral("章节内容/第1章.md"));
    clickOn(rig.at(QStringLiteral("project-file-confirm")));
    ASSERT_TRUE(rig.answer.has_value() && rig.answer->has_value());
    // Row order, not the order of the ticks.
    EXPECT_EQ(**rig.answer, (QStringList{QStringLiteral("章节内容/第1章.md"), QStringLiteral("章节内容/第3章.md")}));
  }
  {
    SheetRig rig(kTurnFileLimit, chapters(1));
    rig.tick(QStringLiteral("章节内容/第1章.md"));
    clickOn(rig.at(QStringLiteral("project-file-cancel")));
    ASSERT_TRUE(rig.answer.has_value());
    // The tick made before is dropped: cancel gives no value rather than the ticked path.
    EXPECT_FALSE(rig.answer->has_value());
  }
}

TEST(TurnMaterials, AtMostTenFilesPerTurn) {
  // Files beyond the tenth are cut from the end and the order of the rest is kept.
  EXPECT_EQ(turnFilesFrom(chapters(12)), chapters(10));
  EXPECT_EQ(turnFilesFrom(chapters(3)), chapters(3));
}

TEST(FileAttachSheet, Screenshots) {
  for (const ShotVariant& v : kShotVariants) {
    ThemedWindow window(v.dark, v.size());
    const QString root = window.home.home() + QStringLiteral("/小说");
    for (const QString& f : chapters(14)) window.home.writeFile(QStringLiteral("小说/") + f, "# 章");
    window.home.writeFile(QStringLiteral("小说/小说资料/世界观.md"), "# 世界观");
    window.home.writeFile(QStringLiteral("小说/小说资料/人物/主角.md"), "# 主角");
    // The sheet opens from this call, but the task stays unfinished until confirm is clicked; its
    // result is fetched only after the picture is taken.
    auto task = showNovelFilePicker(window.top.get(), root, kTurnFileLimit);
    ProjectFileAttachSheet* sheet = nullptr;
    // The pointer is assigned inside the condition, so each poll looks the sheet up again and a
    // null ends the test before loadCount() is called.
    ASSERT_TRUE(waitUntil([&] { return (sheet = named<ProjectFileAttachSheet>(QStringLiteral("project-file-sheet"))) &&
                                       sheet->loadCount() >= 1; }));
    clickOn(named(QStringLiteral("project-file-row-小说资料/世界观.md"), sheet));
    clickOn(named(QStringLiteral("project-file-row-章节内容/第2章.md"), sheet));
    window.shoot(QStringLiteral("lists-file-sheet") + v.suffix());
    clickOn(named(QStringLiteral("project-file-confirm"), sheet));
    const std::optional<QStringList> picked = runTask(std::move(task));
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(*picked, (QStringList{QStringLiteral("小说资料/世界观.md"), QStringLiteral("章节内容/第2章.md")}));
  }
}

TEST(TurnMaterials, EachFilePickStartsEmpty) {
  ThemedWindow window;
  const QString root = window.home.home() + QStringLiteral("/小说");
  for (const QString& f : chapters(3)) window.home.writeFile(QStringLiteral("小说/") + f, "# 章");
  auto openSheet = [&]() {
    ProjectFileAttachSheet* sheet = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      sheet = named<ProjectFileAttachSheet>(QStringLiteral("project-file-sheet"));
      return sheet && sheet->isVisible() && sheet->loadCount() >= 1;
    }));
    return sheet;
  };
  auto first = pickTurnFiles(window.top.get(), root);
  ProjectFileAttachSheet* sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  clickOn(named(QStringLiteral("project-file-row-章节内容/第2章.md"), sheet));
  clickOn(named(QStringLiteral("project-file-confirm"), sheet));
  EXPECT_EQ(runTask(std::move(first)), QStringList{QStringLiteral("章节内容/第2章.md")});
  // Runs pending deferred deletions now. Otherwise a first sheet still waiting for its deletion
  // could be found by name in place of the second.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  auto second = pickTurnFiles(window.top.get(), root);
  sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  // The choice confirmed in the first sheet must not come back as a preselection.
  EXPECT_TRUE(sheet->state().selected().isEmpty());
  clickOn(named(QStringLiteral("project-file-cancel"), sheet));
  EXPECT_FALSE(runTask(std::move(second)).has_value());
  EXPECT_EQ(noNovelFilesNotice(), QStringLiteral("还没有打开小说，没有项目文件可选。"));
}

TEST(FileAttachSheet, ASheetGoneDuringTheFileDialogImportsNothing) {
  ThemedWindow window;
  const QString root = window.home.home() + QStringLiteral("/小说");
  QDir().mkpath(root);
  const QString source = window.home.writeFile(QStringLiteral("外面/人物.md"), "# 人物");
  // Turns null by itself when the sheet is destroyed, which is what the check after the import
  // reads.
  QPointer<ProjectFileAttachSheet> sheet;
  FileAttachHooks hooks;
  // The hook takes the pointer by reference because the sheet is created only after the hook; a
  // copy made here would stay null.
  hooks.chooseFiles = [&sheet, source](const QString&, QWidget*) -> QStringList {
    delete sheet.data();  // the window went while the dialog was open
    return {source};
  };
  sheet = new ProjectFileAttachSheet(root, kTurnFileLimit, hooks, nullptr, window.top.get());
  ASSERT_TRUE(waitUntil([&] { return sheet->loadCount() >= 1; }));
  // When the hook returns, the sheet that called it is already gone. The task must still finish,
  // without touching the sheet's members and without copying the chosen file.
  runTask(sheet->importFiles());
  EXPECT_TRUE(sheet.isNull());
  EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/人物.md")));
}
