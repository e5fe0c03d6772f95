// The bookshelf's views: the new-novel starts with the overview tab's
// creation dashboard, the library page, the switcher and the import of a file.
#include "host_views.h"

#include "app_services.h"
#include "core/folder_sources.h"
#include "projects/store/atomic_file_store.h"
#include "core/error_hooks.h"
#include "ai/llm_client_registry.h"
#include "assistant/ui/assistant_panel_host.h"
#include "library/creation_dashboard.h"
#include "library/novel_creation.h"
#include "library/ui/creation_assets_panel.h"
#include "library/ui/new_novel_flow.h"
#include "library/ui/novel_library_screen.h"
#include "library/ui/workspace_bridge.h"
#include "platform/path_revealer.h"
#include "projects/store/collection_store.h"
#include "projects/store/cover_store.h"
#include "projects/ui/cover_painter.h"
#include "projects/workspace/project_tabs.h"
#include "shell/ui/file_pickers.h"
#include "writing/protocol/mutation_protocol.h"
#include "writing/protocol/project_assets.h"

namespace pnd {

// Fills in the ways to start and open a novel, and leaves the two starters in the context. It has
// to run before hostLibraryViews and hostAssistantViews, which copy those starters out of the
// context when called and would otherwise hold empty functions. The world panel command is copied
// here in the same way, so it must be in the context by now.
void hostNewNovelViews(HostContext& c, WorkspaceHostedViews& views) {
  AppServices* s = c.s;
  ProjectRepository* repository = c.repository;
  std::shared_ptr<AssistantInFront> assistantInFront = c.assistantInFront;
  std::function<void(WorkspaceScreen&)> startNovel;
  std::function<void(WorkspaceScreen&)> startChatNovel;
  NewNovelServices novels;
  // Without folder sources worksRoot keeps its default. Otherwise it is a lookup rather than a
  // fixed path, so a later move of the works folder is seen.
  if (FolderSources* folders = s->folderSources.getIfAssigned()) novels.worksRoot = folders->worksRootLookup();
  novels.repository = repository;
  novels.showWorldPanel = c.showWorldPanel;
  std::shared_ptr<const ProjectAssetRepository> assets =
      s->projectAssetRepository.isAssigned() ? s->projectAssetRepository.shared() : nullptr;
  // Without the protocol the creator refuses to write a brief (fails closed).
  novels.creator = std::make_shared<const NovelCreator>(
      s->collectionStore.getIfAssigned(),
      s->mutationProtocol.isAssigned() ? s->mutationProtocol.shared() : nullptr, assets);
  // The assistant panel takes the chat-start instruction and sends it;
  // without a panel the kickoff dialog shows it for copying.
  novels.handToAssistant = [assistantInFront](QString instruction) {
    // Read when the instruction is sent, not when this closure is made: the panel is built later
    // and puts itself into the shared holder. The result is false when there is no panel, or when
    // the panel does not take the prompt.
    AssistantPanelHost* host = assistantInFront->data();
    return host && host->sendPrompt(std::move(instruction));
  };
  // The flow is a coroutine that can outlast this call, so it gets a guarded pointer in place of
  // the reference and its own copy of the services.
  startNovel = [novels](WorkspaceScreen& screen) {
    spawnGuarded(startNewNovel(QPointer<WorkspaceScreen>(&screen), novels), QStringLiteral("new novel"));
  };
  startChatNovel = [novels](WorkspaceScreen& screen) {
    spawnGuarded(createChatFirstNovel(QPointer<WorkspaceScreen>(&screen), novels), QStringLiteral("chat novel"));
  };
  views.startNewNovel = startNovel;
  // Unlike the two starters, this hands the flow back to the caller instead of spawning it, so the
  // caller can wait for it.
  views.openNovel = [novels](WorkspaceScreen& screen, QString folder) {
    return openNovelAdoptingCopies(QPointer<WorkspaceScreen>(&screen), novels, std::move(folder));
  };
  LlmClientRegistry* clients = s->llmClientRegistry.getIfAssigned();
  // The client is resolved on each request, so a change of the active one takes effect without
  // rebuilding the service. No registry gives a null client. The registry is held as a plain
  // pointer and must outlive the service.
  auto instructions = std::make_shared<const WritingInstructionService>(
      [clients]() -> std::shared_ptr<LlmClient> { return clients ? clients->resolveActiveClient() : nullptr; });
  // Every dashboard shares the one instruction service and asset repository; the copies in the
  // closures keep both alive for as long as a view can ask.
  views.overview = [assets, instructions](WorkspaceScreen& screen, QWidget* parent) -> QWidget* {
    return makeCreationDashboardView(
        screen, assets, [instructions](QString root, QString title) { return instructions->generate(root, title); },
        parent);
  };
  // The point where both starters become visible to the hosting steps that come after.
  c.startNovel = startNovel;
  c.startChatNovel = startChatNovel;
}

// Builds the library page factory and the inputs of the novel switcher. Context values are copied
// on entry, so anything set in the context later is not seen by either. The plain pointers among
// them must outlive the views.
void hostLibraryViews(HostContext& c, WorkspaceHostedViews& views) {
  AppServices* s = c.s;
  ProjectRepository* repository = c.repository;
  DocumentService* documents = c.documents;
  SettingsService* settings = c.settings;
  ProjectTabs* projectTabs = c.projectTabs;
  const std::function<void(WorkspaceScreen&)> startNovel = c.startNovel;
  const std::function<QCoro::Task<void>()> flushOpenChapters = c.flushOpenChapters;
  // Asked at each use: the works folder may move while the program runs.
  const FolderSources::Lookup worksRoot =
      s->folderSources.isAssigned() ? s->folderSources->worksRootLookup() : FolderSources::Lookup([] { return QString(); });
  QPointer<FolderSources> folderSources = s->folderSources.getIfAssigned();
  const std::function<void(WorkspaceScreen&)> exportPackage = c.exportOpenPackage;
  const std::function<void(WorkspaceScreen&)> importPackage = c.importPackageAsNovel;
  // The package commands for one screen; unset when not hosted.
  auto onScreen = [](const std::function<void(WorkspaceScreen&)>& command, QPointer<WorkspaceScreen> guard) {
    // The command is captured by copy, as the reference ends with this call. The guard is tested
    // when the command runs, so a click after the screen has gone does nothing.
    return command ? std::function<void()>([command, guard] {
      if (guard) command(*guard);
    })
                   : std::function<void()>();
  };
  auto shelf = [worksRoot, repository, startNovel, flushOpenChapters, exportPackage, importPackage,
                onScreen](WorkspaceScreen& screen) {
    NovelSwitcherInputs in;
    // Asked once here and stored as a plain path, as is the current novel below, whereas the
    // library page receives lookups. These inputs are a snapshot: make new ones each time the
    // switcher is shown, or they go stale after a move or a change of novel.
    in.worksRoot = worksRoot();
    QPointer<WorkspaceScreen> guard(&screen);
    in.importPackage = onScreen(importPackage, guard);
    in.exportCurrent = onScreen(exportPackage, guard);
    in.startNewNovel = [guard, startNovel] {
      if (guard && startNovel) startNovel(*guard);
    };
    if (const auto& project = screen.currentProject()) in.currentNovelPath = project->directoryPath;
    in.repository = repository;
    in.flushOpenChapters = flushOpenChapters;
    return in;
  };
  // Made once outside the factory, so every library page works through the same cover store.
  auto covers = std::make_shared<CoverStore>(AtomicFileStore(), compressCoverImage);
  views.library = [worksRoot, folderSources, repository, documents, settings, covers, startNovel, projectTabs, flushOpenChapters,
                   exportPackage, importPackage, onScreen](WorkspaceScreen& screen, QWidget* parent) -> QWidget* {
    QPointer<WorkspaceScreen> guard(&screen);
    LibraryInputs in;
    in.worksRoot = worksRoot;
    in.importPackage = onScreen(importPackage, guard);
    in.exportCurrent = onScreen(exportPackage, guard);
    // The shelf's "新建作品" entries.
    in.startNewNovel = [guard, startNovel] {
      if (guard) startNovel(*guard);
    };
    // Evaluated at each call, since the page can stay while the writer changes novels. None means
    // that the screen has gone or that no novel is open.
    in.currentNovelPath = [guard]() -> std::optional<QString> {
      if (!guard || !guard->currentProject()) return std::nullopt;
      return guard->currentProject()->directoryPath;
    };
    in.openNovel = [guard](const QString& folder) {
      if (guard) openNovelInWorkbench(*guard, folder);
    };
    in.showWorkbench = [guard] {
      if (guard) guard->goToDestination(AppRailDestination::workbench);
    };
    in.afterCurrentNovelTrashed = [guard] {
      if (guard) closeCurrentNovel(*guard, true);
    };
    in.flushOpenChapters = flushOpenChapters;
    // A novel tab of the workbench that is not the active one.
    auto backgroundTabOf = [projectTabs](const QString& folder) -> int {
      // Also the answer for a folder open only in the active tab. With tabs A, B, C and A active,
      // B gives 1 and A gives -1.
      if (!projectTabs) return -1;
      const auto tabs = projectTabs->tabs();
      for (int i = 0; i < tabs.size(); ++i)
        if (i != projectTabs->activeIndex() && sameNovelFolder(tabs[i].project.directoryPath, folder)) return i;
      return -1;
    };
    in.openInBackgroundTab = [backgroundTabOf](const QString& folder) { return backgroundTabOf(folder) >= 0; };
    in.closeBackgroundTab = [guard, backgroundTabOf](const QString& folder) {
      // Looked up again rather than kept from openInBackgroundTab: tabs may have been closed,
      // moved or activated in between, and an old index would close the wrong one.
      const int index = backgroundTabOf(folder);
      if (guard && index >= 0) guard->closeProjectTabAt(index);
    };
    in.repository = repository;
    in.documents = documents;
    in.settings = settings;
    in.covers = covers;
    in.reveal = systemPathRevealer();
    in.pickCoverImage = [](QWidget* context) {
      return pickOpenFile({PickerPurpose::imageFile, QStringLiteral("选择封面图片"), std::nullopt,
                           {{QStringLiteral("图片"), {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp")}}}},
                          context);
    };
    // The inputs are moved in, so nothing may read them after this. The page is also the context
    // object of the connection below, which therefore ends with the page and never reloads a
    // deleted one.
    auto* library = new NovelLibraryScreen(std::move(in), parent);
    // A moved works folder shows at once: the shelf lists the new one.
    if (folderSources)
      QObject::connect(folderSources, &FolderSources::worksRootChanged, library, [library] { library->reload(); });
    return library;
  };
  // Left in the context for whoever shows the switcher; code that copies it from there has to run
  // after this function.
  c.shelf = shelf;
}

}  // namespace pnd
