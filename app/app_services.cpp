#include "app_services.h"
#include "projects/store/rescue_copy_finder.h"

#include "account/account_service.h"
#include "account/client_config_service.h"
#include "account/consent_stores.h"
#include "ai/ai_context_prefs.h"
#include "ai/failure_mapping.h"
#include "ai/llm_client_registry.h"
#include "ai/model_access_hooks.h"
#include "ai/model_channels.h"
#include "assistant/assistant_sessions.h"
#include "core/api_url.h"
#include "core/brand_migration.h"
#include "core/diagnostics_journal.h"
#include "core/endpoint_config.h"
#include "core/crash_log_store.h"
#include "core/error_hooks.h"
#include "core/folder_sources.h"
#include "core/store_file_events.h"
#include "core/log.h"
#include "core/process_hooks.h"
#include "core/settings_access.h"
#include "core/settings_service.h"
#include "core/single_instance.h"
#include "core/storage_service.h"
#include "core/version.h"
#include "library/writing_stats.h"
#include "platform/plugins.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/collection_store.h"
#include "projects/store/document_service.h"
#include "projects/store/project.h"
#include "projects/store/project_repository.h"
#include "projects/workspace/pending_edits_store.h"
#include "projects/workspace/project_tabs.h"
#include "projects/workspace/workspace_controller.h"
#include "skills/skill_paths.h"
#include "skills/skill_services.h"
#include "world/world_chat_controller.h"
#include "world/world_prefs.h"
#include "world/world_sessions.h"
#include "sync/cloud_sync_run.h"
#include "sync/lan_share_service.h"
#include "sync/lan_sync_prefs.h"
#include "sync/sync_catalog.h"
#include "sync/sync_state_store.h"
#include "projects/store/project_directory.h"
#include "web/web_search_client.h"
#include "shell/font_registry.h"
#include "shell/startup_trace.h"
#include "projects/workspace/project_files_signal.h"
#include "projects/store/version_history_store.h"
#include "writing/manuscript_store.h"
#include "writing/open_chapters.h"
#include "writing/pipeline/canon_store.h"
#include "writing/protocol/canonical_file_store.h"
#include "transfer/pdf_export.h"
#include "transfer/interrupted_work.h"
#include "writing/protocol/mutation_protocol.h"
#include "writing/protocol/project_assets.h"
#include "writing/protocol/project_root_resolver.h"
#include "service_info/telemetry.h"

#include <algorithm>
#include <QDir>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QPointer>
#include <QNetworkAccessManager>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

namespace pnd {
namespace {

std::unique_ptr<AppServices>& containerSlot() {
  static std::unique_ptr<AppServices> c;
  return c;
}

struct StepFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The Documents folder must be a folder we can use; a file in its place or
// no home at all ends the start (the local-only mode then takes over).
QString lookUpDocuments() {
  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (docs.isEmpty()) throw StepFailure("找不到文稿（Documents）文件夹");
  const QFileInfo info(docs);
  if (info.exists() && !info.isDir())
    throw StepFailure(QString(QStringLiteral("文稿（Documents）文件夹不可用：") + docs + QStringLiteral(" 不是文件夹")).toStdString());
  if (!QDir().mkpath(docs)) throw StepFailure(QString(QStringLiteral("无法创建文稿（Documents）文件夹：") + docs).toStdString());
  return docs;
}

QString lookUpSupport() {
  const auto support = appSupportFolderFromEnvironment();
  if (!support) throw StepFailure("找不到应用数据文件夹（HOME 未设置）");
  return *support;
}

// The protocol's view of the "projects" collection. Read on the calling
// thread; a record that cannot be read is reported, not fatal.
class CollectionRegistryReader : public ProjectRegistryReader {
 public:
  explicit CollectionRegistryReader(StorageService* storage) : storage_(storage) {}

  MutationResult<QList<RegisteredProjectEntry>> listProjects() override {
    QList<RegisteredProjectEntry> out;
    for (const Json& row : storage_->readListNow(QStringLiteral("projects"))) {
      const auto project = Project::fromJson(row);
      if (const Project* p = project.valueOrNull()) {
        out.append({p->id, p->directoryPath, std::nullopt});
      } else {
        const auto rawId = jsonOptString(row, {"id"});
        out.append({rawId.value_or(QString()), QString(), project.errorOrNull()->message()});
      }
    }
    return MutationResult<QList<RegisteredProjectEntry>>::success(out);
  }

  MutationResult<std::optional<RegisteredProjectEntry>> findProject(const QString& id) override {
    const auto all = listProjects();
    for (const RegisteredProjectEntry& e : all.value())
      if (e.id == id) return MutationResult<std::optional<RegisteredProjectEntry>>::success(e);
    return MutationResult<std::optional<RegisteredProjectEntry>>::success(std::nullopt);
  }

 private:
  StorageService* storage_;
};

QCoro::Task<std::optional<QString>> renewAccountToken(QPointer<AccountService> account) {
  if (!account) co_return std::nullopt;
  auto renewing = account->renewAccessToken();
  co_return co_await std::move(renewing);
}

// Canonical files are written by the application's one atomic file writer.
// Chapters and materials are not canonical files: their writer is the
// manuscript store, so this writer refuses them.
class FileStoreTextWriter : public TextFileWriter {
 public:
  explicit FileStoreTextWriter(std::shared_ptr<AtomicFileStore> files) : files_(std::move(files)) {}
  VoidResult writeText(const QString& absolutePath, const QString& text) override {
    return files_->writeTextNow(absolutePath, text);
  }
  bool takesDocumentTexts() const override { return false; }

 private:
  std::shared_ptr<AtomicFileStore> files_;
};

// The model channels' start (the health check of every endpoint, the relay
// keys, the free channel) needs the keys from protected storage: it happens
// once they are read, by the first of the two ways below to get there.
struct ChannelStart {
  ModelChannels* channels = nullptr;
  bool started = false;
};

void startChannelsOnce(ChannelStart& start) {
  if (start.started || !start.channels) return;
  start.started = true;
  start.channels->start();
}

// What waits for the keys at start (at once when they are known): the
// channels' start, the cloud sync's context (a run reads the WebDAV
// password from it).
QCoro::Task<void> afterSecrets(QPointer<SettingsService> settings, std::function<void()> then) {
  if (!settings) co_return;
  co_await settings->secretsRead();
  // The settings go with the container: alive, the rest of it is too.
  if (settings) then();
}

// The model clients' pre-flight until the channels install their own: a
// request made before the keys are read waits for them and goes out with
// the key read (or, had it fallen back for want of its endpoint, with the
// chosen endpoint), then through the channels' own pre-flight.
ChannelResolver keyWaitingResolver(QPointer<SettingsService> settings, LlmClientRegistry* registry,
                                   std::shared_ptr<ChannelStart> channels) {
  return [settings, registry, channels](EndpointConfig e) -> QCoro::Task<std::optional<EndpointConfig>> {
    // Copies: this function object is replaced while the request waits.
    const QPointer<SettingsService> keys = settings;
    LlmClientRegistry* const clients = registry;
    const std::shared_ptr<ChannelStart> start = channels;
    const QString chosen = clients->activeProvider();
    const bool fellBack = e.id != chosen && !clients->endpointById(chosen);
    if (!keys) co_return std::nullopt;
    if (!keys->secretsKnown()) {
      co_await keys->secretsRead();
      if (!keys) co_return std::nullopt;
    }
    startChannelsOnce(*start);
    std::optional<EndpointConfig> fresh;
    if (const auto now = clients->endpointById(e.id)) fresh = *now;
    if (fellBack)
      if (const auto target = clients->endpointById(clients->activeProvider());
          target && target->protocol != Protocol::anthropic)
        fresh = *target;
    const ChannelResolver own = start->started ? clients->access().channelResolver : ChannelResolver{};
    if (own) {
      auto resolving = own(fresh.value_or(e));
      std::optional<EndpointConfig> resolved = co_await std::move(resolving);
      if (resolved) co_return resolved;
    }
    co_return fresh;
  };
}

}  // namespace

AppServices::AppServices() = default;
AppServices::~AppServices() {
  journalStartWrites.waitForFinished();
  // The day's usage summary was started with these services: it ends with
  // them (its file write waited for), instead of writing later into a
  // documents folder that may be gone.
  TelemetryService::configureInstance({});
  if (logsFolderBefore) setLogsFolderPath(*logsFolderBefore);
}

AppServices* AppServices::instance() { return containerSlot().get(); }

void resetAppServicesForTest() {
  // The notice hooks hold the container's journal; they must not outlive it.
  setSecurityNoticeHook({});
  setSystemErrorHook({});
  setStagingPlacesFolder(QString());
  // The sync run's parts live in the container.
  setCloudSyncContext(std::nullopt);
  setCurrentCatalog(nullptr);
  containerSlot().reset();
  // The logs folder the first start of the process found in its environment
  // belongs to that start's home: the next one records into its own.
  setLogsFolderPath(QString());
}

AccountService* accountServiceOrNull() {
  AppServices* s = AppServices::instance();
  return s ? s->accountService.getIfAssigned() : nullptr;
}

QCoro::Task<AppServices*> composeAppServices(ComposeOptions options) {
  // Notices raised before this start's journal exists reach only the debug
  // output, never a journal of an earlier container.
  setSecurityNoticeHook({});
  setSystemErrorHook({});
  containerSlot().reset(new AppServices);
  AppServices* s = containerSlot().get();
  int current = 0;
  // Each step's time goes into the trace with it.
  StartupTrace clock;
  // Every service is built in this one function, in this order; a service
  // of a module that joins later is one more step at its place.
  auto step = [&](int number, const char* name) {
    current = number;
    clock.begin(QString::number(number) + u' ' + QString::fromLatin1(name));
    if (number == options.failAtStep) throw StepFailure(std::string("注入的启动故障：第 ") + std::to_string(number) + " 步");
  };
  try {
    step(1, "storageService");
    s->storageService.assign(std::make_unique<StorageService>());

    step(3, "fileStore");
    s->fileStore.assign(std::make_shared<AtomicFileStore>());

    step(4, "knownFolders");
    s->supportFolder = lookUpSupport();
    s->documentsFolder = lookUpDocuments();
    s->dataFolder = s->documentsFolder + QStringLiteral("/pendraleth_data");
    s->logsFolderBefore = setLogsFolderPath(s->supportFolder + QStringLiteral("/logs"));
    // --- rescue copies: which ones were announced is remembered beside the
    // application's other files (nothing is written until one is announced).
    RescueCopyFinder::install(s->supportFolder + QStringLiteral("/unsaved_rescue.json"));
    // --- end rescue copies

    step(5, "brandMigration");
    try {
      co_await migrateBrandFolders(s->documentsFolder, s->supportFolder);
    } catch (const std::exception& e) {
      logLine(QStringLiteral("[brand] "), QStringLiteral("迁移失败，继续启动："), QString::fromUtf8(e.what()));
    }

    // ---- the account on the maker's server ----
    // The consent records first (the first-login card and the agreement
    // dialogs read them), then the account service, whose start runs on
    // while the rest of the program comes up. Without a configured server
    // it settles at once as offline ("未配置账号服务器").
    step(6, "clientConfig");
    {
      s->clientConfig.assign(std::make_unique<ClientConfigService>(s->supportFolder, nullptr, ClientConfigService::Trust{}));
      ClientConfigService* config = s->clientConfig.get();
      config->setNetwork(new QNetworkAccessManager(config));
      auto loading = config->load();
      co_await std::move(loading);
      QPointer<ClientConfigService> guard(config);
      setApiBaseOverrideProvider([guard, base = options.apiBase] {
        const QString configured = guard ? guard->apiBaseOverride().value_or(QString()) : QString();
        return !configured.isEmpty() || !base ? configured : base();
      });
      // The fetch runs on while the start goes on; nothing to fetch from
      // when the build names no server.
      spawnGuarded(config->fetch(currentApiBase()), QStringLiteral("client config"));
    }

    step(7, "consentRecords");
    {
      auto age = AgeConfirmationStore::load(s->supportFolder + QStringLiteral("/age_confirmation.json"));
      co_await std::move(age);
      auto privacy = PrivacyConsentStore::load(s->supportFolder + QStringLiteral("/privacy_policy_consent.json"));
      co_await std::move(privacy);
    }

    step(8, "accountService");
    {
      AccountService::Options account;
      account.secure = platform::plugins().protectedStorage();
      account.describeError = [](std::exception_ptr e) { return describeAiError(e); };
      s->accountService.assign(std::make_unique<AccountService>(std::move(account)));
      spawnGuarded(s->accountService->start(s->supportFolder), QStringLiteral("account start"));
    }
    // ---- end of the account ----

    step(15, "projectFilesSignal");
    s->projectFilesSignal.assign(std::make_unique<ProjectFilesSignal>());

    step(16, "diagnosticsJournal");
    s->diagnosticsJournal.assign(std::make_unique<DiagnosticsJournal>(s->supportFolder));
    {
      DiagnosticsJournal* journal = s->diagnosticsJournal.get();
      DiagnosticEvent appStart(QStringLiteral("app_start"),
                               {{QStringLiteral("feature"), QStringLiteral("app_start")},
                                {QStringLiteral("app_version"), QString::fromLatin1(kAppVersion)},
                                {QStringLiteral("os"), QSysInfo::kernelType()},
                                {QStringLiteral("os_version"), QSysInfo::prettyProductName()}});
      // The record of this start and the clean-up each wait for the disk
      // (a synced append, a synced rewrite): on a worker, so the window
      // does not wait for them. Both run to the end without suspending.
      s->journalStartWrites = QtConcurrent::run([journal, appStart]() mutable {
        auto recording = DiagnosticsJournal::recordQuietly(journal, std::move(appStart));
        spawnGuarded(std::move(recording), QStringLiteral("app_start"));
        auto cleanup = journal->cleanUpAtStart();
        spawnGuarded(std::move(cleanup), QStringLiteral("diagnostics cleanup"));
      });
      setSecurityNoticeHook([journal, startWrites = s->journalStartWrites](const QString& line) {
        // After the start's writes, or the clean-up's rewrite could drop it.
        QFuture<void>(startWrites).waitForFinished();
        auto recording = DiagnosticsJournal::recordQuietly(
            journal, DiagnosticEvent(QStringLiteral("security_notice"),
                                     {{QStringLiteral("feature"), QStringLiteral("client_config_security")},
                                      {QStringLiteral("data"), line}}));
        spawnGuarded(std::move(recording), QStringLiteral("security notice"));
      });
      setSystemErrorHook([journal, startWrites = s->journalStartWrites](const QString& feature, const QString& text) {
        QFuture<void>(startWrites).waitForFinished();
        auto recording = DiagnosticsJournal::recordQuietly(
            journal, DiagnosticEvent(QStringLiteral("system_error"),
                                     {{QStringLiteral("feature"), feature}, {QStringLiteral("data"), text}}));
        spawnGuarded(std::move(recording), QStringLiteral("system error"));
      });
    }

    step(17, "pendingEditsStore");
    s->pendingEditsStore.assign(std::make_unique<PendingEditsStore>(s->fileStore.shared()));

    step(18, "aiContextPrefs");
    {
      const QString data = s->dataFolder;
      s->aiContextPrefs.assign(std::make_unique<AiContextPrefs>([data](QString*) { return std::optional<QString>(data); }));
      auto loading = s->aiContextPrefs->ensureLoaded();
      co_await std::move(loading);
    }

    step(19, "collectionStore");
    s->collectionStore.assign(std::make_unique<CollectionStore>(s->storageService.get()));

    step(20, "documentService");
    s->documentService.assign(std::make_unique<DocumentService>(s->collectionStore.get(), s->fileStore.shared()));

    step(21, "canonStore");
    s->canonStore.assign(std::make_unique<CanonStore>(s->collectionStore.get()));

    step(21, "manuscriptStore");
    {
      s->manuscriptStore.assign(std::make_unique<ManuscriptStore>(
          s->documentService.get(), std::make_shared<VersionHistoryStore>(s->fileStore.shared())));
      s->openChapters.assign(std::make_unique<OpenChapters>(s->manuscriptStore.get(), s->projectFilesSignal.get()));
      // Bookshelf: every chapter that reaches the disk is one line of the
      // novel's writing statistics, appended off the interface thread.
      subscribeWritingStats(*s->manuscriptStore.get(), std::make_shared<WritingStatsFileJournal>());
    }

    step(22, "projectRepository");
    s->projectRepository.assign(std::make_unique<ProjectRepository>(s->collectionStore.get()));

    step(23, "projectRootResolver");
    s->projectRegistry.assign(std::shared_ptr<ProjectRegistryReader>(
        std::make_shared<CollectionRegistryReader>(s->storageService.get())));

    step(25, "mutationProtocol");
    s->mutationProtocol.assign(std::make_shared<MutationProtocol>(
        s->projectRegistry.shared(), std::make_shared<FileStoreTextWriter>(s->fileStore.shared())));

    step(27, "llmClientRegistry");
    s->llmClientRegistry.assign(std::make_unique<LlmClientRegistry>());
    // A crash log tells whether a model was answering; asked of the
    // container in force when the crash is recorded.
    setAiCallStateProvider([] {
      AppServices* c = AppServices::instance();
      if (!c || !c->started || !c->llmClientRegistry.isAssigned()) return AiCallState::unknown;
      return c->llmClientRegistry->streamRunning() ? AiCallState::running : AiCallState::idle;
    });

    step(28, "settingsService");
    s->settingsService.assign(
        std::make_unique<SettingsService>(s->llmClientRegistry.get(), platform::plugins().protectedStorage()));
    {
      // The file only: the keys in protected storage come on their own
      // (a keyring may be slow to answer, or absent), and what needs one
      // waits for them.
      auto loading = s->settingsService->loadFile();
      co_await std::move(loading);
    }
    SettingsAccess::setServiceLookup([] {
      AppServices* c = AppServices::instance();
      return c ? c->settingsService.getIfAssigned() : nullptr;
    });
    // Where the works and the skills live: asked of the settings whenever a
    // reader needs them, so a moved folder is followed at once.
    s->folderSources.assign(std::make_unique<FolderSources>(
        s->settingsService.get(), [s]() -> QString { return s->documentsFolder + QStringLiteral("/Pendraleth"); },
        [s] {
          return defaultSkillsRoot([s] { return std::optional<QString>(s->documentsFolder); }).value_or(QString());
        }));
    s->storeFileEvents.assign(std::make_unique<StoreFileEvents>());
    // A restore or a package import cut off by a kill is finished or taken
    // back now, before any store reads a file it may have moved.
    {
      LocalDataFolders folders;
      folders.works = s->folderSources->worksRoot();
      folders.skills = s->folderSources->skillsRoot();
      folders.supportFolder = s->supportFolder;
      folders.dataFolder = s->dataFolder;
      s->startNotices = recoverInterruptedWork(folders);
      setStagingPlacesFolder(s->supportFolder);
    }

    // ---- world simulation ----
    // The legacy session file is only recognised; the preferences are
    // loaded before the controller, which reads world_chat.json once and
    // follows the settings' channel from now on.
    step(29, "worldSessionStore");
    s->worldSessionStore.assign(std::make_unique<WorldSessionStore>(WorldSessionFile::inFolder(s->supportFolder)));
    s->worldSessionStore->loadLegacySession();

    step(30, "worldPrefs");
    {
      const QString data = s->dataFolder;
      s->worldPrefs.assign(std::make_unique<WorldPrefs>([data](QString*) { return std::optional<QString>(data); }));
      try {
        auto loading = s->worldPrefs->ensureLoaded();
        co_await std::move(loading);
      } catch (const std::exception& e) {
        logLine(QStringLiteral("[world-chat] "), QStringLiteral("读取世界模拟偏好失败，用默认档：") + QString::fromUtf8(e.what()));
      }
    }

    step(31, "worldChatController");
    {
      WorldChatController::Services world;
      world.settings = s->settingsService.get();
      world.registry = s->llmClientRegistry.get();
      world.aiPrefs = s->aiContextPrefs.get();
      // The card list goes through the account's client (a test may put
      // its own in).
      world.server = options.serverApi ? options.serverApi : s->accountService.getIfAssigned();
      s->worldChatController.assign(std::make_unique<WorldChatController>(
          s->worldPrefs.get(), WorldChatFile::inFolder(s->supportFolder), std::move(world)));
    }
    // ---- end of the world simulation ----

    // ---- model channels ----
    // After the settings filled the client registry: health check of every
    // endpoint (not awaited), channel pre-flight and answered-endpoint hooks,
    // relay-key sync, free-channel bootstrap, model switcher.
    step(32, "modelChannels");
    auto channelStart = std::make_shared<ChannelStart>();
    {
      ModelChannelOptions channelOptions;
      // The maker's server is reached through the account (a test may put
      // its own in); an account change re-reads the channels' credentials.
      AccountService* account = s->accountService.getIfAssigned();
      channelOptions.serverApi = options.serverApi ? options.serverApi : account;
      if (account) {
        const QPointer<AccountService> guard(account);
        // Free-channel calls carry this machine's device id.
        channelOptions.deviceId = [guard] { return guard ? guard->deviceIdentity() : QString(); };
        // A login that expired under a request on the maker's channels is
        // renewed once, and the request repeated with the new token.
        s->llmClientRegistry->access().accountToken = AccountTokenHook{
            [guard] { return guard && guard->hasSavedLogin().value_or(false); },
            [guard] { return renewAccountToken(guard); }};
      }
      s->modelChannels.assign(std::make_unique<ModelChannels>(*s->settingsService, *s->llmClientRegistry,
                                                              std::move(channelOptions)));
      if (account) {
        ModelChannels* channels = s->modelChannels.get();
        QObject::connect(account, &AccountView::changed, account, [channels] { channels->accountChanged(); });
      }
      channelStart->channels = s->modelChannels.get();
      s->llmClientRegistry->access().channelResolver = keyWaitingResolver(
          QPointer<SettingsService>(s->settingsService.get()), s->llmClientRegistry.get(), channelStart);
      spawnGuarded(afterSecrets(QPointer<SettingsService>(s->settingsService.get()),
                                [channelStart] { startChannelsOnce(*channelStart); }),
                   QStringLiteral("model channels start"));
    }

    step(34, "importedFonts");
    {
      auto fonts = registerImportedFonts(s->settingsService->appearance().importedFontsView());
      spawnGuarded(std::move(fonts), QStringLiteral("imported fonts"));
      // The PDF export asks for the imported fonts when it runs.
      setPdfImportedFontFiles([settings = QPointer<SettingsService>(s->settingsService.get())] {
        return settings ? settings->appearance().importedFontsView().values() : QStringList();
      });
    }

    step(39, "projectMetaLocator");
    s->projectMetaLocator.assign(std::make_unique<ProjectMetaLocator>(s->projectRegistry.shared()));

    step(40, "projectAssetRepository");
    s->projectAssetRepository.assign(
        std::make_unique<ProjectAssetRepository>(s->mutationProtocol.shared(), s->projectRegistry.shared()));

    step(55, "projectTabs");
    s->projectTabs.assign(std::make_unique<ProjectTabs>());

    step(56, "workspaceController");
    s->workspaceController.assign(std::make_unique<WorkspaceController>(
        s->documentService.get(), s->projectRepository.get(), s->dataFolder + QStringLiteral("/recent_projects.json"),
        s->pendingEditsStore.get()));

    step(57, "skillServices");
    {
      const QString docs = s->documentsFolder;
      const std::optional<QString> custom = s->settingsService->customSkillPath();
      SkillServices skills = makeSkillServices(custom, SkillStartOptions{[docs] { return std::optional<QString>(docs); }, {}});
      s->skillRegistry.assign(skills.registry);
      s->skillStore.assign(skills.store);
      s->localSkillLoader.assign(skills.loader);
      // The skills on disk are read on a worker while the rest of the start
      // goes on; the registry tells whoever lists them when they are in.
      spawnGuarded(prepareSkillServices(std::move(skills), custom), QStringLiteral("skill services"));
    }

    // ---- assistant: the conversation file, the shared list, the threads.
    step(58, "assistantSessions");
    s->assistantSessions.assign(
        std::make_unique<AssistantSessions>(s->supportFolder + QStringLiteral("/ai_conversations.json")));
    // The web tools' client, with its guard against local and private
    // destinations.
    s->webSearchClient.assign(std::make_unique<WebSearchClient>());

    // ---- cloud sync: one catalogue and one state file; each run builds
    // its own engine (the settings page starts them).
    step(59, "syncServices");
    {
      SyncCatalogPaths paths;
      paths.worksRoot = s->folderSources->worksRoot();
      paths.conversationsFile = s->supportFolder + QStringLiteral("/ai_conversations.json");
      paths.skillsRoot = s->folderSources->skillsRoot();
      paths.memosFile = s->supportFolder + QStringLiteral("/memos.json");
      paths.worldChatFile = s->supportFolder + QStringLiteral("/world_chat.json");
      paths.ideaHistoryFile = s->supportFolder + QStringLiteral("/idea_history.json");
      s->syncCatalog.assign(std::make_unique<SyncContentCatalog>(paths));
      // The LAN share's packages and the cloud runs read the folders in use
      // when they collect, never the ones of the start.
      s->syncCatalog->setRootLookups(s->folderSources->worksRootLookup(), s->folderSources->skillsRootLookup());
      s->syncStateStore.assign(std::make_unique<WebDavSyncStateStore>(
          s->documentsFolder + QStringLiteral("/pendraleth_data/webdav_sync_state.json")));
      setCurrentCatalog(s->syncCatalog.get());
      CloudSyncContext sync;
      sync.settings = s->settingsService.get();
      sync.stateStore = s->syncStateStore.get();
      sync.catalog = s->syncCatalog.get();
      sync.pendingEdits = s->pendingEditsStore.get();
      // Both folders are asked for at each run: a folder moved in the
      // settings counts at once.
      sync.worksRoot = s->folderSources->worksRootLookup();
      sync.skillsRoot = s->folderSources->skillsRootLookup();
      // A chapter the run wrote (one new to this computer among them) is in
      // the open novel's tree and pages at once, as any change of its files.
      sync.announceRewritten = [events = s->storeFileEvents.get(), files = s->projectFilesSignal.get()](QStringList paths) {
        events->announceRewritten(paths);
        if (std::any_of(paths.cbegin(), paths.cend(), [](const QString& p) { return p.endsWith(QLatin1String(".md")); }))
          files->bump();
      };
      // A conflict's server text is kept in the chapter's version history,
      // where the writer finds both in 修改记录.
      sync.keepServerVersion = [store = s->manuscriptStore.get()](QString root, QString inner,
                                                                   QString text) -> QCoro::Task<void> {
        const auto doc = resolveDocumentPath(root, inner);
        if (!doc) co_return;
        co_await store->keepVersion(root, doc->key, text, serverVersionName(inner.section(u'/', -1)));
      };
      // Opening a novel folder the run created registers it on the shelf.
      ProjectRepository* repository = s->projectRepository.get();
      sync.novelIdentity = [repository](QString folder) -> QCoro::Task<std::optional<QString>> {
        const auto opened = co_await repository->open(folder);
        if (!opened.isSuccess()) co_return std::nullopt;
        co_return opened.value().project.id;
      };
      spawnGuarded(afterSecrets(QPointer<SettingsService>(s->settingsService.get()),
                                [sync = std::move(sync)]() mutable { setCloudSyncContext(std::move(sync)); }),
                   QStringLiteral("cloud sync context"));
    }

    // ---- the LAN share: its switch and token, the server started when the
    // writer left it on (start-up does not wait for the bind).
    step(60, "lanShare");
    {
      s->lanSyncPrefs.assign(std::make_unique<LanSyncPrefs>(s->dataFolder + QStringLiteral("/lan_sync.json")));
      co_await s->lanSyncPrefs->load();
      s->lanShare.assign(std::make_unique<LanShareService>(s->syncCatalog.get(), s->lanSyncPrefs.get(),
                                                           s->dataFolder + QStringLiteral("/lan_share")));
      setCurrentLanShareService(s->lanShare.get());
      if (s->lanSyncPrefs->enabled) spawnGuarded(s->lanShare->start(), QStringLiteral("lan share start"));
    }

    step(61, "storageInit");
    if (const auto result = s->storageService->init(); const auto* error = result.errorOrNull())
      throw StepFailure(error->message().toStdString());

    step(62, "collectionStoreInit");
    if (const auto result = s->collectionStore->init(); const auto* error = result.errorOrNull())
      throw StepFailure(error->message().toStdString());

    step(63, "done");
    clock.end();
  } catch (const std::exception& e) {
    s->started = false;
    s->startError = QString::fromUtf8(e.what());
    logLine(QStringLiteral("[pendraleth] "), QStringLiteral("启动在第 %1 步失败，进入本地模式").arg(current),
            s->startError);
  } catch (...) {
    s->started = false;
    s->startError = QStringLiteral("未知错误（第 %1 步）").arg(current);
  }
  clock.end();
  s->trace = clock.lines();
  co_return s;
}

}  // namespace pnd
