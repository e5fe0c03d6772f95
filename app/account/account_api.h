#pragma once

// The account endpoints of the maker's server, each one ApiClient call, and
// the records their answers are read into. A value of the wrong type where
// a text or an object is expected fails the reading with an ApiError.

#include "account/api_client.h"
#include "account/identity_store.h"

#include <QCoro/QCoroTask>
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
}  // namespace account_api

}  // namespace pnd
