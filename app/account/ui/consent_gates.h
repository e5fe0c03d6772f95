#pragma once

// The two overlays that keep an existing writer's consents current: the
// agreement update dialog (a new user agreement to confirm, or a privacy
// policy version this machine has not recorded) and the age gate (no adult
// confirmation on record). Both show themselves only when due.

#include "account/ui/agreement_panels.h"

#include <QCoro/QCoroTask>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pnd {

class AccountService;

class AgreementUpdateDialog : public BarrierOverlay {
  Q_OBJECT
 public:
  AgreementUpdateDialog(AccountService* account, QWidget* parent);
  std::vector<AgreementDocument> dueDocuments() const;
  QCoro::Task<void> accept();
  // Closes the application's own main window along its ordinary path.
  void cancel();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  std::optional<AgreementDocument> pendingPrivacy() const;

  QPointer<AccountService> account_;
  bool closed_ = false;
  bool busy_ = false;
  QWidget* card_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QVBoxLayout* contentLayout_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* acceptButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QString contentKey_;
};

class AgeGate : public BarrierOverlay {
  Q_OBJECT
 public:
  // `otherCardDue`: the first-login card is up and asks for the age itself.
  AgeGate(AccountService* account, std::function<bool()> otherCardDue, QWidget* parent);
  QCoro::Task<void> proceed();
  void setTicked(bool on);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  std::function<bool()> otherCardDue_;
  QWidget* card_ = nullptr;
  bool ticked_ = false;
  QCheckBox* box_ = nullptr;
  QWidget* row_ = nullptr;
  QPushButton* continue_ = nullptr;
};

// "版本 v　·　发布 2026-03-07"-like subtitle line of one document.
QString agreementSubtitleLine(const AgreementDocument& document);

}  // namespace pnd
