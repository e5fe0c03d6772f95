/*
 * Keeps one login per folder, split by sensitivity: names and the device hash go to a JSON file,
 * the session and password to protected storage, with process-wide memory maps as the fallback.
 * load reads the file first, moves any secrets found in it to their proper place, rewrites the
 * file, and then fills in the secrets from storage or memory. save and clear work on the same
 * three places, so a change to one of them has to be matched in the others. A second, smaller
 * store keeps just the device hash.
 */
#include "account/identity_store.h"

#include "core/atomic_write.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/plugins.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>

namespace pnd {

namespace {
const QString kTag = QStringLiteral("AccountIdentityStore: ");

QString randomHex(int digits) {
  static const char16_t hex[] = u"0123456789abcdef";
  QString out;
  out.reserve(digits);
  // bounded(16) yields 0 to 15, so each index is one hex digit worth 4 bits: 8 digits carry 32
  // random bits and 20 carry 80.
  for (int i = 0; i < digits; ++i) out.append(QChar(hex[QRandomGenerator::system()->bounded(16)]));
  return out;
}

// What the protected storage refused, for the rest of this run only.
QHash<QString, Json>& memorySessions() {
  // Keyed by the account file's path and static, so stores created for the same folder share the
  // entry while other folders stay apart.
  static QHash<QString, Json> m;
  return m;
}
QHash<QString, QString>& memoryPasswords() {
  static QHash<QString, QString> m;
  return m;
}

QByteArray fileBytes(const Json& j) { return dumpJson(j); }
}  // namespace

AccountSession AccountSession::fromJson(const Json& o) {
  AccountSession s;
  if (!o.is_object()) return s;
  s.userId = jsonString(o, {"userId"});
  s.username = jsonString(o, {"username"});
  s.deviceId = jsonOptString(o, {"deviceId"});
  s.accessToken = jsonString(o, {"accessToken"});
  s.refreshToken = jsonString(o, {"refreshToken"});
  s.accessExpiresAt = jsonString(o, {"accessExpiresAt"});
  s.refreshExpiresAt = jsonString(o, {"refreshExpiresAt"});
  return s;
}

Json AccountSession::toJson() const {
  Json j = Json::object();
  j["userId"] = toStd(userId);
  j["username"] = toStd(username);
  // An absent device id is written as null, which keeps it distinct from an empty text.
  j["deviceId"] = deviceId ? Json(toStd(*deviceId)) : Json(nullptr);
  j["accessToken"] = toStd(accessToken);
  j["refreshToken"] = toStd(refreshToken);
  j["accessExpiresAt"] = toStd(accessExpiresAt);
  j["refreshExpiresAt"] = toStd(refreshExpiresAt);
  return j;
}

bool AccountSession::isExpired(const QString& expiry) {
  // A time without a zone suffix is read as local time, as Qt does for ISO dates; the comparison
  // below still works because QDateTime compares instants.
  const QDateTime t = QDateTime::fromString(trimmed(expiry), Qt::ISODateWithMs);
  if (!t.isValid()) return true;
  // The 60 seconds of margin keep a token from running out while a request is on its way: at
  // 12:00:00 a token good until 12:00:30 already counts as expired, one good until 12:01:00 does
  // not.
  return t < QDateTime::currentDateTimeUtc().addSecs(60);
}

std::optional<SavedLogin> SavedLogin::fromJson(const Json& o) {
  if (!o.is_object() || !o.contains("username") || !o.contains("deviceHash")) return std::nullopt;
  SavedLogin l;
  // A value of the wrong type throws: the file is then unusable as a whole.
  l.username = fromStd(o.at("username").get<std::string>());
  l.deviceHash = fromStd(o.at("deviceHash").get<std::string>());
  if (o.contains("password")) l.password = fromStd(o.at("password").get<std::string>());
  const auto m = o.find("manual");
  // Unlike the text fields, a `manual` of the wrong type does not throw; it reads as false. A
  // session that is not an object is likewise ignored.
  l.manual = m != o.end() && m->is_boolean() && m->get<bool>();
  const auto s = o.find("session");
  if (s != o.end() && s->is_object()) l.session = AccountSession::fromJson(*s);
  if (o.contains("avatar")) l.avatar = fromStd(o.at("avatar").get<std::string>());
  return l;
}

Json SavedLogin::toFileJson() const {
  Json j = Json::object();
  j["username"] = toStd(username);
  j["deviceHash"] = toStd(deviceHash);
  // Written only when true, since fromJson reads an absent key as false.
  if (manual) j["manual"] = true;
  if (avatar) j["avatar"] = toStd(*avatar);
  return j;
}

QString newLocalUserName() { return QStringLiteral("user_") + randomHex(8); }
QString newDeviceHash() { return QStringLiteral("dev_") + randomHex(20); }

SavedLogin newLocalIdentity(const std::optional<QString>& deviceHash) {
  SavedLogin l;
  l.username = newLocalUserName();
  // A given hash is reused so that a new local user stays on the same device identity; only the
  // user name is fresh.
  l.deviceHash = deviceHash ? *deviceHash : newDeviceHash();
  return l;
}

AccountIdentityStore::AccountIdentityStore(QString folder, platform::ProtectedStoragePlugin* secure)
    : folder_(std::move(folder)), secure_(secure) {}

QString AccountIdentityStore::accountFile() const { return QDir(folder_).filePath(QStringLiteral("account.json")); }

bool AccountIdentityStore::writeFile(const SavedLogin& login, QString* error) const {
  // The result is a failure, not a success flag: an empty one means the file was written. `error`
  // may be null and is left untouched on success.
  const auto failure = writeFileDurably(accountFile(), fileBytes(login.toFileJson()));
  if (failure && error) *error = failure->text();
  return !failure;
}

QCoro::Task<bool> AccountIdentityStore::writeSession(Json session) {
  // Reports whether the session reached protected storage and does no more than that. On false the
  // caller has to put it in memorySessions itself, as load and save do.
  QString error;
  if (secure_) {
    auto writing = secure_->write(kSessionKey, fromStd(session.dump()));
    const std::optional<QString> failed = co_await std::move(writing);
    if (!failed) co_return true;
    error = *failed;
  } else {
    error = QStringLiteral("没有安全存储");
  }
  logLine(kTag, QStringLiteral("安全存储写不进会话（不落明文，只留本次会话）"), error);
  co_return false;
}

QCoro::Task<std::optional<Json>> AccountIdentityStore::readSession() {
  if (!secure_) co_return std::nullopt;
  auto reading = secure_->read(kSessionKey);
  const platform::ProtectedRead r = co_await std::move(reading);
  if (r.status == platform::ProtectedRead::Status::failed) {
    logLine(kTag, QStringLiteral("安全存储读不出会话（不落明文）"), r.error);
    co_return std::nullopt;
  }
  // Nothing stored is the normal state before a login, so it gives none without a log line; a read
  // failure or unusable content is logged.
  if (r.status == platform::ProtectedRead::Status::missing || r.value.isEmpty()) co_return std::nullopt;
  QString parseError;
  auto parsed = parseJson(r.value.toUtf8(), &parseError);
  if (!parsed || !parsed->is_object()) {
    logLine(kTag, QStringLiteral("安全存储读不出会话（不落明文）"), parseError);
    co_return std::nullopt;
  }
  co_return parsed;
}

QCoro::Task<void> AccountIdentityStore::keepPassword(QString password) {
  const QString file = accountFile();
  // An empty password means "forget it": the copy in memory and the one in protected storage are
  // both removed.
  if (password.isEmpty()) {
    memoryPasswords().remove(file);
    if (secure_) {
      auto removing = secure_->remove(kPasswordKey);
      co_await std::move(removing);
    }
    co_return;
  }
  bool stored = false;
  if (secure_) {
    auto writing = secure_->write(kPasswordKey, password);
    // write answers with an error text or nothing, so the negation turns "no error" into stored.
    stored = !(co_await std::move(writing));
  }
  // Once the storage holds the password the memory copy is dropped, so that an old one cannot come
  // back through load.
  if (stored) memoryPasswords().remove(file);
  else memoryPasswords().insert(file, password);
}

QCoro::Task<std::optional<SavedLogin>> AccountIdentityStore::load() {
  // The file decides whether there is a login: without it, load answers none and does not look at
  // the stored secrets.
  const QString file = accountFile();
  if (!QFile::exists(file)) co_return std::nullopt;
  std::optional<SavedLogin> login;
  // Kept beyond the try block because the migration below needs the raw keys, which the parsed
  // login no longer shows.
  Json object;
  try {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) co_return std::nullopt;
    auto parsed = parseJson(f.readAll());
    if (!parsed || !parsed->is_object()) co_return std::nullopt;
    object = std::move(*parsed);
    login = SavedLogin::fromJson(object);
  } catch (...) {
    co_return std::nullopt;
  }
  if (!login) co_return std::nullopt;

  // Secrets leave the file in a fixed order: first to protected storage or memory, then the file
  // is rewritten without them. Rewriting first would lose them if the program stopped in between.
  const auto legacySession = object.find("session");
  const bool hadSession = legacySession != object.end() && legacySession->is_object();
  const bool hadPassword = !login->password.isEmpty();
  if (hadSession) {
    auto writing = writeSession(*legacySession);
    if (co_await std::move(writing)) {
      memorySessions().remove(file);
      logLine(kTag, QStringLiteral("已把 account.json 里的明文会话迁移进安全存储"));
    } else {
      memorySessions().insert(file, *legacySession);
      logLine(kTag, QStringLiteral("安全存储不可用，明文会话没能迁移 —— 本次会话只在内存里（用户这一次不会被登出），重启后需要重新登录"));
    }
  }
  if (hadPassword) {
    auto keeping = keepPassword(login->password);
    co_await std::move(keeping);
  }
  // The extra test for the key catches an empty "password", which sets hadPassword to false but
  // should still disappear from the file.
  if (hadSession || hadPassword || object.contains("password")) {
    QString error;
    if (!writeFile(*login, &error))
      logLine(kTag, QStringLiteral("迁移后重写 account.json 失败（明文还在，下次会再试）"), error);
  }
  // A session taken from the file is already in the login. Otherwise protected storage is asked
  // first, and memory only answers when that gives nothing.
  if (!hadSession) {
    login->session.reset();
    auto reading = readSession();
    std::optional<Json> stored = co_await std::move(reading);
    if (!stored && memorySessions().contains(file)) stored = memorySessions().value(file);
    if (stored) login->session = AccountSession::fromJson(*stored);
  }
  if (login->password.isEmpty()) {
    if (secure_) {
      auto reading = secure_->read(kPasswordKey);
      const platform::ProtectedRead r = co_await std::move(reading);
      if (r.status == platform::ProtectedRead::Status::found) login->password = r.value;
    }
    // value() gives an empty text for an unknown file, so a login without any password simply
    // keeps it empty.
    if (login->password.isEmpty()) login->password = memoryPasswords().value(file);
  }
  co_return login;
}

QCoro::Task<void> AccountIdentityStore::save(SavedLogin login) {
  const QString file = accountFile();
  // A file that could not be written does not stop the rest: the session and password are still
  // kept.
  if (QDir().mkpath(folder_)) {
    QString error;
    if (!writeFile(login, &error)) logLine(kTag, QStringLiteral("account.json 没写进盘"), error);
  }
  if (login.session) {
    // The same JSON goes to storage or memory, so load can read either with
    // AccountSession::fromJson. A login without a session leaves the stored one as it is.
    const Json s = login.session->toJson();
    auto writing = writeSession(s);
    if (co_await std::move(writing)) memorySessions().remove(file);
    else memorySessions().insert(file, s);
  }
  auto keeping = keepPassword(login.password);
  co_await std::move(keeping);
}

QCoro::Task<void> AccountIdentityStore::clear() {
  const QString file = accountFile();
  // Memory goes first, before any suspension point, so code that runs while the removals are
  // awaited no longer finds the secrets there. The file goes last.
  memorySessions().remove(file);
  memoryPasswords().remove(file);
  if (secure_) {
    auto a = secure_->remove(kSessionKey);
    co_await std::move(a);
    auto b = secure_->remove(kPasswordKey);
    co_await std::move(b);
  }
  if (QFile::exists(file)) QFile::remove(file);
}

QString MachineDeviceIdStore::file() const { return QDir(folder_).filePath(QStringLiteral("device.json")); }

// Each way to fail, from an absent file to a blank or non-text hash, gives none, so a caller has a
// single case to handle. An absent file is not logged, as it is normal on a first run.
QCoro::Task<std::optional<QString>> MachineDeviceIdStore::read() {
  const QString path = file();
  if (!QFile::exists(path)) co_return std::nullopt;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    logLine(QStringLiteral("MachineDeviceIdStore: "), QStringLiteral("读不出设备号（当没有，现造一个）"), f.errorString());
    co_return std::nullopt;
  }
  QString error;
  const auto parsed = parseJson(f.readAll(), &error);
  if (!parsed) {
    logLine(QStringLiteral("MachineDeviceIdStore: "), QStringLiteral("读不出设备号（当没有，现造一个）"), error);
    co_return std::nullopt;
  }
  if (!parsed->is_object()) co_return std::nullopt;
  const auto h = parsed->find("deviceHash");
  if (h == parsed->end() || !h->is_string()) co_return std::nullopt;
  const QString hash = trimmed(fromStd(h->get<std::string>()));
  if (hash.isEmpty()) co_return std::nullopt;
  co_return hash;
}

QCoro::Task<bool> MachineDeviceIdStore::write(QString hash) {
  Json j = Json::object();
  j["deviceHash"] = toStd(hash);
  // Written as an object under the key that read looks for; a bare string would be rejected there.
  const auto failure = writeFileDurably(file(), dumpJson(j));
  if (failure) {
    logLine(QStringLiteral("MachineDeviceIdStore: "), QStringLiteral("设备号没写进盘（本次照常用，下次再试）"),
            failure->text());
    co_return false;
  }
  co_return true;
}

}  // namespace pnd
