#pragma once

// The card that greets a machine without a saved login: the two documents,
// one confirmation for both and the age, then "同意并开始" (a new account
// for this machine) or a login to an existing account. It shows itself only
// while the account service has looked and found no saved login, and only
// when this build has a server at all.

#include "account/account_enums.h"
#include "account/ui/agreement_panels.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace pnd {

class AccountService;

class FirstLoginScreen : public BarrierOverlay {
  Q_OBJECT
 public:
  struct Deps {
    AccountService* account = nullptr;
    // "拒绝": ends the process at once.
    std::function<void()> exitApp;
    // The install source code, or none (the safe reader by default).
    std::function<std::optional<QString>()> readInstallSource;
    // A short notice at the bottom of the window.
    std::function<void(const QString& text, int ms)> showNotice;
  };
  FirstLoginScreen(Deps deps, QWidget* parent);

  bool shouldShow() const;
  bool busy() const;
  std::optional<QString> validate(FirstLoginAction action) const;
  void agreeAndStart();
  QCoro::Task<void> createAccount();
  QCoro::Task<std::optional<QString>> submitLogin();
  QCoro::Task<std::optional<QString>> submit(FirstLoginAction action);
  QCoro::Task<void> recordConsents();
  QCoro::Task<void> reloadDocuments();
  void decline();
  void openLogin();
  // The two agreement links: each opens its document in a dialog, or does
  // nothing when there is no document to show.
  QCoro::Task<void> showUserAgreement();
  QCoro::Task<void> showPrivacyPolicy();
  QCoro::Task<void> showDocumentDialog(AgreementDocument document, QString elementKey);

  QString loginName() const { return loginName_; }
  void setLoginName(const QString& v) { loginName_ = v; }
  void setPassword(const QString& v) { password_ = v; }
  std::optional<QString> errorText() const { return error_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  QString pendingSentence() const;
  std::optional<AgreementDocument> userAgreement() const;
  std::optional<AgreementDocument> privacyPolicy() const;
  void setError(std::optional<QString> error, bool retry);

  Deps deps_;
  QString loginName_, password_;
  bool agreed_ = false;
  std::optional<FirstLoginAction> running_;
  std::optional<QString> error_;
  bool retryCreate_ = false;

  QWidget* card_ = nullptr;
  QWidget* docsHost_ = nullptr;
  QVBoxLayout* docsLayout_ = nullptr;
  QCheckBox* check_ = nullptr;
  QLabel* checkText_ = nullptr;
  QWidget* pendingRow_ = nullptr;
  QLabel* pendingText_ = nullptr;
  QPushButton* pendingRetry_ = nullptr;
  QLineEdit* invite_ = nullptr;
  QLabel* inviteSource_ = nullptr;  // "filled from the installer"
  QPushButton* skip_ = nullptr;
  QPushButton* create_ = nullptr;
  QWidget* errorBox_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* loginToggle_ = nullptr;
  QString docsKey_;
};

// Validates and normalises a typed invite code (spaces removed).
QString normalizedInviteCode(const QString& typed);
bool isValidInviteCode(const QString& code);

}  // namespace pnd
