// Roads into and out of the works folder in the running program: a move of
// the works folder while a novel is open (and back), a manuscript folder
// without a record opened from the workbench, the skills of a full backup,
// and a file imported from 导入导出 showing in the side bar's tree.
#include "core/error_hooks.h"
#include "library/ui/novel_library_screen.h"
#include "platform/plugins.h"
#include "projects/ui/sidebar_panel.h"
#include "projects/ui/workbench/chapter_editor_view.h"
#include "skills/skill_registry.h"
#include "transfer/local_backup.h"
#include "transfer/ui/import_export_panel.h"
#include "transfer/ui/storage_locations_panel.h"

#include "program_rig.h"
#include "qt_wait.h"
#include "temp_home.h"
#include "ui_shots.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Stands in for the system's file dialogs: a question takes the next answer from the front of its
// queue, and an empty queue gives an empty result instead of waiting for somebody.
class RoadDialogs : public platform::FileDialogPlugin {
 public:
  // Held through a shared pointer because the plugin itself is handed over at registration; the
  // test keeps this half and can go on queueing answers while the program runs.
  struct Answers {
    QStringList files, folders;
  };
  explicit RoadDialogs(std::shared_ptr<Answers> a) : a_(std::move(a)) {}
  QString openFile(const QString&, const QString&, const QList<platform::FileDialogFilter>&) override {
    return a_->files.isEmpty() ? QString() : a_->files.takeFirst();
  }
  // Takes at most one path, from the same queue as openFile: with two files queued, a call returns
  // a list of one and leaves the second for the next question.
  QStringList openFiles(const QString& t, const QString& s, const QList<platform::FileDialogFilter>& f) override {
    const QString one = openFile(t, s, f);
    return one.isEmpty() ? QStringList() : QStringList{one};
  }
  QString saveFile(const QString&, const QString&, const QString&, const QList<platform::FileDialogFilter>&) override { return {}; }
  QString pickFolder(const QString&, const QString&) override {
    return a_->folders.isEmpty() ? QString() : a_->folders.takeFirst();
  }

 private:
  std::shared_ptr<Answers> a_;
};

// Searches depth first and compares the bare name, not the path, so a file of that name in any
// subfolder counts. An empty list holds nothing.
bool roadTreeHolds(const QList<ProjectFileNode>& nodes, const QString& name) {
  for (const ProjectFileNode& n : nodes)
    if (n.name == name || roadTreeHolds(n.children, name)) return true;
  return false;
}

// A file that can't be opened reads as empty, so a missing file makes a later check on its content
// fail there.
QByteArray roadBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Starts the program on a prepared home and stops it again. What the program should find at its
// start must be on disk before this is constructed, and the home has to be declared first so that
// it outlives the program.
struct RoadProgram {
  explicit RoadProgram(TempHome& home, bool withNovel = true) {
    // Written with or without a novel: with the age confirmed beforehand, no first-start gate
    // covers the pages the tests click on.
    home.writeFile(QStringLiteral(".local/share/com.pendraleth/Pendraleth/age_confirmation.json"),
                   R"({"adultConfirmed":true,"confirmedAt":"2026-01-01T00:00:00.000Z","schemaVersion":1})");
    // Without a novel, `folder` stays empty and no recent project is written, so the works folder
    // holds just what the test put there itself.
    if (withNovel) {
      folder = home.documents() + QStringLiteral("/Pendraleth/长夜");
      // The record repeats the absolute path of its own folder, which is why it is filled in from
      // this home and can't be a fixed text.
      home.writeFile(QStringLiteral("Documents/Pendraleth/长夜/.pendraleth/project.json"),
                     QStringLiteral(R"({"id":"novel-1","name":"长夜","description":"","directoryPath":"%1","createdAt":"2026-01-02T03:04:05.000","updatedAt":"2026-01-05T03:04:05.000","schemaVersion":2})")
                         .arg(folder)
                         .toUtf8());
      home.writeFile(QStringLiteral("Documents/Pendraleth/长夜/章节内容/第1章.md"), QStringLiteral("# 第1章\n\n夜色很深。").toUtf8());
      // The list of recent projects is what makes the program open this novel at its start; the
      // record alone would only register it.
      home.writeFile(QStringLiteral("Documents/pendraleth_data/recent_projects.json"),
                     QStringLiteral(R"({"projects":["%1"]})").arg(folder).toUtf8());
    }
    startProgram(host);
    screen = workspaceOf(host);
    platform::plugins().registerFileDialogs(std::make_unique<RoadDialogs>(answers));
  }
  ~RoadProgram() {
    platform::plugins().registerFileDialogs(nullptr);
    stopProgram(host);
  }
  // Gives the settings page with the works folder and the backups, or null when its entry isn't
  // there or no such page becomes visible in time.
  StorageLocationsPanel* localDataPage() {
    screen->openSettings();
    auto* entry = host.view()->findChild<QWidget*>(QStringLiteral("settings-entry-6"));
    if (!entry) return nullptr;
    // A press without a release, sent straight to the entry. sendEvent delivers it before
    // returning, so an event on the stack is enough.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(entry, &press);
    StorageLocationsPanel* page = nullptr;
    waitUntil([&] {
      // Cleared on every poll: a page left from an earlier opening may still exist, and just a
      // visible one counts. The folder move below opens the page twice.
      page = nullptr;
      for (auto* p : host.view()->findChildren<StorageLocationsPanel*>())
        if (p->isVisible()) page = p;
      return page != nullptr;
    });
    return page;
  }
  NovelLibraryScreen* shelfListing(int count) {
    screen->goToDestination(AppRailDestination::library);
    NovelLibraryScreen* shelf = nullptr;
    waitUntil([&] {
      shelf = host.view()->findChild<NovelLibraryScreen*>();
      // Asks for a reload when the shelf has settled on another number, but not while it is
      // loading. Waiting for 1 with 0 listed, one poll starts the reload and a later one sees the
      // novel.
      if (shelf && !shelf->loading() && shelf->novels().size() != count) shelf->reload();
      return shelf && !shelf->loading() && shelf->novels().size() == count;
    });
    return shelf;
  }
  QString notices() const { return screen->noticesShown().join(u'|'); }

  TestHost host;
  WorkspaceScreen* screen = nullptr;
  QString folder;
  std::shared_ptr<RoadDialogs::Answers> answers = std::make_shared<RoadDialogs::Answers>();
};

}  // namespace

// The open page's typing lands before the move and the novel closes: the
// old folder gets no ghost, and a move there and back keeps the novel.
TEST(ShelfRoads, AWorksFolderMoveWithANovelOpenLeavesNoGhostAndComesBackWhole) {
  TempHome home;
  RoadProgram app(home);
  const QString before = home.documents() + QStringLiteral("/Pendraleth");
  // Cleaned once here, since the paths checked below are built by appending to it.
  const QString after = QDir::cleanPath(home.root() + QStringLiteral("/新的作品目录"));
  QDir().mkpath(after);
  // The chapter is reopened in the course of the start, so the test waits for a current document
  // and for the restoring to be over before it touches the editor.
  ASSERT_TRUE(waitUntil([&] { return app.screen->currentDocument() && !app.screen->restoring(); })) << app.notices().toStdString();
  ChapterEditorView* editor = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    editor = app.screen->editorFor(app.screen->currentDocument()->id);
    return editor && editor->loaded();
  }));
  editor->setAutosaveDelay(std::chrono::minutes(10));  // the typing is still on the page when the move starts
  editor->setText(QStringLiteral("# 第1章\n\n夜色很深。刚打的一句。"));

  StorageLocationsPanel* page = app.localDataPage();
  ASSERT_NE(page, nullptr);
  // Queued before the move starts, because the folder question takes its answer at the moment it
  // is asked.
  app.answers->folders << after;
  // Started without waiting for its end: the move pauses for the confirming button, which this
  // same test has to press on the next line.
  spawnGuarded(page->changeWorksFolder(), QStringLiteral("test move works"));
  click(waitShown<QPushButton>(QStringLiteral("local-data-migrate")));
  // The chapter can appear in the new place while the rest is still being moved, so the page must
  // have stopped being busy as well.
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(after + QStringLiteral("/长夜/章节内容/第1章.md")) && !page->busy(); }))
      << page->lastNotice().toStdString();
  ASSERT_TRUE(waitUntil([&] { return !page->lastNotice().isEmpty(); }));
  // With the autosave ten minutes away, the sentence can be here only if the move had the open
  // page saved first.
  EXPECT_TRUE(QString::fromUtf8(roadBytes(after + QStringLiteral("/长夜/章节内容/第1章.md"))).contains(QStringLiteral("刚打的一句")));
  EXPECT_FALSE(app.screen->currentProject().has_value());
  // Whatever still ran of the novel had its chance to write: nothing came
  // back into the old folder.
  waitUntil([&] { return QFileInfo::exists(before + QStringLiteral("/长夜")); }, 1500);
  EXPECT_FALSE(QFileInfo::exists(before + QStringLiteral("/长夜"))) << app.notices().toStdString();

  // And back: the move finds the novel whole and the shelf lists it.
  page = app.localDataPage();
  ASSERT_NE(page, nullptr);
  // No folder is queued this time: the way back leads to the works folder the program began with.
  spawnGuarded(page->resetWorksFolder(), QStringLiteral("test move back"));
  click(waitShown<QPushButton>(QStringLiteral("local-data-migrate")));
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(before + QStringLiteral("/长夜/章节内容/第1章.md")) && !page->busy(); }))
      << page->lastNotice().toStdString();
  ASSERT_TRUE(waitUntil([&] { return page->lastNotice().startsWith(QStringLiteral("已")) || page->lastNotice().contains(QStringLiteral("搬")); }));
  // The wait above also accepts a notice containing 搬, and 没搬 contains it too, so the refusal has
  // to be ruled out separately.
  EXPECT_FALSE(page->lastNotice().contains(QStringLiteral("没搬"))) << page->lastNotice().toStdString();
  EXPECT_FALSE(QFileInfo::exists(after + QStringLiteral("/长夜")));
  app.screen->closeSettings();
  NovelLibraryScreen* shelf = app.shelfListing(1);
  ASSERT_NE(shelf, nullptr);
  // The shelf must give the novel's old address again, not the one it had between the two moves.
  EXPECT_EQ(QDir::cleanPath(shelf->novels().first().directoryPath), before + QStringLiteral("/长夜"));
}

// A folder of chapters and nothing else, opened with "打开项目": it gets its
// record and stays on the shelf.
TEST(ShelfRoads, AManuscriptFolderWithoutARecordIsListedOnceOpened) {
  TempHome home;
  // Twelve chapters, 第1章.md to 第12章.md, and no .pendraleth folder beside them.
  for (int i = 1; i <= 12; ++i)
    home.writeFile(QStringLiteral("Documents/Pendraleth/旧稿/章节内容/第%1章.md").arg(i), QStringLiteral("第%1章的正文").arg(i).toUtf8());
  const QString folder = home.documents() + QStringLiteral("/Pendraleth/旧稿");
  RoadProgram app(home, false);
  // Before it is opened, the folder is on disk but not expected on the shelf, as it has no record
  // yet.
  ASSERT_NE(app.shelfListing(0), nullptr);
  app.answers->folders << folder;
  app.screen->runCommand(AppCommand::openProject);
  // With no record to read a name from, the novel is called after its folder.
  ASSERT_TRUE(waitUntil([&] { return app.screen->currentProject() && app.screen->currentProject()->name == QStringLiteral("旧稿"); }))
      << app.notices().toStdString();
  EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/.pendraleth/project.json")));
  NovelLibraryScreen* shelf = app.shelfListing(1);
  ASSERT_NE(shelf, nullptr);
  EXPECT_EQ(shelf->novels().first().name, QStringLiteral("旧稿"));
}

// A full backup's skill is there after the restore, without 刷新.
TEST(ShelfRoads, TheSkillsOfARestoredBackupShowAtOnce) {
  // Declared outside the inner block so that the backup file outlives the home it was made from.
  QTemporaryDir carried;
  QString backup;
  {
    TempHome other;
    // No program runs in this first home, so the folders to back up are named by hand; the works
    // folder is made although it stays empty.
    LocalDataFolders f;
    f.works = other.documents() + QStringLiteral("/Pendraleth");
    f.skills = other.documents() + QStringLiteral("/pendraleth_skills");
    f.supportFolder = other.appSupport();
    QDir().mkpath(f.works);
    QDir().mkpath(f.supportFolder);
    other.writeFile(QStringLiteral("Documents/pendraleth_skills/带回来的技能/SKILL.md"),
                    QStringLiteral("# 带回来的技能\n\n> 恢复之后就该在\n\n## 什么时候用\n\n随时。\n").toUtf8());
    const LocalDataResult made = exportAllData(f, carried.path());
    ASSERT_TRUE(made.ok) << made.message.toStdString();
    backup = made.path;
  }
  TempHome home;
  RoadProgram app(home, false);
  SkillRegistry* registry = AppServices::instance()->skillRegistry.getIfAssigned();
  ASSERT_NE(registry, nullptr);
  const auto hasSkill = [&] {
    for (const SkillEntry& e : registry->skills())
      if (e.id.contains(QStringLiteral("带回来的技能")) || e.name.contains(QStringLiteral("带回来的技能"))) return true;
    return false;
  };
  // Checked before the restore, so that finding the skill afterwards can be credited to the
  // backup.
  EXPECT_FALSE(hasSkill());
  StorageLocationsPanel* page = app.localDataPage();
  ASSERT_NE(page, nullptr);
  app.answers->files << backup;
  spawnGuarded(page->restoreFromBackup(), QStringLiteral("test restore"));
  click(waitShown<QPushButton>(QStringLiteral("local-data-confirm")));
  ASSERT_TRUE(waitUntil([&] { return page->lastNotice().startsWith(QStringLiteral("已恢复 ")); })) << page->lastNotice().toStdString();
  ASSERT_TRUE(QFileInfo::exists(home.documents() + QStringLiteral("/pendraleth_skills/带回来的技能/SKILL.md")));
  // Polls the running registry without asking it to refresh; the file on disk was checked just
  // above, so a failure here points to the registry and not to the restore.
  EXPECT_TRUE(waitUntil(hasSkill));
}

// A Markdown file imported from 导入导出 is in the side bar's tree at once.
TEST(ShelfRoads, AFileImportedFromThePublishTabIsInTheSideBarsTree) {
  TempHome home;
  RoadProgram app(home);
  ASSERT_TRUE(waitUntil([&] { return app.screen->currentProject() && !app.screen->restoring(); }));
  // Lies in the home but outside the novel's folder, so the tree can't list it until it has been
  // imported.
  const QString source = home.writeFile(QStringLiteral("外来/番外篇.md"), QStringLiteral("# 番外\n\n一段番外。").toUtf8());
  // The tree, built and listing the chapter.
  app.screen->goToDestination(AppRailDestination::workbench);
  // Looks at visible side bars alone, so the tree of a hidden one can't satisfy the check.
  const auto treeLists = [&](const QString& name) {
    for (SidebarPanel* side : app.host.view()->findChildren<SidebarPanel*>())
      if (side->isVisible() && roadTreeHolds(side->tree(), name)) return true;
    return false;
  };
  // Waiting for a known chapter proves the tree is built; without it, the absence checked next
  // could just mean an empty tree.
  ASSERT_TRUE(waitUntil([&] { return treeLists(QStringLiteral("第1章.md")); }));
  EXPECT_FALSE(treeLists(QStringLiteral("番外篇.md")));
  app.screen->selectSection(ProjectTab::publish);
  ImportExportPanel* panel = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    panel = app.host.view()->findChild<ImportExportPanel*>();
    return panel && panel->isVisible();
  }));
  app.answers->files << source;
  click(waitShown<QPushButton>(QStringLiteral("import-pick-file")));
  auto* path = waitShown<QLineEdit>(QStringLiteral("import-destination-path"));
  ASSERT_NE(path, nullptr);
  // The destination is relative to the novel's folder: this bare name ends up directly in it,
  // beside 章节内容.
  path->setText(QStringLiteral("番外篇.md"));
  click(waitShown<QPushButton>(QStringLiteral("import-destination-confirm")));
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(app.folder + QStringLiteral("/番外篇.md")); })) << app.notices().toStdString();
  EXPECT_TRUE(waitUntil([&] { return treeLists(QStringLiteral("番外篇.md")); }));
}
