/*
 * Runs the page's requests as coroutines that work on the page's own fields. The usual course is
 * to return if the request's busy flag is set, keep a QPointer to the page, set the flag and await
 * the service or the API. After the await a coroutine first tests that the page still exists, then
 * clears the flag, stores the outcome and calls rebuild(), which draws from those fields.
 * refresh() and removeDevice() go through loadDevices() for a new list, and reloadAccount() hands
 * over to scheduleOfflineRetry() when it ends.
 */
#include "account/ui/account_page.h"

// What the account page does: reload and refresh the account, the devices
// and the invite code, remove a device, copy and rename.

#include "account/ui/account_labels.h"
#include "account/ui/account_page_parts.h"

#include "account/account_rules.h"
#include "account/account_service.h"
#include "account/api_client.h"
#include "account/ui/account_dialogs.h"
#include "account/ui/busy_ring.h"
#include "core/error_hooks.h"
#include "core/log.h"
#include "core/server_time.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/workspace/window_frame.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>


namespace pnd {

// Stops a pending automatic retry first, so that a manual reload and the timer do not both ask. An
// exception is only logged: what the user sees and whether another retry follows depend on the
// service's status afterwards.
QCoro::Task<void> AccountPage::reloadAccount() {
  AccountService* a = deps_.account;
  if (!a || reloading_ || !a->configured()) co_return;
  QPointer<AccountPage> self(this);
  retryTimer_.stop();
  reloading_ = true;
  rebuild();
  try {
    auto retrying = a->retry();
    co_await std::move(retrying);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[account] "), QStringLiteral("重拉账号资料失败："), QString::fromUtf8(e.what()));
  }
  if (!self) co_return;
  // Cleared before the two calls below: rebuild() would still draw the ring, and
  // scheduleOfflineRetry() refuses while a reload is running.
  reloading_ = false;
  rebuild();
  scheduleOfflineRetry();
}

// Arms a retry only when the service is offline without a profile and nothing is running or
// pending. retries_ is the index of the delay: 0 for the first retry, then 1 and 2. At 3 nothing
// is armed any more, so a page makes at most three automatic retries.
void AccountPage::scheduleOfflineRetry() {
  AccountService* a = deps_.account;
  if (!a || !a->configured() || a->profile() || reloading_ || a->status() != AccountStatus::offline ||
      retryTimer_.isActive() || retries_ >= 3)
    return;
  retryTimer_.start(deps_.retryDelayMs(retries_));
}

// The cooldown starts with the request and not after it: with ticks of one second, a refresh that
// takes 8 seconds leaves about 52 to wait. It also runs its full length when the refresh fails.
QCoro::Task<void> AccountPage::refresh() {
  AccountService* a = deps_.account;
  if (!a || refreshing_ || cooldown_ > 0) co_return;
  QPointer<AccountPage> self(this);
  cooldownTimer_.stop();
  cooldown_ = 60;
  cooldownTimer_.start(deps_.cooldownTickMs);
  refreshing_ = true;
  rebuild();
  auto refreshing = a->refreshAccount();
  co_await std::move(refreshing);
  if (!self) co_return;
  auto loading = loadDevices();
  co_await std::move(loading);
  if (!self) co_return;
  // loadDevices() has already rebuilt the page while this flag was set, so the button stayed busy
  // through both requests. It takes another rebuild to show it idle.
  refreshing_ = false;
  rebuild();
  // The message goes by the account's status alone; a device list that could not be read shows in
  // its own card.
  showMessage(a->status() == AccountStatus::ready ? QStringLiteral("已刷新")
                                                  : QStringLiteral("刷新失败，暂时拿不到最新数据"));
}

// Creates the client on first use and keeps it for the device requests. The base address is given
// as a function, so it is read from the service when it is asked for and not fixed at this moment.
ApiClient& AccountPage::client() {
  if (!client_) {
    ApiClient::Options o;
    AccountService* a = deps_.account;
    o.base = [a] { return a ? a->api().base() : QString(); };
    client_ = std::make_unique<ApiClient>(deps_.network, o);
  }
  return *client_;
}

// A missing token, an exception and a reply whose listed is false all end alike: no list is kept
// and devicesUnavailable_ is set, which stops onChanged() from asking again. A list shown before
// is dropped in that case too.
QCoro::Task<void> AccountPage::loadDevices() {
  AccountService* a = deps_.account;
  if (!a || !a->configured() || devicesLoading_ || !a->profile()) co_return;
  QPointer<AccountPage> self(this);
  devicesLoading_ = true;
  std::optional<LoginDeviceList> result;
  try {
    auto asking = a->accessTokenOrNull();
    const std::optional<QString> token = co_await std::move(asking);
    // The page is tested here already and not only after the try block, because client() reads and
    // may create a member of it.
    if (self && token && !token->isEmpty()) {
      auto listing = account_api::listDevices(client(), *token);
      result = co_await std::move(listing);
    }
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[account] "), QStringLiteral("读登录设备失败："), QString::fromUtf8(e.what()));
    result.reset();
  }
  if (!self) co_return;
  devices_ = result && result->listed ? result : std::nullopt;
  devicesUnavailable_ = !devices_;
  devicesLoading_ = false;
  rebuild();
}

// Takes the device by value, since the coroutine goes on after the confirmation, when the caller's
// object may be gone. The device in use is turned away before any question is asked.
QCoro::Task<void> AccountPage::removeDevice(LoginDevice device) {
  AccountService* a = deps_.account;
  if (!a || removing_ || device.current) co_return;
  QPointer<AccountPage> self(this);
  const QString title = device.label.isEmpty() ? QStringLiteral("未知设备") : device.label;
  ConfirmRequest ask;
  ask.title = QStringLiteral("移除登录设备");
  ask.text = QStringLiteral("「") + title + QStringLiteral("」移除后，那台设备上的登录会立刻失效，在那台设备上要重新登录才能再用。");
  ask.confirmLabel = QStringLiteral("确认移除");
  ask.confirmKey = QStringLiteral("login-device-remove-confirm");
  ask.cancelKey = QStringLiteral("login-device-remove-cancel");
  auto asking = askConfirm(std::move(ask), this);
  const bool yes = co_await std::move(asking);
  if (!self || !yes) co_return;
  // Set only after the confirmation, so a cancelled dialog leaves the page as it was.
  removing_ = true;
  rebuild();
  std::optional<QString> failure;
  try {
    auto getting = a->accessTokenOrNull();
    const std::optional<QString> token = co_await std::move(getting);
    if (!self) co_return;
    if (token && !token->isEmpty()) {
      auto removing = account_api::removeDevice(client(), *token, device.id);
      co_await std::move(removing);
    } else {
      // A missing token raises no exception, so it is turned into a failure here; otherwise the
      // code below would report a removal that was not requested.
      failure = QStringLiteral("登录已过期，请重新登录");
    }
  } catch (const ApiError& e) {
    failure = e.message;
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[account] "), QStringLiteral("移除登录设备失败："), QString::fromUtf8(e.what()));
    failure = QStringLiteral("移除失败，请稍后重试");
  }
  if (!self) co_return;
  removing_ = false;
  rebuild();
  if (failure) {
    showMessage(*failure);
    co_return;
  }
  // The row is not taken out locally: the list and the number in use are read from the server
  // again, and the message follows once that load has ended.
  auto reloading = loadDevices();
  co_await std::move(reloading);
  if (self) self->showMessage(QStringLiteral("已移除那台设备"));
}

QCoro::Task<void> AccountPage::loadInvite() {
  AccountService* a = deps_.account;
  if (!a || !a->configured() || inviteLoading_) co_return;
  QPointer<AccountPage> self(this);
  inviteLoading_ = true;
  // The 重试 shown for the last failure waits while this load runs.
  if (content_)
    if (auto* retry = content_->findChild<QPushButton*>(QStringLiteral("invite-retry"))) retry->setEnabled(false);
  inviteError_.reset();
  std::optional<QString> error;
  std::optional<InviteInfo> info;
  try {
    auto fetching = a->fetchInvite();
    info = co_await std::move(fetching);
  } catch (const ApiError& e) {
    // A refusal carries the status of the server's answer; a reply that
    // could not be read does not.
    error = e.network     ? QStringLiteral("连不上服务器，暂时读不到邀请码")
            : e.httpStatus ? e.message
                           : QStringLiteral("暂时读不到邀请码，请稍后重试");
  } catch (...) {
    error = QStringLiteral("暂时读不到邀请码，请稍后重试");
  }
  if (!self) co_return;
  inviteLoading_ = false;
  // A failed load leaves the earlier invite in place, but inviteSection() shows the error instead
  // of it. A successful load stores an empty error, which brings the invite back into view.
  if (info) invite_ = info;
  inviteError_ = error;
  rebuild();
}

// The reply is a complete InviteInfo and replaces invite_ as a whole, so code, address and count
// change together. After a failure invite_ is unchanged, and the rebuild brings the button back
// for another attempt.
QCoro::Task<void> AccountPage::generateInviteCode() {
  AccountService* a = deps_.account;
  if (!a || generating_) co_return;
  QPointer<AccountPage> self(this);
  generating_ = true;
  inviteError_.reset();
  rebuild();
  QString message;
  try {
    auto creating = a->createInvite();
    InviteInfo info = co_await std::move(creating);
    if (!self) co_return;
    invite_ = info;
    message = QStringLiteral("邀请码已生成");
  } catch (const ApiError& e) {
    message = e.network ? QStringLiteral("连不上服务器，请检查网络后重试") : e.message;
  } catch (...) {
    message = QStringLiteral("生成邀请码失败，请稍后重试");
  }
  if (!self) co_return;
  generating_ = false;
  rebuild();
  showMessage(message);
}

void AccountPage::copyInviteCode() {
  if (!invite_ || !invite_->code) return;
  QGuiApplication::clipboard()->setText(*invite_->code);
  showMessage(QStringLiteral("已复制"));
}

// Tests the same two conditions that enable the button in inviteSection().
void AccountPage::copyPromotion() {
  if (!invite_ || !invite_->code || invite_->promoUrl.isEmpty()) return;
  QGuiApplication::clipboard()->setText(invitePromotionText(*invite_->code, invite_->promoUrl));
  showMessage(QStringLiteral("已复制推广信息"));
}

// Asks for a name until it is accepted, given up or refused for good, reusing the dialog for a
// refusal that another name may settle. Cancelling, an empty name and the unchanged name all end
// it without a request.
QCoro::Task<void> AccountPage::editNickname() {
  AccountService* a = deps_.account;
  if (!a || !a->profile()) co_return;
  QPointer<AccountPage> self(this);
  const QString current = a->profile()->nickname;
  QString proposed = current;
  std::optional<QString> rejection;
  // For example, " B " is trimmed to "B" and sent; if it comes back with code 42201, the next
  // round opens with "B" and the server's message. The limit of 20 rounds keeps the loop finite.
  for (int round = 0; round < 20; ++round) {
    auto asking = askNickname(proposed, rejection, this);
    const std::optional<QString> answer = co_await std::move(asking);
    const QString text = answer ? answer->trimmed() : QString();
    if (!self || text.isEmpty() || text == current) co_return;
    try {
      auto changing = a->changeNickname(text);
      co_await std::move(changing);
      if (self) self->showMessage(QStringLiteral("昵称已更新"));
      co_return;
    } catch (const ApiError& e) {
      if (!self) co_return;
      // Any code other than these two ends the dialog rounds, and its message goes to the snack
      // bar.
      if (e.code != QStringLiteral("42201") && e.code != QStringLiteral("40001")) {
        showMessage(e.message);
        co_return;
      }
      rejection = e.message;
      proposed = text;
    }
  }
}

}  // namespace pnd
