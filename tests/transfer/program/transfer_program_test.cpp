// Import, export and backups in the running program, started through its
// own entry: the publish tab's wizard (per-chapter TXT and a merged PDF,
// both labelled), the Word fixtures through the import, the shelf's
// "导出这本" and "导入", and a
// full backup made in one home and restored in a second one. The system's
// file dialogs are the only stand-in: a plugin that answers as the writer
// would.
#include "core/error_hooks.h"
#include "library/ui/novel_library_screen.h"
#include "platform/plugins.h"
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

// A started program with its novel open, the dialogs answered by the test.
struct Program {
  explicit Program(const TempHome& home, bool withNovel = true) {
    if (withNovel) folder = writeNovel(home, QStringLiteral("长夜"));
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
    StorageLocationsPanel* page = nullptr;
    waitUntil([&] {
      page = host.view()->findChild<StorageLocationsPanel*>();
      return page && page->isVisible();
    });
    return page;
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
  StorageLocationsPanel* page = app.localDataPage();
  ASSERT_NE(page, nullptr);
  app.answers->files << backup;
  click(waitShown<QPushButton>(QStringLiteral("local-data-import")));
  auto* confirm = waitShown<QPushButton>(QStringLiteral("local-data-confirm"));
  ASSERT_NE(confirm, nullptr);
  click(confirm);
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
