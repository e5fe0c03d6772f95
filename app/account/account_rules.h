#pragma once

// The account screens' pure rules: the password policy, the masked phone,
// the invite promotion text, the nickname wait, the device kinds and the
// mainland phone number. No state, no I/O.

#include "account/account_api.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace pnd {

struct PasswordCheck {
  bool ok = false;
  int score = 0;       // 0 to 4
  QString label;       // "太弱" … "很强"
  QStringList failed;  // rule texts, in rule order
  QStringList passed;
};

PasswordCheck evaluatePassword(const QString& password, const std::optional<QString>& nickname,
                               const std::optional<QString>& username);

// 138****8000; "****" for fewer than 7 characters; "" stays "".
QString maskPhone(const QString& phone);

// The download link carrying the code, and the text to paste for friends.
QString invitePromotionLink(const QString& promoUrl, const QString& code);
QString invitePromotionText(const QString& code, const QString& promoUrl);

// Whole days (rounded up) until the next nickname change is allowed; none
// when the time is absent, unreadable or not in the future.
std::optional<int> daysUntilNicknameChange(const AccountProfile& profile, const QDateTime& now);

enum class DeviceKind { windows, android, iphone, mac, desktop, web, other };
DeviceKind deviceKindOf(const QString& platform);

// 11 digits, starting with 1 and a second digit from 3 to 9.
bool isMainlandPhone(const QString& text);

}  // namespace pnd
