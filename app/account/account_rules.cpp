/*
 * Computes the account screens' answers from their arguments alone, with no state between calls.
 * The password check runs its rules in a fixed order, collects a text for each outcome and derives
 * a score that any failed rule holds down. The other functions trim or lower-case their input
 * first, then mask, join, round or classify it, and answer empty or unusable input with an empty
 * value or a fallback rather than an exception.
 */
#include "account/account_rules.h"

#include "core/text.h"

#include <QRegularExpression>
#include <array>

namespace pnd {

namespace {

// Common passwords, compared with the lower-cased password.
constexpr std::array<const char*, 65> kWeakPasswords{
    "123456",     "12345678",    "123456789",   "1234567890", "1234567",     "12345",        "password",
    "password1",  "password123", "passw0rd",    "p@ssw0rd",   "passwd",      "qwerty",       "qwerty123",
    "qwertyuiop", "asdfghjkl",   "zxcvbnm",     "1qaz2wsx",   "abc123",      "abcd1234",     "a123456",
    "a1234567",   "123123",      "111111",      "000000",     "666666",      "888888",       "admin",
    "admin123",   "administrator", "root",      "toor",       "letmein",     "welcome",      "monkey",
    "dragon",     "sunshine",    "iloveyou",    "trustno1",   "master",      "shadow",       "superman",
    "batman",     "football",    "baseball",    "starwars",   "woaini",      "woaini1314",   "5201314",
    "1314520",    "qq123456",    "aa123456",    "wang123456", "zhang123456", "li123456",     "chen123456",
    "liu123456",  "xiaoming",    "test123",     "test1234",   "changeme",    "secret",       "pendraleth",
    "tamsor",     "pendraleth123"};

// Keyboard rows and alphabet runs, looked for inside the lower-cased password.
constexpr std::array<const char*, 9> kRuns{"qwertyuiop", "asdfghjkl", "zxcvbnm",    "qazwsxedc", "1qazxsw2",
                                           "1234567890", "0987654321", "abcdefgh", "hgfedcba"};

// Counts which of four classes occur, from 0 for "" to 4. Only ASCII letters and digits have their
// own class; everything else, Chinese characters included, is "other", so "abc密码" has two.
int classCount(const QString& p) {
  bool lower = false, upper = false, digit = false, other = false;
  for (const QChar c : p) {
    const char16_t u = c.unicode();
    if (u >= 'a' && u <= 'z') lower = true;
    else if (u >= 'A' && u <= 'Z') upper = true;
    else if (u >= '0' && u <= '9') digit = true;
    else other = true;
  }
  return int(lower) + int(upper) + int(digit) + int(other);
}

bool oneCharRepeated(const QString& p) {
  // Needed because front() must not be called on an empty string.
  if (p.isEmpty()) return false;
  for (const QChar c : p)
    if (c != p.front()) return false;
  return true;
}

// Tests the whole password, not a part of it: "abcd" and "9876" are runs, "abce" is not. Both
// flags start true and each step clears those it contradicts, so without the length test a single
// character would pass as a run.
bool monotonicRun(const QString& p) {
  if (p.size() < 4) return false;
  bool up = true, down = true;
  for (qsizetype i = 1; i < p.size(); ++i) {
    const int d = int(p[i].unicode()) - int(p[i - 1].unicode());
    if (d != 1) up = false;
    if (d != -1) down = false;
  }
  return up || down;
}

// Drops the "user_" prefix so that the distinctive rest is compared: "User_Lina" gives "lina".
QString nameToCheck(const std::optional<QString>& name) {
  QString n = trimmed(name.value_or(QString())).toLower();
  if (n.startsWith(QLatin1String("user_"))) n = n.mid(5);
  return n;
}

}  // namespace

PasswordCheck evaluatePassword(const QString& password, const std::optional<QString>& nickname,
                               const std::optional<QString>& username) {
  PasswordCheck c;
  // Length in UTF-16 units, so a character outside the basic plane counts as two.
  const qsizetype len = password.size();
  const QString lower = password.toLower();
  // Files one text per rule, in the order of the calls, which is the order the lists promise.
  auto rule = [&c](bool pass, const char16_t* passText, const char16_t* failText) {
    if (pass) c.passed << QString::fromUtf16(passText);
    else c.failed << QString::fromUtf16(failText);
  };
  rule(len >= 8, u"长度不少于 8 位", u"至少 8 位");
  // Has no text for passing, so an acceptable length is mentioned once, by the rule above.
  if (len > 128) c.failed << QStringLiteral("最多 128 位");
  const int classes = classCount(password);
  rule(classes >= 2, u"包含至少 2 类字符", u"需要包含小写字母、大写字母、数字、符号中的至少 2 类");
  bool weak = false;
  // The whole password has to equal an entry: "Password" is refused here, "password77" is not.
  for (const char* w : kWeakPasswords)
    if (lower == QLatin1String(w)) weak = true;
  rule(!weak, u"不是常见弱密码", u"这是常见弱密码，换一个");
  bool run = false;
  for (const char* r : kRuns)
    if (lower.contains(QLatin1String(r))) run = true;
  // One chain, so at most one of these texts appears even when several apply. The run test takes
  // the lower-cased form, which lets "aBcDe" count as "abcde".
  if (run) c.failed << QStringLiteral("不要用键盘上连续的字符（如 qwerty、123456）");
  else if (oneCharRepeated(password)) c.failed << QStringLiteral("不要用重复的同一个字符");
  else if (monotonicRun(lower)) c.failed << QStringLiteral("不要用连续递增或递减的字符");
  else c.passed << QStringLiteral("不含明显的键盘序或连续字符");
  bool named = false;
  for (const QString& n : {nameToCheck(username), nameToCheck(nickname)})
    if (n.size() >= 4 && lower.contains(n)) named = true;
  rule(!named, u"不含用户名或昵称", u"不要包含你的用户名或昵称");

  // Thirteen characters of four classes earn all 4 points; eight characters of two classes earn 1.
  int score = 0;
  if (len >= 8) ++score;
  if (len >= 12) ++score;
  if (classes >= 3) ++score;
  if (classes == 4 && len >= 10) ++score;
  // A failed rule caps the score at 1, so a long password that contains the username cannot be
  // labelled strong.
  if (!c.failed.isEmpty() && score > 1) score = 1;
  static const std::array<const char16_t*, 5> labels{u"太弱", u"弱", u"一般", u"强", u"很强"};
  c.score = score;
  // The four additions above keep the index within 0 to 4, matching the five labels.
  c.label = QString::fromUtf16(labels[size_t(score)]);
  c.ok = c.failed.isEmpty();
  return c;
}

QString maskPhone(const QString& phone) {
  const QString p = trimmed(phone);
  if (p.isEmpty()) return p;
  // The kept ends are 3 and 4 characters long, so below 7 they would overlap.
  if (p.size() < 7) return QStringLiteral("****");
  return p.left(3) + QStringLiteral("****") + p.right(4);
}

QString invitePromotionLink(const QString& promoUrl, const QString& code) {
  const QString url = trimmed(promoUrl), c = trimmed(code);
  // A link that already has a query is returned as it is, because a path segment added at its end
  // would land inside the query.
  if (url.isEmpty() || c.isEmpty() || url.contains(QLatin1Char('?'))) return url;
  return url.endsWith(QLatin1Char('/')) ? QString(url + c) : QString(url + QLatin1Char('/') + c);
}

QString invitePromotionText(const QString& code, const QString& promoUrl) {
  return QStringLiteral("我在用 ") + QStringLiteral("Pendraleth") + QStringLiteral(" 写小说，填我的邀请码 ") + code +
         QStringLiteral(" 注册") + QStringLiteral("。下载：") + invitePromotionLink(promoUrl, code);
}

std::optional<int> daysUntilNicknameChange(const AccountProfile& profile, const QDateTime& now) {
  if (!profile.nextNicknameChangeAt) return std::nullopt;
  QDateTime next = QDateTime::fromString(trimmed(*profile.nextNicknameChangeAt), Qt::ISODateWithMs);
  if (!next.isValid()) return std::nullopt;
  // A time without a zone is the server's, UTC.
  if (next.timeSpec() == Qt::LocalTime) next.setTimeSpec(Qt::UTC);
  const qint64 ms = now.msecsTo(next);
  if (ms <= 0) return std::nullopt;
  constexpr qint64 day = 86'400'000;
  // Adding a day less 1 ms rounds up: 1 ms left gives 1, exactly 24 hours gives 1, and 24 hours
  // and 1 ms gives 2.
  return int((ms + day - 1) / day);
}

// Substring tests in a fixed order where the first hit wins, so "Android Web" is android, not web.
// Linux maps to desktop, and an empty or unknown text to other.
DeviceKind deviceKindOf(const QString& platform) {
  const QString p = platform.toLower();
  if (p.contains(QLatin1String("win"))) return DeviceKind::windows;
  if (p.contains(QLatin1String("android"))) return DeviceKind::android;
  if (p.contains(QLatin1String("ios")) || p.contains(QLatin1String("iphone"))) return DeviceKind::iphone;
  if (p.contains(QLatin1String("mac"))) return DeviceKind::mac;
  if (p.contains(QLatin1String("linux"))) return DeviceKind::desktop;
  if (p.contains(QLatin1String("web"))) return DeviceKind::web;
  return DeviceKind::other;
}

// Surrounding white space is accepted, inner spaces and a "+86" prefix are not. loginWithPassword
// uses this to decide whether an identifier is sent as a phone number.
bool isMainlandPhone(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^1[3-9][0-9]{9}$"));
  return re.match(trimmed(text)).hasMatch();
}

}  // namespace pnd
