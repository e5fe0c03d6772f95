#pragma once

// "我的账号" in the settings frame: the account of this machine as the
// account service holds it (a status view until a profile is loaded), the
// login devices, the invite code, and the way to every account dialog.
// The page keeps view state only and rebuilds on every notification of the
// service; every asynchronous step checks the page still exists.
//
// Without a server in this build the page says "未配置账号服务器", what
// still works, and points to "AI 提供商"; it sends nothing and retries
// nothing.

#include "account/account_api.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QPushButton;
class QScrollArea;

namespace pnd {

class AccountService;
class ApiClient;
class SnackBar;

struct AccountPageDeps {
  AccountService* account = nullptr;  // null: start-up has not built it
  // The configured maximum of login devices (client configuration).
  std::function<std::optional<int>()> maxDevices;
  std::function<void(QWidget* context)> openProviders;  // "AI 提供商"
  std::function<void(QWidget* context)> openSupport;  // 联系客服; null: disabled
  // The offline retries: the delay before retry n (0, 1, 2) in ms.
  std::function<int(int retry)> retryDelayMs;
  int cooldownTickMs = 1000;
  QNetworkAccessManager* network = nullptr;  // of the page's own client
};

class AccountPage : public QWidget {
  Q_OBJECT
 public:
  explicit AccountPage(AccountPageDeps deps, QWidget* parent = nullptr);
  ~AccountPage() override;

  QCoro::Task<void> reloadAccount();
  void scheduleOfflineRetry();
  QCoro::Task<void> refresh();
  QCoro::Task<void> loadDevices();
  QCoro::Task<void> removeDevice(LoginDevice device);
  QCoro::Task<void> loadInvite();
  QCoro::Task<void> generateInviteCode();
  void copyInviteCode();
  void copyPromotion();
  QCoro::Task<void> editNickname();

  void showMessage(const QString& text);
  // For tests: the state the page decides by.
  int automaticRetries() const { return retries_; }
  bool retryPending() const { return retryTimer_.isActive(); }
  int cooldownLeft() const { return cooldown_; }
  bool devicesUnavailable() const { return devicesUnavailable_; }
  const std::optional<LoginDeviceList>& devices() const { return devices_; }
  const std::optional<InviteInfo>& invite() const { return invite_; }
  QString lastMessage() const { return lastMessage_; }

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void rebuild();
  // The 刷新 button's words and state for the cooldown.
  void showRefreshState(QPushButton* refreshButton) const;
  void onChanged();
  QWidget* buildNoServer();
  QWidget* buildStatus();
  QWidget* buildFull();
  QWidget* devicesSection();
  // What the devices section shows; a notification that changes none of it
  // keeps the built section (with 100 devices, most of the page).
  struct DevicesView {
    int max = -1;
    bool loading = false, removing = false;
    std::optional<LoginDeviceList> devices;
    unsigned accent = 0;
    bool operator==(const DevicesView& o) const;
  };
  DevicesView devicesView() const;
  QWidget* inviteSection();
  ApiClient& client();
  void openSwitchAccount();

  AccountPageDeps deps_;
  QScrollArea* scroll_ = nullptr;
  QPointer<QWidget> content_;
  SnackBar* snack_ = nullptr;
  QString lastMessage_;
  bool reloading_ = false;
  QTimer retryTimer_;
  int retries_ = 0;
  bool refreshing_ = false;
  int cooldown_ = 0;
  QTimer cooldownTimer_;
  std::optional<LoginDeviceList> devices_;
  bool devicesLoading_ = false;
  bool devicesUnavailable_ = false;
  bool removing_ = false;
  QPointer<QWidget> devicesCard_;
  DevicesView devicesCardView_;
  std::unique_ptr<ApiClient> client_;
  std::optional<InviteInfo> invite_;
  bool inviteLoading_ = false;
  bool generating_ = false;
  std::optional<QString> inviteError_;
};

}  // namespace pnd
