// "导入项目文件夹" on a folder that is not one novel: the works folder, a
// folder above it, a folder holding novels. Each is refused with a line
// before the workspace opens anything, and nothing is written there; a
// novel's own folder still opens. With the pictures of the refusal line.
#include "transfer/ui/import_export_panel.h"
#include "transfer/ui/project_package_flow.h"

#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"
#include "store_world.h"
#include "ui_shots.h"

#include <QDirIterator>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace pnd {
namespace {

// Every entry below a folder and the bytes of its files.
QMap<QString, QByteArray> folderImportSnapshot(const QString& folder) {
  // Keys are paths relative to the folder and the map sorts them, so two snapshots of one folder
  // compare equal exactly when its entries and their bytes match.
  QMap<QString, QByteArray> out;
  // Hidden entries are listed too; without that flag, a dot folder written by an open would not
  // show up in the comparison.
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // A folder has no bytes to read, so it is stored as "/". That way a newly created empty folder
    // still changes the snapshot.
    out.insert(path.mid(folder.size()), QFileInfo(path).isFile() ? test::readAt(path) : QByteArray("/"));
  }
  return out;
}

// The panel on a real store, with the dialogs and toasts replaced by lists. Members go in reverse
// order: top deletes the panel and snack bar it parents while w, which the open callback uses, is
// still alive. The callbacks hold this, so the rig must stay where it was built.
struct FolderImportRig {
  test::StoreWorld w;
  QString night = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("n1"), {QStringLiteral("第1章.md")});
  QString day = w.makeNovel(QStringLiteral("白昼"), QStringLiteral("n2"), {QStringLiteral("第1章.md")});
  QWidget top;
  QStringList folders;  // the folder dialog's answers
  QStringList toasts;
  QStringList opened;
  ImportExportPanel* panel = nullptr;
  SnackBar* snack = nullptr;

  FolderImportRig() {
    top.resize(1024, 900);
    new QVBoxLayout(&top);
    ImportExportPanelInputs in;
    // snack is null until the end of the constructor, so no toast may come before then; the first
    // one follows a click in importFolder.
    in.showToast = [this](const QString& t) {
      toasts << t;
      snack->show(t, 60000);
    };
    PackageCardInputs cards;
    cards.packages = std::make_shared<const ProjectPackageService>();
    // One queued answer is used up per dialog. An empty list returns nullopt, as a cancelled
    // dialog would.
    cards.pickers.folder = [this](const PickerRequest&, QWidget*) -> std::optional<QString> {
      if (folders.isEmpty()) return std::nullopt;
      return folders.takeFirst();
    };
    // The workspace's open: the session and its folders are written there.
    cards.openNovelFolder = [this](QString f) -> QCoro::Task<std::optional<QString>> {
      auto opening = w.s().workspace.openProject(f);
      auto result = co_await std::move(opening);
      if (result.isFailure()) co_return std::nullopt;
      // Reached only after a successful open, so a failed attempt would leave opened empty as
      // well; the folder snapshots are what reveal its writes.
      opened << f;
      co_return result.value().project.name;
    };
    cards.worksRoot = [root = w.worksRoot] { return root; };
    in.packageCards = std::move(cards);
    panel = new ImportExportPanel(std::move(in), &top);
    top.layout()->addWidget(panel);
    snack = new SnackBar(&top);
    top.show();
  }
  // Runs one import from click to result and returns its first toast, or an empty string if none
  // came in time. Waiting for the panel to be idle as well as for the toast lets the next call
  // click a page that accepts it.
  QString importFolder(const QString& folder) {
    toasts.clear();
    folders << folder;
    test::click(test::shown<QPushButton>(QStringLiteral("import-project-folder")));
    test::waitUntil([this] { return !toasts.isEmpty() && !panel->busy(); });
    return toasts.isEmpty() ? QString() : toasts.first();
  }
};

}  // namespace

TEST(FolderImport, TheWorksFolderOrAFolderOfNovelsIsRefusedAndNothingIsWritten) {
  FolderImportRig rig;
  // A folder of the writer's own that holds a copy of a novel.
  const QString shelfCopy = rig.w.home.root() + QStringLiteral("/旧电脑的作品");
  ASSERT_TRUE(QDir().mkpath(shelfCopy));
  // The destination must not exist yet: cp then creates it under that name, while an existing
  // folder would receive the copy one level deeper, as 长夜/长夜. A non-zero exit code ends the test
  // here.
  ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), rig.night, shelfCopy + QStringLiteral("/长夜")}), 0);
  // Each line quotes the last segment of the chosen folder, so the works folder reads 「Pendraleth」
  // with or without the trailing slash. The last case also names a novel found inside.
  const struct {
    const char* name;
    QString folder;
    QString line;
  } cases[] = {
      {"the works folder", rig.w.worksRoot,
       QStringLiteral("导入失败: 「Pendraleth」是放所有小说的作品目录（或在它上面），不能当成一本小说打开：请选其中一本小说自己的文件夹。")},
      {"the works folder with a trailing slash", rig.w.worksRoot + u'/',
       QStringLiteral("导入失败: 「Pendraleth」是放所有小说的作品目录（或在它上面），不能当成一本小说打开：请选其中一本小说自己的文件夹。")},
      {"the folder above it", rig.w.home.documents(),
       QStringLiteral("导入失败: 「Documents」是放所有小说的作品目录（或在它上面），不能当成一本小说打开：请选其中一本小说自己的文件夹。")},
      {"a folder holding novels", shelfCopy,
       QStringLiteral("导入失败: 「旧电脑的作品」里面放着别的小说（比如「长夜」），不能整个当成一本小说打开：请选其中一本小说自己的文件夹。")},
  };
  // Both snapshots are taken after the setup and compared again after each case, so a stray write
  // is reported under the case that made it. The shelf lies outside Documents and needs its own.
  const auto worksBefore = folderImportSnapshot(rig.w.home.documents());
  const auto copyBefore = folderImportSnapshot(shelfCopy);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rig.importFolder(c.folder), c.line);
    EXPECT_TRUE(rig.opened.isEmpty());
    EXPECT_EQ(folderImportSnapshot(rig.w.home.documents()), worksBefore);
    EXPECT_EQ(folderImportSnapshot(shelfCopy), copyBefore);
  }
  // One novel's own folder opens in place.
  EXPECT_EQ(rig.importFolder(rig.day), QStringLiteral("项目导入成功: 白昼"));
  // The list was never cleared, so exactly one entry also confirms that none of the refused
  // folders was opened along the way.
  EXPECT_EQ(rig.opened, QStringList{rig.day});
}

TEST(FolderImport, PicturesOfTheRefusalLine) {
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      // A new rig for each of the four pictures, so no snack bar or scroll position carries over.
      // The settings and theme declared after it are destroyed before the widgets they point to.
      FolderImportRig rig;
      EndpointList registry;
      SettingsService settings(&registry, nullptr);
      test::runTask(settings.load(rig.w.home.root() + QStringLiteral("/settings.json")));
      settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      AppThemeController theme(&settings);
      // A fixed answer keeps the pictures independent of the machine's own dark mode.
      theme.setSystemDarkProvider([] { return false; });
      theme.setTarget(&rig.top);
      theme.refresh();
      rig.top.resize(width, 900);
      // Scrolled after the resize, since the scroll range depends on the window's size.
      if (auto* area = rig.panel->findChild<QScrollArea*>()) area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
      EXPECT_TRUE(rig.importFolder(rig.w.worksRoot).startsWith(QStringLiteral("导入失败: ")));
      // The condition is never true, so this just keeps events running until the time is up and
      // the snack bar can be painted before the grab.
      test::waitUntil([] { return false; }, 300);
      const QString suffix = QStringLiteral("-%1-%2").arg(width).arg(dark ? "dark" : "light");
      EXPECT_TRUE(rig.top.grab().save(test::screenshotFolder(QStringLiteral("transfer")) +
                                      QStringLiteral("/import-folder-refused") + suffix + QStringLiteral(".png")));
    }
  }
}

}  // namespace pnd
