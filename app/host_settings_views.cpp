// The settings frame with the pages other modules own, and the community
// and tutorial entries.
#include "host_views.h"

#include "app_services.h"
#include "account/account_service.h"
#include "account/client_config_service.h"
#include "account/ui/account_page.h"
#include "account/ui/agreement_pages.h"
#include "core/error_hooks.h"
#include "ai/ai_context_prefs.h"
#include "ai/model_channels.h"
#include "core/diagnostics_journal.h"
#include "core/log.h"
#include "core/settings_service.h"
#include "core/store_file_events.h"
#include "transfer/local_data.h"
#include "world/world_chat_controller.h"
#include "world/world_prefs.h"
#include "model_settings/ui/params_page.h"
#include "model_settings/ui/provider_page.h"
#include "service_info/support_qr.h"
#include "service_info/ui/about_page.h"
#include "service_info/ui/community_groups_dialog.h"
#include "service_info/ui/support_qr_dialog.h"
#include "service_info/ui/tutorial.h"
#include "shell/ui/settings/settings_frame.h"
#include "service_info/service_helpers.h"
#include "platform/path_revealer.h"
#include "sync/ui/cloud_sync_page.h"
#include "assistant/assistant_sessions.h"
#include "projects/ui/memo_panel.h"
#include "projects/ui/workbench/workspace_screen.h"
#include "projects/workspace/project_tabs.h"
#include "projects/workspace/workspace_controller.h"
#include "projects/workspace/project_files_signal.h"
#include "service_info/telemetry.h"
#include "skills/local_skill_loader.h"
#include "skills/skill_registry.h"
#include "skills/skill_store.h"
#include "transfer/ui/storage_locations_panel.h"

#include <QApplication>
#include <QFileInfo>
#include <QHash>

#include <QTimer>

namespace pnd {

namespace {

// The settings frame's last section, "关于本软件".
constexpr int kAboutSettingsSection = 7;
// "本地数据": where works and skills are kept.
constexpr int kLocalDataSettingsSection = 6;
// The sections "AI 提供商" and "参数".
constexpr int kProviderSettingsSection = 0;
constexpr int kParamsSettingsSection = 3;
// "云同步": WebDAV backup and restore.
constexpr int kCloudSyncSettingsSection = 5;

using SettingsPage = std::function<QWidget*(int index, QWidget* parent)>;

// The skills of a moved skills folder: the store's root, then the loader.
QCoro::Task<void> reloadSkillsFrom(QPointer<SkillStore> store, QPointer<LocalSkillLoader> loader, QString folder) {
  if (store) store->setRoot(folder);
  if (loader) co_await loader->loadAll(folder);
}

QCoro::Task<void> refreshRestoredSkills(QPointer<SkillStore> store, QPointer<LocalSkillLoader> loader) {
  if (!store || !loader) co_return;
  auto refreshing = refreshSkills(store.data(), loader.data());
  const auto refreshed = co_await std::move(refreshing);
  if (const auto* e = refreshed.errorOrNull()) logLine(QStringLiteral("[restore] "), QStringLiteral("恢复后重读 skill 失败"), e->message());
}

// The workspace screen the settings frame stands in.
WorkspaceScreen* workspaceAround(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget())
    if (auto* screen = qobject_cast<WorkspaceScreen*>(w)) return screen;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* screen = w->findChild<WorkspaceScreen*>()) return screen;
  return nullptr;
}

QCoro::Task<void> landAndCloseNovels(QPointer<WorkspaceScreen> screen, std::function<QCoro::Task<void>()> flush) {
  if (flush) {
    auto flushing = flush();
    co_await std::move(flushing);
  }
  if (!screen) co_return;
  // Every novel tab and session goes; the settings page the move runs from
  // stays open (closing all novels the usual way would close it too).
  if (ProjectTabs* tabs = screen->services().projectTabs) {
    {
      const QSignalBlocker block(tabs);
      while (!tabs->tabs().isEmpty()) tabs->closeAt(0);
    }
    Q_EMIT tabs->changed();
  }
  if (WorkspaceController* workspace = screen->services().workspace) workspace->closeAll();
  screen->closeAllDocuments();
}

// The open memo boards read memos.json again.
void reloadMemoBoards() {
  for (QWidget* w : QApplication::allWidgets())
    if (auto* panel = qobject_cast<MemoPanel*>(w))
      if (panel->store()) panel->store()->reload();
}

}  // namespace

void followStoreFiles(AppServices* s) {
  StoreFileEvents* events = s ? s->storeFileEvents.getIfAssigned() : nullptr;
  if (!events) return;
  // The same list of store files the full backup holds and its restore
  // announces.
  LocalDataFolders folders;
  folders.supportFolder = s->supportFolder;
  folders.dataFolder = s->dataFolder;
  AssistantSessions* sessions = s->assistantSessions.getIfAssigned();
  QPointer<WorldChatController> world = s->worldChatController.getIfAssigned();
  QPointer<WorldPrefs> prefs = s->worldPrefs.getIfAssigned();
  const QHash<QString, std::function<void()>> reloads = {
      {QStringLiteral("ai_conversations.json"), [sessions] { if (sessions) sessions->reloadFromDisk(); }},
      {QStringLiteral("memos.json"), [] { reloadMemoBoards(); }},
      {QStringLiteral("world_chat.json"), [world] { if (world) world->reloadFromDisk(); }},
      {QStringLiteral("world_prefs.json"), [prefs] { if (prefs) spawnGuarded(prefs->load(), QStringLiteral("world prefs reload")); }},
      // The idea and synopsis histories are read when their dialog opens.
  };
  for (const AppDataFile& file : folders.appDataFiles())
    if (const auto reload = reloads.constFind(QFileInfo(file.path).fileName()); reload != reloads.cend())
      events->follow(file.path, events, *reload);
}

namespace {

// "本地数据": folders, backup, statistics, reset; the running services that
// hold what those touch are told here.
SettingsPage localDataSettingsPages(AppServices* s, SettingsService* settings,
                                    std::function<QCoro::Task<void>()> flushOpenChapters) {
  return [s, settings, flushOpenChapters](int index, QWidget* parent) -> QWidget* {
    if (index != kLocalDataSettingsSection) return nullptr;
    LocalDataPageDeps deps;
    // Before the works folder moves, what is typed lands and the novels
    // close: an open page, its autosave or its session written after the
    // move would make a ghost of the novel in the old folder.
    QPointer<WorkspaceScreen> screen = workspaceAround(parent);
    deps.beforeWorksMove = [screen, flushOpenChapters] { return landAndCloseNovels(screen, flushOpenChapters); };
    QPointer<ProjectFilesSignal> files = s ? s->projectFilesSignal.getIfAssigned() : nullptr;
    QPointer<SkillStore> store = s ? s->skillStore.getIfAssigned() : nullptr;
    QPointer<LocalSkillLoader> loader = s ? s->localSkillLoader.getIfAssigned() : nullptr;
    QPointer<SkillRegistry> registry = s ? s->skillRegistry.getIfAssigned() : nullptr;
    AssistantSessions* sessions = s ? s->assistantSessions.getIfAssigned() : nullptr;
    QPointer<SettingsService> service = settings;
    deps.worksFolderChanged = [files] {
      if (files) files->bump();
    };
    deps.skillsFolderChanged = [store, loader](QString folder) { return reloadSkillsFrom(store, loader, folder); };
    // Every store whose file came back reads it again through the one
    // announcement the stores follow (a sync run announces the same way).
    QPointer<StoreFileEvents> events = s ? s->storeFileEvents.getIfAssigned() : nullptr;
    deps.restored = [events, files, store, loader](const QStringList& rewritten) {
      if (events) events->announceRewritten(rewritten);
      // The file views show what came back.
      if (files) files->bump();
      // Skills that came back are skill folders, not store files: the
      // registry reads the skills folder again, as "刷新" does.
      if (store && loader) spawnGuarded(refreshRestoredSkills(store, loader), QStringLiteral("skills after restore"));
    };
    // After the reset deleted their files nothing in memory may write them
    // back: the settings go to their defaults, the conversations are read
    // again (none), the user skills leave the registry.
    deps.dataReset = [service, sessions, registry] {
      if (service) service->forgetStoredContent();
      if (sessions) sessions->reloadFromDisk();
      if (registry) {
        QStringList local;
        for (const SkillEntry& e : registry->skills())
          if (!e.isSuperEngine()) local << e.id;
        for (const QString& id : local) registry->unregister(id);
      }
    };
    deps.clearLocalStats = [] { TelemetryService::instance().clearLocalStats(); };
    return makeLocalDataPage(settings, std::move(deps), parent);
  };
}

// "我的账号": the account page, with the configured number of login devices.
constexpr int kAccountSettingsSection = 1;

SettingsPage accountSettingsPages(AccountService* account, QPointer<ClientConfigService> clientConfig) {
  return [account, clientConfig](int index, QWidget* parent) -> QWidget* {
    if (index != kAccountSettingsSection) return nullptr;
    AccountPageDeps deps;
    deps.account = account;
    deps.maxDevices = [clientConfig]() -> std::optional<int> {
      return clientConfig ? clientConfig->maxDevicesPerUser() : std::nullopt;
    };
    deps.openProviders = [](QWidget* page) {
      for (QWidget* w = page; w; w = w->parentWidget())
        if (auto* frame = qobject_cast<SettingsFrame*>(w)) {
          // After the click: choosing a section replaces the page it came from.
          QTimer::singleShot(0, frame, [frame] { frame->select(kProviderSettingsSection); });
          return;
        }
    };
    deps.openSupport = [](QWidget* page) {
      spawnGuarded(SupportQrDialog::open(SupportQrService::shared(), page), QStringLiteral("support qr"));
    };
    return new AccountPage(std::move(deps), parent);
  };
}

// "AI 提供商" and "参数".
SettingsPage modelSettingsPages(AiContextPrefs* aiPrefs) {
  return [aiPrefs](int index, QWidget* parent) -> QWidget* {
    if (index == kProviderSettingsSection) return new ProviderSettingsPage(modelChannelsOrNull(), parent);
    if (index == kParamsSettingsSection) return new ParamsPage(aiPrefs, parent);
    return nullptr;
  };
}

// "云同步", on the saved WebDAV settings and the sync state file.
SettingsPage syncSettingsPages(SettingsService* settings, WebDavSyncStateStore* stateStore, LanShareService* lanShare,
                               DocumentService* documents, std::shared_ptr<AtomicFileStore> files,
                               DocumentTextWrite restoreWrite) {
  return [settings, stateStore, lanShare, documents, files, restoreWrite](int index, QWidget* parent) -> QWidget* {
    if (index != kCloudSyncSettingsSection) return nullptr;
    CloudSyncPageDeps deps;
    deps.settings = settings;
    deps.stateStore = stateStore;
    deps.lanShare = lanShare;
    deps.revealFolder = [](const QString& folder) -> QString {
      const platform::RevealOutcome shown = platform::PathRevealer().openFolder(folder);
      return shown.status == platform::RevealStatus::success ? QString() : shown.message;
    };
    deps.openUrl = [](const QUrl& url) { openInExternalBrowser(url); };
    // The report's conflict line opens the chapter's 修改记录.
    if (files)
      deps.openChangeHistory = [documents, files, restoreWrite](QString root, QString relativePath, QWidget* over) {
        return openChapterChangeHistory(documents, files, restoreWrite, std::move(root), std::move(relativePath), over);
      };
    return new CloudSyncPage(std::move(deps), parent);
  };
}

// "关于本软件", with the filing numbers of the client configuration.
SettingsPage serviceInfoSettingsPages(DiagnosticsJournal* journal, QPointer<ClientConfigService> clientConfig,
                                      UpdateCheckRunner runUpdate, AccountService* account) {
  return [journal, clientConfig, runUpdate, account](int index, QWidget* parent) -> QWidget* {
    if (index != kAboutSettingsSection) return nullptr;
    AboutPageDeps deps;
    deps.journal = journal;
    deps.support = &SupportQrService::shared();
    deps.openSupportQr = [](QWidget* page) {
      spawnGuarded(SupportQrDialog::open(SupportQrService::shared(), page), QStringLiteral("support qr"));
    };
    if (clientConfig) deps.filings = clientConfig->filings();
    // The two legal documents; without a server they say so and send nothing.
    QPointer<AccountService> svc(account);
    deps.openUserAgreement = [svc](QWidget* page) {
      spawnGuarded(openUserAgreementPage(svc.data(), page), QStringLiteral("user agreement"));
    };
    deps.openPrivacyPolicy = [svc](QWidget* page) {
      spawnGuarded(openPrivacyPolicyPage(svc.data(), page), QStringLiteral("privacy policy"));
    };
    if (runUpdate)
      deps.runUpdateCheck = [runUpdate](QWidget* page) {
        QPointer<AboutPage> about(qobject_cast<AboutPage*>(page));
        runUpdate(page, [about](const QString& text) {
          if (about) about->showNotice(text);
        });
      };
    auto* about = new AboutPage(std::move(deps), parent);
    // Filing numbers the background fetch delivers show at once.
    if (clientConfig)
      QObject::connect(clientConfig, &ClientConfigService::changed, about,
                       [about, clientConfig] { about->setFilings(clientConfig->filings()); });
    return about;
  };
}

}  // namespace

void hostSettingsViews(const HostContext& c, WorkspaceHostedViews& views) {
  SettingsService* settings = c.settings;
  // The pages other modules own, by section index; the frame builds the
  // appearance page itself and a placeholder for the rest.
  const QList<SettingsPage> owners = {localDataSettingsPages(c.s, settings, c.flushOpenChapters),
                                      accountSettingsPages(c.s->accountService.getIfAssigned(),
                                                           QPointer<ClientConfigService>(c.s->clientConfig.getIfAssigned())),
                                      modelSettingsPages(c.s->aiContextPrefs.getIfAssigned()),
                                      serviceInfoSettingsPages(c.s->diagnosticsJournal.getIfAssigned(),
                                                               QPointer<ClientConfigService>(c.s->clientConfig.getIfAssigned()),
                                                               c.runUpdateCheck, c.s->accountService.getIfAssigned()),
                                      syncSettingsPages(settings, c.s->syncStateStore.getIfAssigned(), c.s->lanShare.getIfAssigned(),
                                                        c.documents, c.s->fileStore.isAssigned() ? c.s->fileStore.shared() : nullptr,
                                                        c.restoreWrite),
                                      skillsSettingsPage(c)};
  views.settingsFrame = [settings, owners](WorkspaceScreen& screen, QWidget* parent) -> QWidget* {
    QPointer<WorkspaceScreen> guard(&screen);
    auto pages = [owners](int index, QWidget* pageParent) -> QWidget* {
      for (const SettingsPage& owner : owners)
        if (QWidget* page = owner(index, pageParent)) return page;
      return nullptr;
    };
    SettingsFrameInputs in{[guard] {
                             if (guard) guard->closeSettings();
                           },
                           screen.settingsSection(), std::move(pages), settings};
    return new SettingsFrame(std::move(in), parent);
  };
}

void hostServiceInfoViews(const HostContext&, WorkspaceHostedViews& views) {
  views.openCommunity = [](WorkspaceScreen& screen) {
    spawnGuarded(showCommunityGroupsDialog({}, &screen), QStringLiteral("community groups"));
  };
  views.openTutorial = [](WorkspaceScreen& screen) {
    spawnGuarded(openTutorial(&screen), QStringLiteral("tutorial"));
  };
}

}  // namespace pnd
