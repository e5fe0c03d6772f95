// The settings' secrets: the keys and the WebDAV password in the system's
// protected storage (read once after the settings file, with the move of
// any left in that file), and the writer's own key file for endpoints when
// no keyring answers.
#include "core/settings_service.h"

#include "core/atomic_write.h"
#include "core/error_hooks.h"
#include "core/json.h"
#include "core/log.h"
#include "core/settings_json.h"
#include "platform/plugins.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace pnd {

namespace {

QString runOnlyKeyNotice(const QString& providerId) {
  return QStringLiteral("「") + providerId +
         QStringLiteral("」的 API key 没能存进系统的安全存储，这次运行里照常可用；下次启动前请重新填写一次才能保存下来。");
}

const QString kRunOnlyWebDavNotice = QStringLiteral(
    "WebDAV 密码没能存进系统的安全存储，这次运行里照常可用；下次启动前请到云同步设置里重新填写一次才能保存下来。");

bool isForeignEnvProvider(const QString& id) {
  return id == QStringLiteral("openai") || id == QStringLiteral("claude");
}

}  // namespace

QString SettingsService::defaultKeyFilePath() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (config.isEmpty()) return {};
  return config + QStringLiteral("/com.pendraleth/Pendraleth/endpoint_keys.json");
}

namespace {

// The start-up line when no keyring answers: the writer may have asked for
// the key file, and then the line says where those keys are.
QString noKeyringLine(bool keyFileInUse) {
  if (keyFileInUse) return QStringLiteral("安全存储不可用（勾选了存进本机文件的密钥在本机密钥文件里，其余只保留本次会话）");
  return QStringLiteral("安全存储不可用（不落明文，只保留本次会话）");
}

}  // namespace

void SettingsService::readKeyFile() {
  const QString path = defaultKeyFilePath();
  if (path.isEmpty() || !QFileInfo::exists(path)) return;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    logLine(kSettingsLogTag, QStringLiteral("读不了本机密钥文件"), f.errorString());
    return;
  }
  const std::optional<Json> parsed = parseJson(f.readAll());
  if (!parsed || !parsed->is_object()) {
    logLine(kSettingsLogTag, QStringLiteral("本机密钥文件看不懂，里面的密钥不用"), path);
    return;
  }
  for (EndpointConfig& e : customEndpoints_) {
    const auto it = parsed->find(toStd(e.id));
    if (it == parsed->end() || !it->is_string() || it->get<std::string>().empty()) continue;
    keyFileIds_.insert(e.id);
    // A key the keyring gave wins over the file's.
    if (!e.apiKey || e.apiKey->isEmpty()) e = e.copyWith(fromStd(it->get<std::string>()));
  }
}

void SettingsService::writeKeyFile() {
  const QString path = defaultKeyFilePath();
  if (path.isEmpty()) return;
  Json keys = Json::object();
  for (const EndpointConfig& e : customEndpoints_)
    if (keyFileIds_.contains(e.id) && e.apiKey && !e.apiKey->isEmpty()) keys[toStd(e.id)] = toStd(*e.apiKey);
  if (keys.empty()) {
    if (QFileInfo::exists(path) && !QFile::remove(path)) logLine(kSettingsLogTag, QStringLiteral("删不掉本机密钥文件"), path);
    return;
  }
  DurableWriteOptions options;
  // No .bak: a second copy would keep a removed key on the disk.
  options.backup = BackupStep::none;
  options.mode = 0600;
  if (const auto failure = writeFileDurably(path, dumpJson(keys), options))
    logLine(kSettingsLogTag, QStringLiteral("本机密钥文件写入失败，密钥只保留到程序关闭"), failure->text());
}

void SettingsService::setEndpointKeyInFile(const QString& endpointId, bool keep) {
  keep = keep && !secureAvailable_;
  if (keep == keyFileIds_.contains(endpointId)) return;
  if (keep)
    keyFileIds_.insert(endpointId);
  else
    keyFileIds_.remove(endpointId);
  writeKeyFile();
}

QCoro::Task<void> SettingsService::secretsRead() {
  QPointer<SettingsService> self(this);
  while (self && self->readingSecrets()) co_await qCoro(self.data(), &SettingsService::secretsSettled);
}

QCoro::Task<void> SettingsService::secureProbe() {
  QPointer<SettingsService> self(this);
  if (!secure_) {
    secureAvailable_ = false;
    logLine(kSettingsLogTag, noKeyringLine(!keyFileIds_.isEmpty()), QStringLiteral("没有安全存储插件"));
    co_return;
  }
  for (const EnvKeyProvider& p : kEnvKeyProviders) {
    const QString id = QString::fromLatin1(p.providerId);
    const QString key = kApiKeyPrefix + id;
    const platform::ProtectedRead r = co_await secure_->read(key);
    if (!self) co_return;
    if (r.status == platform::ProtectedRead::Status::failed) {
      secureAvailable_ = false;
      logLine(kSettingsLogTag, noKeyringLine(!keyFileIds_.isEmpty()), r.error);
      co_return;
    }
    if (r.status == platform::ProtectedRead::Status::found && !r.value.isEmpty() && !apiKeys_.contains(id) &&
        !writerKeys_.contains(id))
      apiKeys_.insert(id, r.value);
  }
  secureAvailable_ = true;
}

QCoro::Task<void> SettingsService::readSecretsAndMigrate() {
  QPointer<SettingsService> self(this);
  bool heard = false;
  try {
    heard = co_await migrateSecrets();
  } catch (const std::exception& e) {
    logLine(kSettingsLogTag, QStringLiteral("读安全存储里的密钥时出错，按没有读到处理"), QString::fromUtf8(e.what()));
  }
  if (!self) co_return;
  // Known from now on, even after a failure: whoever waits goes on.
  fileRead_.reset();
  secretsKnown_ = true;
  Q_EMIT secretsSettled();
  // Screens that show keys or the choice rebuild with what came in.
  if (heard) Q_EMIT changed();
}

QCoro::Task<bool> SettingsService::migrateSecrets() {
  QPointer<SettingsService> self(this);
  // A copy: until the read ends, the file's plain secrets are known to be
  // only there (see writeNowBeforeExit).
  FileRead read = fileRead_ ? *fileRead_ : FileRead{};
  bool saveDue = read.saveDue;

  // 1. Probe protected storage with the stored keys.
  co_await secureProbe();
  if (!self) co_return false;
  // A key from the keyring, the environment or the writer wins over a plain
  // key of an old file.
  for (auto it = read.plainKeys.begin(); it != read.plainKeys.end();) {
    if (apiKeys_.contains(it.key()) || writerKeys_.contains(it.key()))
      it = read.plainKeys.erase(it);
    else
      ++it;
  }

  // 2. Endpoint keys (the keyring's win over the key file's).
  if (secureAvailable_) {
    for (size_t i = 0; i < customEndpoints_.size(); ++i) {
      const QString id = customEndpoints_[i].id;
      if (writerEndpoints_.contains(id)) continue;
      const std::optional<QString> key = co_await readEndpointKeyNow(id);
      if (!self) co_return false;
      if (key && i < customEndpoints_.size() && customEndpoints_[i].id == id)
        customEndpoints_[i] = customEndpoints_[i].copyWith(*key);
    }
  }

  // 3. The WebDAV password (settings the writer stored meanwhile stay).
  if (!writerWebDav_) {
    std::optional<QString> password = co_await readWebDavPasswordNow();
    if (!self) co_return false;
    if (!read.plainWebDavPassword.isEmpty() && !writerWebDav_) {
      const QString plain = read.plainWebDavPassword;
      if (secureAvailable_ && !password) {
        const bool stored = co_await saveWebDavPasswordNow(plain);
        if (!self) co_return false;
        if (stored) {
          logLine(kSettingsLogTag, QStringLiteral("已把 WebDAV 明文密码迁移进安全存储"));
        } else {
          // The move failed: the password serves this run only, and the
          // writer hears that it has to be entered again.
          webDavPasswordRunOnly_ = true;
          raiseNotice(kRunOnlyWebDavNotice);
        }
        password = plain;
      } else if (!secureAvailable_) {
        logLine(kSettingsLogTag, QStringLiteral("安全存储不可用，老配置里的 WebDAV 明文密码只在本次运行有效，不再写回文件"));
        webDavPasswordRunOnly_ = true;
        raiseNotice(kRunOnlyWebDavNotice);
        password = plain;
      }
      const VoidResult r = co_await saveSerialised(false);
      if (!self) co_return false;
      Q_UNUSED(r);
    }
    if (password && !writerWebDav_) webDav_ = webDav_.copyWith(*password, true);
  }

  // 4. Plain API keys of an old file.
  if (!read.plainKeys.isEmpty()) {
    if (secureAvailable_) {
      for (auto it = read.plainKeys.cbegin(); it != read.plainKeys.cend(); ++it) {
        const QString key = kApiKeyPrefix + it.key();
        const QString value = it.value();
        const std::optional<QString> err = co_await secure_->write(key, value);
        if (!self) co_return false;
        if (writerKeys_.contains(it.key())) continue;  // typed while this was written
        if (!err) {
          apiKeys_.insert(it.key(), it.value());
        } else {
          logLine(kSettingsLogTag, QStringLiteral("迁移 API key ") + it.key() + QStringLiteral(" 失败"), *err);
          runOnlyKeys_.insert(it.key(), it.value());
          apiKeys_.insert(it.key(), it.value());
          raiseNotice(runOnlyKeyNotice(it.key()));
        }
      }
      const VoidResult r = co_await saveSerialised(false);
      if (!self) co_return false;
      Q_UNUSED(r);
      logLine(kSettingsLogTag, QStringLiteral("已将 ") + QString::number(read.plainKeys.size()) +
                        QStringLiteral(" 个明文 API key 迁移到安全存储"));
    } else {
      for (auto it = read.plainKeys.cbegin(); it != read.plainKeys.cend(); ++it) {
        runOnlyKeys_.insert(it.key(), it.value());
        apiKeys_.insert(it.key(), it.value());
        raiseNotice(runOnlyKeyNotice(it.key()));
      }
      logLine(kSettingsLogTag, QStringLiteral("安全存储不可用：") + QString::number(read.plainKeys.size()) +
                        QStringLiteral(" 个明文 API key 只在本次运行有效，已从设置文件移除"));
      const VoidResult r = co_await saveSerialised(false);
      if (!self) co_return false;
      Q_UNUSED(r);
    }
    saveDue = false;  // the saves above wrote the migrated state
  }

  // 5. What the writer changed while the read ran goes where it would have
  // gone had the keyring answered at once.
  for (const QString& id : std::as_const(writerKeys_)) {
    const QString key = apiKeys_.value(id);
    if (key.isEmpty()) {
      if (secureAvailable_ && secure_) {
        const auto err = co_await secure_->remove(kApiKeyPrefix + id);
        if (!self) co_return false;
        if (err) logLine(kSettingsLogTag, QStringLiteral("删除安全存储里的 API key 失败"), *err);
      }
    } else if (!secureAvailable_ && !envProviders_.contains(id)) {
      raiseNotice(runOnlyKeyNotice(id));
    }
    // A key kept is stored by the save its change asked for, which waited
    // for this read.
  }

  // 6. The selected provider (unless the writer chose one meanwhile).
  if (!writerProvider_ && (selectedProvider_ == QStringLiteral("free") || apiKeyFor(selectedProvider_).isEmpty())) {
    for (const EnvKeyProvider& p : kEnvKeyProviders) {
      const QString id = QString::fromLatin1(p.providerId);
      if (isForeignEnvProvider(id)) continue;
      if (envProviders_.contains(id)) {
        selectedProvider_ = id;
        break;
      }
    }
  }

  // 7. Platform endpoints.
  if (registry_)
    for (const EndpointConfig& e : platformEndpoints_) registry_->upsert(e);

  // 8. Saves due from the migrations.
  if (saveDue) {
    const VoidResult r = co_await saveSerialised(false);
    if (!self) co_return false;
    Q_UNUSED(r);
  }

  // 9. The registry.
  if (registry_) {
    QStringList order;
    for (const EnvKeyProvider& p : kEnvKeyProviders) order << QString::fromLatin1(p.providerId);
    for (auto it = apiKeys_.cbegin(); it != apiKeys_.cend(); ++it)
      if (!order.contains(it.key())) order << it.key();
    for (const QString& id : order) {
      const QString key = apiKeyFor(id);
      if (key.isEmpty()) continue;
      const bool create = !(envProviders_.contains(id) && isForeignEnvProvider(id));
      registry_->setProviderKey(id, key, create);
    }
    for (auto it = selectedModelIds_.cbegin(); it != selectedModelIds_.cend(); ++it)
      if (auto e = registry_->endpointById(it.key())) registry_->upsert(e->copyWith(std::nullopt, std::nullopt, it.value()));
    registry_->setActiveProvider(selectedProvider_);
    for (const EndpointConfig& e : customEndpoints_) registry_->upsert(e);
  }

  // 10. No automatic foreign endpoints from the environment.
  if (isForeignEnvProvider(selectedProvider_) && registry_ && !registry_->endpointById(selectedProvider_)) {
    logLine(kSettingsLogTag, QStringLiteral("环境变量不再自动建境外端点，选中项 ") + selectedProvider_ +
                      QStringLiteral(" 没有端点可撑，落回 free"));
    selectedProvider_ = QStringLiteral("free");
    registry_->setActiveProvider(selectedProvider_);
  }

  co_return secureAvailable_ || !writerKeys_.isEmpty() || !writerEndpoints_.isEmpty() || writerWebDav_ ||
      !pendingNotices_.isEmpty() || !apiKeys_.isEmpty();
}

// ---- secrets ----------------------------------------------------------------

QCoro::Task<bool> SettingsService::saveWebDavPassword(QString password) {
  QPointer<SettingsService> self(this);
  co_await secretsRead();
  if (!self) co_return false;
  co_return co_await saveWebDavPasswordNow(std::move(password));
}

QCoro::Task<bool> SettingsService::saveWebDavPasswordNow(QString password) {
  QPointer<SettingsService> self(this);
  if (!secureAvailable_ || !secure_) co_return false;
  if (password.isEmpty()) {
    const auto err = co_await secure_->remove(kWebDavPasswordKey);
    if (err && self) logLine(kSettingsLogTag, QStringLiteral("WebDAV 密码写安全存储失败"), *err);
    co_return false;
  }
  const auto err = co_await secure_->write(kWebDavPasswordKey, password);
  if (!self) co_return false;
  if (err) {
    logLine(kSettingsLogTag, QStringLiteral("WebDAV 密码写安全存储失败"), *err);
    co_return false;
  }
  webDavPasswordRunOnly_ = false;
  co_return true;
}

QCoro::Task<std::optional<QString>> SettingsService::readWebDavPassword() {
  QPointer<SettingsService> self(this);
  co_await secretsRead();
  if (!self) co_return std::nullopt;
  co_return co_await readWebDavPasswordNow();
}

QCoro::Task<std::optional<QString>> SettingsService::readWebDavPasswordNow() {
  if (!secureAvailable_ || !secure_) co_return std::nullopt;
  const platform::ProtectedRead r = co_await secure_->read(kWebDavPasswordKey);
  if (r.status == platform::ProtectedRead::Status::failed) {
    logLine(kSettingsLogTag, QStringLiteral("读回 WebDAV 密码失败"), r.error);
    co_return std::nullopt;
  }
  if (r.status != platform::ProtectedRead::Status::found || r.value.isEmpty()) co_return std::nullopt;
  co_return r.value;
}

QCoro::Task<std::optional<QString>> SettingsService::readEndpointKey(QString endpointId) {
  QPointer<SettingsService> self(this);
  co_await secretsRead();
  if (!self) co_return std::nullopt;
  co_return co_await readEndpointKeyNow(std::move(endpointId));
}

QCoro::Task<std::optional<QString>> SettingsService::readEndpointKeyNow(QString endpointId) {
  if (!secureAvailable_ || !secure_) co_return std::nullopt;
  const QString storeKey = kEndpointKeyPrefix + endpointId;
  const platform::ProtectedRead r = co_await secure_->read(storeKey);
  if (r.status == platform::ProtectedRead::Status::failed) {
    logLine(kSettingsLogTag, QStringLiteral("读回端点 ") + endpointId + QStringLiteral(" 的 key 失败"), r.error);
    co_return std::nullopt;
  }
  if (r.status != platform::ProtectedRead::Status::found || r.value.isEmpty()) co_return std::nullopt;
  co_return r.value;
}

QCoro::Task<bool> SettingsService::writeEndpointKey(QString endpointId, QString key) {
  QPointer<SettingsService> self(this);
  co_await secretsRead();
  if (!self || !secureAvailable_ || !secure_) co_return false;
  const QString storeKey = kEndpointKeyPrefix + endpointId;
  std::optional<QString> err;
  if (key.isEmpty())
    err = co_await secure_->remove(storeKey);
  else
    err = co_await secure_->write(storeKey, key);
  if (err) {
    logLine(kSettingsLogTag, QStringLiteral("端点 ") + endpointId + QStringLiteral(" 的 key 写安全存储失败"), *err);
    co_return false;
  }
  co_return !key.isEmpty();
}

void SettingsService::storeEndpointKey(const QString& endpointId, const std::optional<QString>& key) {
  spawnGuarded(writeEndpointKey(endpointId, key.value_or(QString())), QStringLiteral("endpoint key"));
}

QCoro::Task<void> SettingsService::storeApiKeysSecurely() {
  QPointer<SettingsService> self(this);
  const QMap<QString, QString> keys = apiKeys_;
  for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
    if (it.value().isEmpty() || runOnlyKeys_.contains(it.key()) || envProviders_.contains(it.key())) continue;
    const QString key = kApiKeyPrefix + it.key();
    const QString value = it.value();
    const auto err = co_await secure_->write(key, value);
    if (!self) co_return;
    if (err) {
      logLine(kSettingsLogTag, QStringLiteral("写入安全存储失败"), *err);
      runOnlyKeys_.insert(it.key(), it.value());
      raiseNotice(runOnlyKeyNotice(it.key()));
    }
  }
}

void SettingsService::setApiKey(const QString& providerId, const QString& key) {
  if (providerId.isEmpty()) return;
  const QString envValue = [&] {
    for (const EnvKeyProvider& p : kEnvKeyProviders)
      if (providerId == QLatin1String(p.providerId)) return env_ ? env_(p.variable) : QString();
    return QString();
  }();
  // A key the writer typed is the writer's, unless it is the environment's own.
  if (key != envValue) envProviders_.remove(providerId);
  runOnlyKeys_.remove(providerId);
  // Before protected storage answered, the key is remembered as the
  // writer's; the read then neither replaces it nor brings a cleared one
  // back, and stores or removes it as below.
  const bool reading = readingSecrets();
  if (reading) writerKeys_.insert(providerId);
  if (key.isEmpty()) {
    apiKeys_.remove(providerId);
    if (!reading && secureAvailable_ && secure_) {
      QPointer<SettingsService> self(this);
      [](platform::ProtectedStoragePlugin* s, QString k, QPointer<SettingsService> self) -> QCoro::Task<void> {
        const auto err = co_await s->remove(k);
        if (err && self) logLine(kSettingsLogTag, QStringLiteral("删除安全存储里的 API key 失败"), *err);
      }(secure_, kApiKeyPrefix + providerId, self);
    }
  } else {
    apiKeys_.insert(providerId, key);
    if (!reading && !secureAvailable_ && !envProviders_.contains(providerId)) raiseNotice(runOnlyKeyNotice(providerId));
  }
  if (registry_) registry_->setProviderKey(providerId, key);
  notifyAndSave();
}

}  // namespace pnd
