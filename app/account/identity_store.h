#pragma once

// The login of this machine: the session tokens, the saved login in
// account.json (never a token or a password: those live only in protected
// storage, or in memory for this run when it refuses them) and the
// machine's device hash in device.json.

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace pnd::platform {
class ProtectedStoragePlugin;
}

namespace pnd {

struct AccountSession {
  QString userId;
  QString username;
  std::optional<QString> deviceId;
  QString accessToken;
  QString refreshToken;
  QString accessExpiresAt;
  QString refreshExpiresAt;

  static AccountSession fromJson(const Json& object);
  Json toJson() const;
  // Not a readable ISO-8601 time, or earlier than now + 60 s.
  static bool isExpired(const QString& expiry);
};

struct SavedLogin {
  QString username;
  QString password;  // only logins of older data carry one
  bool manual = false;
  QString deviceHash;
  std::optional<AccountSession> session;
  std::optional<QString> avatar;

  // None when `username` or `deviceHash` is missing; throws on a value of
  // the wrong type (the whole file is then unusable).
  static std::optional<SavedLogin> fromJson(const Json& object);
  // The file form: never the session or the password.
  Json toFileJson() const;
};

// "user_" + 8 and "dev_" + 20 lower-case hex digits from the system's
// secure random source.
QString newLocalUserName();
QString newDeviceHash();
SavedLogin newLocalIdentity(const std::optional<QString>& deviceHash = std::nullopt);

inline const QString kSessionKey = QStringLiteral("account_session");
inline const QString kPasswordKey = QStringLiteral("account_password");

class AccountIdentityStore {
 public:
  // `secure` may be null: secrets then live in memory for this run only.
  AccountIdentityStore(QString folder, platform::ProtectedStoragePlugin* secure);

  QString folder() const { return folder_; }
  QString accountFile() const;

  QCoro::Task<std::optional<SavedLogin>> load();
  QCoro::Task<void> save(SavedLogin login);
  QCoro::Task<bool> writeSession(Json session);
  QCoro::Task<std::optional<Json>> readSession();
  QCoro::Task<void> clear();

 private:
  QCoro::Task<void> keepPassword(QString password);
  bool writeFile(const SavedLogin& login, QString* error) const;

  QString folder_;
  platform::ProtectedStoragePlugin* secure_;
};

class MachineDeviceIdStore {
 public:
  explicit MachineDeviceIdStore(QString folder) : folder_(std::move(folder)) {}
  QString file() const;
  QCoro::Task<std::optional<QString>> read();
  QCoro::Task<bool> write(QString hash);

 private:
  QString folder_;
};

}  // namespace pnd
