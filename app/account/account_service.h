#pragma once

// The process-wide keeper of this machine's account on the maker's server:
// loads the saved login, keeps a usable session (one refresh in flight at a
// time), creates an account for the machine when its login can no longer
// be used, loads the overview and the agreement documents, and hands the
// access token to every caller of the server (ServerApi). Screens listen to
// `changed` and rebuild from its state.
//
// Without a configured server address the account is offline with
// "未配置账号服务器" and nothing else changes: no card, no gate, no call.

#include "account/account_api.h"
#include "account/api_client.h"
#include "account/identity_store.h"
#include "core/server_api.h"
#include "account/account_view.h"

#include <QFuture>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace pnd {

struct FirstAccountResult {
  SavedLogin login;
  SignupInviteOutcome invite;
};

class AccountService : public AccountView, public ServerApi {
 public:
  struct Options {
    QNetworkAccessManager* network = nullptr;              // null: the client owns one
    platform::ProtectedStoragePlugin* secure = nullptr;   // null: secrets in memory only
    ApiClient::Options api;                               // base address and time limit
    // The text of a failure that is not an ApiError (the AI module's
    // classification in the running program).
    std::function<QString(std::exception_ptr)> describeError;
    // The device label sent at sign-up and login.
    std::function<QString()> deviceLabel;
  };
  explicit AccountService(Options options, QObject* parent = nullptr);
  ~AccountService() override;

  // Start-up: the saved login, a usable session, the overview.
  QCoro::Task<void> start(QString folder);

  // ---- state ----
  AccountStatus status() const override { return status_; }
  std::optional<QString> statusMessage() const override { return statusMessage_; }
  std::optional<QString> errorCode() const { return errorCode_; }
  std::optional<int> errorHttpStatus() const { return errorHttpStatus_; }
  // Undecided (none) until start-up has looked for a saved login; reading
  // it never changes it.
  std::optional<bool> hasSavedLogin() const { return hasSavedLogin_; }
  const std::optional<SavedLogin>& savedLogin() const { return savedLogin_; }
  bool canKeepAvatar() const override { return savedLogin_.has_value() && identity_; }
  const std::optional<AccountProfile>& profile() const { return profile_; }
  QString userId() const { return userId_; }
  const AgreementStatus& agreementStatus() const { return agreementStatus_; }
  const std::optional<QString>& recoveryNotice() const { return recoveryNotice_; }
  const std::optional<QString>& lastLoginIdentifier() const { return lastLoginIdentifier_; }
  const std::optional<AgreementDocument>& userAgreement() const { return userAgreement_; }
  const std::optional<AgreementDocument>& privacyPolicy() const { return privacyPolicy_; }
  bool userAgreementLoading() const { return userAgreementLoading_; }
  bool privacyPolicyLoading() const { return privacyPolicyLoading_; }
  bool confirmingAgreements() const { return confirmingAgreements_; }
  ApiClient& api() { return *api_; }

  // ---- AccountView ----
  QString displayName() const override;
  QString accountFolder() const override;
  std::optional<QString> avatarFileName() const override;
  bool setAvatarFileName(const QString& fileName) override;

  // ---- ServerApi ----
  bool configured() const override;
  QCoro::Task<Json> request(ServerRequest request) override;
  QCoro::Task<Json> requestWithToken(ServerRequest request) override;
  QCoro::Task<std::optional<QString>> accessTokenOrNull() override;
  QCoro::Task<Json> withToken(std::function<QCoro::Task<Json>(QString token)> action) override;

  // ---- operations ----
  QCoro::Task<QString> accessToken();
  QCoro::Task<std::optional<AccountSession>> ensureSession(SavedLogin login);
  QCoro::Task<QString> deviceHash(std::optional<SavedLogin> login = std::nullopt);
  // The device identity of this machine as known now: the device hash the
  // service holds, else that of the saved login, else "". Never waits.
  QString deviceIdentity() const;
  // Renews the session with its refresh token (sharing a renewal already in
  // flight): the new access token, or none without a saved login or when
  // the server refuses the session. Fails only when the server cannot be
  // reached.
  QCoro::Task<std::optional<QString>> renewAccessToken();
  QCoro::Task<std::optional<FirstAccountResult>> createLocalAccount(std::optional<QString> inviteCode = std::nullopt);
  QCoro::Task<std::optional<AccountSession>> refreshSession(SavedLogin login);
  QCoro::Task<void> reload(SavedLogin login, std::optional<int> run = std::nullopt);
  QCoro::Task<void> refreshAccount();
  QCoro::Task<void> retry();
  QCoro::Task<void> loginWithPassword(QString identifier, QString password);
  // Never fails: failures end in the status and its message.
  QCoro::Task<std::optional<FirstAccountResult>> createFirstAccount(std::optional<QString> inviteCode);
  QCoro::Task<void> confirmAgreements();
  QCoro::Task<bool> reportConsent(QString docType, QString version);
  QCoro::Task<std::optional<AgreementDocument>> fetchPrivacyDocument();
  QCoro::Task<void> prefetchAgreements();
  QCoro::Task<void> loadUserAgreement();
  QCoro::Task<void> loadPrivacyPolicy();
  QCoro::Task<void> ensurePrivacyPolicy();
  void setStatus(AccountStatus status, std::optional<QString> message = std::nullopt, const ApiError* error = nullptr);

  // ---- the account page's operations ----
  // The last account error was the server refusing the session.
  bool isSessionExpired() const;
  void dismissRecoveryNotice();
  // Forgets this machine's login: the identity store is cleared (the next
  // start waits for it), the state returns to "no login", the status to
  // awaitingUser. device.json and the avatar stay.
  QFuture<void> signOutLocally();
  QCoro::Task<InviteInfo> fetchInvite();
  QCoro::Task<InviteInfo> createInvite();
  bool nicknameChangeBusy() const { return nicknameChangeBusy_; }
  bool canChangeNicknameNow() const;
  // The reply's profile replaces the loaded one.
  QCoro::Task<void> changeNickname(QString nickname);
  // A first password turns the saved login into a manual one without a
  // stored password; the account is reloaded afterwards either way.
  QCoro::Task<PasswordChangeResult> setPassword(QString newPassword, std::optional<QString> currentPassword);
  // On success the login of this machine is forgotten (signOutLocally).
  QCoro::Task<AccountDeletionResult> deleteAccount(QString confirmUsername);
  // The loaded profile takes the new phone.
  QCoro::Task<void> bindPhone(QString phone);

  // A refusal of the session by the server (expired or invalid token),
  // as against a server or network that is merely unavailable.
  static bool isSessionRefusal(const ApiError& e);

 private:
  struct RefreshFlight;
  void notify();
  QString describe(std::exception_ptr e) const;
  QCoro::Task<void> runStart(QString folder);
  QCoro::Task<std::optional<AgreementDocument>> fetchDocument(std::optional<QString> type);
  QCoro::Task<void> saveLogin();

  Options options_;
  std::unique_ptr<ApiClient> api_;
  std::unique_ptr<AccountIdentityStore> identity_;
  std::unique_ptr<MachineDeviceIdStore> devices_;
  AccountStatus status_ = AccountStatus::idle;
  std::optional<QString> statusMessage_;
  std::optional<QString> errorCode_;
  std::optional<int> errorHttpStatus_;
  std::optional<SavedLogin> savedLogin_;
  std::optional<bool> hasSavedLogin_;
  std::optional<AccountProfile> profile_;
  QString userId_;
  AgreementStatus agreementStatus_;
  std::optional<QString> recoveryNotice_;
  std::optional<QString> lastLoginIdentifier_;
  QString cachedDeviceHash_;
  int runCounter_ = 0;
  std::shared_ptr<RefreshFlight> refreshInFlight_;
  std::optional<AgreementDocument> userAgreement_;
  std::optional<AgreementDocument> privacyPolicy_;
  bool userAgreementLoading_ = false;
  bool privacyPolicyLoading_ = false;
  bool prefetchRequested_ = false;
  bool confirmingAgreements_ = false;
  bool nicknameChangeBusy_ = false;
  QFuture<void> pendingClear_;
};

}  // namespace pnd
