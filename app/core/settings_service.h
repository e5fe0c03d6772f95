#pragma once

// The application-wide settings: held in memory, read once from
// <Documents>/pendraleth_data/settings.json, migrated, and written whole after
// every change. Secrets never enter the file: provider API keys
// (api_key_<provider>), custom endpoint keys (endpoint_key_<id>) and the
// WebDAV password (webdav_password) live in protected storage, or — when
// that does not work — in memory for this run only. Keys in the environment
// (SENSENOVA_API_KEY, DEEPSEEK_API_KEY, OPENAI_API_KEY, ANTHROPIC_API_KEY) are
// used but never written anywhere.
//
// The file is written by one serialised writer through settings.json.tmp and
// a rename, keeping settings.json.bak. A file that cannot be understood is
// kept aside as settings.json.corrupt-<time> before defaults are used.
//
// The file is read first; the keys in protected storage are read after it,
// while the program goes on (a keyring may take a long while to answer, or
// never be there). Whatever needs a secret awaits that one read first:
// saves, the WebDAV password, endpoint keys. A key, endpoint, password or
// provider choice the writer set while the read ran stays the writer's.
//
// Usage (composition root):
//   SettingsService settings(&registry, platform::plugins().protectedStorage());
//   co_await settings.loadFile();       // the file; the keys follow
//   ...
//   co_await settings.secretsRead();    // before anything that needs a key
//   ...
//   settings.setThemeMode(ThemeMode::light);   // notifies, then saves
//   co_await settings.flush();                 // before the process ends

#include "core/appearance_settings.h"
#include "core/atomic_write.h"
#include "core/endpoint_config.h"
#include "core/core_enums.h"
#include "core/mutation_result.h"
#include "core/settings_records.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pnd::platform {
class ProtectedStoragePlugin;
}

namespace pnd {

// The providers whose keys may come from the environment, in this order.
struct EnvKeyProvider {
  const char* providerId;
  const char* variable;
};
inline constexpr EnvKeyProvider kEnvKeyProviders[] = {
    {"sensenova", "SENSENOVA_API_KEY"},
    {"deepseek", "DEEPSEEK_API_KEY"},
    {"openai", "OPENAI_API_KEY"},
    {"claude", "ANTHROPIC_API_KEY"},
};

inline const QString kApiKeyPrefix = QStringLiteral("api_key_");
inline const QString kEndpointKeyPrefix = QStringLiteral("endpoint_key_");
inline const QString kWebDavPasswordKey = QStringLiteral("webdav_password");

inline const QString kSettingsSaveFailed = QStringLiteral("设置保存失败");
inline const QString kSkillFolderSaveFailed = QStringLiteral("skill 目录保存失败");
inline const QString kStorageLocationSaveFailed = QStringLiteral("存储位置保存失败");
inline const QString kModelChoiceSaveFailed = QStringLiteral("模型设置保存失败");

class SettingsService : public QObject {
  Q_OBJECT
 public:
  using EnvReader = std::function<QString(const char* variable)>;

  // `secure` may be null: secrets then live in memory for this run only.
  SettingsService(EndpointRegistry* registry, platform::ProtectedStoragePlugin* secure, QObject* parent = nullptr);
  ~SettingsService() override;

  // Tests: where environment variables come from (default: the process).
  void setEnvReader(EnvReader reader) { env_ = std::move(reader); }

  // Reads and migrates the file once, then the keys from protected storage;
  // later calls do nothing. Without a path:
  // <Documents>/pendraleth_data/settings.json. Does not notify.
  QCoro::Task<void> load(std::optional<QString> settingsFilePath = std::nullopt);
  // Only the file (and the key file): ends before protected storage has
  // answered, whose read then goes on by itself. Notifies once the read
  // brought anything.
  QCoro::Task<void> loadFile(std::optional<QString> settingsFilePath = std::nullopt);
  bool isLoaded() const { return loaded_; }
  // Whether the keys from protected storage are in (or its absence known).
  bool secretsKnown() const { return secretsKnown_; }
  // Completes once they are; at once when they already are or no load was
  // started. The one read started by the load is shared by everyone who
  // waits.
  QCoro::Task<void> secretsRead();
  std::optional<QString> settingsFilePath() const { return filePath_; }
  static QString defaultSettingsFilePath();

  // Writes the whole current state. A success without writing before load.
  // Failure: "设置保存失败" (no code). Saves are serialised: one waiting
  // behind a running one writes the state current when it starts, and saves
  // queued together share one write. While the keys are still being read
  // a save waits for them (it stores them too).
  QCoro::Task<VoidResult> save();
  // Notifies the listeners, then saves without waiting.
  void notifyAndSave();
  // After "清除本机数据" deleted settings.json: everything the file held goes
  // back to its default in memory, so no later save writes the old
  // configuration back. Where the works and skills live is kept (the
  // novels stay where they are; without it the next start would look for
  // them in the default folder) and then saved when set. Keys from the
  // environment stay; nothing in protected storage is touched.
  void forgetStoredContent();
  // Completes when no save is running or waiting (the close path awaits it).
  QCoro::Task<void> flush();

  // ---- fields ----
  ThemeMode themeMode() const { return themeMode_; }
  AppRightPanelMode rightPanelMode() const { return rightPanelMode_; }
  AppearanceSettings& appearance();
  const QString& selectedProvider() const { return selectedProvider_; }
  const QMap<QString, QString>& selectedModelIds() const { return selectedModelIds_; }
  std::optional<QString> selectedModelId(const QString& providerId) const;
  const std::vector<EndpointConfig>& customEndpoints() const { return customEndpoints_; }
  const std::vector<EndpointConfig>& platformEndpoints() const { return platformEndpoints_; }
  bool migratedDesktopFontToLxgw() const { return migratedDesktopFont_; }
  const OnboardingState& onboarding() const { return onboarding_; }
  const WebDavSettings& webDav() const { return webDav_; }
  const AnalyticsConsent& analyticsConsent() const { return analytics_; }
  const std::optional<QString>& customStoragePath() const { return customStoragePath_; }
  const std::optional<QString>& customSkillPath() const { return customSkillPath_; }
  const QMap<QString, QString>& pickerDirectories() const { return pickerDirectories_; }
  EndpointRegistry* registry() const { return registry_; }

  // ---- secrets ----
  bool secureStorageAvailable() const { return secureAvailable_; }
  // The run-only key of the provider, else its key, else "".
  QString apiKeyFor(const QString& providerId) const;
  // Providers whose key came from the environment.
  const QSet<QString>& environmentProviders() const { return envProviders_; }
  bool hasRunOnlyKey(const QString& providerId) const { return runOnlyKeys_.contains(providerId); }
  // Sets (or, with "", clears) a provider's key, hands it to the registry,
  // notifies and saves.
  void setApiKey(const QString& providerId, const QString& key);

  // These four wait for the keys' read first.
  QCoro::Task<bool> saveWebDavPassword(QString password);
  QCoro::Task<std::optional<QString>> readWebDavPassword();
  QCoro::Task<std::optional<QString>> readEndpointKey(QString endpointId);
  // Writes endpoint_key_<id> (deletes it for an empty key) while protected
  // storage works; false otherwise or on failure (the key then lives only in
  // memory, in the endpoint record, for this run).
  QCoro::Task<bool> writeEndpointKey(QString endpointId, QString key);
  // The same, started and not waited for: the settings' own changes of an
  // endpoint keep its protected-storage entry in step this way (a missing or
  // empty key deletes the entry). Failures are logged and otherwise ignored.
  void storeEndpointKey(const QString& endpointId, const std::optional<QString>& key);

  // Without a keyring the writer may choose to keep a custom endpoint's key
  // in a file of its own, <config>/com.pendraleth/Pendraleth/endpoint_keys.json
  // (mode 0600, written durably, never settings.json), so that it outlives
  // the run. The choice is the file's entry: it is read back at load and
  // dropped with the endpoint.
  static QString defaultKeyFilePath();
  bool endpointKeyInFile(const QString& endpointId) const { return keyFileIds_.contains(endpointId); }
  // Keeps (or stops keeping) the endpoint's key in the key file from now
  // on; the file is rewritten at once. With a keyring the key goes there
  // instead and the choice is refused.
  void setEndpointKeyInFile(const QString& endpointId, bool keep);
  // Whether the endpoint's key will still be known after a restart.
  bool endpointKeyKept(const QString& endpointId) const {
    return secureAvailable_ || keyFileIds_.contains(endpointId);
  }

  // Messages for the writer about secrets that could not be kept (shown by
  // the shell once it exists). pendingNotices() hands over those raised
  // before anyone listened, and clears them.
  QStringList takePendingNotices();

  // ---- changes (notify, then save without waiting) ----
  void setThemeMode(ThemeMode mode);
  void setRightPanelMode(AppRightPanelMode mode);
  void setSelectedProvider(const QString& providerId);
  void setSelectedModelId(const QString& providerId, const QString& modelId);
  void setOnboarding(const OnboardingState& state);
  // The password of `settings` is kept in memory only.
  void setWebDav(const WebDavSettings& settings);
  // The same, awaited: true only when a non-empty password was stored in
  // protected storage.
  QCoro::Task<bool> storeWebDav(WebDavSettings settings);
  void setAnalyticsConsent(const AnalyticsConsent& consent);
  // Custom endpoints (key kept in memory and, through writeEndpointKey, in
  // protected storage). The registry gets the same change.
  void upsertCustomEndpoint(const EndpointConfig& endpoint);
  void removeCustomEndpoint(const QString& endpointId);
  // The maker's channel endpoints (the channel resolver's upsert).
  void upsertPlatformEndpoint(const EndpointConfig& endpoint);

  // The three changes that wait for the save and restore the previous value
  // when it fails, answering the failure with their own message.
  QCoro::Task<VoidResult> setCustomStoragePath(std::optional<QString> path);
  QCoro::Task<VoidResult> setCustomSkillPath(std::optional<QString> path);
  QCoro::Task<VoidResult> saveModelChoice(QString providerId, QString modelId);

  // Remembered dialog folders by PickerPurpose name. Setting stores and
  // saves without notifying; an empty name or folder, or the same folder
  // again, does nothing.
  std::optional<QString> pickerDirectory(const QString& purposeName) const;
  void setPickerDirectory(const QString& purposeName, const QString& folder);

  // The object that save() writes (for tests and diagnostics; no secrets).
  Json toFileJson() const;

  // Tests: replaces rename(2) for the settings file's atomic step.
  void setRenameForTests(RenameOperation fn) { renameForTests_ = std::move(fn); }

 Q_SIGNALS:
  // Listeners rebuild from the service's state.
  void changed();
  // A message for the writer (a secret that will not be kept past this run).
  void userNotice(const QString& message);
  // Internal: a save finished; the load finished.
  void saveSettled();
  void loadFinished();
  void secretsSettled();

 private:
  // What the settings file held that belongs elsewhere: keys and the WebDAV
  // password written in plain text by an older version, to move to the
  // protected storage.
  struct FileRead {
    bool saveDue = false;
    QMap<QString, QString> plainKeys;
    QString plainWebDavPassword;
  };
  // The prefix of this service's log lines.
  inline static const QString kSettingsLogTag = QStringLiteral("SettingsService: ");
  void readAndMigrateFile();
  QCoro::Task<void> readSecretsAndMigrate();
  QCoro::Task<bool> migrateSecrets();
  FileRead readFile();
  QCoro::Task<std::optional<QString>> readWebDavPasswordNow();
  QCoro::Task<std::optional<QString>> readEndpointKeyNow(QString endpointId);
  QCoro::Task<bool> saveWebDavPasswordNow(QString password);
  QCoro::Task<VoidResult> saveSerialised(bool waitForSecrets);
  QCoro::Task<void> secureProbe();
  QCoro::Task<void> storeApiKeysSecurely();
  std::optional<QString> writeFile(const QByteArray& bytes);
  void saveInBackground();
  QCoro::Task<VoidResult> saveOnce();
  void raiseNotice(const QString& message);
  void readKeyFile();
  void writeKeyFile();
  void keepAside(const QString& why, const Json* parsed = nullptr);
  void writeNowBeforeExit();
  bool savePending() const { return saveRunning_ || saveRequested_ > saveCompleted_; }
  bool readingSecrets() const { return loadStarted_ && !secretsKnown_; }

  EndpointRegistry* registry_;
  platform::ProtectedStoragePlugin* secure_;
  EnvReader env_;
  RenameOperation renameForTests_;

  ThemeMode themeMode_ = ThemeMode::dark;
  AppRightPanelMode rightPanelMode_ = AppRightPanelMode::assistant;
  std::optional<AppearanceSettings> appearance_;
  QString selectedProvider_ = QStringLiteral("free");
  QMap<QString, QString> apiKeys_;
  QSet<QString> envProviders_;
  bool loaded_ = false;
  std::optional<QString> filePath_;
  std::vector<EndpointConfig> customEndpoints_;
  std::vector<EndpointConfig> platformEndpoints_;
  bool secureAvailable_ = false;
  bool migratedDesktopFont_ = false;
  QMap<QString, QString> runOnlyKeys_;
  // Custom endpoints whose key the writer keeps in the key file.
  QSet<QString> keyFileIds_;
  QMap<QString, QString> selectedModelIds_;
  OnboardingState onboarding_;
  WebDavSettings webDav_;
  AnalyticsConsent analytics_;
  std::optional<QString> customStoragePath_;
  QMap<QString, QString> pickerDirectories_;
  std::optional<QString> customSkillPath_;

  bool loadStarted_ = false;
  bool secretsKnown_ = false;
  // What the file gave that the keys' read still has to act on.
  std::unique_ptr<FileRead> fileRead_;
  // What the writer changed while the keys were still being read: the
  // stored values never replace these.
  QSet<QString> writerKeys_;
  QSet<QString> writerEndpoints_;
  bool writerWebDav_ = false;
  bool writerProvider_ = false;
  bool webDavPasswordRunOnly_ = false;
  bool scrubBackup_ = false;
  // The file's WebDAV address had an account (a password) written into it.
  bool addressHeldAccount_ = false;
  QStringList pendingNotices_;
  // Serialised writer state.
  bool saveRunning_ = false;
  quint64 saveRequested_ = 0;
  quint64 saveCompleted_ = 0;
  std::optional<MutationError> lastSaveError_;
};

}  // namespace pnd
