// The publish page's package cards by element key, on real novel folders:
// "备份项目" writes a package that passes its check, "导入项目包" restores it
// into an empty folder that then opens as the novel, refusals and cancels;
// the busy layer while a card runs; and their pictures.
#include "transfer/project_package.h"
#include "transfer/ui/import_export_panel.h"
#include "transfer/ui/project_package_flow.h"

#include "core/endpoint_config.h"
#include "core/paths.h"
#include "projects/ui/workbench/workspace_screen.h"
#include "projects/workspace/project_tabs.h"
#include "core/settings_service.h"
#include "shell/ui/theme_controller.h"
#include "store_world.h"
#include "ui_shots.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace pnd {
namespace {

using test::click;
using test::runTask;
using test::shown;
using test::waitUntil;

// The dialogs' answers, in the order the flow asks; what each was asked.
struct Answers {
  QStringList files;
  QStringList folders;
  QStringList titles;
  QStringList suggested;
};

struct CardRig {
  test::StoreWorld w;
  QString folder = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"),
                               {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  QWidget top;
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  QStringList toasts;
  QStringList opened;
  // Holds the open of a restored folder until released (the busy layer).
  bool holdOpen = false;
  ImportExportPanel* panel = nullptr;

  CardRig() {
    top.resize(1024, 900);
    new QVBoxLayout(&top);
    ImportExportPanelInputs in;
    in.project = project();
    in.showToast = [this](const QString& t) { toasts << t; };
    PackageCardInputs cards;
    cards.packages = std::make_shared<const ProjectPackageService>();
    auto a = answers;
    auto take = [](QStringList& list) -> std::optional<QString> {
      if (list.isEmpty()) return std::nullopt;
      return list.takeFirst();
    };
    cards.pickers.saveFile = [a, take](const PickerRequest& r, const QString& name, QWidget*) {
      a->titles << r.title;
      a->suggested << name;
      return take(a->files);
    };
    cards.pickers.openFile = [a, take](const PickerRequest& r, QWidget*) {
      a->titles << r.title;
      return take(a->files);
    };
    cards.pickers.folder = [a, take](const PickerRequest& r, QWidget*) {
      a->titles << r.title;
      return take(a->folders);
    };
    // The restored folder opened as the workbench opens it: the project
    // store's open, which answers the novel's title.
    cards.openNovelFolder = [this](QString f) -> QCoro::Task<std::optional<QString>> {
      while (holdOpen) co_await QCoro::sleepFor(std::chrono::milliseconds(20));
      auto opening = w.s().repository.open(f);
      auto result = co_await std::move(opening);
      if (result.isFailure()) co_return std::nullopt;
      opened << f;
      co_return result.value().project.name;
    };
    in.packageCards = std::move(cards);
    panel = new ImportExportPanel(std::move(in), &top);
    top.layout()->addWidget(panel);
    top.show();
  }
  Project project() const {
    Project p;
    p.id = QStringLiteral("novel-1");
    p.name = QStringLiteral("长夜");
    p.directoryPath = folder;
    return p;
  }
  QString nextToast() {
    waitUntil([this] { return !toasts.isEmpty(); });
    return toasts.isEmpty() ? QString() : toasts.takeFirst();
  }
};

TEST(PackageCards, BackupThenRestoreIntoAnEmptyFolderOpensTheNovel) {
  CardRig rig;
  const QString package = rig.w.home.root() + QStringLiteral("/备份/长夜.pendraleth.zip");
  QDir().mkpath(QFileInfo(package).absolutePath());
  rig.answers->files << package;
  click(shown<QPushButton>(QStringLiteral("backup-project")));
  EXPECT_EQ(rig.nextToast(), QStringLiteral("完整项目包已校验并保存: ") + package);
  EXPECT_EQ(rig.answers->titles, QStringList{QStringLiteral("导出可恢复项目包")});
  EXPECT_EQ(rig.answers->suggested, QStringList{QStringLiteral("长夜.pendraleth.zip")});
  EXPECT_FALSE(rig.panel->busy());
  ASSERT_TRUE(verifyPackageNow(package).ok);

  // Restore: the package, then an empty folder; the busy layer stands over
  // the page until the novel is open, and the cards start nothing meanwhile.
  const QString restored = rig.w.home.root() + QStringLiteral("/恢复");
  QDir().mkpath(restored);
  rig.answers->titles.clear();
  rig.answers->files << package;
  rig.answers->folders << restored;
  rig.holdOpen = true;
  click(shown<QPushButton>(QStringLiteral("import-project-package")));
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(restored + QStringLiteral("/章节内容/第1章.md")); }));
  EXPECT_TRUE(rig.panel->busy());
  EXPECT_NE(shown<QWidget>(QStringLiteral("import-export-busy")), nullptr);
  rig.panel->backupProject();
  rig.panel->restorePackage();
  EXPECT_EQ(rig.answers->titles, (QStringList{QStringLiteral("选择Pendraleth项目包"), QStringLiteral("选择空目录以恢复项目")}));
  rig.holdOpen = false;
  EXPECT_EQ(rig.nextToast(), QStringLiteral("项目包已校验并恢复: 长夜"));
  EXPECT_FALSE(rig.panel->busy());
  EXPECT_EQ(shown<QWidget>(QStringLiteral("import-export-busy")), nullptr);
  EXPECT_EQ(rig.opened, QStringList{restored});
  EXPECT_EQ(test::readAt(restored + QStringLiteral("/章节内容/第2章.md")),
            test::readAt(rig.folder + QStringLiteral("/章节内容/第2章.md")));

  // The same folder again now holds the novel: refused, nothing changed.
  rig.answers->files << package;
  rig.answers->folders << restored;
  click(shown<QPushButton>(QStringLiteral("import-project-package")));
  EXPECT_EQ(rig.nextToast(), QStringLiteral("请选一个空文件夹：它里面已经有东西了。"));

  // A package altered by one byte is refused with its reason.
  const QString altered = rig.w.home.root() + QStringLiteral("/altered.zip");
  QProcess python;
  python.start(QStringLiteral("python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import sys, zipfile\n"
                               "a = zipfile.ZipFile(sys.argv[1]); b = zipfile.ZipFile(sys.argv[2], 'w')\n"
                               "for i in a.infolist():\n"
                               "    b.writestr(i, a.read(i.filename) + (b'!' if i.filename.endswith('第1章.md') else b''))\n"
                               "b.close()\n"),
                package, altered});
  ASSERT_TRUE(python.waitForFinished(30000));
  rig.answers->files << altered;
  rig.answers->folders << rig.w.home.root() + QStringLiteral("/新的");
  click(shown<QPushButton>(QStringLiteral("import-project-package")));
  EXPECT_EQ(rig.nextToast(), QStringLiteral("项目包没通过校验（可能没传完，或者内容被人改过）: Checksum mismatch: 章节内容/第1章.md"));
  EXPECT_FALSE(QFileInfo::exists(rig.w.home.root() + QStringLiteral("/新的")));
}

TEST(PackageCards, CancelsShowNothingAndAFolderOpensInPlace) {
  CardRig rig;
  click(shown<QPushButton>(QStringLiteral("backup-project")));      // save dialog cancelled
  click(shown<QPushButton>(QStringLiteral("import-project-package")));  // package dialog cancelled
  rig.answers->files << rig.w.home.root() + QStringLiteral("/x.zip");
  click(shown<QPushButton>(QStringLiteral("import-project-package")));  // folder dialog cancelled
  ASSERT_TRUE(waitUntil([&] { return !rig.panel->busy(); }));
  waitUntil([] { return false; }, 100);
  EXPECT_TRUE(rig.toasts.isEmpty());

  rig.answers->folders << rig.folder;
  click(shown<QPushButton>(QStringLiteral("import-project-folder")));
  EXPECT_EQ(rig.nextToast(), QStringLiteral("项目导入成功: 长夜"));
  EXPECT_EQ(rig.opened, QStringList{rig.folder});
  EXPECT_EQ(rig.answers->titles.last(), QStringLiteral("选择项目文件夹"));

  // A write that fails (the target's folder is a file) says what to do.
  test::writeAt(rig.w.home.root() + QStringLiteral("/file"), "x");
  rig.answers->files << rig.w.home.root() + QStringLiteral("/file/长夜.pendraleth.zip");
  click(shown<QPushButton>(QStringLiteral("backup-project")));
  EXPECT_EQ(rig.nextToast(), QStringLiteral("备份失败: 没能把文件写到这个位置。请换一个位置再试，或确认存储空间够用。"));
}

TEST(PackageCards, NamesOfImportedNovels) {
  const QList<QPair<const char*, const char*>> table = {
      {"/a/长夜.pendraleth.zip", "长夜"}, {"/a/长夜.PENDRALETH.ZIP", "长夜"}, {"C:\\b\\旧稿.zip", "旧稿"},
      {"/a/ .zip", "导入的小说"},          {"/a/草稿.tar", "草稿.tar"},
      // Never a hidden or staging folder's form, which the next start would
      // take for its own.
      {"/a/.pendraleth-restore-P21.pendraleth.zip", "pendraleth-restore-P21"},
      {"/a/.x.importing-0a.zip", "x.importing-0a"}, {"/a/.回收站.zip", "回收站"}, {"/a/...zip", "导入的小说"},
  };
  for (const auto& [path, name] : table) EXPECT_EQ(importedNovelName(QString::fromUtf8(path)), QString::fromUtf8(name)) << path;
}

// The shelf's and the switcher's commands, on a shown workspace over the
// real store.
TEST(PackageCommands, ExportTheOpenNovelThenImportItAsANewNovel) {
  test::StoreWorld w;
  ProjectTabs tabs;
  WorkspaceServices services;
  services.workspace = &w.s().workspace;
  services.projectTabs = &tabs;
  services.documents = &w.s().documents;
  services.repository = &w.s().repository;
  services.pendingEdits = &w.s().pendingEdits;
  services.worksRoot = [root = w.worksRoot] { return root; };
  std::unique_ptr<WorkspaceScreen> screen(makeWorkspaceRoot(services, {}));
  screen->resize(1440, 900);
  screen->show();
  auto packages = std::make_shared<const ProjectPackageService>();
  auto answers = std::make_shared<Answers>();
  PackagePickers pickers;
  pickers.saveFile = [answers](const PickerRequest& r, const QString& name, QWidget*) -> std::optional<QString> {
    answers->titles << r.title;
    answers->suggested << name;
    if (answers->files.isEmpty()) return std::nullopt;
    return answers->files.takeFirst();
  };
  pickers.openFile = [answers](const PickerRequest& r, QWidget*) -> std::optional<QString> {
    answers->titles << r.title;
    if (answers->files.isEmpty()) return std::nullopt;
    return answers->files.takeFirst();
  };
  auto lastNotice = [&] { return screen->noticesShown().isEmpty() ? QString() : screen->noticesShown().last(); };

  runTask(exportOpenProjectPackage(screen.get(), packages, pickers));
  EXPECT_EQ(lastNotice(), QStringLiteral("先打开一本小说。"));

  const QString folder = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"), {QStringLiteral("第1章.md")});
  runTask(screen->loadNovel(folder));
  ASSERT_TRUE(screen->currentProject());
  const QString package = w.home.root() + QStringLiteral("/下载/旧稿.pendraleth.zip");
  QDir().mkpath(QFileInfo(package).absolutePath());
  answers->files << package;
  runTask(exportOpenProjectPackage(screen.get(), packages, pickers));
  EXPECT_EQ(lastNotice(), QStringLiteral("已导出：") + package);
  EXPECT_EQ(answers->titles.last(), QStringLiteral("导出项目包（.zip）"));
  EXPECT_EQ(answers->suggested.last(), QStringLiteral("长夜.pendraleth.zip"));

  // Imported under the works folder by the package's name, and opened.
  answers->files << package;
  runTask(importProjectPackageAsNovel(screen.get(), packages, w.worksRoot, pickers));
  EXPECT_EQ(answers->titles.last(), QStringLiteral("选择 Pendraleth 项目包（.zip）"));
  const QString imported = w.worksRoot + QStringLiteral("/旧稿");
  EXPECT_EQ(test::readAt(imported + QStringLiteral("/章节内容/第1章.md")), test::readAt(folder + QStringLiteral("/章节内容/第1章.md")));
  // The package is a copy of the novel on the shelf: the open (with no
  // copy question hosted here) refuses it with its own line, and the files
  // stay for the program's question "作为独立小说加载".
  EXPECT_TRUE(lastNotice().contains(QStringLiteral("副本"))) << lastNotice().toStdString();

  // A second import of the same name meets the folder and stops.
  answers->files << package;
  runTask(importProjectPackageAsNovel(screen.get(), packages, w.worksRoot, pickers));
  EXPECT_EQ(lastNotice(), QStringLiteral("已经有一本叫「旧稿」的了：先给它改个名或删掉，再导入。"));
  // A damaged package: the reason after "导入失败: ", and no folder.
  const QString broken = w.home.root() + QStringLiteral("/下载/坏.zip");
  test::writeAt(broken, "PK not really");
  answers->files << broken;
  runTask(importProjectPackageAsNovel(screen.get(), packages, w.worksRoot, pickers));
  EXPECT_TRUE(lastNotice().startsWith(QStringLiteral("导入失败: 项目包没通过校验"))) << lastNotice().toStdString();
  EXPECT_FALSE(QFileInfo::exists(w.worksRoot + QStringLiteral("/坏")));
  screen.reset();
  QCoreApplication::processEvents();
}

// ---- pictures ----

TEST(PackageCards, PicturesOfTheCardsAndTheBusyLayer) {
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      CardRig rig;
      EndpointList registry;
      SettingsService settings(&registry, nullptr);
      runTask(settings.load(rig.w.home.root() + QStringLiteral("/settings.json")));
      settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      AppThemeController theme(&settings);
      theme.setSystemDarkProvider([] { return false; });
      theme.setTarget(&rig.top);
      theme.refresh();
      rig.top.resize(width, width >= 1440 ? 1000 : 900);
      const QString suffix = QStringLiteral("-%1-%2").arg(width).arg(dark ? "dark" : "light");
      const QString folder = test::screenshotFolder(QStringLiteral("transfer"));
      // The cards at the foot of the page.
      if (auto* area = rig.panel->findChild<QScrollArea*>()) area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
      waitUntil([] { return false; }, 200);
      EXPECT_TRUE(rig.top.grab().save(folder + QStringLiteral("/package-cards") + suffix + QStringLiteral(".png")));
      rig.holdOpen = true;
      const QString restored = rig.w.home.root() + QStringLiteral("/恢复");
      const QString package = rig.w.home.root() + QStringLiteral("/长夜.pendraleth.zip");
      exportProjectNow(rig.folder, package, AtomicFileStore());
      rig.answers->files << package;
      rig.answers->folders << restored;
      rig.panel->restorePackage();
      waitUntil([&] { return shown<QWidget>(QStringLiteral("import-export-busy")) != nullptr; });
      waitUntil([] { return false; }, 200);
      EXPECT_TRUE(rig.top.grab().save(folder + QStringLiteral("/package-busy") + suffix + QStringLiteral(".png")));
      rig.holdOpen = false;
      waitUntil([&] { return !rig.panel->busy(); });
      if (width == 1440 && !dark) {
        // Switched while shown: the cards and their marks follow.
        settings.setThemeMode(ThemeMode::dark);
        theme.refresh();
        waitUntil([] { return false; }, 200);
        EXPECT_TRUE(rig.top.grab().save(folder + QStringLiteral("/package-cards-1440-live-dark.png")));
      }
    }
  }
}

}  // namespace
}  // namespace pnd
