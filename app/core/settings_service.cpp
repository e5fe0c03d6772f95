/*
 * Reads the settings from a JSON file, holds them in memory, passes endpoints and choices to the
 * registry and writes everything back as one JSON object. Loading has two stages: the file is read
 * in one go, then a spawned coroutine reads the secrets, and several setters mark what changed in
 * between so that this read does not overwrite it. Most setters change their member, tell the
 * registry where it is concerned, and end in notifyAndSave. Saves are numbered and run one at a
 * time, so a single write can answer several requests. The service may be destroyed while a
 * coroutine waits, so a QPointer is checked before members are touched again.
 */
#include "core/settings_service.h"

#include "core/atomic_write.h"
#include "core/error_hooks.h"
#include "core/json.h"
#include "core/log.h"
#include "core/settings_json.h"
#include "platform/plugins.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace pnd {

namespace {

// A bad element is turned into SettingsReadStop, which ends the read of the whole file at that
// point. The list is assigned only from a finished return value, so one bad entry among three
// leaves the member as it was, not half filled.
std::vector<EndpointConfig> readEndpointList(const Json& value) {
  std::vector<EndpointConfig> out;
  for (const Json& el : value) {
    try {
      out.push_back(EndpointConfig::fromJson(el));
    } catch (const EndpointJsonError& e) {
      throw SettingsReadStop(e.what());
    }
  }
  return out;
}

}  // namespace

// Both pointers may be null: without a registry the settings are only kept and saved, without
// protected storage the keys last for this run or live in the key file.
SettingsService::SettingsService(EndpointRegistry* registry, platform::ProtectedStoragePlugin* secure, QObject* parent)
    : QObject(parent), registry_(registry), secure_(secure) {
  // Every lookup of an environment key goes through this function; setApiKey uses it as well, to
  // tell a typed key from the environment's own.
  env_ = [](const char* variable) { return qEnvironmentVariable(variable); };
  analytics_ = AnalyticsConsent::init();
  if (auto* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { writeNowBeforeExit(); });
}

// Covers a service destroyed without aboutToQuit having fired. If it did fire, that write has
// already marked all requests as completed.
SettingsService::~SettingsService() { writeNowBeforeExit(); }

// Empty when the system names no documents folder; loadFile then leaves filePath_ unset and
// nothing is written.
QString SettingsService::defaultSettingsFilePath() {
  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (docs.isEmpty()) return {};
  return docs + QStringLiteral("/pendraleth_data/settings.json");
}

// Created on first use. The callback lets a change made on the object itself reach notifyAndSave
// without passing through a setter here.
AppearanceSettings& SettingsService::appearance() {
  if (!appearance_) appearance_ = AppearanceSettings::defaults([this] { notifyAndSave(); });
  return *appearance_;
}

std::optional<QString> SettingsService::selectedModelId(const QString& providerId) const {
  auto it = selectedModelIds_.constFind(providerId);
  if (it == selectedModelIds_.cend()) return std::nullopt;
  return *it;
}

// A key that protected storage did not take shadows the one in apiKeys_. With neither present the
// result is an empty string, which callers treat as no key.
QString SettingsService::apiKeyFor(const QString& providerId) const {
  if (auto it = runOnlyKeys_.constFind(providerId); it != runOnlyKeys_.cend()) return *it;
  return apiKeys_.value(providerId);
}

// The swap empties the queue, so each notice is handed out once.
QStringList SettingsService::takePendingNotices() {
  QStringList out;
  out.swap(pendingNotices_);
  return out;
}

// Queued as well as emitted: a notice raised before any screen is connected can still be fetched
// with takePendingNotices.
void SettingsService::raiseNotice(const QString& message) {
  pendingNotices_.append(message);
  Q_EMIT userNotice(message);
}

// ---- load -------------------------------------------------------------------

QCoro::Task<void> SettingsService::load(std::optional<QString> settingsFilePath) {
  QPointer<SettingsService> self(this);
  // The file stage alone makes the settings usable; load also waits for the secrets, so its caller
  // finds the keys in place.
  co_await loadFile(std::move(settingsFilePath));
  if (!self) co_return;
  co_await secretsRead();
}

QCoro::Task<void> SettingsService::loadFile(std::optional<QString> settingsFilePath) {
  QPointer<SettingsService> self(this);
  // Only the first call reads. A later one returns at once or waits for the first to finish, and
  // the path it was given is ignored.
  if (loaded_) co_return;
  if (loadStarted_) {
    while (self && !self->loaded_) co_await qCoro(self.data(), &SettingsService::loadFinished);
    co_return;
  }
  loadStarted_ = true;
  const QString path = settingsFilePath.value_or(defaultSettingsFilePath());
  if (path.isEmpty())
    logLine(kSettingsLogTag, QStringLiteral("找不到“文档”文件夹，设置只保留在本次运行里"));
  else
    filePath_ = path;
  readAndMigrateFile();
  // Set before the signal: a waiting call tests loaded_ as soon as it wakes, and would otherwise
  // wait for a signal that has already passed.
  loaded_ = true;
  Q_EMIT loadFinished();
  // Spawned, not awaited, so whoever waits for the file alone is not held up by a slow keyring.
  spawnGuarded(readSecretsAndMigrate(), QStringLiteral("settings secrets"));
}

// Keeps a copy of a settings file that could not be read in full, before a save replaces it.
// parsed is null when no JSON object came out of the text; otherwise it decides whether the copy
// is a scrubbed rewrite or a plain file copy.
void SettingsService::keepAside(const QString& why, const Json* parsed) {
  if (!filePath_) return;
  std::optional<QString> aside;
  const Json* webdav = parsed ? settingsField(*parsed, "webdav") : nullptr;
  const Json* address = webdav && webdav->is_object() ? settingsField(*webdav, "serverUrl") : nullptr;
  // There is an account in the address when taking it out changes the string.
  const bool accountInAddress = address && address->is_string() &&
                                webDavAddressWithoutAccount(fromStd(address->get<std::string>())) != fromStd(address->get<std::string>());
  const bool holdsSecrets =
      parsed && (settingsField(*parsed, "apiKeys") || accountInAddress ||
                 (settingsField(*parsed, "webdav") && settingsField(*settingsField(*parsed, "webdav"), "password")));
  if (holdsSecrets) {
    // The kept copy is for the writer's other settings; secrets stay out of it.
    Json scrubbed = *parsed;
    // The field may stand under either spelling, so both are erased.
    scrubbed.erase("apiKeys");
    scrubbed.erase("api_keys");
    if (scrubbed.contains("webdav") && scrubbed["webdav"].is_object()) scrubbed["webdav"].erase("password");
    // address points into parsed and not into the scrubbed copy, so the erasures above leave it
    // valid.
    if (accountInAddress)
      scrubbed["webdav"]["serverUrl"] = toStd(webDavAddressWithoutAccount(fromStd(address->get<std::string>())));
    // Written straight under the aside name: no copy with the secrets in it
    // ever lands beside the settings file.
    const QString path = freeAsidePath(*filePath_);
    DurableWriteOptions options;
    options.backup = BackupStep::none;
    // writeFileDurably returns a failure or nothing, so aside is set only once the copy is
    // written; the log line below depends on that.
    if (!writeFileDurably(path, dumpJson(scrubbed, 2), options)) aside = path;
  } else {
    aside = keepFileAside(*filePath_, /*move=*/false);
  }
  logLine(kSettingsLogTag, why + (aside ? QStringLiteral("；原文件另存为 ") + QFileInfo(*aside).fileName()
                             : QStringLiteral("；原文件没能另存，下次保存前仍在原处")));
}

// Fills the members straight from the file, but hands plain secrets back in the result, because
// where they go is known only after protected storage has answered. A missing file gives an empty
// result and leaves the members alone.
SettingsService::FileRead SettingsService::readFile() {
  FileRead out;
  if (!filePath_ || !QFileInfo::exists(*filePath_)) return out;

  std::optional<Json> parsed;
  QString error;
  {
    // The block closes the file before keepAside copies it.
    QFile f(*filePath_);
    if (f.open(QIODevice::ReadOnly)) {
      parsed = parseJson(f.readAll(), &error);
      // A valid document such as [] is no settings object; it is treated like unparsable text, so
      // the backup gets its turn.
      if (parsed && !parsed->is_object()) {
        parsed.reset();
        error = QStringLiteral("顶层不是对象");
      }
    } else {
      error = f.errorString();
    }
  }
  if (!parsed) {
    // Never silently: the writer's settings stay on disk beside the new file.
    keepAside(QStringLiteral("settings.json 读不出来（") + error + QStringLiteral("）"));
    // The backup goes through the same steps below as the file itself would, including the removal
    // of plain secrets.
    QFile bak(*filePath_ + QStringLiteral(".bak"));
    if (bak.open(QIODevice::ReadOnly)) {
      parsed = parseJson(bak.readAll());
      if (parsed && parsed->is_object()) {
        logLine(kSettingsLogTag, QStringLiteral("改用上一次保存的 settings.json.bak"));
      } else {
        parsed.reset();
      }
    }
    // With neither file usable the members keep their initial values and no save is due, so the
    // start itself replaces nothing.
    if (!parsed) {
      logLine(kSettingsLogTag, QStringLiteral("按默认设置启动"));
      return out;
    }
  }
  const Json& o = *parsed;

  try {
    // Fields are applied in this order, and two kinds of mismatch are told apart. A wrong type
    // here, in selectedProvider or in the two custom paths stops the read; elsewhere it is mostly
    // passed over. So themeMode: 3 stops before anything is taken, while rightPanelMode: 3 just
    // gives assistant. An unknown string is no type error: themeMode "blue" gives system.
    if (const Json* v = settingsField(o, "themeMode")) {
      if (!v->is_string()) throw SettingsReadStop("themeMode");
      const QString t = fromStd(v->get_ref<const std::string&>());
      themeMode_ = t == QStringLiteral("light")  ? ThemeMode::light
                   : t == QStringLiteral("dark") ? ThemeMode::dark
                                                 : ThemeMode::system;
    } else {
      themeMode_ = ThemeMode::system;
    }
    {
      const Json* v = settingsField(o, "rightPanelMode");
      rightPanelMode_ = v && v->is_string()
                            ? enumFromNameOr(fromStd(v->get_ref<const std::string&>()), AppRightPanelMode::assistant)
                            : AppRightPanelMode::assistant;
    }
    if (const Json* v = settingsField(o, "selectedProvider")) {
      if (!v->is_string()) throw SettingsReadStop("selectedProvider");
      selectedProvider_ = fromStd(v->get_ref<const std::string&>());
    }
    if (const Json* v = settingsField(o, "selectedModelIds"); v && v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it)
        if (it.value().is_string() && !it.value().get_ref<const std::string&>().empty())
          selectedModelIds_.insert(fromStd(it.key()), fromStd(it.value().get<std::string>()));
    }
    if (const Json* v = settingsField(o, "apiKeys"); v && v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        const QString id = fromStd(it.key());
        // At this point apiKeys_ holds only the environment's keys, so a provider set there drops
        // its key from the file. The save is due even if every key was dropped that way, since the
        // field itself has to leave the file.
        if (it.value().is_string() && !it.value().get_ref<const std::string&>().empty() && !apiKeys_.contains(id))
          out.plainKeys.insert(id, fromStd(it.value().get<std::string>()));
      }
      // Plain keys in the file are removed by the save that follows the move.
      out.saveDue = out.saveDue || !v->empty();
    }
    if (const Json* v = settingsField(o, "customEndpoints"); v && v->is_array()) customEndpoints_ = readEndpointList(*v);
    if (const Json* v = settingsField(o, "platformEndpoints"); v && v->is_array())
      platformEndpoints_ = readEndpointList(*v);
    if (const Json* v = settingsField(o, "onboarding"); v && v->is_object()) onboarding_ = OnboardingState::fromJson(*v);
    if (const Json* v = settingsField(o, "webdav"); v && v->is_object()) {
      // A password in the clear does not stay with the other settings: it comes out through the
      // second argument, for migrateSecrets to move.
      webDav_ = WebDavSettings::fromJson(*v, &out.plainWebDavPassword);
      // An address saved with an account in it (before such addresses were
      // refused): cleaned here, its password moved like a plain one, and no
      // copy of the old file kept.
      if (const QString clean = webDavAddressWithoutAccount(webDav_.serverUrl); clean != webDav_.serverUrl) {
        // The password field wins; the one inside the address is used only when that field gave
        // none.
        if (out.plainWebDavPassword.isEmpty()) out.plainWebDavPassword = passwordInAddress(webDav_.serverUrl);
        webDav_.serverUrl = clean;
        out.saveDue = true;
        addressHeldAccount_ = true;
      }
    }
    if (const Json* v = settingsField(o, "analyticsConsent"); v && v->is_object())
      analytics_ = AnalyticsConsent::fromJson(*v);
    if (const Json* v = settingsField(o, "customStoragePath")) {
      if (!v->is_string()) throw SettingsReadStop("customStoragePath");
      customStoragePath_ = fromStd(v->get_ref<const std::string&>());
    }
    if (const Json* v = settingsField(o, "customSkillPath")) {
      if (!v->is_string()) throw SettingsReadStop("customSkillPath");
      customSkillPath_ = fromStd(v->get_ref<const std::string&>());
    }
    if (const Json* v = settingsField(o, "pickerDirectories"); v && v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it)
        if (it.value().is_string() && !it.value().get_ref<const std::string&>().empty())
          pickerDirectories_.insert(fromStd(it.key()), fromStd(it.value().get<std::string>()));
    }
    if (const Json* v = settingsField(o, "migratedDesktopFontToLxgw"); v && v->is_boolean() && v->get<bool>())
      migratedDesktopFont_ = true;

    const Json* stored = settingsField(o, "appearance");
    // A copy, so that the font migrations can edit it before it is applied. It stays a null value
    // when the file has no usable appearance object.
    Json appearanceJson = stored && stored->is_object() ? *stored : Json();
    if (appearanceJson.is_object()) {
      auto keyOf = [&]() -> std::optional<QString> {
        const Json* k = settingsField(appearanceJson, "fontFamilyKey");
        if (!k || !k->is_string()) return std::nullopt;
        return fromStd(k->get_ref<const std::string&>());
      };
      // Runs at every start, before the one-time migration below, which therefore sees the
      // replaced key. The new key goes under the main spelling and the other spelling is erased,
      // so the old value cannot linger there.
      if (auto key = keyOf(); key && retiredFontKeyMigration(*key)) {
        appearanceJson["fontFamilyKey"] = toStd(*retiredFontKeyMigration(*key));
        appearanceJson.erase("font_family_key");
        logLine(kSettingsLogTag, QStringLiteral("随包字体已下线：字体键已迁到「跟随系统」"));
        out.saveDue = true;
      }
    }
    // Runs until the flag has been saved. After that, a font the writer picks again is left alone.
    if (!migratedDesktopFont_) {
      if (appearanceJson.is_object()) {
        const Json* k = settingsField(appearanceJson, "fontFamilyKey");
        if (k && k->is_string()) {
          const QString key = fromStd(k->get_ref<const std::string&>());
          if (auto to = desktopFontKeyMigration(key)) {
            appearanceJson["fontFamilyKey"] = toStd(*to);
            appearanceJson.erase("font_family_key");
            logLine(kSettingsLogTag, QStringLiteral("霞鹜文楷随包（桌面端）：字体键 ") + key + QStringLiteral(" → ") + *to);
            out.saveDue = true;
          }
        }
      }
      // The flag itself is written with the next save; a start that changed
      // nothing writes no file.
      migratedDesktopFont_ = true;
    }
    appearance().readJson(appearanceJson.is_object() ? &appearanceJson : nullptr);
  } catch (const SettingsReadStop&) {
    // What was read stays, the rest keeps its initial value. The file itself
    // is kept aside, so nothing the writer had there is lost when the next
    // save rewrites it.
    keepAside(QStringLiteral("settings.json 里有类型不对的值，从这里往后的设置按默认值处理"), &o);
  } catch (const std::exception& e) {
    keepAside(QStringLiteral("settings.json 读到一半出错（") + QString::fromUtf8(e.what()) + QStringLiteral("）"), &o);
  }
  // Tells writeFile to delete the backup after its next success. The file is asked for apiKeys
  // directly, so a read that stopped before that field, or dropped all its keys, still counts.
  if (!out.plainKeys.isEmpty() || !out.plainWebDavPassword.isEmpty() || settingsField(o, "apiKeys") || addressHeldAccount_)
    scrubBackup_ = true;
  return out;
}

void SettingsService::readAndMigrateFile() {
  // 1. Environment keys.
  for (const EnvKeyProvider& p : kEnvKeyProviders) {
    // These keys come first because readFile compares the file's keys against them.
    const QString value = env_ ? env_(p.variable) : QString();
    if (value.isEmpty()) continue;
    const QString id = QString::fromLatin1(p.providerId);
    apiKeys_.insert(id, value);
    // The mark keeps the key out of protected storage and lets it survive forgetStoredContent, as
    // it comes from outside the stored settings.
    envProviders_.insert(id);
  }

  // 2. The file.
  fileRead_ = std::make_unique<FileRead>(readFile());

  // 3. Channel endpoints kept in the custom list by mistake.
  {
    // Example: with custom endpoints a and c, where c is a channel and the platform list already
    // has c, kept becomes a, moved is 1 and the platform list does not change. Its own entry wins
    // over the misplaced one. This runs before readKeyFile, which gives keys only to endpoints
    // still in the custom list.
    int moved = 0;
    std::vector<EndpointConfig> kept;
    for (const EndpointConfig& e : customEndpoints_) {
      if (!e.channelKind()) {
        kept.push_back(e);
        continue;
      }
      ++moved;
      const bool known = std::any_of(platformEndpoints_.begin(), platformEndpoints_.end(),
                                     [&](const EndpointConfig& p) { return p.id == e.id; });
      if (!known) platformEndpoints_.push_back(e);
    }
    if (moved > 0) {
      customEndpoints_ = kept;
      logLine(kSettingsLogTag, QStringLiteral("已把 ") + QString::number(moved) +
                        QStringLiteral(" 条平台渠道从「自定义接入」清单挪到平台渠道清单"));
      // Without a save the misplaced entries would be moved again at every start.
      fileRead_->saveDue = true;
    }
  }

  // 4. Keys the writer keeps in the key file (no keyring, or none then); a
  // key the keyring gives later replaces them.
  readKeyFile();

  // 5. What the registry can know without protected storage: the maker's
  // channels, the custom endpoints and the choice, so that a model request
  // made before the keys are in finds its endpoint (and waits for its key).
  if (registry_) {
    // migrateSecrets passes both lists on again later, when the custom endpoints carry their
    // stored keys.
    for (const EndpointConfig& e : platformEndpoints_) registry_->upsert(e);
    for (const EndpointConfig& e : customEndpoints_) registry_->upsert(e);
    registry_->setActiveProvider(selectedProvider_);
  }
}

// ---- saving -------------------------------------------------------------------

Json SettingsService::toFileJson() const {
  // The object is built from nothing, not merged into the old file, so a field that is not set
  // here disappears with the next write. That is how an old apiKeys field goes away: API keys are
  // stored by storeApiKeysSecurely and are not put in here.
  Json j = Json::object();
  j["themeMode"] = toStd(valueName(themeMode_));
  j["rightPanelMode"] = toStd(valueName(rightPanelMode_));
  j["selectedProvider"] = toStd(selectedProvider_);
  Json models = Json::object();
  for (auto it = selectedModelIds_.cbegin(); it != selectedModelIds_.cend(); ++it) models[toStd(it.key())] = toStd(it.value());
  j["selectedModelIds"] = models;
  j["onboarding"] = onboarding_.toJson();
  Json webdav = webDav_.toJson();
  // The next start will find no stored password, so the file must not announce one, although this
  // run still has it.
  if (webDavPasswordRunOnly_) webdav["hasPassword"] = false;
  j["webdav"] = webdav;
  j["analyticsConsent"] = analytics_.toJson();
  Json custom = Json::array();
  for (const auto& e : customEndpoints_) custom.push_back(e.savedJson());
  j["customEndpoints"] = custom;
  Json platform = Json::array();
  for (const auto& e : platformEndpoints_) platform.push_back(e.savedJson());
  j["platformEndpoints"] = platform;
  // This method is const and does not create the object as appearance() would; defaults are
  // written if no one has asked for it yet.
  j["appearance"] = appearance_ ? appearance_->toJson() : AppearanceSettings::defaults().toJson();
  if (migratedDesktopFont_) j["migratedDesktopFontToLxgw"] = true;
  if (!pickerDirectories_.isEmpty()) {
    Json dirs = Json::object();
    for (auto it = pickerDirectories_.cbegin(); it != pickerDirectories_.cend(); ++it) dirs[toStd(it.key())] = toStd(it.value());
    j["pickerDirectories"] = dirs;
  }
  if (customStoragePath_) j["customStoragePath"] = toStd(*customStoragePath_);
  if (customSkillPath_) j["customSkillPath"] = toStd(*customSkillPath_);
  return j;
}

// Returns nothing on success and the reason as text on failure. Having no settings path counts as
// success, since there is nothing to write to.
std::optional<QString> SettingsService::writeFile(const QByteArray& bytes) {
  if (!filePath_) return std::nullopt;
  const QString folder = QFileInfo(*filePath_).absolutePath();
  if (!QDir().mkpath(folder)) return QStringLiteral("建不了文件夹 ") + folder;
  DurableWriteOptions options;
  options.rename = renameForTests_;
  options.directFallback = true;
  options.logTag = kSettingsLogTag;
  if (const auto failure = writeFileDurably(*filePath_, bytes, options)) return failure->text();
  // Only reached after a successful write. After a failure the flag stays set and the next write
  // tries again.
  if (scrubBackup_) {
    // The previous content held secrets in the clear: no copy of it stays.
    QFile::remove(backupPathOf(*filePath_));
    scrubBackup_ = false;
  }
  return std::nullopt;
}

QCoro::Task<VoidResult> SettingsService::saveOnce() {
  QPointer<SettingsService> self(this);
  // Keys are stored before the file is written. One that cannot be stored does not fail the save:
  // it becomes a run-only key and the writer gets a notice.
  if (secureAvailable_ && secure_) {
    co_await storeApiKeysSecurely();
    if (!self) co_return VoidResult::failure(MutationError(kSettingsSaveFailed));
  }
  // An exception must not leave this coroutine: saveSerialised would then skip clearing
  // saveRunning_, and all later saves would wait for good. The JSON is built after the wait above,
  // so it also holds changes made meanwhile.
  try {
    if (auto err = writeFile(dumpJson(toFileJson()))) {
      logLine(kSettingsLogTag, kSettingsSaveFailed, *err);
      co_return VoidResult::failure(MutationError(kSettingsSaveFailed));
    }
  } catch (const std::exception& e) {
    logLine(kSettingsLogTag, kSettingsSaveFailed, QString::fromUtf8(e.what()));
    co_return VoidResult::failure(MutationError(kSettingsSaveFailed));
  }
  co_return VoidResult::success();
}

QCoro::Task<VoidResult> SettingsService::save() { return saveSerialised(true); }

// Runs one write at a time and lets it answer every request made before it began. Say request 1 is
// writing when 2 and 3 arrive. Both wait; when 1 settles, one of them starts a write with upTo =
// 3, and the other then finds saveCompleted_ = 3 and returns that write's result. The wait is a
// loop because several requests wake on the same signal and another may already have started.
QCoro::Task<VoidResult> SettingsService::saveSerialised(bool waitForSecrets) {
  if (!filePath_) co_return VoidResult::success();
  QPointer<SettingsService> self(this);
  // The number is taken before any waiting, so the request counts as open while the secrets are
  // still being read.
  const quint64 mine = ++saveRequested_;
  // A save stores the keys too: it waits until they are known, or it would
  // take a key for missing that only had not been read yet. (The read's
  // own saves do not wait for themselves.)
  if (waitForSecrets && readingSecrets()) {
    co_await secretsRead();
    if (!self) co_return VoidResult::failure(MutationError(kSettingsSaveFailed));
  }
  while (self && self->saveRunning_) co_await qCoro(self.data(), &SettingsService::saveSettled);
  if (!self) co_return VoidResult::failure(MutationError(kSettingsSaveFailed));
  // A write that started after this request already carried its state.
  if (saveCompleted_ >= mine)
    co_return lastSaveError_ ? VoidResult::failure(*lastSaveError_) : VoidResult::success();
  saveRunning_ = true;
  // Fixed before the write starts: a request that comes in during it gets a later write, since its
  // change may have missed this one.
  const quint64 upTo = saveRequested_;
  VoidResult r = co_await saveOnce();
  if (!self) co_return r;
  // writeNowBeforeExit may have moved saveCompleted_ further in the meantime; it must not go back.
  saveCompleted_ = std::max(saveCompleted_, upTo);
  lastSaveError_ = r.errorOrNull() ? std::optional<MutationError>(*r.errorOrNull()) : std::nullopt;
  saveRunning_ = false;
  // Waiting saves look at the three members above as soon as they wake, so those are settled
  // first. Afterwards only the local result is used.
  Q_EMIT saveSettled();
  co_return r;
}

namespace {
// Turns the save into a task without a result, as the background runner needs. Taking it by value
// keeps it alive in this coroutine until it ends.
QCoro::Task<void> awaitSave(QCoro::Task<VoidResult> saving) { co_await std::move(saving); }
}  // namespace

void SettingsService::notifyAndSave() {
  // Goes out before the save is requested, so listeners see the change even if it never reaches
  // the disk.
  Q_EMIT changed();
  saveInBackground();
}

// Puts the members back to a fresh state in memory. The registry, protected storage and the key
// file are not touched here, and the two custom paths are kept.
void SettingsService::forgetStoredContent() {
  themeMode_ = ThemeMode::dark;
  rightPanelMode_ = AppRightPanelMode::assistant;
  // In place: screens hold the appearance object by reference.
  if (appearance_) *appearance_ = AppearanceSettings::defaults([this] { notifyAndSave(); });
  selectedProvider_ = QStringLiteral("free");
  // Keys from the environment are not stored content and stay.
  for (auto it = apiKeys_.begin(); it != apiKeys_.end();) {
    if (envProviders_.contains(it.key())) ++it;
    else it = apiKeys_.erase(it);
  }
  customEndpoints_.clear();
  platformEndpoints_.clear();
  migratedDesktopFont_ = false;
  runOnlyKeys_.clear();
  keyFileIds_.clear();
  selectedModelIds_.clear();
  onboarding_ = OnboardingState{};
  webDav_ = WebDavSettings{};
  webDavPasswordRunOnly_ = false;
  analytics_ = AnalyticsConsent::init();
  pickerDirectories_.clear();
  pendingNotices_.clear();
  // A file is written only if there is a custom path to keep in it; otherwise listeners are told
  // and no new settings file is created.
  if (customStoragePath_ || customSkillPath_) notifyAndSave();
  else Q_EMIT changed();
}

void SettingsService::saveInBackground() {
  // A failed save is logged by the save itself; the caller does not wait.
  spawnGuarded(awaitSave(save()), QStringLiteral("settings save"));
}

// Ends once no request is open, including any made while waiting. It reports no failure: a failed
// write also completes its requests.
QCoro::Task<void> SettingsService::flush() {
  QPointer<SettingsService> self(this);
  while (self && self->savePending()) co_await qCoro(self.data(), &SettingsService::saveSettled);
}

void SettingsService::writeNowBeforeExit() {
  // The event loop is ending: whatever a waiting save would have written
  // lands now, synchronously (keys already in protected storage stay there).
  if (!filePath_ || !loaded_ || !savePending()) return;
  // An old file's plain secrets are still only in it while the keys are
  // being read: it is not rewritten without them.
  if (fileRead_ && (!fileRead_->plainKeys.isEmpty() || !fileRead_->plainWebDavPassword.isEmpty())) return;
  if (auto err = writeFile(dumpJson(toFileJson()))) logLine(kSettingsLogTag, kSettingsSaveFailed, *err);
  // Marked as completed even after a failure, so the destructor does not repeat the attempt made
  // at aboutToQuit.
  saveCompleted_ = saveRequested_;
}

// ---- changes ------------------------------------------------------------------

void SettingsService::setThemeMode(ThemeMode mode) {
  themeMode_ = mode;
  notifyAndSave();
}

void SettingsService::setRightPanelMode(AppRightPanelMode mode) {
  rightPanelMode_ = mode;
  notifyAndSave();
}

void SettingsService::setSelectedProvider(const QString& providerId) {
  // Keeps migrateSecrets from putting a provider with an environment key in place of this choice.
  if (readingSecrets()) writerProvider_ = true;
  selectedProvider_ = providerId;
  if (registry_) registry_->setActiveProvider(providerId);
  notifyAndSave();
}

// An empty modelId forgets the stored choice and leaves the registry's endpoint as it is.
void SettingsService::setSelectedModelId(const QString& providerId, const QString& modelId) {
  if (modelId.isEmpty())
    selectedModelIds_.remove(providerId);
  else
    selectedModelIds_.insert(providerId, modelId);
  if (registry_ && !modelId.isEmpty())
    if (auto e = registry_->endpointById(providerId)) registry_->upsert(e->copyWith(std::nullopt, std::nullopt, modelId));
  notifyAndSave();
}

void SettingsService::setOnboarding(const OnboardingState& state) {
  onboarding_ = state;
  notifyAndSave();
}

void SettingsService::setWebDav(const WebDavSettings& settings) {
  spawnGuarded(storeWebDav(settings), QStringLiteral("webdav settings"));
}

// Takes the settings by value because the coroutine goes on after setWebDav's caller has returned.
// The result says whether a password is now in protected storage, not whether settings.json was
// written.
QCoro::Task<bool> SettingsService::storeWebDav(WebDavSettings settings) {
  QPointer<SettingsService> self(this);
  // Settings stored before the keyring answered are the writer's: its
  // stored password does not replace them.
  if (readingSecrets()) writerWebDav_ = true;
  // A first assumption, so that screens can update at once; the outcome of the store replaces it
  // below.
  settings.hasPassword = !settings.password.isEmpty() && secureAvailable_;
  webDav_ = settings;
  Q_EMIT changed();
  // The password goes to protected storage only (an empty one deletes the
  // key); settings.json is written once that settled, unless a later change
  // of the password has taken over.
  const bool stored = co_await saveWebDavPassword(settings.password);
  if (!self) co_return false;
  // If the writer enters password B while A is still being stored, A's call finds B here and
  // leaves both the flag and the save to B's call.
  if (self->webDav_.password == settings.password) {
    self->webDav_.hasPassword = stored;
    co_await self->save();
  }
  co_return stored;
}

void SettingsService::setAnalyticsConsent(const AnalyticsConsent& consent) {
  // Only these two values are taken over from the argument; init supplies the rest.
  analytics_ = AnalyticsConsent::init(consent.enabled, consent.anonymousId);
  notifyAndSave();
}

// Replaces the endpoint with the same id in place, so its position in the list is kept, or appends
// a new one. An endpoint that arrives without a key does not delete the key in protected storage;
// removeCustomEndpoint does that.
void SettingsService::upsertCustomEndpoint(const EndpointConfig& endpoint) {
  // The running read then skips this id and does not put the older stored key over what was just
  // entered.
  if (readingSecrets()) writerEndpoints_.insert(endpoint.id);
  bool replaced = false;
  for (auto& e : customEndpoints_) {
    if (e.id == endpoint.id) {
      e = endpoint;
      replaced = true;
      break;
    }
  }
  if (!replaced) customEndpoints_.push_back(endpoint);
  if (registry_) registry_->upsert(endpoint);
  if (keyFileIds_.contains(endpoint.id)) writeKeyFile();
  // Before the keyring answered, the write waits for it.
  if (endpoint.apiKey && !endpoint.apiKey->isEmpty() && (secureAvailable_ || readingSecrets()))
    storeEndpointKey(endpoint.id, endpoint.apiKey);
  notifyAndSave();
}

void SettingsService::removeCustomEndpoint(const QString& endpointId) {
  const auto before = customEndpoints_.size();
  customEndpoints_.erase(std::remove_if(customEndpoints_.begin(), customEndpoints_.end(),
                                        [&](const EndpointConfig& e) { return e.id == endpointId; }),
                         customEndpoints_.end());
  // An unknown id ends here, with no save and no signal.
  if (customEndpoints_.size() == before) return;
  if (registry_) registry_->removeEndpoint(endpointId);
  // The key file is rebuilt from customEndpoints_, which no longer has this endpoint, so its key
  // drops out; if it was the last one, the file is deleted.
  if (keyFileIds_.remove(endpointId)) writeKeyFile();
  if (readingSecrets()) writerEndpoints_.insert(endpointId);
  // No value becomes an empty key, which writeEndpointKey treats as a removal. While the secrets
  // are being read, that removal waits for the read to end.
  if (secureAvailable_ || readingSecrets()) storeEndpointKey(endpointId, std::nullopt);
  notifyAndSave();
}

// Unlike a custom endpoint, this one touches neither the key file nor protected storage.
void SettingsService::upsertPlatformEndpoint(const EndpointConfig& endpoint) {
  bool replaced = false;
  for (auto& e : platformEndpoints_) {
    if (e.id == endpoint.id) {
      e = endpoint;
      replaced = true;
      break;
    }
  }
  if (!replaced) platformEndpoints_.push_back(endpoint);
  if (registry_) registry_->upsert(endpoint);
  notifyAndSave();
}

// The new path is shown at once and taken back if the save fails, hence two changed signals in
// that case. Without a settings path the save counts as a success, and the value holds for this
// run.
QCoro::Task<VoidResult> SettingsService::setCustomStoragePath(std::optional<QString> path) {
  QPointer<SettingsService> self(this);
  const auto previous = customStoragePath_;
  customStoragePath_ = path;
  Q_EMIT changed();
  const VoidResult r = co_await save();
  if (!self) co_return r;
  if (r.isFailure()) {
    customStoragePath_ = previous;
    Q_EMIT changed();
    co_return VoidResult::failure(MutationError(kStorageLocationSaveFailed));
  }
  co_return r;
}

// Same order as setCustomStoragePath: show, save, take back on failure.
QCoro::Task<VoidResult> SettingsService::setCustomSkillPath(std::optional<QString> path) {
  QPointer<SettingsService> self(this);
  const auto previous = customSkillPath_;
  customSkillPath_ = path;
  Q_EMIT changed();
  const VoidResult r = co_await save();
  if (!self) co_return r;
  if (r.isFailure()) {
    customSkillPath_ = previous;
    Q_EMIT changed();
    co_return VoidResult::failure(MutationError(kSkillFolderSaveFailed));
  }
  co_return r;
}

// Works the other way round from setSelectedProvider: the save comes first, and the registry and
// listeners hear of the choice only if it succeeded.
QCoro::Task<VoidResult> SettingsService::saveModelChoice(QString providerId, QString modelId) {
  QPointer<SettingsService> self(this);
  const QString previousProvider = selectedProvider_;
  const QMap<QString, QString> previousModels = selectedModelIds_;
  if (readingSecrets()) writerProvider_ = true;
  selectedProvider_ = providerId;
  // An empty modelId keeps the model chosen earlier for this provider, whereas setSelectedModelId
  // would remove it.
  if (!modelId.isEmpty()) selectedModelIds_.insert(providerId, modelId);
  const VoidResult r = co_await save();
  if (!self) co_return r;
  if (r.isFailure()) {
    // Nobody was told of the choice yet: it is only taken back.
    selectedProvider_ = previousProvider;
    selectedModelIds_ = previousModels;
    co_return VoidResult::failure(MutationError(kModelChoiceSaveFailed));
  }
  // Listeners (the clients among them) learn of the choice only once it is
  // on disk, so what they act on survives a restart.
  if (registry_) {
    registry_->setActiveProvider(providerId);
    if (!modelId.isEmpty())
      if (auto e = registry_->endpointById(providerId)) registry_->upsert(e->copyWith(std::nullopt, std::nullopt, modelId));
  }
  Q_EMIT changed();
  co_return r;
}

std::optional<QString> SettingsService::pickerDirectory(const QString& purposeName) const {
  auto it = pickerDirectories_.constFind(purposeName);
  if (it == pickerDirectories_.cend()) return std::nullopt;
  return *it;
}

void SettingsService::setPickerDirectory(const QString& purposeName, const QString& folder) {
  // Picking the same folder again causes no write, and an empty folder does not clear the
  // remembered one.
  if (purposeName.isEmpty() || folder.isEmpty() || pickerDirectories_.value(purposeName) == folder) return;
  pickerDirectories_.insert(purposeName, folder);
  // Saves without emitting changed, so listeners are not told about a remembered folder.
  saveInBackground();
}

}  // namespace pnd
