#pragma once
// The sign-in-again dialog of the first-login flow: a writer who changed
// computers or reinstalled signs back in with the user name (or phone
// number) and the password of the existing account.
//
// The typed texts live in a SignInAgainFields the caller keeps, so that
// closing and reopening the dialog (or a failed attempt) never loses them.
// The caller's sign-in step answers none on success or a Chinese error text,
// which the dialog shows in its error box while it stays open.
//
// Usage (first-login screen):
//   auto fields = std::make_shared<SignInAgainFields>();   // kept by the screen
//   const bool signedIn = co_await SignInAgainDialog::open(fields, submitLogin, this);
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace pnd {

struct SignInAgainFields {
  QString account;
  QString password;
};

// The sign-in step: none on success, else the text to show. It gets the
// texts as typed (the account untrimmed).
using SignInSubmit = std::function<QCoro::Task<std::optional<QString>>(QString account, QString password)>;

class SignInAgainDialog : public QWidget {
  Q_OBJECT
 public:
  SignInAgainDialog(std::shared_ptr<SignInAgainFields> fields, SignInSubmit onSubmit, QWidget* parent = nullptr);

  // Opens the dialog modally over the window of `context`: true when the
  // writer signed in, false when the writer cancelled or dismissed it.
  static QCoro::Task<bool> open(std::shared_ptr<SignInAgainFields> fields, SignInSubmit onSubmit, QWidget* context);

  // Submits: nothing while busy; otherwise busy, the error cleared, the
  // sign-in step awaited; then (if the dialog still exists) success finishes
  // with true and an error text ends busy and shows it.
  QCoro::Task<void> submit();

  bool busy() const { return busy_; }
  std::optional<QString> error() const { return error_; }
  QLineEdit* accountField() const { return account_; }
  QLineEdit* passwordField() const { return password_; }
  QPushButton* loginButton() const { return login_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* errorBox() const { return errorBox_; }
  QWidget* busyIndicator() const { return spinner_; }

 Q_SIGNALS:
  // The dialog's answer: true signed in, false cancelled.
  void finished(bool signedIn);

 private:
  void setBusy(bool busy);
  void setError(std::optional<QString> error);

  std::shared_ptr<SignInAgainFields> fields_;
  SignInSubmit onSubmit_;
  bool busy_ = false;
  std::optional<QString> error_;
  QLineEdit* account_;
  QLineEdit* password_;
  QLabel* errorBox_;
  QPushButton* cancel_;
  QPushButton* login_;
  QWidget* spinner_;
};

}  // namespace pnd
