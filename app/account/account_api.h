#pragma once

// The account endpoints of the maker's server, each one ApiClient call, and
// the records their answers are read into. A value of the wrong type where
// a text or an object is expected fails the reading with an ApiError.

#include "account/api_client.h"
#include "account/identity_store.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

namespace pnd {

struct AgreementDocument {
  QString version, title, content, publishedAt;
  static AgreementDocument fromJson(const Json& o);
  bool readable() const;
};

struct AgreementStatus {
  bool needsConfirmation = false;
  std::optional<QString> confirmedAt;
  std::optional<AgreementDocument> latest;
  static AgreementStatus fromJson(const Json& o);
};

struct AccountProfile {
  QString username, nickname, createdAt;
  std::optional<QString> email, phone, nicknameUpdatedAt, nextNicknameChangeAt, emailBoundAt, phoneBoundAt,
      passwordSetAt;
  bool passwordSet = false;
  static AccountProfile fromJson(const Json& o);
};

struct AccountOverview {
  QString userId;
  AgreementStatus agreement;
  std::optional<AccountProfile> profile;
  static AccountOverview fromJson(const Json& o);
};

struct SignupInviteOutcome {
  bool submitted = false;
  bool applied = false;
  std::optional<QString> code;
  std::optional<QString> reason;
  static SignupInviteOutcome fromJson(const Json* invite);
};

struct SignupResult {
  AccountSession session;
  SignupInviteOutcome invite;
};

// One login of the account as GET /me/devices lists it.
struct LoginDevice {
  QString id, label, platform, lastSeenAt;
  bool current = false;
  static LoginDevice fromJson(const Json& o);
};

struct LoginDeviceList {
  std::optional<int> used;
  QList<LoginDevice> devices;
  bool listed = false;  // `devices` was a list
  static LoginDeviceList fromJson(const Json& o);
};

struct InviteInfo {
  std::optional<QString> code;  // none: no code created yet
  QString promoUrl;
  std::optional<QString> invitedByCode;
  int invitedCount = 0;
  static InviteInfo fromJson(const Json& o);
};

struct PasswordChangeResult {
  bool firstTime = false;
  int revokedSessions = 0;
  static PasswordChangeResult fromJson(const Json& o);
};

struct AccountDeletionResult {
  QString username, deletedAt;
  static AccountDeletionResult fromJson(const Json& o);
};

// The `device` object sent at sign-up and login.
Json deviceDescription(const QString& deviceHash, const QString& label);
// The machine's host name, the device label.
QString machineDeviceLabel();

namespace account_api {
QCoro::Task<SignupResult> signup(ApiClient& api, QString username, QString deviceHash, QString label,
                                 std::optional<QString> inviteCode);
// `asPhone`: the identifier goes under "phone", else under "username".
QCoro::Task<AccountSession> login(ApiClient& api, QString identifier, bool asPhone, QString password,
                                  QString deviceHash, QString label);
QCoro::Task<AccountSession> refresh(ApiClient& api, QString refreshToken);
QCoro::Task<AccountOverview> fetchAccountOverview(ApiClient& api, QString token);
QCoro::Task<AgreementDocument> latestAgreement(ApiClient& api, std::optional<QString> docType = std::nullopt);
// The reply's confirmedAt ("" when absent).
QCoro::Task<QString> confirmAgreements(ApiClient& api, QString token);
QCoro::Task<void> recordConsent(ApiClient& api, QString token, QString docType, QString version);
QCoro::Task<LoginDeviceList> listDevices(ApiClient& api, QString token);
// Refuses (ApiError, nothing sent) an id that is empty, "." or "..": as a
// path segment those would name another resource than one device.
QCoro::Task<void> removeDevice(ApiClient& api, QString token, QString deviceId);
QCoro::Task<InviteInfo> getInvite(ApiClient& api, QString token);
QCoro::Task<InviteInfo> createInvite(ApiClient& api, QString token);
QCoro::Task<AccountProfile> changeNickname(ApiClient& api, QString token, QString nickname);
QCoro::Task<PasswordChangeResult> setPassword(ApiClient& api, QString token, QString newPassword,
                                              std::optional<QString> oldPassword);
QCoro::Task<AccountDeletionResult> deleteAccount(ApiClient& api, QString token, QString confirmUsername);
QCoro::Task<void> bindPhone(ApiClient& api, QString token, QString phone);
// The path of one device: "/me/devices/" and the id as one percent-encoded
// segment; none for an id that is empty, "." or "..".
std::optional<QString> devicePath(const QString& deviceId);
}  // namespace account_api

}  // namespace pnd
