#pragma once

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace pnd {

class AccountService;
class WebSearchClient;
class AiContextPrefs;
class AssistantSessions;
class ClientConfigService;
class AtomicFileStore;
class CanonStore;
class CollectionStore;
class DiagnosticsJournal;
class FolderSources;
class StoreFileEvents;
class DocumentService;
class ManuscriptStore;
class OpenChapters;
class LlmClientRegistry;
class LocalSkillLoader;
class ModelChannels;
class ServerApi;
class MutationProtocol;
class PendingEditsStore;
class ProjectAssetRepository;
class ProjectMetaLocator;
class ProjectRegistryReader;
class ProjectRepository;
class ProjectFilesSignal;
class ProjectTabs;
class SettingsService;
class SkillRegistry;
class SkillStore;
class SyncContentCatalog;
class WebDavSyncStateStore;
class LanSyncPrefs;
class LanShareService;
class StorageService;
class WorkspaceController;
class WorldChatController;
class WorldPrefs;
class WorldSessionStore;

// A service slot: assigned exactly once, read only after that. Reading an
// unassigned slot or assigning one twice is a programming error (throws).
template <typename T>
class ServiceSlot {
 public:
  bool isAssigned() const { return value_ != nullptr; }
  T& operator*() const { return *get(); }
  T* operator->() const { return get(); }
  T* get() const {
    if (!value_) throw std::logic_error(std::string("service slot read before it was assigned: ") + name_);
    return value_.get();
  }
  // Null when unassigned, for readers that may run after a failed start.
  T* getIfAssigned() const { return value_.get(); }
  // For services that other services hold a share of.
  std::shared_ptr<T> shared() const {
    get();
    return value_;
  }
  void assign(std::unique_ptr<T> value) { assign(std::shared_ptr<T>(std::move(value))); }
  void assign(std::shared_ptr<T> value) {
    if (value_) throw std::logic_error(std::string("service slot assigned twice: ") + name_);
    value_ = std::move(value);
  }
  explicit ServiceSlot(const char* name) : name_(name) {}

 private:
  const char* name_;
  // Shared only so that the header needs no complete service types; the
  // container is the one owner.
  std::shared_ptr<T> value_;
};

// Every long-lived service of the application, built once by
// composeAppServices in one fixed order. Screens reach it through instance()
// and never own or replace a service. After a failed start the slots of the
// failed step and of every later step stay unassigned.
class AppServices {
 public:
  ~AppServices();

  // The container, or null before the composition root has begun; set
  // before the first service is built, so it exists after a failed start.
  static AppServices* instance();

  bool started = true;
  QString startError;
  // The steps that ran, in order, each with its time ("16
  // diagnosticsJournal 3.1 ms"): the start-up
  // trace the debug output shows, and what tests read.
  QStringList trace;

  // The diagnostics journal's writes of the start (this start's record,
  // the clean-up), running on a worker; the container waits for them.
  QFuture<void> journalStartWrites;

  // The crash logs go into this start's support folder while it lives; the
  // folder set before comes back with its end, so a crash recorded later
  // never writes into a support folder that belongs to no running start.
  std::optional<QString> logsFolderBefore;

  // What the start tells the writer once the window is up: work that a
  // kill cut off, finished or taken back before any store read its files.
  QStringList startNotices;

  QString supportFolder;    // S
  QString documentsFolder;  // D

  QString dataFolder;       // R: pendraleth_data in D

  // The one source of the works and skills folders (asked when used), and
  // the one way a store hears that its file was rewritten from outside.
  ServiceSlot<FolderSources> folderSources{"folderSources"};
  ServiceSlot<StoreFileEvents> storeFileEvents{"storeFileEvents"};

  ServiceSlot<StorageService> storageService{"storageService"};
  ServiceSlot<AtomicFileStore> fileStore{"fileStore"};
  ServiceSlot<ProjectFilesSignal> projectFilesSignal{"projectFilesSignal"};
  ServiceSlot<DiagnosticsJournal> diagnosticsJournal{"diagnosticsJournal"};
  ServiceSlot<PendingEditsStore> pendingEditsStore{"pendingEditsStore"};
  ServiceSlot<AiContextPrefs> aiContextPrefs{"aiContextPrefs"};
  ServiceSlot<CollectionStore> collectionStore{"collectionStore"};
  ServiceSlot<DocumentService> documentService{"documentService"};
  // The novels' structured canon library (characters, places, lore, plot).
  ServiceSlot<CanonStore> canonStore{"canonStore"};
  // The one writer of document texts, and the owner of the open chapters.
  ServiceSlot<ManuscriptStore> manuscriptStore{"manuscriptStore"};
  ServiceSlot<OpenChapters> openChapters{"openChapters"};
  ServiceSlot<ProjectRepository> projectRepository{"projectRepository"};
  ServiceSlot<ProjectRegistryReader> projectRegistry{"projectRegistry"};
  ServiceSlot<MutationProtocol> mutationProtocol{"mutationProtocol"};
  ServiceSlot<LlmClientRegistry> llmClientRegistry{"llmClientRegistry"};
  ServiceSlot<SettingsService> settingsService{"settingsService"};
  ServiceSlot<ProjectMetaLocator> projectMetaLocator{"projectMetaLocator"};
  ServiceSlot<ProjectAssetRepository> projectAssetRepository{"projectAssetRepository"};
  ServiceSlot<ProjectTabs> projectTabs{"projectTabs"};
  ServiceSlot<WorkspaceController> workspaceController{"workspaceController"};
  ServiceSlot<SkillRegistry> skillRegistry{"skillRegistry"};
  ServiceSlot<SkillStore> skillStore{"skillStore"};
  ServiceSlot<LocalSkillLoader> localSkillLoader{"localSkillLoader"};
  ServiceSlot<ClientConfigService> clientConfig{"clientConfig"};
  ServiceSlot<AccountService> accountService{"accountService"};

  // ---- assistant ----
  // The conversation file "ai_conversations.json" in the support folder, the
  // shared conversation list and the live thread of each novel.
  ServiceSlot<AssistantSessions> assistantSessions{"assistantSessions"};

  // ---- model channels ----
  // Provider health, channel pre-flight, endpoint and selection operations,
  // free-channel bootstrap, relay-key sync and the model switcher.
  ServiceSlot<ModelChannels> modelChannels{"modelChannels"};

  // The web client of the agent's web tools.
  ServiceSlot<WebSearchClient> webSearchClient{"webSearchClient"};

  // ---- world simulation ----
  // The legacy session file (read once), the world preferences and the
  // controller that owns every world line and writes world_chat.json.
  ServiceSlot<WorldSessionStore> worldSessionStore{"worldSessionStore"};
  ServiceSlot<WorldPrefs> worldPrefs{"worldPrefs"};
  ServiceSlot<WorldChatController> worldChatController{"worldChatController"};

  // ---- cloud sync ----
  // What leaves the machine, and the stamps of the last run
  // (pendraleth_data/webdav_sync_state.json).
  ServiceSlot<SyncContentCatalog> syncCatalog{"syncCatalog"};
  ServiceSlot<WebDavSyncStateStore> syncStateStore{"syncStateStore"};
  ServiceSlot<LanSyncPrefs> lanSyncPrefs{"lanSyncPrefs"};
  ServiceSlot<LanShareService> lanShare{"lanShare"};

 private:
  friend QCoro::Task<AppServices*> composeAppServices(struct ComposeOptions options);
  AppServices();
};

struct ComposeOptions {
  // Test seam: the step with this number throws as if its service failed.
  int failAtStep = -1;
  // The maker's server seam (the account's API client). Null until the
  // account is wired: the maker's channels then report an offline state and
  // custom endpoints work fully.
  ServerApi* serverApi = nullptr;
  // The maker's API base in place of the build's, asked at each use (a
  // loopback server in a test). Unset or empty: the build's base, which a
  // build naming no server leaves empty ("未配置账号服务器"). A signed
  // client configuration's address still comes first.
  std::function<QString()> apiBase;
};

// The account service of the running program, or null before the root has
// built it (also after a failed start).
AccountService* accountServiceOrNull();

// Builds the container; never throws: a failure leaves started false and
// the error's text in startError.
QCoro::Task<AppServices*> composeAppServices(ComposeOptions options = {});

// Tests only: forgets the container so that another can be composed.
void resetAppServicesForTest();

}  // namespace pnd
