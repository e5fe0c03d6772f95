// Import, export and backups in the running program, started through its
// own entry: the publish tab's wizard (per-chapter TXT and a merged PDF,
// both labelled), the Word fixtures through the import, the shelf's
// "导出这本" and "导入", and a
// full backup made in one home and restored in a second one. The system's
// file dialogs are the only stand-in: a plugin that answers as the writer
// would.
#include "assistant/conversation_store.h"
#include "assistant/ui/assistant_panel.h"
#include "assistant/ui/lists/conversation_list_view.h"
#include "core/error_hooks.h"
#include "core/json.h"
#include "world/world_chat_controller.h"
#include "core/settings_service.h"
#include "library/ui/novel_library_screen.h"
#include "platform/plugins.h"
#include "projects/store/memo_store.h"
#include "projects/ui/memo_panel.h"
#include "projects/workspace/project_tabs.h"
#include "transfer/local_backup.h"
#include "transfer/project_package.h"
#include "transfer/ui/export_wizard.h"
#include "transfer/ui/import_export_panel.h"
#include "transfer/ui/storage_locations_panel.h"

#include "program_rig.h"
#include "qt_wait.h"
#include "temp_home.h"
#include "ui_shots.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// The writer's answers to the system's dialogs, in the order asked; the
// titles asked with, for the checks.
class ScriptedDialogs : public platform::FileDialogPlugin {
 public:
  struct Answers {
    QStringList files, saves, folders, titles;
  };
  explicit ScriptedDialogs(std::shared_ptr<Answers> a) : a_(std::move(a)) {}
  QString openFile(const QString& title, const QString&, const QList<platform::FileDialogFilter>&) override {
    a_->titles << title;
    return a_->files.isEmpty() ? QString() : a_->files.takeFirst();
  }
  QStringList openFiles(const QString& title, const QString& start, const QList<platform::FileDialogFilter>& f) override {
    const QString one = openFile(title, start, f);
    return one.isEmpty() ? QStringList() : QStringList{one};
  }
  QString saveFile(const QString& title, const QString&, const QString&, const QList<platform::FileDialogFilter>&) override {
    a_->titles << title;
    return a_->saves.isEmpty() ? QString() : a_->saves.takeFirst();
  }
  QString pickFolder(const QString& title, const QString&) override {
    a_->titles << title;
    return a_->folders.isEmpty() ? QString() : a_->folders.takeFirst();
  }

 private:
  std::shared_ptr<Answers> a_;
};

// A registered novel of three chapters that the program opens at start.
QString writeNovel(const TempHome& home, const QString& name) {
  const QString folder = home.documents() + QStringLiteral("/Pendraleth/") + name;
  home.writeFile(QStringLiteral("Documents/Pendraleth/") + name + QStringLiteral("/.pendraleth/project.json"),
                 QStringLiteral(R"({"id":"novel-1","name":"%1","description":"","directoryPath":"%2","createdAt":"2026-01-02T03:04:05.000","updatedAt":"2026-01-05T03:04:05.000","schemaVersion":2})")
                     .arg(name, folder)
                     .toUtf8());
  for (int i = 1; i <= 3; ++i)
    home.writeFile(QStringLiteral("Documents/Pendraleth/%1/章节内容/第%2章.md").arg(name).arg(i),
                   QStringLiteral("# 第%1章\n\n夜色很深，风从山口吹下来。第%1章完。").arg(i).toUtf8());
  home.writeFile(QStringLiteral("Documents/pendraleth_data/recent_projects.json"),
                 QStringLiteral(R"({"projects":["%1"]})").arg(folder).toUtf8());
  return folder;
}

// Novels registered together, each chapter saying whose it is; the
// program opens the first at start.
QStringList writeNovels(const TempHome& home, const QStringList& names) {
  QStringList folders;
  for (int n = 0; n < names.size(); ++n) {
    const QString& name = names[n];
    const QString folder = home.documents() + QStringLiteral("/Pendraleth/") + name;
    home.writeFile(QStringLiteral("Documents/Pendraleth/") + name + QStringLiteral("/.pendraleth/project.json"),
                   QStringLiteral(R"({"id":"novel-%3","name":"%1","description":"","directoryPath":"%2","createdAt":"2026-01-02T03:04:05.000","updatedAt":"2026-01-05T03:04:05.000","schemaVersion":2})")
                       .arg(name, folder)
                       .arg(n + 1)
                       .toUtf8());
    for (int i = 1; i <= 2; ++i)
      home.writeFile(QStringLiteral("Documents/Pendraleth/%1/章节内容/第%2章.md").arg(name).arg(i),
                     QStringLiteral("# 第%1章\n\n这是《%2》的第%1章。").arg(i).arg(name).toUtf8());
    folders << folder;
  }
  home.writeFile(QStringLiteral("Documents/pendraleth_data/recent_projects.json"),
                 QStringLiteral(R"({"projects":["%1"]})").arg(folders.join(QStringLiteral("\",\""))).toUtf8());
  return folders;
}

QString readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString runTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000)) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

bool noticeShown(WorkspaceScreen* screen, const QString& start) {
  for (const QString& n : screen->noticesShown())
    if (n.startsWith(start)) return true;
  return false;
}

QString notices(WorkspaceScreen* screen) { return screen->noticesShown().join(u'|'); }

// The folders of a home whose stores are filled by the test and backed up
// without the program running (its support folder made).
LocalDataFolders backedUpFolders(const TempHome& home) {
  LocalDataFolders f;
  f.works = home.documents() + QStringLiteral("/Pendraleth");
  f.supportFolder = home.appSupport();
  f.dataFolder = home.documents() + QStringLiteral("/pendraleth_data");
  QDir().mkpath(f.supportFolder);
  return f;
}

// A started program with its novel open, the dialogs answered by the test.
struct Program {
  explicit Program(const TempHome& home, bool withNovel = true) {
    if (withNovel) folder = writeNovel(home, QStringLiteral("长夜"));
    start();
  }
  Program(const TempHome& home, const QStringList& novels) {
    folders = writeNovels(home, novels);
    folder = folders.value(0);
    start();
  }
  void start() {
    startProgram(host);
    screen = workspaceOf(host);
    platform::plugins().registerFileDialogs(std::make_unique<ScriptedDialogs>(answers));
  }
  ~Program() {
    platform::plugins().registerFileDialogs(nullptr);
    stopProgram(host);
  }
  bool novelOpen() {
    return waitUntil([&] { return screen->currentProject() && !screen->restoring(); });
  }
  // Brings the novel of that folder forward, as its tab or the shelf would.
  bool bringForward(const QString& novelFolder) {
    spawnGuarded(screen->openNovelFolder(novelFolder), QStringLiteral("test open novel"));
    return opensAt(QDir::cleanPath(novelFolder));
  }
  ImportExportPanel* publishPage() {
    screen->selectSection(ProjectTab::publish);
    ImportExportPanel* panel = nullptr;
    waitUntil([&] {
      panel = host.view()->findChild<ImportExportPanel*>();
      return panel && panel->isVisible();
    });
    return panel;
  }
  StorageLocationsPanel* localDataPage() {
    screen->openSettings();
    auto* entry = host.view()->findChild<QWidget*>(QStringLiteral("settings-entry-6"));
    if (!entry) return nullptr;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(entry, &press);
    // The page shown now (one of an earlier opening may still be about).
    StorageLocationsPanel* page = nullptr;
    waitUntil([&] {
      page = nullptr;
      for (auto* p : host.view()->findChildren<StorageLocationsPanel*>())
        if (p->isVisible()) page = p;
      return page != nullptr;
    });
    return page;
  }
  // "从备份恢复" on the local data page, that backup chosen: the page and
  // its confirm button, waiting for the writer's answer.
  struct RestoreAsked {
    StorageLocationsPanel* page = nullptr;
    QPushButton* confirm = nullptr;
  };
  RestoreAsked askRestore(const QString& backup) {
    RestoreAsked asked;
    asked.page = localDataPage();
    if (!asked.page) return asked;
    answers->files << backup;
    click(waitShown<QPushButton>(QStringLiteral("local-data-import")));
    asked.confirm = waitShown<QPushButton>(QStringLiteral("local-data-confirm"));
    return asked;
  }
  // A copy of a registered novel is asked about before it opens: taken as
  // a novel of its own.
  bool opensAt(const QString& expected) {
    return waitUntil([&] {
      if (auto* adopt = shown<QAbstractButton>(QStringLiteral("duplicate-copy-adopt"))) adopt->click();
      return screen->currentProject() && QDir::cleanPath(screen->currentProject()->directoryPath) == expected;
    });
  }

  TestHost host;
  WorkspaceScreen* screen = nullptr;
  QString folder;
  QStringList folders;
  std::shared_ptr<ScriptedDialogs::Answers> answers = std::make_shared<ScriptedDialogs::Answers>();
};

// Runs the wizard's four steps: all files, the format, the layout, the
// folder (answered in the dialog the first time only), then the export.
void runWizard(ExportWizard* wizard, const char* format, const char* layout, QStringList* progress) {
  wizard->goToStep(0);
  if (!shown<QLabel>(QStringLiteral("export-scope-list-text"))) {
    click(waitShown<QPushButton>(QStringLiteral("export-pick-scope")));
    auto* all = waitShown<QPushButton>(QStringLiteral("export-scope-select-all"));
    ASSERT_NE(all, nullptr);
    ASSERT_TRUE(waitUntil([] { return shown<QWidget>(QStringLiteral("export-scope-check-章节内容")) != nullptr; }));
    click(all);
    auto* confirm = shown<QPushButton>(QStringLiteral("export-scope-confirm"));
    ASSERT_TRUE(waitUntil([&] { return confirm->isEnabled(); }));
    click(confirm);
    ASSERT_TRUE(waitUntil([] { return shown<QLabel>(QStringLiteral("export-scope-list-text")) != nullptr; }));
  }
  wizard->goToStep(1);
  ASSERT_TRUE(waitUntil([&] { return shown<QPushButton>(QStringLiteral("export-format-") + QLatin1String(format)) != nullptr; }));
  click(waitShown<QPushButton>(QStringLiteral("export-format-") + QLatin1String(format)));
  wizard->goToStep(2);
  ASSERT_TRUE(waitUntil([&] { return shown<QPushButton>(QStringLiteral("export-layout-") + QLatin1String(layout)) != nullptr; }));
  click(waitShown<QPushButton>(QStringLiteral("export-layout-") + QLatin1String(layout)));
  wizard->goToStep(3);
  ASSERT_TRUE(waitUntil([] { return shown<QPushButton>(QStringLiteral("export-pick-output")) != nullptr; }));
  if (!shown<QLabel>(QStringLiteral("export-output-preview"))) {
    click(waitShown<QPushButton>(QStringLiteral("export-pick-output")));
    ASSERT_TRUE(waitUntil([] { return shown<QLabel>(QStringLiteral("export-output-preview")) != nullptr; }));
  }
  auto* start = wizard->findChild<QPushButton*>(QStringLiteral("export-start"));
  ASSERT_TRUE(start && start->isEnabled());
  // Every line the status area is given while the files are written. The
  // first is there as soon as the export starts; a short export may end
  // before any later one is ever on screen, so they are read as made.
  const auto sample = [&] {
    for (auto* line : wizard->findChildren<QLabel*>(QStringLiteral("export-progress-text")))
      if (progress->isEmpty() || progress->last() != line->text()) progress->append(line->text());
  };
  click(start);
  sample();
  ASSERT_TRUE(waitUntil([&] {
    sample();
    auto* again = wizard->findChild<QPushButton*>(QStringLiteral("export-start"));
    return again && again->isEnabled() && shown<QLabel>(QStringLiteral("export-done-text")) != nullptr;
  }));
}

}  // namespace

TEST(TransferInTheProgram, ThePublishTabExportsAndImportsWordFiles) {
  TempHome home;
  Program app(home);
  ASSERT_TRUE(app.novelOpen());
  ImportExportPanel* panel = app.publishPage();
  ASSERT_NE(panel, nullptr);
  const QString target = home.root() + QStringLiteral("/导出");
  app.answers->folders << target;

  // Per-chapter plain text: a file per chapter, each with its label block
  // first and the banner last, and the progress line on the way.
  QStringList progress;
  runWizard(panel->wizard(), "txt", "perChapter", &progress);
  EXPECT_EQ(app.answers->titles.value(0), QStringLiteral("选择导出到哪个文件夹"));
  EXPECT_TRUE(shown<QLabel>(QStringLiteral("export-done-text"))->text().startsWith(QStringLiteral("✔ 导出完成：")));
  for (int i = 1; i <= 3; ++i) {
    const QString text = readText(target + QStringLiteral("/长夜/章节内容/第%1章.txt").arg(i));
    EXPECT_TRUE(text.startsWith(QStringLiteral("[AIGC-Metadata]"))) << i;
    EXPECT_TRUE(text.contains(QStringLiteral("夜色很深，风从山口吹下来。第%1章完。").arg(i))) << i;
    EXPECT_TRUE(text.contains(QStringLiteral("本文件使用 AI 辅助创作工具生成或编辑，可能包含人工智能生成内容。"))) << i;
  }
  ASSERT_FALSE(progress.isEmpty());
  for (const QString& line : progress)
    EXPECT_TRUE(line.startsWith(QStringLiteral("正在导出 ")) && line.contains(QStringLiteral(" / "))) << line.toStdString();

  // The merged PDF: A4, the label in its information, the text and the
  // banner on its pages.
  progress.clear();
  runWizard(panel->wizard(), "pdf", "merged", &progress);
  const QString pdf = target + QStringLiteral("/长夜.pdf");
  ASSERT_TRUE(QFile::exists(pdf)) << notices(app.screen).toStdString();
  EXPECT_EQ(shown<QLabel>(QStringLiteral("export-done-text"))->text(), QStringLiteral("✔ 导出完成：1 个文件"));
  const QString info = runTool(QStringLiteral("pdfinfo"), {pdf});
  EXPECT_TRUE(info.contains(QStringLiteral("Subject:         AIGC: Label=1; ContentProducer=Pendraleth; ProduceID=PN-")))
      << info.toStdString();
  EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();
  const QString text = runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
  for (int i = 1; i <= 3; ++i)
    EXPECT_TRUE(text.contains(QStringLiteral("夜色很深，风从山口吹下来。第%1章完。").arg(i))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("本文件使用 AI 辅助创作工具生成或编辑"))) << text.toStdString();

  // The Word fixtures through the import and its destination dialog.
  const struct {
    const char* file;
    const char* place;
  } words[] = {{"word97.doc", "章节内容/旧稿97.md"}, {"word2007.docx", "章节内容/旧稿2007.md"}};
  for (const auto& w : words) {
    panel->importDocument(QStringLiteral(PND_TRANSFER_FIXTURES "/") + QLatin1String(w.file));
    auto* field = waitShown<QLineEdit>(QStringLiteral("import-destination-path"));
    ASSERT_NE(field, nullptr) << w.file;
    field->setText(QString::fromUtf8(w.place));
    click(waitShown<QPushButton>(QStringLiteral("import-destination-confirm")));
    const QString title = QString::fromUtf8(w.place).section(u'/', -1).chopped(3);
    ASSERT_TRUE(waitUntil([&] { return noticeShown(app.screen, QStringLiteral("导入成功: ") + title); }))
        << notices(app.screen).toStdString();
    const QString imported = readText(app.folder + u'/' + QString::fromUtf8(w.place));
    EXPECT_TRUE(imported.contains(QStringLiteral("他推开门，雨还在下。"))) << w.file;
    EXPECT_TRUE(imported.contains(QStringLiteral("详见作者的话，第1页。"))) << imported.toStdString();
    EXPECT_FALSE(imported.contains(QStringLiteral("HYPERLINK"))) << w.file;
  }
}

// The publish page's "备份项目", then "导入项目包" into an empty folder:
// the restored copy opens as a novel.
TEST(TransferInTheProgram, ABackupRestoredIntoAnEmptyFolderOpens) {
  TempHome home;
  Program app(home);
  ASSERT_TRUE(app.novelOpen());
  ASSERT_NE(app.publishPage(), nullptr);
  const QString package = home.root() + QStringLiteral("/备份/长夜.pendraleth.zip");
  QDir().mkpath(QFileInfo(package).absolutePath());
  app.answers->saves << package;
  click(waitShown<QPushButton>(QStringLiteral("backup-project")));
  ASSERT_TRUE(waitUntil([&] { return noticeShown(app.screen, QStringLiteral("完整项目包已校验并保存: ") + package); }))
      << notices(app.screen).toStdString();

  const QString restored = QDir::cleanPath(home.root() + QStringLiteral("/恢复"));
  QDir().mkpath(restored);
  app.answers->files << package;
  app.answers->folders << restored;
  click(waitShown<QPushButton>(QStringLiteral("import-project-package")));
  ASSERT_TRUE(app.opensAt(restored)) << notices(app.screen).toStdString();
  EXPECT_EQ(readText(restored + QStringLiteral("/章节内容/第2章.md")), readText(app.folder + QStringLiteral("/章节内容/第2章.md")));
}

TEST(TransferInTheProgram, TheShelfExportsThisOneAndImportsAPackage) {
  TempHome home;
  Program app(home);
  ASSERT_TRUE(app.novelOpen());
  app.screen->goToDestination(AppRailDestination::library);
  NovelLibraryScreen* shelf = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    shelf = app.host.view()->findChild<NovelLibraryScreen*>();
    return shelf && !shelf->loading() && shelf->novels().size() == 1;
  }));
  // "导出这本" on the open novel's card.
  const QString package = home.root() + QStringLiteral("/下载/旧稿.pendraleth.zip");
  QDir().mkpath(QFileInfo(package).absolutePath());
  app.answers->saves << package;
  spawnGuarded(shelf->runAction(shelf->novels().first(), ProjectCardAction::export_), QStringLiteral("test export"));
  ASSERT_TRUE(waitUntil([&] { return noticeShown(app.screen, QStringLiteral("已导出：") + package); }))
      << notices(app.screen).toStdString();
  EXPECT_TRUE(app.answers->titles.contains(QStringLiteral("导出项目包（.zip）")));

  // "导入": the package becomes a novel under the works folder, by its name.
  app.answers->files << package;
  click(waitShown<QPushButton>(QStringLiteral("library-import")));
  const QString imported = QDir::cleanPath(home.documents() + QStringLiteral("/Pendraleth/旧稿"));
  ASSERT_TRUE(app.opensAt(imported)) << notices(app.screen).toStdString();
  EXPECT_EQ(readText(imported + QStringLiteral("/章节内容/第3章.md")), readText(app.folder + QStringLiteral("/章节内容/第3章.md")));
  app.screen->goToDestination(AppRailDestination::library);
  ASSERT_TRUE(waitUntil([&] {
    shelf = app.host.view()->findChild<NovelLibraryScreen*>();
    if (shelf && !shelf->loading() && shelf->novels().size() < 2) shelf->reload();
    return shelf && !shelf->loading() && shelf->novels().size() == 2;
  }));
}

TEST(TransferInTheProgram, AFullBackupRestoredInASecondHomeBringsTheWorksBack) {
  QTemporaryDir carried;  // the removable disk between the two machines
  QString backup;
  {
    TempHome first;
    Program app(first);
    ASSERT_TRUE(app.novelOpen());
    StorageLocationsPanel* page = app.localDataPage();
    ASSERT_NE(page, nullptr);
    app.answers->folders << carried.path();
    click(waitShown<QPushButton>(QStringLiteral("local-data-export")));
    ASSERT_TRUE(waitUntil([&] { return page->lastNotice().startsWith(QStringLiteral("已导出 ")); }))
        << page->lastNotice().toStdString();
    const QStringList made = QDir(carried.path()).entryList({QStringLiteral("Pendraleth备份-*.zip")}, QDir::Files);
    ASSERT_EQ(made.size(), 1);
    backup = carried.path() + u'/' + made[0];
  }
  TempHome second;
  Program app(second, false);
  const Program::RestoreAsked asked = app.askRestore(backup);
  StorageLocationsPanel* page = asked.page;
  ASSERT_TRUE(page && asked.confirm);
  click(asked.confirm);
  ASSERT_TRUE(waitUntil([&] { return page->lastNotice().startsWith(QStringLiteral("已恢复 ")); }))
      << page->lastNotice().toStdString();
  const QString novel = second.documents() + QStringLiteral("/Pendraleth/长夜");
  EXPECT_EQ(readText(novel + QStringLiteral("/章节内容/第1章.md")), QStringLiteral("# 第1章\n\n夜色很深，风从山口吹下来。第1章完。"));
  // The shelf of the second home lists it and opens it.
  app.screen->closeSettings();
  app.screen->goToDestination(AppRailDestination::library);
  NovelLibraryScreen* shelf = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    shelf = app.host.view()->findChild<NovelLibraryScreen*>();
    if (shelf && !shelf->loading() && shelf->novels().isEmpty()) shelf->reload();
    return shelf && !shelf->loading() && shelf->novels().size() == 1;
  }));
  EXPECT_EQ(shelf->novels().first().name, QStringLiteral("长夜"));
  spawnGuarded(shelf->openProject(shelf->novels().first()), QStringLiteral("test open"));
  EXPECT_TRUE(app.opensAt(QDir::cleanPath(novel))) << notices(app.screen).toStdString();
}

// Two novels open: the publish page works on the one in front, and a flow
// that was running when the other came forward ends on its own novel and
// names it.
TEST(TransferInTheProgram, ThePublishTabFollowsTheNovelInFront) {
  TempHome home;
  Program app(home, QStringList{QStringLiteral("长夜"), QStringLiteral("白昼")});
  ASSERT_TRUE(app.novelOpen());
  const QString night = app.folders[0], day = app.folders[1];
  ASSERT_TRUE(app.bringForward(day)) << notices(app.screen).toStdString();
  ImportExportPanel* panel = app.publishPage();
  ASSERT_NE(panel, nullptr);
  const QString target = home.root() + QStringLiteral("/导出");
  app.answers->folders << target;

  // Two exports, one from each novel.
  QStringList progress;
  runWizard(panel->wizard(), "txt", "perChapter", &progress);
  EXPECT_TRUE(readText(target + QStringLiteral("/白昼/章节内容/第1章.txt")).contains(QStringLiteral("这是《白昼》的第1章。")));
  EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/长夜")));
  ASSERT_TRUE(app.bringForward(night));
  ASSERT_EQ(app.publishPage(), panel);
  // The steps start again for this novel: nothing of the other one chosen.
  EXPECT_EQ(panel->wizard()->step(), 0);
  EXPECT_EQ(panel->wizard()->novelFolder(), night);
  EXPECT_EQ(shown<QLabel>(QStringLiteral("export-scope-list-text")), nullptr);
  runWizard(panel->wizard(), "txt", "perChapter", &progress);
  EXPECT_TRUE(readText(target + QStringLiteral("/长夜/章节内容/第2章.txt")).contains(QStringLiteral("这是《长夜》的第2章。")));

  // Two imports, one into each novel.
  const QString source = home.writeFile(QStringLiteral("外来.md"), QStringLiteral("# 外来\n\n一段外来的稿子。").toUtf8());
  const auto importAs = [&](const QString& place) {
    panel->importDocument(source);
    auto* field = waitShown<QLineEdit>(QStringLiteral("import-destination-path"));
    ASSERT_NE(field, nullptr);
    field->setText(place);
    click(waitShown<QPushButton>(QStringLiteral("import-destination-confirm")));
  };
  importAs(QStringLiteral("章节内容/外来一.md"));
  ASSERT_TRUE(waitUntil([&] { return noticeShown(app.screen, QStringLiteral("导入成功: 外来一")); })) << notices(app.screen).toStdString();
  EXPECT_TRUE(QFileInfo::exists(night + QStringLiteral("/章节内容/外来一.md")));
  ASSERT_TRUE(app.bringForward(day));
  importAs(QStringLiteral("章节内容/外来二.md"));
  ASSERT_TRUE(waitUntil([&] { return noticeShown(app.screen, QStringLiteral("导入成功: 外来二")); })) << notices(app.screen).toStdString();
  EXPECT_TRUE(QFileInfo::exists(day + QStringLiteral("/章节内容/外来二.md")));
  EXPECT_FALSE(QFileInfo::exists(night + QStringLiteral("/章节内容/外来二.md")));

  // An import whose destination is being asked when the other novel comes
  // forward lands in the novel it was dropped on, and says so.
  panel->importDocument(source);
  auto* field = waitShown<QLineEdit>(QStringLiteral("import-destination-path"));
  ASSERT_NE(field, nullptr);
  field->setText(QStringLiteral("章节内容/外来三.md"));
  ASSERT_TRUE(app.bringForward(night));
  click(waitShown<QPushButton>(QStringLiteral("import-destination-confirm")));
  ASSERT_TRUE(waitUntil([&] { return noticeShown(app.screen, QStringLiteral("《白昼》导入成功: 外来三")); }))
      << notices(app.screen).toStdString();
  EXPECT_TRUE(QFileInfo::exists(day + QStringLiteral("/章节内容/外来三.md")));
  EXPECT_FALSE(QFileInfo::exists(night + QStringLiteral("/章节内容/外来三.md")));
  EXPECT_EQ(app.screen->currentProject()->directoryPath, night);

  // An export under way when the other novel comes forward writes the
  // novel it started on and names it; the steps then show the new novel.
  const QString second = home.root() + QStringLiteral("/导出二");
  app.answers->folders << second;
  ASSERT_EQ(app.publishPage(), panel);
  panel->wizard()->goToStep(0);
  progress.clear();
  {
    click(waitShown<QPushButton>(QStringLiteral("export-pick-scope")));
    auto* all = waitShown<QPushButton>(QStringLiteral("export-scope-select-all"));
    ASSERT_NE(all, nullptr);
    ASSERT_TRUE(waitUntil([] { return shown<QWidget>(QStringLiteral("export-scope-check-章节内容")) != nullptr; }));
    click(all);
    auto* confirm = shown<QPushButton>(QStringLiteral("export-scope-confirm"));
    ASSERT_TRUE(waitUntil([&] { return confirm->isEnabled(); }));
    click(confirm);
    ASSERT_TRUE(waitUntil([] { return shown<QLabel>(QStringLiteral("export-scope-list-text")) != nullptr; }));
  }
  panel->wizard()->goToStep(3);
  click(waitShown<QPushButton>(QStringLiteral("export-pick-output")));
  click(waitShown<QPushButton>(QStringLiteral("export-start")));
  ASSERT_TRUE(panel->wizard()->exporting());
  // The screen's change reaches the page at once; the real tab follows.
  std::optional<Project> dayProject;
  for (const auto& t : app.screen->services().projectTabs->tabs())
    if (QDir::cleanPath(t.project.directoryPath) == day) dayProject = t.project;
  ASSERT_TRUE(dayProject);
  panel->setProject(dayProject);
  ASSERT_TRUE(app.bringForward(day));
  ASSERT_TRUE(waitUntil([&] { return noticeShown(app.screen, QStringLiteral("《长夜》导出完成：3 个文件")); }))
      << notices(app.screen).toStdString();
  EXPECT_TRUE(readText(second + QStringLiteral("/长夜/章节内容/第1章.txt")).contains(QStringLiteral("这是《长夜》的第1章。")));
  EXPECT_FALSE(QFileInfo::exists(second + QStringLiteral("/白昼")));
  EXPECT_EQ(panel->wizard()->novelFolder(), day);
  EXPECT_EQ(panel->wizard()->step(), 0);
  EXPECT_EQ(shown<QLabel>(QStringLiteral("export-done-text")), nullptr);
}

// The works folder moved on the local data page (the novels carried
// along): at once, without a restart, the shelf lists the new folder, a new
// novel, an imported package and a restored backup all land there and show.
TEST(TransferInTheProgram, AMovedWorksFolderIsFollowedAtOnce) {
  TempHome home;
  const QString before = home.documents() + QStringLiteral("/Pendraleth");
  home.writeFile(QStringLiteral("Documents/Pendraleth/旧书/.pendraleth/project.json"),
                 QStringLiteral(R"({"id":"novel-old","name":"旧书","description":"","directoryPath":"%1/旧书","createdAt":"2026-01-02T03:04:05.000","updatedAt":"2026-01-05T03:04:05.000","schemaVersion":2})")
                     .arg(before)
                     .toUtf8());
  home.writeFile(QStringLiteral("Documents/Pendraleth/旧书/章节内容/第1章.md"), QStringLiteral("旧书的正文").toUtf8());
  // A package and a backup made elsewhere, to bring in after the move.
  QTemporaryDir carried;
  const QString outside =
      QFileInfo(home.writeFile(QStringLiteral("外来书/章节内容/第1章.md"), QStringLiteral("外来书的正文").toUtf8())).absolutePath() +
      QStringLiteral("/..");
  home.writeFile(QStringLiteral("外来书/.pendraleth/project.json"),
                 QStringLiteral(R"({"id":"novel-pkg","name":"外来书","description":"","directoryPath":"%1","createdAt":"2026-01-02T03:04:05.000","updatedAt":"2026-01-05T03:04:05.000","schemaVersion":2})")
                     .arg(QDir::cleanPath(outside))
                     .toUtf8());
  const QString package = carried.path() + QStringLiteral("/外来书.pendraleth.zip");
  runTask(ProjectPackageService().exportProject(QDir::cleanPath(outside), package));
  QString backup;
  {
    TempHome other;
    LocalDataFolders f;
    f.works = other.documents() + QStringLiteral("/Pendraleth");
    f.supportFolder = other.appSupport();
    QDir().mkpath(f.works + QStringLiteral("/备份的书/章节内容"));
    QFile chapter(f.works + QStringLiteral("/备份的书/章节内容/第1章.md"));
    ASSERT_TRUE(chapter.open(QIODevice::WriteOnly));
    chapter.write(QStringLiteral("备份的正文").toUtf8());
    chapter.close();
    QDir().mkpath(f.works + QStringLiteral("/备份的书/.pendraleth"));
    QFile record(f.works + QStringLiteral("/备份的书/.pendraleth/project.json"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write(QStringLiteral(R"({"id":"novel-bak","name":"备份的书","description":"","directoryPath":"%1/备份的书","createdAt":"2026-01-02T03:04:05.000","updatedAt":"2026-01-05T03:04:05.000","schemaVersion":2})")
                     .arg(f.works)
                     .toUtf8());
    record.close();
    const LocalDataResult made = exportAllData(f, carried.path());
    ASSERT_TRUE(made.ok) << made.message.toStdString();
    backup = made.path;
  }

  Program app(home, false);
  const QString after = QDir::cleanPath(home.root() + QStringLiteral("/新的作品目录"));
  QDir().mkpath(after);
  StorageLocationsPanel* page = app.localDataPage();
  ASSERT_NE(page, nullptr);
  app.answers->folders << after;
  spawnGuarded(page->changeWorksFolder(), QStringLiteral("test move works"));
  click(waitShown<QPushButton>(QStringLiteral("local-data-migrate")));
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(after + QStringLiteral("/旧书/章节内容/第1章.md")) && !page->busy(); }))
      << page->lastNotice().toStdString();
  ASSERT_TRUE(waitUntil([&] { return !page->lastNotice().isEmpty(); }));
  app.screen->closeSettings();

  // Listed: the shelf shows the novel where it is now.
  app.screen->goToDestination(AppRailDestination::library);
  NovelLibraryScreen* shelf = nullptr;
  const auto shelfLists = [&](int count) {
    return waitUntil([&] {
      shelf = app.host.view()->findChild<NovelLibraryScreen*>();
      return shelf && !shelf->loading() && shelf->novels().size() == count;
    });
  };
  ASSERT_TRUE(shelfLists(1));
  EXPECT_EQ(QDir::cleanPath(shelf->novels().first().directoryPath), after + QStringLiteral("/旧书"));

  // Created: the new novel's folder is made in the moved folder.
  click(waitShown<QPushButton>(QStringLiteral("library-new")));
  click(waitShown<QAbstractButton>(QStringLiteral("new-novel-choice-chat")));
  ASSERT_TRUE(waitUntil([&] { return app.screen->currentProject() && app.screen->currentProject()->name == QStringLiteral("未命名小说"); }))
      << notices(app.screen).toStdString();
  EXPECT_EQ(QDir::cleanPath(app.screen->currentProject()->directoryPath), after + QStringLiteral("/未命名小说"));
  EXPECT_FALSE(QFileInfo::exists(before + QStringLiteral("/未命名小说")));
  if (auto* later = shown<QPushButton>(QStringLiteral("novel-kickoff-later"))) click(later);

  // Imported: the shelf's package import unpacks there.
  app.screen->goToDestination(AppRailDestination::library);
  app.answers->files << package;
  click(waitShown<QPushButton>(QStringLiteral("library-import")));
  ASSERT_TRUE(app.opensAt(after + QStringLiteral("/外来书"))) << notices(app.screen).toStdString();
  EXPECT_FALSE(QFileInfo::exists(before + QStringLiteral("/外来书")));

  // Restored: a full backup's novels go into the moved folder and show.
  page = app.localDataPage();
  if (!page) page = app.host.view()->findChild<StorageLocationsPanel*>();
  ASSERT_NE(page, nullptr);
  app.answers->files << backup;
  spawnGuarded(page->restoreFromBackup(), QStringLiteral("test restore"));
  click(waitShown<QPushButton>(QStringLiteral("local-data-confirm")));
  ASSERT_TRUE(waitUntil([&] { return page->lastNotice().startsWith(QStringLiteral("已恢复 ")); })) << page->lastNotice().toStdString();
  EXPECT_EQ(readText(after + QStringLiteral("/备份的书/章节内容/第1章.md")), QStringLiteral("备份的正文"));
  EXPECT_FALSE(QFileInfo::exists(before + QStringLiteral("/备份的书")));
  app.screen->closeSettings();
  app.screen->goToDestination(AppRailDestination::library);
  ASSERT_TRUE(waitUntil([&] {
    shelf = app.host.view()->findChild<NovelLibraryScreen*>();
    if (shelf && !shelf->loading() && shelf->novels().size() < 4) shelf->reload();
    return shelf && !shelf->loading() && shelf->novels().size() == 4;
  })) << [&] {
    QStringList listed;
    for (const auto& n : shelf->novels()) listed << n.name + u'@' + n.directoryPath;
    return listed.join(u'|').toStdString();
  }();
  QStringList names;
  for (const auto& n : shelf->novels()) names << n.name;
  names.sort();
  EXPECT_EQ(names, (QStringList{QStringLiteral("备份的书"), QStringLiteral("外来书"), QStringLiteral("旧书"), QStringLiteral("未命名小说")}));
}

// Pictures of the publish tab after the other novel came forward, with the
// notice a drop of two files gives, in both themes at both widths. The
// writer has confirmed the age before, so no first-start gate covers them.
TEST(TransferInTheProgram, PicturesOfThePublishTabAfterASwitch) {
  TempHome home;
  QDir().mkpath(home.appSupport());
  {
    QFile age(home.appSupport() + QStringLiteral("/age_confirmation.json"));
    ASSERT_TRUE(age.open(QIODevice::WriteOnly));
    age.write(R"({"adultConfirmed":true,"confirmedAt":"2026-01-01T00:00:00.000Z","schemaVersion":1})");
  }
  Program app(home, QStringList{QStringLiteral("长夜"), QStringLiteral("白昼")});
  ASSERT_TRUE(app.novelOpen());
  const QString txt = home.writeFile(QStringLiteral("稿子.txt"), QStringLiteral("正文").toUtf8());
  const QString md = home.writeFile(QStringLiteral("番外.md"), QStringLiteral("番外").toUtf8());
  SettingsService* settings = AppServices::instance()->settingsService.get();
  // Every picture follows a switch: the first brings the second novel
  // forward, the next the first again, and so on.
  int turn = 1;
  for (const bool dark : {false, true}) {
    settings->setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    for (const int width : {1024, 1440}) {
      app.host.view()->resize(width, width >= 1440 ? 900 : 768);
      ASSERT_TRUE(app.bringForward(app.folders[turn++ % 2]));
      ImportExportPanel* panel = app.publishPage();
      ASSERT_NE(panel, nullptr);
      panel->importDroppedPaths({txt, md});
      ASSERT_TRUE(waitUntil([&] { return noticeShown(app.screen, QStringLiteral("一次只能处理一份")); }));
      auto* cancel = waitShown<QPushButton>(QStringLiteral("import-destination-cancel"));
      ASSERT_NE(cancel, nullptr);
      click(cancel);
      ASSERT_TRUE(waitUntil([&] { return !panel->busy(); }));
      waitUntil([] { return false; }, 250);
      // The page fits its column: nothing of it lies beyond a sideways scroll.
      for (auto* scroll : panel->findChildren<QScrollArea*>())
        if (scroll->isVisible()) {
          EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << width;
        }
      EXPECT_TRUE(app.host.view()->grab().save(screenshotFolder(QStringLiteral("transfer")) +
                                               QStringLiteral("/program-publish-switched-%1-%2.png").arg(width).arg(dark ? "dark" : "light")));
    }
  }
}

// A full backup of every store made in one home and restored into the
// running program of a second: the world line comes back and the running
// controller holds it at once, without a restart.
TEST(TransferInTheProgram, ARestoredWorldLineShowsWithoutARestart) {
  QTemporaryDir carried;
  QString backup;
  {
    TempHome first;
    const LocalDataFolders f = backedUpFolders(first);
    QFile world(f.supportFolder + QStringLiteral("/world_chat.json"));
    ASSERT_TRUE(world.open(QIODevice::WriteOnly));
    world.write(QStringLiteral(R"({"version":1,"currentLineId":"w1","lines":[{"id":"w1","title":"雨夜","cardName":"旅人","messages":[],"createdAt":"2026-01-02T03:04:05.000","updatedAt":"2026-01-05T03:04:05.000"}],"saves":[]})").toUtf8());
    world.close();
    const LocalDataResult made = exportAllData(f, carried.path());
    ASSERT_TRUE(made.ok) << made.message.toStdString();
    backup = made.path;
  }
  TempHome second;
  Program app(second, false);
  WorldChatController* controller = AppServices::instance()->worldChatController.get();
  ASSERT_NE(controller, nullptr);
  ASSERT_TRUE(controller->lines().isEmpty());
  const Program::RestoreAsked asked = app.askRestore(backup);
  StorageLocationsPanel* page = asked.page;
  ASSERT_TRUE(page && asked.confirm);
  click(asked.confirm);
  ASSERT_TRUE(waitUntil([&] { return page->lastNotice().startsWith(QStringLiteral("已恢复 ")); })) << page->lastNotice().toStdString();
  ASSERT_TRUE(waitUntil([&] { return controller->lines().size() == 1; }));
  EXPECT_EQ(controller->lines().first().title, QStringLiteral("雨夜"));
}

// The same for the conversations and the memo board: a full backup of a
// home holding one conversation and one memo, restored into the running
// program of a second home whose assistant panel lists its conversations
// and whose memo board is open. Both screens show what came back at once,
// and the next memo saved keeps the restored one (the board read the file
// again instead of writing its old list over it).
TEST(TransferInTheProgram, RestoredConversationsAndMemosShowWithoutARestart) {
  QTemporaryDir carried;
  QString backup;
  const QString memoText = QStringLiteral("山口的风要在第三章收住");
  {
    TempHome first;
    const LocalDataFolders f = backedUpFolders(first);
    AiConversation talk;
    talk.id = QStringLiteral("conv-first-home");
    talk.title = QStringLiteral("第三章怎么收尾");
    talk.messages = {StoredMessage{.content = QStringLiteral("风该停了吗？"), .isUser = true},
                     StoredMessage{.content = QStringLiteral("让风停在人物开口之前。")}};
    AiConversationStore(f.conversationsFile()).save(talk.id, {talk});
    MemoStore memos(f.memosFile());
    memos.load();
    const std::optional<Memo> memo = memos.createMemo(memos.groups().first().id);
    ASSERT_TRUE(memo.has_value());
    memos.updateMemoText(memo->id, memoText);
    ASSERT_FALSE(memos.errorMessage().has_value());
    const LocalDataResult made = exportAllData(f, carried.path());
    ASSERT_TRUE(made.ok) << made.message.toStdString();
    backup = made.path;
  }
  TempHome second;
  Program app(second);
  ASSERT_TRUE(app.novelOpen());
  // The memo board, open.
  app.screen->selectSection(ProjectTab::memo);
  QPointer<MemoPanel> board;
  ASSERT_TRUE(waitUntil([&] {
    board = app.host.view()->findChild<MemoPanel*>();
    return board && board->isVisible() && board->store()->isLoaded();
  }));
  const auto boardShows = [&] {
    for (const Memo& m : board->shownMemos())
      if (m.text == memoText) return true;
    return false;
  };
  EXPECT_FALSE(boardShows());
  AiAssistantPanel* assistant = app.host.view()->findChild<AiAssistantPanel*>();
  ASSERT_NE(assistant, nullptr);
  auto* toggle = assistant->findChild<QPushButton*>(QStringLiteral("ai-conversations-toggle"));
  ASSERT_NE(toggle, nullptr);

  const Program::RestoreAsked asked = app.askRestore(backup);
  StorageLocationsPanel* page = asked.page;
  QPushButton* confirm = asked.confirm;
  ASSERT_TRUE(page && confirm);
  // The conversation list opened while the restore waits for its answer
  // (a press anywhere else closes the list, so both are answered without
  // one).
  toggle->click();
  QPointer<ConversationListView> list;
  ASSERT_TRUE(waitUntil([&] {
    list = assistant->findChild<ConversationListView*>(QStringLiteral("ai-conversations-overlay"));
    return list != nullptr;
  }));
  EXPECT_FALSE(list->visibleIds().contains(QStringLiteral("conv-first-home")));
  confirm->click();
  ASSERT_TRUE(waitUntil([&] { return page->lastNotice().startsWith(QStringLiteral("已恢复 ")); })) << page->lastNotice().toStdString();

  // The screens open during the restore show what it brought, unasked.
  ASSERT_TRUE(list && board) << "a screen was closed by the restore";
  EXPECT_TRUE(waitUntil([&] { return list->visibleIds().contains(QStringLiteral("conv-first-home")); }))
      << list->visibleIds().join(u',').toStdString();
  EXPECT_TRUE(waitUntil(boardShows));
  app.screen->closeSettings();
  // A memo written in the second home after the restore: the file keeps
  // the restored one beside it.
  board->newMemo();
  const std::optional<QString> added = board->editingMemoId();
  ASSERT_TRUE(added.has_value());
  const QString memosFile = second.appSupport() + QStringLiteral("/memos.json");
  ASSERT_TRUE(waitUntil([&] { return readText(memosFile).contains(*added); }));
  const QString written = readText(memosFile);
  EXPECT_TRUE(written.contains(memoText)) << written.toStdString();
  const std::optional<Json> doc = parseJson(written.toUtf8());
  ASSERT_TRUE(doc && doc->is_object());
  EXPECT_EQ(doc->value("cards", Json::array()).size(), 2u) << written.toStdString();
}
