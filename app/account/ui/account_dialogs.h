#pragma once

// The dialogs the account page opens, each through showAppDialog: the
// personal information, the nickname, the password, the switch to another
// account, the deletion, and the phone the skill library's publishing
// needs. Typed passwords live only in the dialog's fields, which are
// emptied when it closes.

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace pnd {

class AccountService;

// "个人信息": six read-only rows, "复制为文本".
QString personalInfoText(const AccountService& account);
QCoro::Task<void> openPersonalInfo(AccountService& account, QWidget* context);

// "修改昵称": the typed text, none when closed without one.
QCoro::Task<std::optional<QString>> askNickname(QString proposed, std::optional<QString> rejection, QWidget* context);

// "设置密码" / "修改密码": the success notice (none when cancelled).
QCoro::Task<std::optional<QString>> openPasswordDialog(AccountService& account, QWidget* context);
QString passwordSuccessNotice(bool firstTime, int revokedSessions);

// "登录其它账号": the message to show afterwards (none when cancelled).
QCoro::Task<std::optional<QString>> openSwitchAccount(AccountService& account, QWidget* context);

// "注销账号".
QCoro::Task<void> openAccountDeletion(AccountService& account, QWidget* context);

// "留下手机号": true bound, false cancelled, none dismissed.
QCoro::Task<std::optional<bool>> openBindPhone(AccountService& account, QWidget* context);
// The skill library's check before publishing: true at once when the
// loaded profile has a phone (unless forced), else the dialog's answer.
QCoro::Task<bool> ensurePublishingPhone(AccountService& account, QWidget* context, bool force = false);

}  // namespace pnd
