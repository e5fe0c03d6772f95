#include "app_entry.h"

#include "app_services.h"
#include "account/account_service.h"
#include "account/ui/account_card.h"
#include "account/ui/consent_gates.h"
#include "account/ui/min_version_dialog.h"
#include "account/ui/sidebar_scope.h"
#include "account/ui/first_login_screen.h"
#include "ai/model_channels.h"
#include "core/error_hooks.h"
#include "core/host_platform.h"
#include "core/log.h"
#include "core/settings_service.h"
#include "core/single_instance.h"
#include "core/storage_service.h"
#include "core/ui/storage_locations_panel.h"
#include "core/version.h"
#include "account/client_version_gate.h"
#include "account/client_config_service.h"
#include "agent/experience_store.h"
#include "shell/completion_sound.h"
#include "shell/ui/wheel_guard.h"
#include "shell/ui/workspace/window_frame.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/theme_controller.h"
#include "platform/path_revealer.h"
#include "projects/store/document_service.h"
#include "projects/workspace/workspace_controller.h"
#include "projects/workspace/project_files_signal.h"
#include "shell/ui/settings/settings_frame.h"
#include "projects/ui/sidebar_panel.h"
#include "projects/ui/version_history_dialog.h"
#include "projects/ui/memo_panel.h"
#include "projects/ui/cover_painter.h"
#include "projects/ui/project_switcher.h"
#include "projects/ui/workbench/workspace_screen.h"
#include "writing/ui/chapter_editor_page.h"
#include "writing/ui/review_edit_dialog.h"
// --- chapter generation
#include "writing/ui/pipeline/generation_services.h"
// --- end chapter generation
#include "projects/workspace/pending_edits_store.h"
#include "writing/open_chapters.h"
#include "shell/ui/startup_gate_host.h"
#include "service_info/support_qr.h"
#include "service_info/ui/about_page.h"
#include "service_info/ui/community_groups_dialog.h"
#include "service_info/ui/support_qr_dialog.h"
#include "service_info/ui/tutorial.h"
// The bookshelf.
#include "library/novel_shelf.h"
#include "library/ui/novel_library_screen.h"
#include "library/ui/workspace_bridge.h"
#include "shell/ui/file_pickers.h"
// --- new novels
#include "ai/llm_client_registry.h"
#include "library/creation_dashboard.h"
#include "library/novel_creation.h"
#include "library/ui/creation_assets_panel.h"
#include "library/ui/new_novel_flow.h"
#include "projects/store/collection_store.h"
#include "projects/store/text_import.h"
#include "projects/workspace/project_tabs.h"
#include "writing/protocol/mutation_protocol.h"
#include "writing/protocol/project_assets.h"
// --- end new novels
// --- model settings screens
#include "ai/ai_context_prefs.h"
#include "model_settings/ui/params_page.h"
#include "model_settings/ui/provider_page.h"
// --- end model settings screens
// --- assistant panel
#include "agent/web_tools.h"
#include "ai/llm_client_registry.h"
#include "assistant/assistant_sessions.h"
#include "assistant/ui/assistant_panel_host.h"
#include "assistant/ui/message_actions.h"
#include "web/web_search_client.h"
// --- end assistant panel

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace pnd {
namespace {

// The settings frame's last section, "关于本软件".
constexpr int kAboutSettingsSection = 7;
// "本地数据": where works and skills are kept.
constexpr int kLocalDataSettingsSection = 6;
// --- model settings screens: the sections "AI 提供商" and "参数".
constexpr int kProviderSettingsSection = 0;
constexpr int kParamsSettingsSection = 3;
// --- end model settings screens
// The minimum build of the built-in client configuration: none.
constexpr char16_t kBuiltInMinimumBuild[] = u"";

// Reopens the most recent novel that still exists, with its tabs.
QCoro::Task<void> reopenMostRecent(WorkspaceController* controller, QPointer<WorkspaceScreen> screen) {
  if (!controller) co_return;
  auto restoring = controller->restoreMostRecent();
  auto restored = co_await std::move(restoring);
  if (!screen) co_return;
  // A novel that cannot be opened says why instead of leaving an empty page.
  if (restored.isFailure()) {
    const QString why = controller->lastOpenFailure();
    logLine(QStringLiteral("[startup] "), QStringLiteral("恢复上次的界面失败："), why.isEmpty() ? restored.errorOrNull()->message() : why);
    if (!why.isEmpty()) screen->showNotice(why);
    // Bookshelf: with no novel to come back to, the shelf is the way in.
    screen->goToDestination(AppRailDestination::library);
    co_return;
  }
  if (!restored.value()) {
    screen->goToDestination(AppRailDestination::library);
    co_return;
  }
  auto showing = screen->restoreSession();
  co_await std::move(showing);
  // Bookshelf: the writer is told where the program picked up.
  if (screen && screen->currentProject())
    screen->showNotice(QStringLiteral("已接着上次的《") + screen->currentProject()->name + QStringLiteral("》继续。"));
}

// The home of a successful start: the workspace with the start-up gates
// over it.
QCoro::Task<void> flushChapters(QPointer<OpenChapters> chapters, std::chrono::milliseconds cap = kCloseSaveCap) {
  if (!chapters) co_return;
  auto flushing = chapters->flushBeforeClose(cap);
  co_await std::move(flushing);
}

QWidget* makeAppRoot(AppServices* s, AppThemeController* theme) {
  // No value in a form changes under a wheel that only meant to scroll.
  installWheelGuard(qApp);
  auto* root = new QWidget;
  root->setObjectName(QStringLiteral("root-view"));
  auto* stack = new QStackedLayout(root);
  stack->setStackingMode(QStackedLayout::StackAll);
  WorkspaceServices ws;
  ws.settings = s->settingsService.getIfAssigned();
  ws.workspace = s->workspaceController.getIfAssigned();
  ws.projectTabs = s->projectTabs.getIfAssigned();
  ws.documents = s->documentService.getIfAssigned();
  ws.repository = s->projectRepository.getIfAssigned();
  ws.pendingEdits = s->pendingEditsStore.getIfAssigned();
  ws.theme = theme;
  ws.worksRoot = s->worksRoot;
  WorkspaceHostedViews views;
  DocumentService* documents = s->documentService.getIfAssigned();
  ProjectFilesSignal* filesSignal = s->projectFilesSignal.getIfAssigned();
  // The open chapters: every page's document, the landing of program texts
  // and the save before the window closes or the novel changes.
  OpenChapters* openChapters = s->openChapters.getIfAssigned();
  const ProgramTextLanding land = openChapters ? openChapters->landing() : ProgramTextLanding();
  const std::function<QCoro::Task<void>()> flushOpenChapters = [chapters = QPointer<OpenChapters>(openChapters)]() {
    return flushChapters(chapters);
  };
  // "修改记录": a version goes back through the landing, as the program's own
  // text; the dialog has kept the current text as a version already.
  const DocumentTextWrite restoreWrite = versionRestoreWrite(land);
  if (openChapters)
    setBeforeCloseFlush([chapters = QPointer<OpenChapters>(openChapters)](std::chrono::milliseconds cap) {
      return flushChapters(chapters, cap);
    });
  SettingsService* settings = s->settingsService.getIfAssigned();
  ProjectTabs* projectTabs = s->projectTabs.getIfAssigned();
  ProjectRepository* repository = s->projectRepository.getIfAssigned();
  // --- new novels: the start chooser and its paths (shelf and workbench),
  // and the overview tab's creation dashboard.
  std::function<void(WorkspaceScreen&)> startNovel;
  std::function<void(WorkspaceScreen&)> startChatNovel;
  // The assistant panel in front, which takes a chat start's instruction.
  auto assistantInFront = std::make_shared<QPointer<AssistantPanelHost>>();
  {
    NewNovelServices novels;
    novels.worksRoot = s->worksRoot;
    novels.repository = repository;
    std::shared_ptr<const ProjectAssetRepository> assets =
        s->projectAssetRepository.isAssigned() ? s->projectAssetRepository.shared() : nullptr;
    // Without the protocol the creator refuses to write a brief (fails closed).
    novels.creator = std::make_shared<const NovelCreator>(
        s->collectionStore.getIfAssigned(),
        s->mutationProtocol.isAssigned() ? s->mutationProtocol.shared() : nullptr, assets);
    // The assistant panel takes the chat-start instruction and sends it;
    // without a panel the kickoff dialog shows it for copying.
    novels.handToAssistant = [assistantInFront](QString instruction) {
      AssistantPanelHost* host = assistantInFront->data();
      return host && host->sendPrompt(std::move(instruction));
    };
    startNovel = [novels](WorkspaceScreen& screen) {
      spawnGuarded(startNewNovel(QPointer<WorkspaceScreen>(&screen), novels), QStringLiteral("new novel"));
    };
    startChatNovel = [novels](WorkspaceScreen& screen) {
      spawnGuarded(createChatFirstNovel(QPointer<WorkspaceScreen>(&screen), novels), QStringLiteral("chat novel"));
    };
    views.startNewNovel = startNovel;
    views.openNovel = [novels](WorkspaceScreen& screen, QString folder) {
      return openNovelAdoptingCopies(QPointer<WorkspaceScreen>(&screen), novels, std::move(folder));
    };
    LlmClientRegistry* clients = s->llmClientRegistry.getIfAssigned();
    auto instructions = std::make_shared<const WritingInstructionService>(
        [clients]() -> std::shared_ptr<LlmClient> { return clients ? clients->resolveActiveClient() : nullptr; });
    views.overview = [assets, instructions](WorkspaceScreen& screen, QWidget* parent) -> QWidget* {
      return makeCreationDashboardView(
          screen, assets, [instructions](QString root, QString title) { return instructions->generate(root, title); },
          parent);
    };
  }
  // --- end new novels
  // ---- bookshelf: the library page, the switcher and the drop import ----
  const QString worksRoot = s->worksRoot;
  auto shelf = [worksRoot, repository, startNovel, flushOpenChapters](WorkspaceScreen& screen) {
    NovelSwitcherInputs in;
    in.worksRoot = worksRoot;
    QPointer<WorkspaceScreen> guard(&screen);
    in.startNewNovel = [guard, startNovel] {
      if (guard && startNovel) startNovel(*guard);
    };
    if (const auto& project = screen.currentProject()) in.currentNovelPath = project->directoryPath;
    in.repository = repository;
    in.flushOpenChapters = flushOpenChapters;
    return in;
  };
  auto covers = std::make_shared<CoverStore>(AtomicFileStore(), compressCoverImage);
  views.library = [worksRoot, repository, documents, settings, covers, startNovel, projectTabs, flushOpenChapters](WorkspaceScreen& screen,
                                                                                                QWidget* parent) -> QWidget* {
    QPointer<WorkspaceScreen> guard(&screen);
    LibraryInputs in;
    in.worksRoot = worksRoot;
    // --- new novels: the shelf's "新建作品" entries.
    in.startNewNovel = [guard, startNovel] {
      if (guard) startNovel(*guard);
    };
    // --- end new novels
    in.currentNovelPath = [guard]() -> std::optional<QString> {
      if (!guard || !guard->currentProject()) return std::nullopt;
      return guard->currentProject()->directoryPath;
    };
    in.openNovel = [guard](const QString& folder) {
      if (guard) openNovelInWorkbench(*guard, folder);
    };
    in.afterCurrentNovelTrashed = [guard] {
      if (guard) closeCurrentNovel(*guard, true);
    };
    in.flushOpenChapters = flushOpenChapters;
    // A novel tab of the workbench that is not the active one.
    auto backgroundTabOf = [projectTabs](const QString& folder) -> int {
      if (!projectTabs) return -1;
      const auto tabs = projectTabs->tabs();
      for (int i = 0; i < tabs.size(); ++i)
        if (i != projectTabs->activeIndex() && sameNovelFolder(tabs[i].project.directoryPath, folder)) return i;
      return -1;
    };
    in.openInBackgroundTab = [backgroundTabOf](const QString& folder) { return backgroundTabOf(folder) >= 0; };
    in.closeBackgroundTab = [guard, backgroundTabOf](const QString& folder) {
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
    return new NovelLibraryScreen(std::move(in), parent);
  };
  views.importDocument = [documents](
                             WorkspaceScreen& screen, QString path) -> QCoro::Task<std::optional<ProjectDocument>> {
    QPointer<WorkspaceScreen> guard(&screen);
    if (isWordFile(path)) {
      screen.showNotice(QStringLiteral("导入失败: 这一版还不能转换 Word 文件（.docx / .doc），请先另存为 .txt 或 .md"));
      co_return std::nullopt;
    }
    const auto project = screen.currentProject();
    if (!project) co_return std::nullopt;
    // A store without the writing-statistics journal: an imported text is
    // not words written today.
    auto importing = importTextFiles({project->directoryPath, project->id, QString()}, {path},
                                     std::make_shared<AtomicFileStore>(), documents);
    const TextImportOutcome imported = co_await std::move(importing);
    if (!imported.failures.isEmpty()) {
      if (guard) guard->showNotice(QStringLiteral("导入失败: ") + imported.failures.first());
      co_return std::nullopt;
    }
    if (imported.documents.isEmpty()) {
      if (guard)
        guard->showNotice(QStringLiteral("导入失败: 文件已放进小说，但文档索引没有更新：") +
                          imported.indexError.value_or(QStringLiteral("文档服务还没有准备好")));
      co_return std::nullopt;
    }
    co_return imported.documents.first();
  };
  // ---- end of bookshelf ----
  AccountService* account = s->accountService.getIfAssigned();
  std::shared_ptr<AtomicFileStore> versionFiles = s->fileStore.isAssigned() ? s->fileStore.shared() : nullptr;
  views.sidebar = [documents, filesSignal, settings, projectTabs, shelf, account, versionFiles, openChapters, restoreWrite](
                      WorkspaceScreen& screen, QWidget* parent) -> QWidget* {
    SidebarInputs in;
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
    in.filesSignal = filesSignal;
    in.accountCard = [account, settings, guard](QWidget* cardParent) -> QWidget* {
      auto* card = new AccountCard(account, [guard] {
        if (guard) guard->openSettings();
      }, {}, cardParent);
      card->setSidebarScope(makeSidebarScope(settings, [guard](int page) {
        if (guard) guard->setPanel(page);
      }));
      card->onOpenTutorial = [guard] {
        if (guard) guard->openTutorial();
      };
      return card;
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
    in.versionRestoreFor = [guard, documents, write = restoreWrite, root = in.rootPath](const ProjectDocument& document) {
      const QString id = document.id;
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
    columnLayout->addWidget(header);
    columnLayout->addWidget(bar, 1);
    QPointer<SidebarPanel> barGuard(bar);
    QObject::connect(&screen, &WorkspaceScreen::currentProjectChanged, bar, [guard, barGuard] {
      if (!guard || !barGuard) return;
      const auto& project = guard->currentProject();
      barGuard->setProject(project ? project->id : QString(), project ? project->directoryPath : QString());
    });
    return column;
  };
  DiagnosticsJournal* journal = s->diagnosticsJournal.getIfAssigned();
  AiContextPrefs* aiPrefs = s->aiContextPrefs.getIfAssigned();
  views.settingsFrame = [settings, journal, aiPrefs](WorkspaceScreen& screen, QWidget* parent) -> QWidget* {
    QPointer<WorkspaceScreen> guard(&screen);
    // The pages other modules own, by section index.
    auto pages = [journal, aiPrefs, settings](int index, QWidget* pageParent) -> QWidget* {
      if (index == kLocalDataSettingsSection) {
        StorageLocationsDeps storage;
        storage.pickFolder = [context = QPointer<QWidget>(pageParent)](const QString& title, const QString& start) {
          return pickFolder({PickerPurpose::storageLocation, title, start, {}}, context.data());
        };
        return makeLocalDataPage(settings, std::move(storage), pageParent);
      }
      // --- model settings screens: "AI 提供商" and "参数".
      if (index == kProviderSettingsSection) return new ProviderPage(modelChannelsOrNull(), pageParent);
      if (index == kParamsSettingsSection) return new ParamsPage(aiPrefs, pageParent);
      // --- end model settings screens
      if (index != kAboutSettingsSection) return nullptr;
      AboutPageDeps deps;
      deps.journal = journal;
      deps.support = &SupportQrService::shared();
      deps.openSupportQr = [](QWidget* page) {
        spawnGuarded(SupportQrDialog::open(SupportQrService::shared(), page), QStringLiteral("support qr"));
      };
      return new AboutPage(std::move(deps), pageParent);
    };
    SettingsFrameInputs in{[guard] {
                             if (guard) guard->closeSettings();
                           },
                           screen.settingsSection(), std::move(pages), settings};
    return new SettingsFrame(std::move(in), parent);
  };
  views.openCommunity = [](WorkspaceScreen& screen) {
    spawnGuarded(showCommunityGroupsDialog({}, &screen), QStringLiteral("community groups"));
  };
  views.openTutorial = [](WorkspaceScreen& screen) {
    spawnGuarded(openTutorial(&screen), QStringLiteral("tutorial"));
  };
  // --- memo board: the memo tab hosts the panel over the application-wide
  // memos.json (the panel makes its store until the composition root
  // holds one).
  views.memo = [worksRoot = s->worksRoot](WorkspaceScreen&, QWidget* parent) -> QWidget* {
    const QString support = appSupportFolderFromEnvironment().value_or(QString());
    return new MemoPanel(nullptr, support + QStringLiteral("/memos.json"),
                         worksRoot.isEmpty() ? std::nullopt : std::optional<QString>(worksRoot), parent);
  };
  // --- end memo board
  // ---- chapter editor: the document tabs' page ----
  {
    ChapterPageServices pages;
    pages.chapters = openChapters;
    pages.filesSignal = filesSignal;
    // "查看对照": the review dialog of the chapter's pending AI edit.
    PendingEditsStore* pendingEdits = s->pendingEditsStore.getIfAssigned();
    std::shared_ptr<AtomicFileStore> fileStore = s->fileStore.isAssigned() ? s->fileStore.shared() : nullptr;
    if (pendingEdits && fileStore) {
      pages.reviewPendingEdit = [pendingEdits, fileStore, land](QString projectRoot, PendingEdit edit, QWidget* context) {
        return showEditReviewDialog(std::move(projectRoot), std::move(edit),
                                    PendingEditConfirmer(pendingEdits, fileStore, land), context);
      };
    }
    pages.openVersionHistory = [fileStore, documents, restoreWrite](ChapterEditorView& page, QString projectRoot) {
      return openPageVersionHistory(page, std::move(projectRoot), VersionHistoryStore(fileStore), documents, restoreWrite);
    };
    // --- chapter generation: the AI writing box, the draft lanes and the
    // candidate card of every chapter page (adoption goes through the
    // mutation protocol; the model is the one selected in the registry).
    if (fileStore && s->documentService.isAssigned() && land && s->llmClientRegistry.isAssigned()) {
      auto generation = std::make_shared<ChapterGenerationServices>();
      generation->documents = s->documentService.get();
      generation->land = land;
      generation->clients = s->llmClientRegistry.get();
      generation->files = fileStore;
      generation->marketCacheFolder = s->dataFolder + QStringLiteral("/market_cache");
      // The polish and plot rewrites go to the assistant panel's composer.
      generation->prefillAssistant = [assistantInFront](const QString& text) {
        if (AssistantPanelHost* host = assistantInFront->data()) host->prefill(text);
      };
      pages.generation = std::move(generation);
    }
    // --- end chapter generation
    views.chapterEditor = chapterEditorFactory(std::move(pages));
  }
  // --- assistant panel: the right-hand panel of the novel in front, with
  // the review dialog of the agent's edits and the web tools in its toolbox.
  if (AssistantSessions* sessions = s->assistantSessions.getIfAssigned()) {
    AssistantHostDeps deps;
    deps.sessions = sessions;
    deps.registry = s->llmClientRegistry.getIfAssigned();
    deps.channels = s->modelChannels.getIfAssigned();
    deps.pendingEdits = s->pendingEditsStore.getIfAssigned();
    deps.documents = documents;
    deps.filesSignal = filesSignal;
    deps.files = s->fileStore.isAssigned() ? s->fileStore.shared() : nullptr;
    deps.land = land;
    deps.aiPrefs = s->aiContextPrefs.getIfAssigned();
    deps.experience = std::make_shared<const ExperienceStore>(s->dataFolder + QStringLiteral("/experience"));
    if (settings)
      deps.playCompletionSound = [settings = QPointer<SettingsService>(settings)] {
        if (!settings) return;
        const AppearanceSettings& look = settings->appearance();
        spawnGuarded(playCompletionSound(look.soundPath, look.soundEnabled), QStringLiteral("completion sound"));
      };
    deps.skills = s->skillRegistry.getIfAssigned();
    if (WebSearchClient* web = s->webSearchClient.getIfAssigned()) {
      WebToolContext context;
      context.webClient = web;
      context.serverApi = s->accountService.getIfAssigned();
      context.rankingsCacheFolder = s->worksRoot + QStringLiteral("/cache");
      deps.web = context;
    }
    PendingEditsStore* edits = deps.pendingEdits;
    std::shared_ptr<AtomicFileStore> files = deps.files;
    if (edits && files)
      deps.review = [edits, files, land](PendingEdit edit, QString root, QWidget* context) -> QCoro::Task<std::optional<bool>> {
        // At most one review dialog in the whole application.
        if (PendingEditReviewDialog::openCount() > 0) co_return std::nullopt;
        auto showing = showEditReviewDialog(std::move(root), std::move(edit),
                                            PendingEditConfirmer(edits, files, land), context);
        co_return co_await std::move(showing);
      };
    deps.confirmTrash = askTrashConfirmation;
    views.assistantPanel = [deps, startNovel, startChatNovel, assistantInFront](WorkspaceScreen& screen,
                                                                                 QWidget* parent) -> QWidget* {
      AssistantHostDeps mine = deps;
      QPointer<WorkspaceScreen> guard(&screen);
      // The skill picker's link: the skills page, as the rail opens it.
      mine.openSkillSettings = [guard] {
        if (guard) guard->goToDestination(AppRailDestination::skills);
      };
      mine.hooks.createChatFirstNovel = [guard, startChatNovel] {
        if (guard) startChatNovel(*guard);
      };
      mine.hooks.createNovelFromTemplate = [guard, startNovel] {
        if (guard) startNovel(*guard);
      };
      auto* host = new AssistantPanelHost(std::move(mine), screen, parent);
      *assistantInFront = host;
      return host;
    };
  }
  // --- end assistant panel
  WorkspaceScreen* workspace = makeWorkspaceRoot(ws, std::move(views), root);
  auto reopening = reopenMostRecent(ws.workspace, QPointer<WorkspaceScreen>(workspace));
  spawnGuarded(std::move(reopening), QStringLiteral("reopen most recent novel"));
  // The lowest supported build comes only from a verified client
  // configuration (the service keeps nothing else); without one the
  // built-in configuration's value holds, which declares none.
  ClientVersionGate::instance().setMinimumProvider(
      [config = QPointer<ClientConfigService>(s->clientConfig.getIfAssigned())] {
        return config ? config->minimumBuild() : QString::fromUtf16(kBuiltInMinimumBuild);
      });
  // The update flow of the About page arrives with that page.
  auto* gates = new StartupGateHost({minimumVersionGate({})}, root);
  stack->addWidget(workspace);
  stack->addWidget(gates);
  if (gates->currentGate().isEmpty()) stack->setCurrentWidget(workspace);

  // ---- the account's overlays ----
  // The age gate, the agreement update dialog and, over everything, the
  // first-login card; each shows itself only when due. The card and the
  // dialog need a server; the age gate does not.
  if (account) {
    auto* ageGate = new AgeGate(account, [account] {
      return account->configured() && account->hasSavedLogin() == false;
    }, root);
    new AgreementUpdateDialog(account, root);
    (void)ageGate;
    QPointer<WorkspaceScreen> noticeTarget(workspace);
    FirstLoginScreen::Deps firstLogin;
    firstLogin.account = account;
    firstLogin.exitApp = [] { QCoreApplication::exit(0); };
    firstLogin.showNotice = [noticeTarget](const QString& text, int) {
      if (noticeTarget) noticeTarget->showNotice(text);
    };
    new FirstLoginScreen(std::move(firstLogin), root);
  }
  // ---- end of the account's overlays ----
  return root;
}

QCoro::Task<void> runStartUp(AppHost* host) {
  QWidget* root = nullptr;
  try {
    auto composing = composeAppServices();
    AppServices* services = co_await std::move(composing);
    for (const QString& line : services->trace) logLine(QStringLiteral("[pendraleth] "), QStringLiteral("启动步骤 ") + line);
    // The look follows the settings; after a failed start the dark
    // black-gold fallback.
    SettingsService* settings = services->started ? services->settingsService.getIfAssigned() : nullptr;
    auto* theme = new AppThemeController(settings, qApp);
    theme->refresh();
    AppDialog::setSettings(settings);
    completionSoundConfig().systemBeep = [] { QApplication::beep(); };
    root = services->started ? makeAppRoot(services, theme) : host->makeSafeModeView(services->startError);
    // ---- model channels: one more free-channel bootstrap after a good start ----
    if (services->started)
      if (ModelChannels* channels = services->modelChannels.getIfAssigned())
        spawnGuarded(channels->bootstrap().runOnce(), QStringLiteral("FreeChannelBootstrap"));
  } catch (const std::exception& e) {
    recordCurrentException(QStringLiteral("zone"), QStringLiteral("start-up"));
    root = host->makeSafeModeView(QString::fromUtf8(e.what()));
  }
  host->mountRootView(root);
}

// Asked when the window is closed: whatever is still waiting to be written
// lands first.
QCoro::Task<void> answerExitRequest(std::function<void()> exitNow) {
  try {
    // Open chapters first (each at most 2 s), then the stores.
    if (AppServices* s = AppServices::instance()) {
      if (OpenChapters* chapters = s->openChapters.getIfAssigned()) {
        auto editors = chapters->flushBeforeClose();
        co_await std::move(editors);
      }
      if (SettingsService* settings = s->settingsService.getIfAssigned()) co_await settings->flush();
      if (StorageService* storage = s->storageService.getIfAssigned()) co_await storage->drain();
    }
  } catch (...) {
    recordCurrentException(QStringLiteral("zone"), QStringLiteral("exit"));
  }
  exitNow();
}

}  // namespace

StartOutcome appMain(const QStringList& /*args*/, AppHost& host) {
  // The hooks come before the single-instance check, so a failure there is
  // recorded too.
  installErrorHooks();
  // One instance per user: a newcomer wakes the running window and ends
  // before it touches any data folder.
  if (kHostPlatform.singleInstanceLock()) {
    if (!acquireSingleInstanceLock() && wakeRunningInstance()) return StartOutcome{0};
  }
  host.setExitRequestHandler([](std::function<void()> exitNow) {
    spawnGuarded(answerExitRequest(std::move(exitNow)), QStringLiteral("exit"));
  });
  spawnGuarded(runStartUp(&host), QStringLiteral("start-up"));
  return {};
}

}  // namespace pnd
