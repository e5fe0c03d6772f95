// The file tree's menu operations and the novel's trash dialog, driven
// through their widgets on a shown side bar over a real novel folder: a
// chapter is created, renamed, dragged into another folder and trashed,
// then restored from the dialog; a hostile trash index and links in the
// trash never reach the writer's files outside the novel.
#include "core/endpoint_config.h"
#include "core/json.h"
#include "core/settings_service.h"
#include "projects/store/document_scanner.h"
#include "projects/ui/project_trash_dialog.h"
#include "projects/ui/sidebar_panel.h"
#include "platform/plugins.h"
#include "qt_wait.h"
#include "shell/ui/theme_controller.h"
#include "../novel_files.h"
#include "temp_home.h"
#include "ui_shots.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

using namespace pnd;
using pnd::test::click;
using pnd::test::readAll;

using test::shown;
using test::waitShown;

namespace {


// A themed window holding the side bar of a novel that sits beside a
// folder of the writer's own, whose files are kept to compare.
struct TreeWindow {
  // Members go in reverse order: the window with its panel before the theme, then the settings,
  // then the registry they point to, and the temporary home last.
  test::TempHome home;
  EndpointList registry;
  SettingsService settings{&registry, nullptr};
  std::unique_ptr<AppThemeController> theme;
  QString root;
  QString outside;
  std::unique_ptr<QWidget> top;
  // Not owned here: the panel is a child of `top` and is deleted with it.
  SidebarPanel* panel = nullptr;

  QStringList picked;  // what the import's file dialog answers

  // `systemPicker`: the import asks the registered file dialogs.
  explicit TreeWindow(bool dark = false, bool systemPicker = false) {
    test::runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    root = home.home() + QStringLiteral("/Documents/Pendraleth/长夜行");
    outside = home.home() + QStringLiteral("/私人");
    // Each file holds "# " and its own path, such as "# 设定/人物.md", so its text tells where it came
    // from.
    for (const char* f : {"章节内容/第1章.md", "小说资料/世界观.md", "设定/人物.md"}) {
      home.writeFile(QStringLiteral("Documents/Pendraleth/长夜行/") + QString::fromUtf8(f), QByteArray("# ") + f);
    }
    // One file lies directly in the folder and one in a subfolder, so a recursive delete through a
    // link would show up in outsideFiles().
    home.writeFile(QStringLiteral("私人/日记.md"), "日记");
    home.writeFile(QStringLiteral("私人/子/信.md"), "信");
    top = std::make_unique<QWidget>();
    theme = std::make_unique<AppThemeController>(&settings);
    // A fixed answer keeps the look independent of the desktop the test runs on.
    theme->setSystemDarkProvider([] { return false; });
    theme->setTarget(top.get());
    theme->refresh();
    auto* row = new QHBoxLayout(top.get());
    row->setContentsMargins(0, 0, 0, 0);
    SidebarInputs in;
    in.projectId = QStringLiteral("p1");
    in.rootPath = root;
    // The callback reads `picked` when the import runs, so a test fills it just before choosing
    // the menu entry. Left unset, the panel goes to the registered file dialogs.
    if (!systemPicker) in.pickImportFiles = [this] { return picked; };
    // A coroutine lambda must not lean on captures, which live in the lambda object and not in the
    // coroutine's frame. It captures nothing and takes its strings by value, so they last until
    // the task ends.
    in.loadDocuments = [](QString r, QString id) -> QCoro::Task<MutationResult<QList<ProjectDocument>>> {
      co_return DocumentScanner::listDocuments(r, id);
    };
    panel = new SidebarPanel(std::move(in), top.get());
    row->addWidget(panel);
    row->addStretch(1);
    top->resize(1024, 700);
    top->show();
    // The tree has no rows to click until the first load is in. EXPECT is used because a fatal
    // ASSERT returns, which a constructor does not allow.
    EXPECT_TRUE(test::waitUntil([&] { return panel->loadCount() >= 1; }));
  }

  QString at(const QString& rel) const { return root + u'/' + rel; }
  bool has(const QString& rel) const { return QFileInfo::exists(at(rel)); }
  QWidget* viewport() const { return panel->treeView()->viewport(); }
  // Finds a row by its path relative to the novel, among the rows the panel lists now; -1 means it
  // is not listed. Ask again after a reload, as row numbers shift.
  int rowOf(const QString& path) const {
    for (int i = 0; i < panel->rows().size(); ++i) {
      if (panel->rows()[i].node->relativePath == path) return i;
    }
    return -1;
  }
  // The row must exist, since a missing path would hand -1 to rowRect(); menu() checks for that
  // first.
  QPoint inRow(const QString& path) const { return panel->treeView()->rowRect(rowOf(path)).center(); }

  // A right click on the row, then the menu entry of that key.
  void menu(const QString& path, const QString& key) {
    ASSERT_GE(rowOf(path), 0) << path.toStdString();
    const QPoint at = inRow(path);
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, viewport()->mapToGlobal(at));
    // sendEvent() returns only once the panel has handled the event, so a menu that blocked there
    // would keep the search below from running.
    QApplication::sendEvent(viewport(), &e);
    QAction* action = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
      // The menu is a popup window of its own, not a child to look up in the panel, so the visible
      // menus among the top-level widgets are searched. Entries are matched by object name, such
      // as "sidebar-menu-rename", and not by their Chinese label.
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* m = qobject_cast<QMenu*>(w);
        if (!m || !m->isVisible()) continue;
        for (QAction* a : m->actions()) {
          if (a->objectName() == QStringLiteral("sidebar-menu-") + key) action = a;
        }
      }
      return action != nullptr;
    }));
    // Triggering a disabled action does nothing, which would otherwise surface only later as a
    // timeout.
    ASSERT_TRUE(action->isEnabled()) << key.toStdString();
    action->trigger();
    // Triggering from code does not close the popup as a click would. The cast relies on the
    // action's parent being the menu itself.
    qobject_cast<QMenu*>(action->parent())->close();
  }

  // Answers the one-line text dialog.
  void answer(const QString& text) {
    auto* field = waitShown<QLineEdit>(QStringLiteral("tree-text-field"));
    ASSERT_NE(field, nullptr);
    // Replaces the suggested name as a whole, so a rename has to give the extension too.
    field->setText(text);
    click(shown<QPushButton>(QStringLiteral("tree-text-ok")));
  }

  // A whole drag of a row onto another row, as the tree's events deliver it.
  void drag(const QString& path, const QString& onto) {
    // The events carry only a bare pointer to this data, so it has to outlive the drop.
    std::unique_ptr<QMimeData> data(panel->makeDragData(path));
    const QPoint to = inRow(onto);
    QDragEnterEvent enter(inRow(path), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &enter);
    QDragMoveEvent move(to, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &move);
    QDropEvent drop(to, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &drop);
  }

  // `count` must be read before the action: read afterwards, it could already include the reload
  // and the wait would time out.
  bool reloadedAfter(quint64 count) { return test::waitUntil([&] { return panel->loadCount() > count; }); }

  // Maps path to content for each file under the home but outside the novel, so an added, removed
  // or altered file makes two snapshots differ. Hidden files count, as one attack aims at .config.
  // The slash after `root` keeps a sibling folder whose name merely starts like the novel's in the
  // snapshot.
  QMap<QString, QByteArray> outsideFiles() const {
    QMap<QString, QByteArray> out;
    QDirIterator it(home.home(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString p = it.next();
      if (!p.startsWith(root + u'/')) out.insert(p, readAll(p));
    }
    return out;
  }
};

}  // namespace

TEST(TreeOperationsUi, CreateRenameMoveTrashAndRestoreAChapter) {
  TreeWindow w;
  // New file on a chapter row: the next chapter's name is suggested.
  quint64 loads = w.panel->loadCount();
  w.menu(QStringLiteral("章节内容/第1章.md"), QStringLiteral("newFile"));
  auto* field = waitShown<QLineEdit>(QStringLiteral("tree-text-field"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), QStringLiteral("第2章.md"));
  w.answer(QStringLiteral("第2章"));
  ASSERT_TRUE(w.reloadedAfter(loads));
  // The typed name had no extension: ".md" is added, and the bare name becomes the heading.
  EXPECT_EQ(readAll(w.at(QStringLiteral("章节内容/第2章.md"))), "# 第2章\n\n");
  ASSERT_GE(w.rowOf(QStringLiteral("章节内容/第2章.md")), 0);

  // A name with a slash is refused with the notice, nothing made.
  w.menu(QStringLiteral("章节内容/第2章.md"), QStringLiteral("newFile"));
  w.answer(QStringLiteral("a/b"));
  ASSERT_TRUE(test::waitUntil([&] { return w.panel->lastToast().startsWith(QStringLiteral("新建失败")); }));
  EXPECT_TRUE(w.panel->lastToast().contains(QStringLiteral("文件名里不能用反斜杠、斜杠或 .. 这类符号，换一个")));

  loads = w.panel->loadCount();
  w.menu(QStringLiteral("章节内容/第2章.md"), QStringLiteral("rename"));
  EXPECT_EQ(waitShown<QLineEdit>(QStringLiteral("tree-text-field"))->text(), QStringLiteral("第2章.md"));
  w.answer(QStringLiteral("第二章.md"));
  ASSERT_TRUE(w.reloadedAfter(loads));
  EXPECT_FALSE(w.has(QStringLiteral("章节内容/第2章.md")));
  ASSERT_GE(w.rowOf(QStringLiteral("章节内容/第二章.md")), 0);

  loads = w.panel->loadCount();
  w.drag(QStringLiteral("章节内容/第二章.md"), QStringLiteral("设定"));
  ASSERT_TRUE(w.reloadedAfter(loads));
  ASSERT_TRUE(test::waitUntil([&] { return w.has(QStringLiteral("设定/第二章.md")); }));
  EXPECT_EQ(w.panel->lastToast(), QStringLiteral("已移动到「设定」"));

  // Trash: cancelling keeps it, confirming moves it into the trash.
  w.menu(QStringLiteral("设定/第二章.md"), QStringLiteral("trash"));
  click(waitShown<QPushButton>(QStringLiteral("sidebar-trash-confirm-cancel")));
  // The first dialog has to be gone, or the next wait could find its old confirm button.
  ASSERT_TRUE(test::waitUntil([&] { return !shown<QPushButton>(QStringLiteral("sidebar-trash-confirm")); }));
  EXPECT_TRUE(w.has(QStringLiteral("设定/第二章.md")));
  loads = w.panel->loadCount();
  w.menu(QStringLiteral("设定/第二章.md"), QStringLiteral("trash"));
  click(waitShown<QPushButton>(QStringLiteral("sidebar-trash-confirm")));
  ASSERT_TRUE(w.reloadedAfter(loads));
  EXPECT_FALSE(w.has(QStringLiteral("设定/第二章.md")));
  // The trash keeps the file under its bare name; the folder it came from is not part of that
  // path.
  EXPECT_TRUE(w.has(QStringLiteral(".pendraleth/trash/第二章.md")));
  EXPECT_LT(w.rowOf(QStringLiteral("设定/第二章.md")), 0);

  // The trash button opens the dialog; restoring puts it back and the tree
  // reloads when the dialog closes.
  click(w.panel->toolButton(QStringLiteral("sidebar-trash")));
  auto* view = waitShown<ProjectTrashView>(QStringLiteral("trash-dialog"));
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->entries().size(), 1);
  auto* row = shown<QWidget>(QStringLiteral("trash-row-第二章.md"));
  ASSERT_NE(row, nullptr);
  const QList<QLabel*> labels = row->findChildren<QLabel*>();
  // Only the start is compared; what follows the separator is left open.
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
    return l->text().startsWith(QStringLiteral("原位置：设定/第二章.md  ·  "));
  }));
  click(shown<QPushButton>(QStringLiteral("trash-restore-第二章.md")));
  // Read straight after the click with no wait, so the restore must be finished when the click
  // returns.
  EXPECT_EQ(view->message(), QStringLiteral("已还原到：设定/第二章.md"));
  EXPECT_TRUE(waitShown<QLabel>(QStringLiteral("trash-empty-text")));
  EXPECT_FALSE(waitShown<QPushButton>(QStringLiteral("trash-empty"))->isEnabled());
  // Counted only now, so that the reload waited for is the one that closing the dialog causes.
  loads = w.panel->loadCount();
  click(waitShown<QPushButton>(QStringLiteral("trash-done")));
  ASSERT_TRUE(w.reloadedAfter(loads));
  // The heading still says 第2章: renaming, moving, trashing and restoring leave the content alone.
  EXPECT_EQ(readAll(w.at(QStringLiteral("设定/第二章.md"))), "# 第2章\n\n");
  EXPECT_GE(w.rowOf(QStringLiteral("设定/第二章.md")), 0);
}

TEST(TreeOperationsUi, NewFolderAndImportFromTheMenu) {
  TreeWindow w;
  quint64 loads = w.panel->loadCount();
  w.menu(QStringLiteral("设定"), QStringLiteral("newFolder"));
  EXPECT_EQ(waitShown<QLineEdit>(QStringLiteral("tree-text-field"))->text(), QStringLiteral("新文件夹"));
  w.answer(QStringLiteral("人物"));
  ASSERT_TRUE(w.reloadedAfter(loads));
  EXPECT_TRUE(QFileInfo(w.at(QStringLiteral("设定/人物"))).isDir());
  ASSERT_GE(w.rowOf(QStringLiteral("设定/人物")), 0);  // its parent was opened

  // The third path is never written, so one import has two successes and one failure to report.
  w.picked = {w.home.writeFile(QStringLiteral("下载/甲.md"), "甲"), w.home.writeFile(QStringLiteral("下载/乙.txt"), "乙"),
              w.home.home() + QStringLiteral("/下载/丢了.md")};
  loads = w.panel->loadCount();
  // Called on a file row, the import goes into the folder holding that file, here 设定.
  w.menu(QStringLiteral("设定/人物.md"), QStringLiteral("import"));
  ASSERT_TRUE(w.reloadedAfter(loads));
  ASSERT_TRUE(test::waitUntil([&] { return w.panel->lastToast().startsWith(QStringLiteral("导入完成")); }));
  EXPECT_EQ(w.panel->lastToast(), QStringLiteral("导入完成：成功 2 个，失败 1 个\n丢了.md：源文件不存在"));
  EXPECT_EQ(readAll(w.at(QStringLiteral("设定/甲.md"))), "甲");
  // A text file becomes a Markdown document the tree shows.
  EXPECT_EQ(readAll(w.at(QStringLiteral("设定/乙.txt.md"))), "乙");
  EXPECT_FALSE(QFileInfo::exists(w.at(QStringLiteral("设定/乙.txt"))));
  EXPECT_GE(w.rowOf(QStringLiteral("设定/乙.txt.md")), 0);
}

// The import's own file dialog is asked for several files at once.
TEST(TreeOperationsUi, TheImportDialogTakesSeveralFiles) {
  // Stands in for the system's dialogs. Had the import asked openFile(), it would get only the
  // first path and `manyAsked` would stay 0.
  struct Dialogs : platform::FileDialogPlugin {
    QStringList answer;
    int manyAsked = 0;
    QString openFile(const QString&, const QString&, const QList<platform::FileDialogFilter>&) override {
      return answer.value(0);
    }
    QStringList openFiles(const QString&, const QString&, const QList<platform::FileDialogFilter>&) override {
      ++manyAsked;
      return answer;
    }
    QString saveFile(const QString&, const QString&, const QString&, const QList<platform::FileDialogFilter>&) override {
      return {};
    }
    QString pickFolder(const QString&, const QString&) override { return {}; }
  };
  TreeWindow w(false, true);
  auto owned = std::make_unique<Dialogs>();
  // Ownership moves to the plugin registry below; this pointer stays usable until the dialogs are
  // unregistered at the end.
  Dialogs* dialogs = owned.get();
  dialogs->answer = {w.home.writeFile(QStringLiteral("下载/一.txt"), "一"), w.home.writeFile(QStringLiteral("下载/二.md"), "二")};
  platform::plugins().registerFileDialogs(std::move(owned));
  const quint64 loads = w.panel->loadCount();
  w.menu(QStringLiteral("小说资料"), QStringLiteral("import"));
  ASSERT_TRUE(w.reloadedAfter(loads));
  ASSERT_TRUE(test::waitUntil([&] { return w.panel->lastToast() == QStringLiteral("已导入 2 个文件"); }))
      << w.panel->lastToast().toStdString();
  EXPECT_EQ(dialogs->manyAsked, 1);
  EXPECT_GE(w.rowOf(QStringLiteral("小说资料/一.txt.md")), 0);
  EXPECT_GE(w.rowOf(QStringLiteral("小说资料/二.md")), 0);
  platform::plugins().registerFileDialogs(nullptr);
}

TEST(TreeOperationsUi, TrashButtonWithoutANovelOnlyTellsToOpenOne) {
  SidebarInputs in;
  SidebarPanel panel(std::move(in));
  panel.show();
  click(panel.toolButton(QStringLiteral("sidebar-trash")));
  EXPECT_EQ(panel.lastToast(), QStringLiteral("先打开一本小说。"));
  // Looked up at once, without waiting, since the notice has already been given by then.
  EXPECT_EQ(shown<ProjectTrashView>(QStringLiteral("trash-dialog")), nullptr);
}

namespace {

// A trash holding a hostile index and links that lead to the writer's
// outside folder.
void fillHostileTrash(TreeWindow& w) {
  // Five items go in: three files and two links. The index names three of them;
  // 1734567890123_设定.md and 日记链接.md have no entry.
  const QString trash = w.at(QStringLiteral(".pendraleth/trash"));
  QDir().mkpath(trash);
  w.home.writeFile(QStringLiteral("Documents/Pendraleth/长夜行/.pendraleth/trash/x.desktop"), "回收站");
  w.home.writeFile(QStringLiteral("Documents/Pendraleth/长夜行/.pendraleth/trash/第3章.md"), "第3章");
  w.home.writeFile(QStringLiteral("Documents/Pendraleth/长夜行/.pendraleth/trash/1734567890123_设定.md"), "手放");
  // The first argument is the target, the second the link made inside the trash.
  QFile::link(w.outside, trash + QStringLiteral("/私人文件夹链接"));
  QFile::link(w.outside + QStringLiteral("/日记.md"), trash + QStringLiteral("/日记链接.md"));
  Json entries = Json::object();
  // From the novel's folder, three steps up pass Pendraleth and Documents and end in the home, so
  // this aims at the home's .config/autostart/x.desktop.
  entries["x.desktop"] = Json{{"original", "../../../.config/autostart/x.desktop"}, {"isDirectory", false},
                              {"deletedAt", "2026-12-15T21:05:00"}};
  entries["第3章.md"] = Json{{"original", "章节内容/第3章.md"}, {"isDirectory", false},
                             {"deletedAt", "2026-12-16T09:30:00"}};
  // An absolute path outside the novel, and an entry that calls the link a directory.
  entries["私人文件夹链接"] = Json{{"original", "/home/other/私人"}, {"isDirectory", true},
                                   {"deletedAt", "2026-12-14T08:00:00"}};
  Json doc = Json::object();
  doc["version"] = 2;
  doc["entries"] = entries;
  QFile f(trash + QStringLiteral("/trash_index.json"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(dumpJson(doc, 2));
}

}  // namespace

TEST(TrashDialogUi, HostileIndexAndLinksTouchNothingOutside) {
  TreeWindow w;
  fillHostileTrash(w);
  // Taken after the trash is filled, so only what the dialog does can make a difference.
  const QMap<QString, QByteArray> before = w.outsideFiles();
  click(w.panel->toolButton(QStringLiteral("sidebar-trash")));
  auto* view = waitShown<ProjectTrashView>(QStringLiteral("trash-dialog"));
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->entries().size(), 5);
  // It has the latest `deletedAt` of the indexed items, 16 December against the 15th and 14th.
  EXPECT_EQ(view->entries()[0].name, QStringLiteral("第3章.md"));

  click(waitShown<QPushButton>(QStringLiteral("trash-restore-x.desktop")));
  // The recorded place lies outside the novel, so the file lands at the novel's top level under
  // its bare name.
  EXPECT_EQ(view->message(), QStringLiteral("已还原到：x.desktop"));
  EXPECT_EQ(readAll(w.at(QStringLiteral("x.desktop"))), "回收站");
  click(waitShown<QPushButton>(QStringLiteral("trash-restore-1734567890123_设定.md")));
  // With no index entry, the name loses its leading digits and underscore.
  EXPECT_EQ(view->message(), QStringLiteral("已还原到：设定.md"));

  // Deleting the folder link for good removes the link only.
  click(waitShown<QToolButton>(QStringLiteral("trash-purge-私人文件夹链接")));
  click(waitShown<QPushButton>(QStringLiteral("trash-purge-confirm")));
  ASSERT_TRUE(test::waitUntil([&] { return view->message() == QStringLiteral("「私人文件夹链接」已永久删除"); }));
  EXPECT_EQ(w.outsideFiles(), before);

  click(waitShown<QPushButton>(QStringLiteral("trash-empty")));
  click(waitShown<QPushButton>(QStringLiteral("trash-empty-confirm")));
  // Of five items two were restored and one purged, which leaves 第3章.md and 日记链接.md.
  ASSERT_TRUE(test::waitUntil([&] { return view->message() == QStringLiteral("清空完成，删掉 2 项"); }));
  EXPECT_EQ(w.outsideFiles(), before);
  EXPECT_FALSE(QFileInfo::exists(w.home.home() + QStringLiteral("/.config/autostart/x.desktop")));
  EXPECT_TRUE(view->changed());
  click(waitShown<QToolButton>(QStringLiteral("trash-close")));
  ASSERT_TRUE(test::waitUntil([&] { return !shown<ProjectTrashView>(QStringLiteral("trash-dialog")); }));
}

TEST(TrashDialogUi, Screenshots) {
  const QString dir = pnd::test::testBuildFolder() + QStringLiteral("/screenshots");
  QDir().mkpath(dir);
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      // A new window and home for each picture, since the restore below changes the novel.
      TreeWindow w(dark);
      fillHostileTrash(w);
      w.top->resize(width, width == 1024 ? 700 : 900);
      click(w.panel->toolButton(QStringLiteral("sidebar-trash")));
      auto* view = waitShown<ProjectTrashView>(QStringLiteral("trash-dialog"));
      ASSERT_NE(view, nullptr);
      // Restoring first puts the result message into the picture.
      click(shown<QPushButton>(QStringLiteral("trash-restore-x.desktop")));
      QCoreApplication::processEvents();
      const QString name = QStringLiteral("/trash-dialog-%1-%2.png").arg(width).arg(dark ? "dark" : "light");
      EXPECT_TRUE(w.top->grab().save(dir + name));
      click(waitShown<QPushButton>(QStringLiteral("trash-done")));
      // The dialog should be closed before `w` is torn down at the end of this round.
      test::waitUntil([&] { return !shown<ProjectTrashView>(QStringLiteral("trash-dialog")); });
    }
  }
}
