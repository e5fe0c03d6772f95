// The publish page's screens by element key, on real novel folders and the
// real document service: the wizard's four steps and its run, the scope
// tree, the destination dialog, an import end to end; and their pictures.
#include "transfer/export_scope.h"
#include "transfer/ui/export_scope_dialog.h"
#include "transfer/ui/export_wizard.h"
#include "transfer/ui/import_destination_dialog.h"
#include "transfer/ui/import_export_panel.h"

#include "core/endpoint_config.h"
#include "core/error_hooks.h"
#include "core/settings_service.h"
#include "projects/store/project_file_manager.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/theme_controller.h"
#include "projects/store/text_import.h"
#include "store_world.h"
#include "ui_shots.h"
#include "writing/manuscript_store.h"

#include <QCheckBox>
#include <QDir>
#include <QRegularExpression>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollArea>
#include <QThreadPool>
#include <QToolButton>
#include <QUrl>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace pnd {
namespace {

using test::click;
using test::runTask;
using test::shown;
using test::waitShown;
using test::waitUntil;

// The display name is the last part of the path: "章节内容/第2章.md" gives "第2章.md", and a path without
// a slash, such as "大纲.md", is its own name.
ProjectFileNode fileNode(const QString& path) { return {path.section(u'/', -1), path, false, {}}; }
ProjectFileNode folderNode(const QString& path, QList<ProjectFileNode> children) {
  return {path.section(u'/', -1), path, true, std::move(children)};
}

// The chapters stand in neither rising nor falling order, so a sort that did nothing would fail
// both ways. Numbers of one and two digits tell a numeric sort from a plain text one: by
// characters, 第10章 comes before both 第1章 and 第2章.
QList<ProjectFileNode> chaptersTree() {
  return {folderNode(QStringLiteral("章节内容"),
                     {fileNode(QStringLiteral("章节内容/第2章.md")), fileNode(QStringLiteral("章节内容/第10章.md")),
                      fileNode(QStringLiteral("章节内容/第1章.md")), fileNode(QStringLiteral("章节内容/第11章.md"))}),
          fileNode(QStringLiteral("大纲.md"))};
}

TEST(ExportScopeRules, SortSearchAndChecks) {
  // Rising order must read 1, 2, 10, 11. A plain text sort would give 10, 11, 1, 2 and miss both
  // the first and the last position checked here.
  const auto asc = sortScopeTree(chaptersTree(), true);
  EXPECT_EQ(asc[0].name, QStringLiteral("章节内容"));
  EXPECT_EQ(asc[0].children[0].name, QStringLiteral("第1章.md"));
  EXPECT_EQ(asc[0].children[3].name, QStringLiteral("第11章.md"));
  // Falling order turns the chapters round inside the folder, but the folder itself still stands
  // before the loose file.
  const auto desc = sortScopeTree(chaptersTree(), false);
  EXPECT_TRUE(desc[0].isFolder);
  EXPECT_EQ(desc[0].children[0].name, QStringLiteral("第11章.md"));
  EXPECT_EQ(desc[0].children[3].name, QStringLiteral("第1章.md"));

  // The search text has a leading space that must not count. The folder's own name does not match;
  // it is listed because chapters under it do, and it opens although the third argument is empty.
  // 第2章 and 大纲 drop out.
  QStringList shownPaths;
  for (const ScopeRow& r : visibleScopeRows(asc, QStringLiteral(" 第1"), {})) shownPaths << r.node.relativePath;
  EXPECT_EQ(shownPaths, (QStringList{QStringLiteral("章节内容"), QStringLiteral("章节内容/第1章.md"),
                                     QStringLiteral("章节内容/第10章.md"), QStringLiteral("章节内容/第11章.md")}));
  EXPECT_EQ(visibleScopeRows(asc, QString(), {}).size(), 2);  // collapsed

  // Two of the four chapters are ticked, so the folder reads as partly checked. Toggling a partly
  // checked folder fills it, and only toggling a full one clears it. The size of 4 also shows that
  // the set holds file paths and not the folder's own path.
  QSet<QString> sel{QStringLiteral("章节内容/第1章.md"), QStringLiteral("章节内容/第2章.md")};
  EXPECT_EQ(scopeCheckOf(asc[0], sel), ScopeCheck::some);
  toggleScopeNode(asc[0], sel);
  EXPECT_EQ(sel.size(), 4);
  EXPECT_EQ(scopeCheckOf(asc[0], sel), ScopeCheck::all);
  toggleScopeNode(asc[0], sel);
  EXPECT_TRUE(sel.isEmpty());
}

// A novel on disk with a document store and a window for one test. The order of the members
// matters: the folder and the manuscript store are built from the world declared before them, and
// the window comes last so that it and its child widgets are destroyed first, while the store they
// point to still exists.
struct Rig {
  test::StoreWorld w;
  QString folder = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"),
                               {QStringLiteral("第1章.md"), QStringLiteral("第2章.md"), QStringLiteral("第10章.md")});
  ManuscriptStore manuscripts{&w.s().documents, nullptr};
  QWidget top;
  Rig() {
    top.resize(1024, 900);
    // The window owns this layout, and the tests reach it through top.layout() to add the widget
    // they try out.
    new QVBoxLayout(&top);
  }
  // Uses the same id, name and folder that makeNovel was given above, so panels opened on this
  // project find the chapters on disk.
  Project project() const {
    Project p;
    p.id = QStringLiteral("novel-1");
    p.name = QStringLiteral("长夜");
    p.directoryPath = folder;
    return p;
  }
};

// Walks the wizard as a writer would, through scope, format, layout and output, then goes back
// once to change the layout before the export runs. Each step waits for a widget of the next
// screen, because the screens change through the event loop and not within the click.
TEST(ExportWizardScreen, FourStepsAndARun) {
  Rig rig;
  const QString target = rig.w.home.root() + QStringLiteral("/导出");
  ExportWizardInputs in;
  in.novelTitle = QStringLiteral("长夜");
  in.novelFolder = rig.folder;
  // Answers at once in place of a folder picker, so no system dialog opens and the output path is
  // known beforehand.
  in.pickTarget = [target](QWidget*) { return std::optional<QString>(target); };
  // The window becomes the parent and deletes the wizard, so the test holds a plain pointer and
  // does not free it.
  auto* wizard = new ExportWizard(std::move(in), &rig.top);
  rig.top.layout()->addWidget(wizard);
  rig.top.show();
  // The button is looked up again at each later step, so the test does not depend on this one
  // outliving a change of step. With nothing selected yet it must be disabled.
  auto* next = wizard->findChild<QPushButton*>(QStringLiteral("export-next"));
  EXPECT_FALSE(next->isEnabled());
  EXPECT_TRUE(shown<QPushButton>(QStringLiteral("export-pick-scope"))->isEnabled());

  // The real scope dialog: select all, confirm.
  click(shown<QPushButton>(QStringLiteral("export-pick-scope")));
  auto* all = waitShown<QPushButton>(QStringLiteral("export-scope-select-all"));
  ASSERT_NE(all, nullptr);
  auto* confirm = shown<QPushButton>(QStringLiteral("export-scope-confirm"));
  EXPECT_FALSE(confirm->isEnabled());
  // The dialog's buttons appear before its tree is known to be filled. Waiting for the folder's
  // row makes sure that select all has files to work on.
  ASSERT_TRUE(waitUntil([] { return shown<QCheckBox>(QStringLiteral("export-scope-check-章节内容")) != nullptr; }));
  click(all);
  ASSERT_TRUE(waitUntil([&] { return confirm->isEnabled(); }));
  // The number counts files, not rows: the three chapters are in it, and the ticked folder that
  // holds them is not.
  EXPECT_EQ(confirm->text(), QStringLiteral("确定（3）"));
  click(confirm);
  ASSERT_TRUE(waitUntil([] {
    auto* c = shown<QLabel>(QStringLiteral("export-scope-count"));
    return c && c->text() == QStringLiteral("已选 3 个文件");
  }));
  // The summary lists the chapters in numeric order, so 第10章 comes after 第2章.
  EXPECT_EQ(shown<QLabel>(QStringLiteral("export-scope-list-text"))->text(),
            QStringLiteral("· 章节内容/第1章.md\n· 章节内容/第2章.md\n· 章节内容/第10章.md"));

  click(wizard->findChild<QPushButton*>(QStringLiteral("export-next")));
  ASSERT_TRUE(waitUntil([] { return shown<QPushButton>(QStringLiteral("export-format-txt")) != nullptr; }));
  click(shown<QPushButton>(QStringLiteral("export-format-txt")));
  click(wizard->findChild<QPushButton*>(QStringLiteral("export-next")));
  ASSERT_TRUE(waitUntil([] { return shown<QPushButton>(QStringLiteral("export-layout-merged")) != nullptr; }));
  click(wizard->findChild<QPushButton*>(QStringLiteral("export-next")));
  ASSERT_TRUE(waitUntil([] { return shown<QPushButton>(QStringLiteral("export-pick-output")) != nullptr; }));
  // The layout step was passed without a choice, so the default layout applies from here. Starting
  // stays blocked until an output folder is picked.
  EXPECT_FALSE(wizard->findChild<QPushButton*>(QStringLiteral("export-start"))->isEnabled());
  click(shown<QPushButton>(QStringLiteral("export-pick-output")));
  ASSERT_TRUE(waitUntil([] { return shown<QLabel>(QStringLiteral("export-output-preview")) != nullptr; }));
  // The default layout keeps separate files, so the preview names a folder after the novel, with a
  // closing slash.
  EXPECT_EQ(shown<QLabel>(QStringLiteral("export-output-preview"))->text(),
            QStringLiteral("将导出到：") + target + QStringLiteral("/长夜/"));
  // Going back to change the layout changes the preview at once.
  wizard->goToStep(2);
  ASSERT_TRUE(waitUntil([] { return shown<QPushButton>(QStringLiteral("export-layout-merged")) != nullptr; }));
  click(shown<QPushButton>(QStringLiteral("export-layout-merged")));
  // The card is looked up on every poll instead of being kept from before the click, so the check
  // also holds if the click rebuilds the screen.
  ASSERT_TRUE(waitUntil([] {
    auto* card = shown<QPushButton>(QStringLiteral("export-layout-merged"));
    return card && card->isChecked();
  }));
  // Steps count from 0, so 2 was the layout and 3 is the output. The target picked earlier
  // survives the way back: the preview returns without another pick, now with the single file
  // 长夜.txt in place of the folder 长夜/.
  wizard->goToStep(3);
  ASSERT_TRUE(waitUntil([&] {
    auto* p = shown<QLabel>(QStringLiteral("export-output-preview"));
    return p && p->text() == QStringLiteral("将导出到：") + target + QStringLiteral("/长夜.txt");
  }));
  click(wizard->findChild<QPushButton*>(QStringLiteral("export-start")));
  ASSERT_TRUE(waitUntil([] { return shown<QLabel>(QStringLiteral("export-done-text")) != nullptr; }));
  // Three chapters went in, but the merged layout writes one file, and the message counts files
  // written.
  EXPECT_EQ(shown<QLabel>(QStringLiteral("export-done-text"))->text(), QStringLiteral("✔ 导出完成：1 个文件"));
  EXPECT_NE(shown<QLabel>(QStringLiteral("export-ai-label-done")), nullptr);
  QFile out(target + QStringLiteral("/长夜.txt"));
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  // The label must be the very first bytes of the text file; even a byte order mark in front of it
  // would fail this check.
  EXPECT_TRUE(out.readAll().startsWith("[AIGC-Metadata]"));
}

// The picker's trash lists what the novel threw away; a file put back from
// there shows in the tree and can be ticked for the export.
TEST(ExportScopeScreen, TrashListsTheNovelsEntriesAndPutsThemBack) {
  Rig rig;
  // The chapter goes to the trash before the dialog opens, so the first listing must already be
  // without it.
  ASSERT_TRUE(ProjectFileManager().moveToProjectTrash(rig.folder, QStringLiteral("章节内容/第2章.md")).isSuccess());
  rig.top.show();
  std::optional<QStringList> picked;
  // The coroutine reads its captures from this lambda object after each suspension. The lambda
  // therefore has a name and lives as long as the test, instead of being a temporary inside the
  // call below.
  auto picking = [&]() -> QCoro::Task<void> {
    picked = co_await showExportScopeDialog(&rig.top, {}, rig.folder);
  };
  spawnGuarded(picking(), QStringLiteral("test"));
  ASSERT_TRUE(waitUntil([] { return shown<QCheckBox>(QStringLiteral("export-scope-check-章节内容/第1章.md")) != nullptr; }));
  EXPECT_EQ(shown<QCheckBox>(QStringLiteral("export-scope-check-章节内容/第2章.md")), nullptr);
  auto* trash = shown<QToolButton>(QStringLiteral("export-scope-trash"));
  ASSERT_NE(trash, nullptr);
  ASSERT_TRUE(trash->isEnabled());
  click(trash);
  ASSERT_TRUE(waitUntil([] { return shown<QPushButton>(QStringLiteral("trash-restore-第2章.md")) != nullptr; }));
  click(shown<QPushButton>(QStringLiteral("trash-restore-第2章.md")));
  // The restored chapter was the only entry, so the empty text shows that the restore has
  // finished. Closing the trash before that could bring back a tree without the file.
  ASSERT_TRUE(waitUntil([] { return shown<QWidget>(QStringLiteral("trash-empty-text")) != nullptr; }));
  click(shown<QPushButton>(QStringLiteral("trash-done")));
  ASSERT_TRUE(waitUntil([] { return shown<QCheckBox>(QStringLiteral("export-scope-check-章节内容/第2章.md")) != nullptr; }));
  click(shown<QCheckBox>(QStringLiteral("export-scope-check-章节内容/第2章.md")));
  ASSERT_TRUE(waitUntil([] {
    auto* confirm = shown<QPushButton>(QStringLiteral("export-scope-confirm"));
    return confirm && confirm->isEnabled();
  }));
  click(shown<QPushButton>(QStringLiteral("export-scope-confirm")));
  ASSERT_TRUE(waitUntil([&] { return picked.has_value(); }));
  // Only the restored chapter was ticked, so the result must be that one path: putting a file back
  // does not select it or its neighbours.
  EXPECT_EQ(*picked, QStringList{QStringLiteral("章节内容/第2章.md")});
}

// Default inputs carry no novel folder. The wizard must still open, but with nothing to choose
// from, both picking a scope and moving on are disabled.
TEST(ExportWizardScreen, NoNovelFolderNoScope) {
  QWidget top;
  new QVBoxLayout(&top);
  auto* wizard = new ExportWizard({}, &top);
  top.layout()->addWidget(wizard);
  top.show();
  EXPECT_FALSE(shown<QPushButton>(QStringLiteral("export-pick-scope"))->isEnabled());
  EXPECT_FALSE(shown<QPushButton>(QStringLiteral("export-next"))->isEnabled());
}

TEST(ImportScreens, WordFileThroughTheDestinationDialog) {
  Rig rig;
  // The dialog offers this folder as the destination when it exists. Without it the offer falls
  // back to the top of the novel, as the cancel test below shows.
  QDir().mkpath(rig.folder + QStringLiteral("/小说资料"));
  QStringList toasts;
  std::optional<ProjectDocument> opened;
  ImportExportPanelInputs in;
  in.project = rig.project();
  in.manuscripts = &rig.manuscripts;
  in.showToast = [&toasts](const QString& t) { toasts << t; };
  in.imported = [&opened](const ProjectDocument& d) { opened = d; };
  auto* panel = new ImportExportPanel(std::move(in), &rig.top);
  rig.top.layout()->addWidget(panel);
  rig.top.show();
  panel->importDocument(QStringLiteral(PND_TRANSFER_FIXTURES "/chapter.docx"));
  auto* field = waitShown<QLineEdit>(QStringLiteral("import-destination-path"));
  ASSERT_NE(field, nullptr);
  // importDocument returns while the import is still waiting for the writer's answer, and the
  // panel counts as busy until the whole import ends.
  EXPECT_TRUE(panel->busy());
  EXPECT_EQ(field->text(), QStringLiteral("小说资料/chapter.md"));
  EXPECT_EQ(shown<QLabel>(QStringLiteral("import-destination-preview"))->text(), QStringLiteral("将保存为：小说资料/chapter.md"));
  // A tap on the root row keeps the name and moves it to the top.
  ASSERT_TRUE(waitUntil([] { return shown<QPushButton>(QStringLiteral("import-destination-row-章节内容")) != nullptr; }));
  click(shown<QPushButton>(QStringLiteral("import-destination-root-row")));
  EXPECT_EQ(field->text(), QStringLiteral("chapter.md"));
  // A path that climbs out of the novel's folder cannot be confirmed.
  field->setText(QStringLiteral("../x.md"));
  EXPECT_FALSE(shown<QPushButton>(QStringLiteral("import-destination-confirm"))->isEnabled());
  // A Windows separator and a missing extension are both accepted: the typed 章节内容\第3章 is saved as
  // 章节内容/第3章.md, which is the file opened below.
  field->setText(QStringLiteral("章节内容\\第3章"));
  ASSERT_TRUE(shown<QPushButton>(QStringLiteral("import-destination-confirm"))->isEnabled());
  click(shown<QPushButton>(QStringLiteral("import-destination-confirm")));
  ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
  EXPECT_EQ(toasts.first(), QStringLiteral("导入成功: 第3章"));
  EXPECT_FALSE(panel->busy());
  ASSERT_TRUE(opened);
  QFile f(rig.folder + QStringLiteral("/章节内容/第3章.md"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The text is compared whole, so the line breaks, the tab, the full-width space and the escaped
  // opening bracket are all part of what the import must produce.
  EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("第一章　重逢\n他推开门，雨还在下。\n甲\t乙\n&lt;丙> 丁A"));

  // The same place again: the dialog says the name is taken, and the new
  // document gets the time in front; nothing is overwritten.
  toasts.clear();
  panel->importDocument(QStringLiteral(PND_TRANSFER_FIXTURES "/chapter.docx"));
  // The earlier field belonged to the dialog that was confirmed, so the pointer has to be fetched
  // again from the new one.
  field = waitShown<QLineEdit>(QStringLiteral("import-destination-path"));
  field->setText(QStringLiteral("章节内容/第3章.md"));
  EXPECT_TRUE(shown<QLabel>(QStringLiteral("import-destination-preview"))->text().contains(QStringLiteral("已有同名文件")));
  click(shown<QPushButton>(QStringLiteral("import-destination-confirm")));
  ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
  // The stamp is thirteen digits, the length of a present-day epoch time in milliseconds. The
  // pattern is anchored at both ends, so nothing else may slip into the name.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^导入成功: \\d{13}_第3章$")).match(toasts.first()).hasMatch())
      << toasts.first().toStdString();
  // Closing and reopening starts the read at the beginning again and sees what is on disk after
  // the second import.
  f.close();
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("第一章　重逢\n他推开门，雨还在下。\n甲\t乙\n&lt;丙> 丁A"));

  // A refused file never opens the dialog.
  toasts.clear();
  panel->importDocument(QStringLiteral(PND_TRANSFER_FIXTURES "/not-a-zip.docx"));
  ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
  EXPECT_TRUE(toasts.first().startsWith(QStringLiteral("导入失败: 这个 .docx 打不开")));
}

// One naming rule whichever way a file comes in: the side bar's import,
// a file dropped on the window (the import the workspace hosts) and the
// publish page's import. A taken name gets the milliseconds since the epoch
// and "_" in front; the writer's file keeps its text.
TEST(ImportScreens, EveryEntryNamesATakenFileTheSameWay) {
  // Each entry runs against its own fresh novel with the same taken name, and the checks after the
  // switch are shared, so an entry that named or wrote the file differently would fail them.
  enum class Entry { fileTree, windowDrop, publishPage };
  const QList<QPair<Entry, const char*>> entries = {
      {Entry::fileTree, "file tree"}, {Entry::windowDrop, "window drop"}, {Entry::publishPage, "publish page"}};
  const QRegularExpression stamped(QStringLiteral("^\\d{13}_笔记\\.md$"));
  for (const auto& [entry, label] : entries) {
    SCOPED_TRACE(label);
    Rig rig;
    const QString materials = rig.folder + QStringLiteral("/小说资料");
    // The two texts differ, so the checks at the end can tell which file holds the writer's words
    // and which the imported ones.
    test::writeAt(materials + QStringLiteral("/笔记.md"), "旧的文字");
    const QString source = rig.w.home.writeFile(QStringLiteral("笔记.md"), "新的文字");
    QStringList toasts;
    // The destination dialog of the two entries that ask, confirmed with
    // the place it offers (小说资料/笔记.md, taken).
    const auto confirmOffered = [] {
      auto* field = waitShown<QLineEdit>(QStringLiteral("import-destination-path"));
      ASSERT_NE(field, nullptr);
      EXPECT_EQ(field->text(), QStringLiteral("小说资料/笔记.md"));
      EXPECT_TRUE(shown<QLabel>(QStringLiteral("import-destination-preview"))->text().contains(QStringLiteral("已有同名文件")));
      click(shown<QPushButton>(QStringLiteral("import-destination-confirm")));
    };
    switch (entry) {
      case Entry::fileTree: {
        // This entry is given its folder in the call and asks nothing, so it runs to its end here
        // without confirmOffered.
        const TextImportOutcome out = runTask(importTextFiles({rig.folder, QStringLiteral("novel-1"), QStringLiteral("小说资料")},
                                                              {source}, rig.w.s().files, &rig.w.s().documents));
        EXPECT_TRUE(out.failures.isEmpty()) << out.failures.join(u'|').toStdString();
        break;
      }
      case Entry::windowDrop: {
        rig.top.show();
        std::optional<ProjectDocument> doc;
        // Set after the result is stored. Waiting for this flag and not for the document means
        // that an import which yields nothing ends the wait too, and is then caught by the check
        // on doc.
        bool done = false;
        // This lambda is a temporary and is gone before the coroutine resumes, so it captures
        // nothing. What it needs comes in as parameters, which the coroutine keeps in its own
        // frame: the path and project as copies, the rest as pointers to locals that outlive the
        // wait.
        spawnGuarded([](QWidget* at, ManuscriptStore* door, QString path, Project p, std::optional<ProjectDocument>* out,
                        bool* finished) -> QCoro::Task<void> {
          *out = co_await importIntoProject(at, door, path, p);
          *finished = true;
        }(&rig.top, &rig.manuscripts, source, rig.project(), &doc, &done),
                     QStringLiteral("test import"));
        confirmOffered();
        ASSERT_TRUE(waitUntil([&] { return done; }));
        ASSERT_TRUE(doc);
        break;
      }
      case Entry::publishPage: {
        ImportExportPanelInputs in;
        in.project = rig.project();
        in.manuscripts = &rig.manuscripts;
        in.showToast = [&toasts](const QString& t) { toasts << t; };
        auto* panel = new ImportExportPanel(std::move(in), &rig.top);
        rig.top.layout()->addWidget(panel);
        rig.top.show();
        panel->importDocument(source);
        confirmOffered();
        ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
        EXPECT_TRUE(toasts.first().startsWith(QStringLiteral("导入成功: "))) << toasts.first().toStdString();
        break;
      }
    }
    // Hidden files are listed too, so a leftover temporary file with a leading dot would break the
    // count of two.
    QStringList names = QDir(materials).entryList(QDir::Files | QDir::Hidden);
    // Digits sort before Chinese characters, which puts the stamped name first and the writer's
    // own file second.
    names.sort();
    ASSERT_EQ(names.size(), 2) << names.join(u' ').toStdString();
    EXPECT_TRUE(stamped.match(names[0]).hasMatch()) << names[0].toStdString();
    EXPECT_EQ(names[1], QStringLiteral("笔记.md"));
    EXPECT_EQ(test::readAt(materials + u'/' + names[0]), QByteArray("新的文字"));
    EXPECT_EQ(test::readAt(materials + QStringLiteral("/笔记.md")), QByteArray("旧的文字"));
  }
}

TEST(ImportScreens, CancelledDestinationCreatesNothing) {
  Rig rig;
  QStringList toasts;
  ImportExportPanelInputs in;
  in.project = rig.project();
  in.manuscripts = &rig.manuscripts;
  in.showToast = [&toasts](const QString& t) { toasts << t; };
  auto* panel = new ImportExportPanel(std::move(in), &rig.top);
  rig.top.layout()->addWidget(panel);
  rig.top.show();
  const QString source = rig.w.home.writeFile(QStringLiteral("稿子.txt"), "正文");
  panel->importDocument(source);
  auto* field = waitShown<QLineEdit>(QStringLiteral("import-destination-path"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), QStringLiteral("稿子.md"));  // no 小说资料 folder
  click(shown<QPushButton>(QStringLiteral("import-destination-cancel")));
  // A cancel gives no message, so the end of the busy state is the only sign that the import is
  // over. The checks that nothing was said or written have to come after it.
  ASSERT_TRUE(waitUntil([&] { return !panel->busy(); }));
  EXPECT_TRUE(toasts.isEmpty());
  EXPECT_FALSE(QFile::exists(rig.folder + QStringLiteral("/稿子.md")));
}

// A started export completes even when the wizard is closed meanwhile;
// its outcome goes to no wizard.
TEST(ExportWizardScreen, AStartedExportFinishesAfterTheWizardIsGone) {
  Rig rig;
  const QString target = rig.w.home.root() + QStringLiteral("/导出");
  ExportWizardInputs in;
  in.novelTitle = QStringLiteral("长夜");
  in.novelFolder = rig.folder;
  auto* wizard = new ExportWizard(std::move(in), &rig.top);
  rig.top.layout()->addWidget(wizard);
  rig.top.show();
  // Selection and target are set directly, without walking the screens. Format and layout stay at
  // their defaults, which is why the files below are expected as separate .md files under 长夜/.
  wizard->setSelection({QStringLiteral("章节内容/第1章.md"), QStringLiteral("章节内容/第2章.md")});
  wizard->setTargetFolder(target);
  wizard->startExport();
  // The export must still be running when the wizard is deleted; otherwise the test would only
  // show that a finished export leaves files behind.
  ASSERT_TRUE(wizard->exporting());
  delete wizard;
  EXPECT_TRUE(waitUntil([&] {
    return QFile::exists(target + QStringLiteral("/长夜/章节内容/第1章.md")) && QFile::exists(target + QStringLiteral("/长夜/章节内容/第2章.md"));
  }));
  // Lets work still in the global pool finish before the rig and its folders are taken down at the
  // end of the test.
  QThreadPool::globalInstance()->waitForDone();
}

// Files dropped on the page follow the window's rule: only the types the
// import takes (a PDF beside a text file is left out), one at a time with
// the notice, a refusal when none is taken; the zone lights up only for
// files it takes.
TEST(ImportScreens, ADropTakesTheImportedTypesOneAtATime) {
  Rig rig;
  QStringList toasts;
  ImportExportPanelInputs in;
  in.project = rig.project();
  in.manuscripts = &rig.manuscripts;
  in.showToast = [&toasts](const QString& t) { toasts << t; };
  auto* panel = new ImportExportPanel(std::move(in), &rig.top);
  rig.top.layout()->addWidget(panel);
  rig.top.show();
  const QString pdf = rig.w.home.writeFile(QStringLiteral("书.pdf"), "%PDF-1.4");
  const QString txt = rig.w.home.writeFile(QStringLiteral("稿子.txt"), "正文");
  const QString md = rig.w.home.writeFile(QStringLiteral("番外.md"), "番外");
  // One drop and what it should lead to. An empty asked means that no dialog is expected, and an
  // empty notice means that no message is; otherwise notice is how the first message begins.
  struct Case {
    QStringList files;
    bool hover;
    std::optional<QString> asked;  // the name the destination dialog offers
    QString notice;
  };
  // In the first case the PDF is dropped from the list and one file is left, so there is no
  // notice. In the second both files qualify, so the first is taken and the notice explains the
  // rest. In the third nothing is left, so the zone stays dark and the refusal is shown.
  const QList<Case> cases = {
      {{pdf, txt}, true, QStringLiteral("稿子.md"), QString()},
      {{txt, md}, true, QStringLiteral("稿子.md"), QStringLiteral("一次只能")},
      {{pdf}, false, std::nullopt, QStringLiteral("导入失败: 仅支持导入 Markdown (.md)、纯文本 (.txt) 或 Word (.docx / .doc) 文件")},
  };
  for (const Case& c : cases) {
    toasts.clear();
    // The events below keep only a pointer to this data, so it has to live until the drop has been
    // handled.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& f : c.files) urls << QUrl::fromLocalFile(f);
    data.setUrls(urls);
    const QPoint at = panel->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &enter);
    // Even the lone PDF must be accepted on entry, because Qt delivers no drop to a widget that
    // refused the drag, and the writer would then see no refusal message. Only the highlight tells
    // the cases apart.
    EXPECT_TRUE(enter.isAccepted()) << c.files.join(u' ').toStdString();
    EXPECT_EQ(panel->dropHover(), c.hover) << c.files.join(u' ').toStdString();
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &drop);
    EXPECT_FALSE(panel->dropHover());
    if (c.asked) {
      auto* field = waitShown<QLineEdit>(QStringLiteral("import-destination-path"));
      ASSERT_NE(field, nullptr) << c.files.join(u' ').toStdString();
      EXPECT_EQ(field->text(), *c.asked);
      // Cancelling leaves no file behind and frees the panel, so the next case starts idle and is
      // offered the same untaken name.
      click(shown<QPushButton>(QStringLiteral("import-destination-cancel")));
      ASSERT_TRUE(waitUntil([&] { return !panel->busy(); }));
    } else {
      ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
    }
    if (c.notice.isEmpty()) EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();
    else EXPECT_TRUE(!toasts.isEmpty() && toasts.first().startsWith(c.notice)) << toasts.join(u'|').toStdString();
  }
}

// ---- pictures ----

struct ShotWindow {
  // A window in a fixed theme and size for pictures. The mode is set before the theme gets its
  // target and is refreshed, so the first picture already has the right colours. The settings are
  // held by pointer and must outlive this object.
  ShotWindow(SettingsService& settings, bool dark, int width) : theme(&settings) {
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    // A constant answer keeps the machine's own dark mode out of the pictures.
    theme.setSystemDarkProvider([] { return false; });
    theme.setTarget(&top);
    theme.refresh();
    layout = new QVBoxLayout(&top);
    layout->setContentsMargins(0, 0, 0, 0);
    top.resize(width, width >= 1440 ? 1000 : 900);
  }
  bool shoot(const QString& name) {
    // The condition is never true, so this runs the event loop for the full limit and gives layout
    // and painting time to settle before the grab.
    waitUntil([] { return false; }, 200);
    return top.grab().save(test::screenshotFolder(QStringLiteral("transfer")) + u'/' + name + QStringLiteral(".png"));
  }
  // Declared before the theme controller and so destroyed after it: the controller's target is
  // still there while the controller goes away.
  QWidget top;
  AppThemeController theme;
  QVBoxLayout* layout = nullptr;
};

// Takes the same series of pictures for light and dark at two widths. Each round has its own
// novel, settings and window, and the suffix, such as "-1024-light", keeps the rounds from
// overwriting each other's files.
TEST(TransferPictures, PublishPageWizardStepsAndDialogs) {
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      Rig rig;
      EndpointList registry;
      SettingsService settings(&registry, nullptr);
      runTask(settings.load(rig.w.home.root() + QStringLiteral("/settings.json")));
      ShotWindow win(settings, dark, width);
      const QString suffix = QStringLiteral("-%1-%2").arg(width).arg(dark ? "dark" : "light");
      ImportExportPanelInputs in;
      in.project = rig.project();
      in.manuscripts = &rig.manuscripts;
      auto* panel = new ImportExportPanel(std::move(in), &win.top);
      win.layout->addWidget(panel);
      win.top.show();
      ExportWizard* wizard = panel->wizard();
      wizard->setSelection({QStringLiteral("章节内容/第1章.md"), QStringLiteral("章节内容/第2章.md")});
      EXPECT_TRUE(win.shoot(QStringLiteral("publish") + suffix));
      for (int step = 1; step <= 3; ++step) {
        // The target is set before the last step opens, so its picture shows the output preview
        // filled in.
        if (step == 3) wizard->setTargetFolder(rig.w.home.root() + QStringLiteral("/导出"));
        wizard->goToStep(step);
        // Steps count from 0 but the file names from 1: step 1 is saved as wizard-step2. The first
        // step is already in the publish picture.
        EXPECT_TRUE(win.shoot(QStringLiteral("wizard-step%1").arg(step + 1) + suffix));
      }
      wizard->startExport();
      waitUntil([] { return shown<QLabel>(QStringLiteral("export-done-text")) != nullptr; });
      EXPECT_TRUE(win.shoot(QStringLiteral("wizard-done") + suffix));

      // Another novel comes forward: the page starts again on it; a drop
      // of files it takes lights the zone up.
      Project other = rig.project();
      other.id = QStringLiteral("novel-2");
      other.name = QStringLiteral("白昼");
      other.directoryPath = rig.w.makeNovel(QStringLiteral("白昼"), QStringLiteral("novel-2"), {QStringLiteral("第1章.md")});
      // The wizard was on its last step with a finished export. A change of project must take it
      // back to step 0, so that no selection made for one novel is carried into another.
      panel->setProject(other);
      EXPECT_EQ(wizard->step(), 0);
      EXPECT_TRUE(win.shoot(QStringLiteral("publish-switched") + suffix));
      {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(rig.w.home.writeFile(QStringLiteral("稿子.txt"), "正文")),
                      QUrl::fromLocalFile(rig.w.home.writeFile(QStringLiteral("番外.md"), "番外"))});
        auto* zone = panel->findChild<QWidget*>(QStringLiteral("import-drop-zone"));
        ASSERT_NE(zone, nullptr);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The event goes to the panel, which handles drops for the whole page; the zone is looked
        // up only so that it can be scrolled into view.
        QCoreApplication::sendEvent(panel, &enter);
        EXPECT_TRUE(panel->dropHover());
        if (auto* scroll = panel->findChild<QScrollArea*>()) scroll->ensureWidgetVisible(zone);
        EXPECT_TRUE(win.shoot(QStringLiteral("drop-hover") + suffix));
        // Ends the hover, so the highlight does not show in the dialog pictures that follow.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(panel, &leave);
      }

      spawnGuarded(showExportScopeDialog(&win.top, {QStringLiteral("章节内容/第1章.md")}, rig.folder), QStringLiteral("shot"));
      waitUntil([] { return shown<QCheckBox>(QStringLiteral("export-scope-check-章节内容")) != nullptr; });
      if (auto* arrow = shown<QWidget>(QStringLiteral("export-scope-arrow-章节内容"))) (void)arrow;
      EXPECT_TRUE(win.shoot(QStringLiteral("scope-dialog") + suffix));
      click(shown<QPushButton>(QStringLiteral("export-scope-cancel")));
      // Waits until the dialog is really gone, so that it is not still on screen when the next one
      // opens.
      waitUntil([] { return shown<QPushButton>(QStringLiteral("export-scope-cancel")) == nullptr; });

      // The dialog is given only a file name to base its offer on; the test writes no 稿子.docx.
      spawnGuarded(showImportDestinationDialog(&win.top, rig.folder, QStringLiteral("稿子.docx")), QStringLiteral("shot"));
      waitUntil([] { return shown<QWidget>(QStringLiteral("import-destination-row-章节内容")) != nullptr; });
      EXPECT_TRUE(win.shoot(QStringLiteral("destination-dialog") + suffix));
      // A place whose name is taken: the line under the field says so.
      if (auto* field = shown<QLineEdit>(QStringLiteral("import-destination-path")))
        field->setText(QStringLiteral("章节内容/第1章.md"));
      EXPECT_TRUE(win.shoot(QStringLiteral("destination-dialog-taken") + suffix));
      click(shown<QPushButton>(QStringLiteral("import-destination-cancel")));
      // The dialog must be closed before this round ends, because its parent window is destroyed
      // with the round.
      waitUntil([] { return shown<QPushButton>(QStringLiteral("import-destination-cancel")) == nullptr; });
    }
  }
}

}  // namespace
}  // namespace pnd
