// The novel's own views: the side bar (the switcher header over the file
// tree, the account card under it) and the memo board.
#include "host_views.h"
#include "projects/workspace/workspace_controller.h"

#include "app_services.h"
#include "core/folder_sources.h"
#include "projects/store/atomic_file_store.h"
#include "core/error_hooks.h"
#include "core/single_instance.h"
#include "library/ui/workspace_bridge.h"
#include "platform/path_revealer.h"
#include "projects/store/document_service.h"
#include "projects/ui/cover_painter.h"
#include "projects/ui/memo_panel.h"
#include "projects/ui/project_switcher.h"
#include "projects/ui/sidebar_panel.h"
#include "projects/ui/version_history_dialog.h"
#include "projects/workspace/pending_edits_store.h"
#include "projects/workspace/project_tabs.h"
#include "assistant/ui/assistant_panel_host.h"
#include "writing/open_chapters.h"
#include "writing/protocol/project_assets.h"

#include <QVBoxLayout>

namespace pnd {

void hostProjectsViews(const HostContext& c, WorkspaceHostedViews& views) {
  AppServices* s = c.s;
  DocumentService* documents = c.documents;
  ProjectFilesSignal* filesSignal = c.filesSignal;
  ProjectTabs* projectTabs = c.projectTabs;
  OpenChapters* openChapters = c.openChapters;
  const DocumentTextWrite restoreWrite = c.restoreWrite;
  const auto shelf = c.shelf;
  const auto accountCard = c.accountCard;
  std::shared_ptr<AtomicFileStore> versionFiles = s->fileStore.isAssigned() ? s->fileStore.shared() : nullptr;
  PendingEditsStore* pendingEdits = s->pendingEditsStore.getIfAssigned();
  std::shared_ptr<AssistantInFront> assistantInFront = c.assistantInFront;
  views.sidebar = [documents, filesSignal, projectTabs, shelf, accountCard, versionFiles, openChapters, restoreWrite,
                   pendingEdits, assistantInFront](WorkspaceScreen& screen, QWidget* parent) -> QWidget* {
    SidebarInputs in;
    // A file the agent wrote that waits for review before it is on disk:
    // its row opens that review, through the assistant that staged it.
    in.pendingEdits = pendingEdits;
    if (assistantInFront)
      in.onReviewPendingFile = [assistantInFront](const QString& relativePath) {
        if (AssistantPanelHost* host = assistantInFront->data()) host->reviewPendingFile(relativePath);
      };
    if (const auto& project = screen.currentProject()) {
      in.projectId = project->id;
      in.rootPath = project->directoryPath;
    }
    QPointer<WorkspaceScreen> guard(&screen);
    in.onOpenDocument = [guard](const ProjectDocument& doc) {
      if (!guard) return;
      auto opening = guard->openDocument(doc);
      spawnGuarded(std::move(opening), QStringLiteral("open document"));
    };
    in.onTreeLoaded = [guard] {
      if (guard) guard->checkMissingTabFiles();
    };
    in.loadDocuments = [documents](QString rootPath, QString projectId) {
      return documents->refreshIndex(std::move(rootPath), std::move(projectId));
    };
    in.knownDocuments = [guard](const QString& projectId) -> QList<ProjectDocument> {
      WorkspaceController* workspace = guard ? guard->services().workspace : nullptr;
      return workspace ? workspace->sessionDocuments(projectId) : QList<ProjectDocument>();
    };
    in.filesSignal = filesSignal;
    // The account card from the account's hosting, under the tree.
    in.accountCard = [accountCard, guard](QWidget* cardParent) -> QWidget* {
      return guard && accountCard ? accountCard(*guard, cardParent) : nullptr;
    };
    in.onEntryMoved = [guard](const QString& from, const QString& to, const QList<ProjectDocument>& documents) {
      if (guard) guard->followMovedEntry(from, to, documents);
    };
    if (openChapters)
      in.beforeTrash = [chapters = QPointer<OpenChapters>(openChapters)](QString path) -> QCoro::Task<void> {
        if (!chapters) co_return;
        auto saving = chapters->saveUnder(path);
        co_await std::move(saving);
      };
    in.onEntryTrashed = [guard](const QString& path) {
      if (guard) guard->closeTabsUnder(path);
    };
    // "修改记录" on a file: a chapter open in a tab goes back through its page.
    in.versions = VersionHistoryStore(versionFiles);
    // The novel's folder is asked when the writer opens the record: the
    // side bar outlives the novel it was built for (a restart's restore,
    // another novel opened since).
    in.versionRestoreFor = [guard, documents, write = restoreWrite](const ProjectDocument& document) {
      const QString id = document.id;
      const auto& project = guard ? guard->currentProject() : std::nullopt;
      const QString root = project ? project->directoryPath : QString();
      return documentVersionRestore([guard, id] { return guard ? guard->editorFor(id) : nullptr; }, documents, write,
                                    root, document);
    };
    in.reveal = [](const QString& path) -> std::optional<QString> {
      const platform::RevealOutcome outcome = platform::PathRevealer().reveal(path);
      if (outcome.status == platform::RevealStatus::success) return std::nullopt;
      return outcome.message;
    };
    // The switcher header over the file tree.
    auto* column = new QWidget(parent);
    column->setObjectName(QStringLiteral("sidebar-column"));
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    auto* header = new ProjectSwitcherHeader(makeCoverLoader(), filesSignal, column);
    header->follow(projectTabs);
    // Bookshelf: the header opens the novel switcher dialog.
    header->onSwitchProject = [guard, shelf] {
      if (!guard) return;
      spawnGuarded(runNovelSwitcher(guard, shelf(*guard)), QStringLiteral("novel switcher"));
    };
    auto* bar = new SidebarPanel(std::move(in), column);
    bar->setAwaitingProject(screen.restoring());
    columnLayout->addWidget(header);
    columnLayout->addWidget(bar, 1);
    QPointer<SidebarPanel> barGuard(bar);
    QObject::connect(&screen, &WorkspaceScreen::currentProjectChanged, bar, [guard, barGuard] {
      if (!guard || !barGuard) return;
      barGuard->setAwaitingProject(guard->restoring());
      const auto& project = guard->currentProject();
      barGuard->setProject(project ? project->id : QString(), project ? project->directoryPath : QString());
    });
    return column;
  };
  // The world rules document: its previous text is kept as a version before
  // a roll-back replaces it, and its registry entry follows the roll-back.
  views.worldRules = std::make_shared<const AssetDocumentWriter>(VersionHistoryStore(versionFiles),
                                                                 std::make_shared<AtomicFileStore>());
  std::shared_ptr<const ProjectAssetRepository> assets =
      s->projectAssetRepository.isAssigned() ? s->projectAssetRepository.shared() : nullptr;
  if (assets)
    views.refreshWorldRulesAsset = [assets](QString projectId) {
      return refreshWorldRulesAsset(assets, std::move(projectId));
    };
  // The memo board: the memo tab hosts the panel over the application-wide
  // memos.json (the panel makes its store until the composition root
  // holds one).
  views.memo = [folders = QPointer<FolderSources>(s->folderSources.getIfAssigned())](WorkspaceScreen&,
                                                                                    QWidget* parent) -> QWidget* {
    const QString support = appSupportFolderFromEnvironment().value_or(QString());
    const QString worksRoot = folders ? folders->worksRoot() : QString();
    return new MemoPanel(nullptr, support + QStringLiteral("/memos.json"),
                         worksRoot.isEmpty() ? std::nullopt : std::optional<QString>(worksRoot), parent);
  };
}

}  // namespace pnd
