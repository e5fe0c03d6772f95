#pragma once

// "隐私政策" and "用户协议", the About page's two legal documents, each in a
// modal dialog: the document the server publishes, read-only, with the
// version line under its title; the privacy policy also lets a writer who
// has not agreed to the version shown agree to it. A dialog closed while
// its load or the agreement runs drops the result; the record on this
// machine and the report to the server still complete.
//
// Without a server in this build both say "未配置账号服务器" and send nothing.

#include "account/account_api.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pnd {

class AccountService;
class AppDialog;

// What both dialogs share: the title with the version line under it, the
// body of 560 by 420 rebuilt on every change of state, and "关闭".
class AgreementPageBase : public QWidget {
  Q_OBJECT
 public:
  bool loading() const { return loading_; }
  const std::optional<AgreementDocument>& document() const { return document_; }
  // Times the body was built (each change of state is one).
  int rebuilds() const { return rebuilds_; }

 protected:
  AgreementPageBase(QString key, QString fallbackTitle, AccountService* account, AppDialog& host);
  void rebuild();
  virtual void fillBody(QVBoxLayout* body) = 0;
  bool noServer() const;
  // Without a server: says so and what still works, under keys that start
  // with `keyPrefix`; false (nothing added) when a server is configured.
  bool fillNoServerView(QVBoxLayout* body, const QString& keyPrefix);
  // While the document loads: one quiet line in the middle.
  void fillLoadingView(QVBoxLayout* body, const QString& text, const QString& key);
  bool stillShown() const;
  QLabel* centred(const QString& text, const QString& key, const char* tone, int px, bool bold = false);
  QWidget* contentArea(const QString& key);

  QString key_;
  QString fallbackTitle_;
  QPointer<AccountService> account_;
  QPointer<AppDialog> host_;
  std::optional<AgreementDocument> document_;
  bool loading_ = true;

 private:
  QLabel* title_ = nullptr;
  QLabel* version_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* bodyInner_ = nullptr;
  bool closed_ = false;
  int rebuilds_ = 0;
};

class PrivacyPolicyPage : public AgreementPageBase {
  Q_OBJECT
 public:
  PrivacyPolicyPage(AccountService* account, AppDialog& host);

  bool consented() const { return consented_; }
  bool submitting() const { return submitting_; }
  QCoro::Task<void> load();
  QCoro::Task<void> agree();

 protected:
  void fillBody(QVBoxLayout* body) override;

 private:
  bool ticked_ = false;
  bool consented_ = false;
  bool submitting_ = false;
};

class UserAgreementPage : public AgreementPageBase {
  Q_OBJECT
 public:
  UserAgreementPage(AccountService* account, AppDialog& host);

  // On opening and from "重试".
  QCoro::Task<void> loadAgreement();

 protected:
  void fillBody(QVBoxLayout* body) override;
};

// The modal dialogs over the window of `context`; they end when closed.
QCoro::Task<void> openPrivacyPolicyPage(AccountService* account, QWidget* context);
QCoro::Task<void> openUserAgreementPage(AccountService* account, QWidget* context);

}  // namespace pnd
