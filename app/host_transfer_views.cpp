// The publish tab's import and export page, the workspace's file drop
// through the same import, and the project package's commands.
#include "host_views.h"

#include "app_services.h"
#include "core/error_hooks.h"
#include "core/folder_sources.h"
#include "core/paths.h"
#include "library/novel_shelf.h"
#include "projects/workspace/project_files_signal.h"
#include "transfer/project_package.h"
#include "transfer/ui/import_export_panel.h"
#include "transfer/ui/project_package_flow.h"

#include <QPointer>

namespace pnd {

void hostPackageCommands(HostContext& c) {
  // The service keeps no state: one per host is the one of the program.
  auto packages = std::make_shared<const ProjectPackageService>();
  QPointer<FolderSources> folders = c.s->folderSources.getIfAssigned();
  c.exportOpenPackage = [packages](WorkspaceScreen& screen) {
    spawnGuarded(exportOpenProjectPackage(&screen, packages, systemPackagePickers()), QStringLiteral("export package"));
  };
  // The works folder as it is when the writer imports.
  c.importPackageAsNovel = [packages, folders](WorkspaceScreen& screen) {
    const QString worksRoot = folders ? folders->worksRoot() : QString();
    spawnGuarded(importProjectPackageAsNovel(&screen, packages, worksRoot, systemPackagePickers()),
                 QStringLiteral("import package"));
  };
}

namespace {

// Opens the folder as the workbench opens any novel folder (a copy of a
// registered novel is asked about there); its title when it is the novel
// in front afterwards.
QCoro::Task<std::optional<QString>> openNovelFolderFor(QPointer<WorkspaceScreen> screen, QString folder) {
  if (!screen) co_return std::nullopt;
  auto opening = screen->openNovelFolder(folder);
  co_await std::move(opening);
  if (!screen || !screen->novelOpen()) co_return std::nullopt;
  const std::optional<Project>& project = screen->currentProject();
  if (!project || !samePath(project->directoryPath, folder)) co_return std::nullopt;
  co_return project->name;
}

}  // namespace

void hostTransferViews(const HostContext& c, WorkspaceHostedViews& views) {
  ManuscriptStore* manuscripts = c.s ? c.s->manuscriptStore.getIfAssigned() : nullptr;
  auto packages = std::make_shared<const ProjectPackageService>();
  QPointer<FolderSources> folders = c.s ? c.s->folderSources.getIfAssigned() : nullptr;
  QPointer<ProjectFilesSignal> filesSignal = c.filesSignal;
  views.publish = [manuscripts, packages, folders, filesSignal](WorkspaceScreen& screen, QWidget* parent) -> QWidget* {
    QPointer<WorkspaceScreen> guard(&screen);
    ImportExportPanelInputs in;
    in.project = screen.currentProject();
    in.manuscripts = manuscripts;
    in.showToast = [guard](const QString& text) {
      if (guard) guard->showNotice(text);
    };
    in.reveal = systemPathRevealer();
    in.imported = [guard, filesSignal](const ProjectDocument& doc) {
      // The side bar's tree lists the new file at once.
      if (filesSignal) filesSignal->bump();
      if (guard) spawnGuarded(guard->openDocument(doc), QStringLiteral("open imported document"));
    };
    PackageCardInputs cards;
    cards.packages = packages;
    cards.pickers = systemPackagePickers();
    cards.openNovelFolder = [guard](QString folder) { return openNovelFolderFor(guard, std::move(folder)); };
    cards.worksRoot = [folders] { return folders ? folders->worksRoot() : QString(); };
    in.packageCards = std::move(cards);
    auto* panel = new ImportExportPanel(std::move(in), parent);
    // The page is built once and follows the novel in front.
    QObject::connect(&screen, &WorkspaceScreen::currentProjectChanged, panel, [guard, panel] {
      if (guard) panel->setProject(guard->currentProject());
    });
    return panel;
  };
  // The side bar's drop: every accepted type, Word files included.
  views.importDocument = [manuscripts](WorkspaceScreen& screen,
                                     QString path) -> QCoro::Task<std::optional<ProjectDocument>> {
    const std::optional<Project> project = screen.currentProject();
    if (!project) co_return std::nullopt;
    auto importing = importIntoProject(&screen, manuscripts, path, *project);
    co_return co_await std::move(importing);
  };
}

}  // namespace pnd
