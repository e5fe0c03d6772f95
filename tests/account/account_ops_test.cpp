// The account page's operations against the loopback fake, and the pure
// rules the account screens show.
#include "account/account_rules.h"

#include "account_rig.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {
// The method is part of the match because one path can serve both reading and creating, as
// "/me/invite" does below.
int countOf(const AccountFake& fake, const std::string& method, const std::string& path) {
  int n = 0;
  for (const RecordedRequest& r : fake.requests())
    if (r.method == method && r.path == path) ++n;
  return n;
}
}  // namespace

// Goes through both modes of setPassword on one account: no current password the first time, then
// a change that sends the old one.
TEST(AccountOps, AFirstPasswordIsSetThenChanged) {
  SignedInRig rig;
  AccountService& s = rig.signedIn();
  ASSERT_EQ(s.status(), AccountStatus::ready);
  ASSERT_TRUE(s.profile());
  EXPECT_FALSE(s.profile()->passwordSet);

  const PasswordChangeResult first = runTask(s.setPassword(QStringLiteral("Zq7!mLp2x"), std::nullopt));
  EXPECT_TRUE(first.firstTime);
  // Set mode sends no current password.
  EXPECT_EQ(rig.fake.lastBody("/me/password"), Json({{"newPassword", "Zq7!mLp2x"}}));
  ASSERT_TRUE(s.savedLogin());
  // A typed password turns the saved login manual, and the password kept with it is emptied rather
  // than replaced by the new one.
  EXPECT_TRUE(s.savedLogin()->manual);
  EXPECT_TRUE(s.savedLogin()->password.isEmpty());
  // The profile was reloaded: the page now offers a change.
  EXPECT_TRUE(s.profile()->passwordSet);
  EXPECT_TRUE(fileBytes(rig.folder + QStringLiteral("/account.json")).contains("\"manual\":true"));

  // Scripts the reply to the second call, so the count of revoked sessions below can only come
  // from the parsed answer.
  rig.fake.script("/me/password", {200, envelopeOk(Json{{"firstTime", false}, {"revokedSessions", 2}})});
  const PasswordChangeResult changed =
      runTask(s.setPassword(QStringLiteral("Zq7!mLp2y"), QStringLiteral("Zq7!mLp2x")));
  EXPECT_FALSE(changed.firstTime);
  EXPECT_EQ(changed.revokedSessions, 2);
  const Json body = rig.fake.lastBody("/me/password");
  ASSERT_EQ(body.size(), 2u);
  // Checks the order of the fields as well: sorted by name, "newPassword" would come first.
  EXPECT_EQ(body.begin().key(), "oldPassword");
  EXPECT_EQ(body["newPassword"], "Zq7!mLp2y");
  // No typed password ever lands on disk.
  EXPECT_FALSE(fileBytes(rig.folder + QStringLiteral("/account.json")).contains("Zq7"));
}

TEST(AccountOps, ARefusedPasswordChangesNothingLocally) {
  SignedInRig rig;
  AccountService& s = rig.signedIn();
  rig.fake.script("/me/password", {400, envelopeFail("当前密码不对", "40001")});
  // apiFailureOf runs the task and hands back the error it failed with, or nothing if it
  // succeeded.
  const auto e = apiFailureOf(s.setPassword(QStringLiteral("Zq7!mLp2x"), QStringLiteral("wrong")));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, QStringLiteral("当前密码不对"));
  // The switch to a manual login belongs to a successful reply; after a refusal the login must
  // stay as it was.
  EXPECT_FALSE(s.savedLogin()->manual);
}

TEST(AccountOps, NicknameChangeReplacesTheProfileAndClearsTheBusyFlag) {
  SignedInRig rig;
  AccountService& s = rig.signedIn();
  EXPECT_TRUE(s.canChangeNicknameNow());
  std::vector<bool> busySeen;
  // Notes the busy flag at each change notice, so the test sees what a page would have seen while
  // the request ran.
  QObject::connect(&s, &AccountView::changed, [&] { busySeen.push_back(s.nicknameChangeBusy()); });
  runTask(s.changeNickname(QStringLiteral("青衫")));
  EXPECT_EQ(rig.fake.lastBody("/me/nickname"), Json({{"nickname", "青衫"}}));
  EXPECT_EQ(s.profile()->nickname, QStringLiteral("青衫"));
  EXPECT_EQ(s.displayName(), QStringLiteral("青衫"));
  EXPECT_FALSE(s.canChangeNicknameNow());
  // At least two notices, the first with the flag up: the page is told when the change begins and
  // again afterwards. The exact number is left open, as other changes may be announced too.
  ASSERT_GE(busySeen.size(), 2u);
  EXPECT_TRUE(busySeen.front());
  EXPECT_FALSE(s.nicknameChangeBusy());

  rig.fake.script("/me/nickname", {422, envelopeFail("昵称里有不允许的字", "42201")});
  const auto e = apiFailureOf(s.changeNickname(QStringLiteral("坏")));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, QStringLiteral("42201"));
  // The flag has to come down on the failure path as well, or it would stay up after a refused
  // name.
  EXPECT_FALSE(s.nicknameChangeBusy());
  // The refused name never reaches the profile, which keeps the one from the successful change.
  EXPECT_EQ(s.profile()->nickname, QStringLiteral("青衫"));
}

TEST(AccountOps, InviteReadAndCreated) {
  SignedInRig rig;
  AccountService& s = rig.signedIn();
  // The link has blanks around it, the count is a fraction and there is no code. The reader trims
  // the first, cuts 3.7 down to 3 (rounding would give 4) and leaves the code unset.
  rig.fake.setInvite(Json{{"promoUrl", " https://example.invalid/dl "}, {"invitedCount", 3.7}});
  const InviteInfo before = runTask(s.fetchInvite());
  EXPECT_FALSE(before.code);
  EXPECT_EQ(before.promoUrl, QStringLiteral("https://example.invalid/dl"));
  EXPECT_EQ(before.invitedCount, 3);
  const InviteInfo after = runTask(s.createInvite());
  EXPECT_EQ(after.code, QStringLiteral("K7Q2MX"));
  // Counting only POST leaves out the fetch that came before, so creating must have sent exactly
  // one request.
  EXPECT_EQ(countOf(rig.fake, "POST", "/me/invite"), 1);
}

TEST(AccountOps, PhoneBoundIntoTheLoadedProfile) {
  SignedInRig rig;
  AccountService& s = rig.signedIn();
  int notices = 0;
  QObject::connect(&s, &AccountView::changed, [&] { ++notices; });
  // The bound number goes into the profile already loaded; the username check below shows that the
  // other fields are not lost with it.
  runTask(s.bindPhone(QStringLiteral("13800138000")));
  EXPECT_EQ(rig.fake.lastBody("/me/phone"), Json({{"phone", "13800138000"}}));
  EXPECT_EQ(s.profile()->phone, QStringLiteral("13800138000"));
  EXPECT_EQ(s.profile()->username, QStringLiteral("user_fake"));
  // The profile may also be announced by the sign-in's own refresh.
  EXPECT_GE(notices, 1);

  rig.fake.script("/me/phone", {400, envelopeFail("这个号码已经绑过别的账号", "40001")});
  const auto e = apiFailureOf(s.bindPhone(QStringLiteral("13900139000")));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, QStringLiteral("这个号码已经绑过别的账号"));
  // After the refusal the profile still has the first number, not the one just tried.
  EXPECT_EQ(s.profile()->phone, QStringLiteral("13800138000"));
}

TEST(AccountOps, DevicesListedAndOneRemovedByItsEncodedId) {
  SignedInRig rig;
  AccountService& s = rig.signedIn();
  // Three entries, of which two are devices: the bare string is skipped without failing the list,
  // and a label of blanks reads as empty.
  rig.fake.setDevices(Json{{"used", 2},
                           {"devices", Json::array({Json{{"id", "d-1"}, {"label", "书房"}, {"current", true}},
                                                    Json{{"id", "d 2/x"}, {"label", "  "}, {"platform", "Android"}},
                                                    "not a device"})}});
  const QString token = *runTask(s.accessTokenOrNull());
  const LoginDeviceList list = runTask(account_api::listDevices(s.api(), token));
  ASSERT_TRUE(list.listed);
  EXPECT_EQ(list.used, 2);
  ASSERT_EQ(list.devices.size(), 2);
  EXPECT_TRUE(list.devices[0].current);
  EXPECT_TRUE(list.devices[1].label.isEmpty());
  // The id "d 2/x" holds a blank and a slash. They travel as %20 and %2F, so the id stays one path
  // segment; a raw slash would make it two and name a different path.
  runTask(account_api::removeDevice(s.api(), token, list.devices[1].id));
  const auto all = rig.fake.requests();
  EXPECT_EQ(all.back().method, "DELETE");
  // One segment on the wire (the fake's recorded path is decoded).
  EXPECT_EQ(rig.fake.lastDeleteTarget(), "/me/devices/d%202%2Fx");
  EXPECT_EQ(rig.fake.profile()["username"], "user_fake");
}

TEST(AccountOps, DeviceIdsThatWouldNameAnotherResourceAreNeverSent) {
  SignedInRig rig;
  AccountService& s = rig.signedIn();
  const QString token = *runTask(s.accessTokenOrNull());
  // Only removals count: the sign-in's own background reads (the agreements)
  // may still arrive while the ids are tried.
  const auto removals = [&rig] {
    const auto all = rig.fake.requests();
    return std::count_if(all.begin(), all.end(), [](const auto& r) { return r.method == "DELETE"; });
  };
  const auto before = removals();
  // An empty id would address the list itself, and "." or ".." may be folded away when a URL is
  // resolved, turning "/me/devices/.." into "/me". devicePath gives nothing for these, and the
  // removal fails with an error instead.
  for (const char* id : {"", ".", ".."}) {
    EXPECT_FALSE(account_api::devicePath(QString::fromLatin1(id))) << id;
    EXPECT_TRUE(apiFailureOf(account_api::removeDevice(s.api(), token, QString::fromLatin1(id)))) << id;
  }
  // Equal counts show that the three failures came about before a request was sent, not from a
  // refusal by the fake.
  EXPECT_EQ(removals(), before);
  // Dots inside a longer id are kept: with its slashes encoded, "a/../b" has no segment that is
  // just "..".
  EXPECT_EQ(account_api::devicePath(QStringLiteral("a/../b")), QStringLiteral("/me/devices/a%2F..%2Fb"));
}

TEST(AccountReaders, MisshapenRepliesFailOrFallBack) {
  // A device list bends: a wrong "devices" counts as not listed, and "used" is dropped when it is
  // text and cut to a whole number when it is a fraction.
  EXPECT_FALSE(LoginDeviceList::fromJson(Json{{"devices", "many"}, {"used", "2"}}).listed);
  EXPECT_FALSE(LoginDeviceList::fromJson(Json{{"used", "2"}}).used);
  EXPECT_EQ(LoginDeviceList::fromJson(Json{{"used", 2.9}, {"devices", Json::array()}}).used, 2);
  // Counts of invites and revoked sessions are stricter: text in their place throws. A null count
  // still reads as 0 on the next line.
  EXPECT_THROW(InviteInfo::fromJson(Json{{"invitedCount", "3"}}), ApiError);
  EXPECT_EQ(InviteInfo::fromJson(Json{{"invitedCount", nullptr}}).invitedCount, 0);
  EXPECT_FALSE(InviteInfo::fromJson(Json{{"code", "   "}}).code);
  EXPECT_EQ(AccountDeletionResult::fromJson(Json::object()).deletedAt, QString());
  EXPECT_THROW(PasswordChangeResult::fromJson(Json{{"revokedSessions", "2"}}), ApiError);
}

TEST(AccountSignOut, TheLoginIsForgottenAndTheNextStartWaitsForTheClear) {
  SignedInRig rig;
  AccountService& s = rig.signedIn();
  const QString avatar = rig.folder + QStringLiteral("/avatar.png");
  SignedInRig::writeAt(avatar, "png");
  QFuture<void> clearing = s.signOutLocally();
  // Checked before anything waits on the future: the login, the profile and the user id are gone
  // from memory at once, while the stored copies are cleared in the background.
  EXPECT_EQ(s.status(), AccountStatus::awaitingUser);
  EXPECT_FALSE(s.savedLogin());
  EXPECT_FALSE(s.profile());
  EXPECT_EQ(s.hasSavedLogin(), false);
  EXPECT_TRUE(s.userId().isEmpty());
  runTask(s.start(rig.folder));
  // Nobody waited on this future directly, so it can be finished here only because start() waited
  // for it. Otherwise the new start could read a session that is about to be deleted.
  EXPECT_TRUE(clearing.isFinished());
  EXPECT_EQ(s.status(), AccountStatus::awaitingUser);
  EXPECT_FALSE(QFile::exists(rig.folder + QStringLiteral("/account.json")));
  EXPECT_TRUE(QFile::exists(rig.folder + QStringLiteral("/device.json")));
  EXPECT_TRUE(QFile::exists(avatar));
  EXPECT_FALSE(rig.memory.entries.contains(kSessionKey));
}

TEST(AccountDeletion, AMismatchKeepsTheLoginAndAMatchForgetsIt) {
  SignedInRig rig;
  AccountService& s = rig.signedIn();
  // Differs from the real username only in case, so the confirmation has to match exactly.
  const auto refused = apiFailureOf(s.deleteAccount(QStringLiteral("USER_FAKE")));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, QStringLiteral("用户名不对"));
  // A refused deletion must not sign the writer out; the login is forgotten only after the
  // matching name below goes through.
  EXPECT_TRUE(s.savedLogin());
  EXPECT_EQ(s.status(), AccountStatus::ready);

  const AccountDeletionResult r = runTask(s.deleteAccount(QStringLiteral("user_fake")));
  EXPECT_EQ(rig.fake.lastBody("/me/deletion"), Json({{"confirmUsername", "user_fake"}}));
  EXPECT_EQ(r.username, QStringLiteral("user_fake"));
  EXPECT_EQ(s.status(), AccountStatus::awaitingUser);
  EXPECT_FALSE(s.savedLogin());
}

TEST(AccountStatusRules, SessionExpiryIsTheStatusOrEitherCode) {
  struct Row {
    std::optional<QString> code;
    std::optional<int> status;
    bool expired;
  };
  // Status 401 is enough even with an unrelated code, and either of the two codes is enough with
  // status 200 or with none. A 503 without a code, or an error with neither, is not an expiry.
  const Row rows[] = {{QStringLiteral("50000"), 401, true},
                      {QStringLiteral("40101"), 200, true},
                      {QStringLiteral("40102"), std::nullopt, true},
                      {std::nullopt, 503, false},
                      {std::nullopt, std::nullopt, false}};
  SignedInRig rig;
  AccountService& s = rig.make();
  for (const Row& row : rows) {
    const ApiError e(QStringLiteral("x"), row.code, row.status);
    // The error is handed straight to the status, so the rule is tried without a request or a
    // signed-in account.
    s.setStatus(AccountStatus::offline, QStringLiteral("x"), &e);
    EXPECT_EQ(s.isSessionExpired(), row.expired) << row.code.value_or(QString()).toStdString();
  }
}

TEST(PasswordPolicy, RulesScoresAndWords) {
  struct Row {
    QString password;
    int score;
    const char16_t* label;
    bool ok;
    QStringList failed;
  };
  const QString name = QStringLiteral("user_1a2b3c4d");
  // The score and the verdict are separate: "tr8mzgko" passes with a score of only 1. Twelve
  // characters of four kinds score 4, and ten of the same kinds score 3. "9876" breaks the rule on
  // runs while "987" is too short a run to count. The blank in "gravel wind" counts as its second
  // kind of character, and "Zk1a2b3c4dQ" fails on the part of the username after "user_".
  const Row rows[] = {
      {QStringLiteral("tr8mzgko"), 1, u"弱", true, {}},
      {QStringLiteral("Tr8m!zgkowbv"), 4, u"很强", true, {}},
      {QStringLiteral("Tr8m!zgkow"), 3, u"强", true, {}},
      {QStringLiteral("Tr8mzgkowbv"), 2, u"一般", true, {}},
      {QString(129, u'k') + QStringLiteral("1"), 1, u"弱", false, {QStringLiteral("最多 128 位")}},
      {QStringLiteral("PassWord1"), 1, u"弱", false, {QStringLiteral("这是常见弱密码，换一个")}},
      {QStringLiteral("xabcdefgh1"), 1, u"弱", false, {QStringLiteral("不要用键盘上连续的字符（如 qwerty、123456）")}},
      {QStringLiteral("aaaaaaaa"), 1, u"弱", false,
       {QStringLiteral("需要包含小写字母、大写字母、数字、符号中的至少 2 类"), QStringLiteral("不要用重复的同一个字符")}},
      {QStringLiteral("9876"), 0, u"太弱", false, {QStringLiteral("至少 8 位"), QStringLiteral("需要包含小写字母、大写字母、数字、符号中的至少 2 类"), QStringLiteral("不要用连续递增或递减的字符")}},
      {QStringLiteral("987"), 0, u"太弱", false, {QStringLiteral("至少 8 位"), QStringLiteral("需要包含小写字母、大写字母、数字、符号中的至少 2 类")}},
      {QStringLiteral("Zk1a2b3c4dQ"), 1, u"弱", false, {QStringLiteral("不要包含你的用户名或昵称")}},
      {QStringLiteral("gravel wind"), 1, u"弱", true, {}},
  };
  for (const Row& r : rows) {
    const PasswordCheck c = evaluatePassword(r.password, QStringLiteral("青衫"), name);
    EXPECT_EQ(c.score, r.score) << r.password.toStdString();
    EXPECT_EQ(c.label, QString::fromUtf16(r.label)) << r.password.toStdString();
    EXPECT_EQ(c.ok, r.ok) << r.password.toStdString();
    // Compared as a list, so the order in which the broken rules are shown is fixed too.
    EXPECT_EQ(c.failed, r.failed) << r.password.toStdString();
  }
  // 128 characters do not fail on length; 129 pass the minimum all the same.
  EXPECT_FALSE(evaluatePassword(QString(64, u'k') + QString(64, u'7'), {}, {}).failed.contains(QStringLiteral("最多 128 位")));
  EXPECT_TRUE(evaluatePassword(QString(129, u'k'), {}, {}).passed.contains(QStringLiteral("长度不少于 8 位")));
  // A nickname of 3 characters is never looked for.
  EXPECT_TRUE(evaluatePassword(QStringLiteral("Tr8mabcz"), QStringLiteral("abc"), {}).ok);
}

TEST(AccountTexts, MaskedPhonesPromotionLinksAndDeviceKinds) {
  // The first three and last four characters stay, with four stars between them. Six characters
  // are too few for that split and give stars only, an empty number stays empty, and blanks around
  // a number are trimmed before it is cut.
  const std::pair<const char*, const char*> phones[] = {
      {"13800138000", "138****8000"}, {"", ""}, {"123456", "****"}, {"1234567", "123****4567"}, {" 13800138000 ", "138****8000"}};
  for (const auto& [in, out] : phones) EXPECT_EQ(maskPhone(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;

  // The code becomes the last path segment, with exactly one slash before it whether or not the
  // link ends in one. A link with a query is left alone, since a code added at its end would land
  // in the query. A blank code leaves the link as it is, and no link gives no text.
  const std::tuple<const char*, const char*, const char*> links[] = {
      {"https://d.example/i/", "K7Q2MX", "https://d.example/i/K7Q2MX"},
      {" https://d.example/i ", "K7Q2MX", "https://d.example/i/K7Q2MX"},
      {"https://d.example/i?c=1", "K7Q2MX", "https://d.example/i?c=1"},
      {"https://d.example/i", " ", "https://d.example/i"},
      {"", "K7Q2MX", ""}};
  for (const auto& [url, code, out] : links)
    EXPECT_EQ(invitePromotionLink(QString::fromLatin1(url), QString::fromLatin1(code)), QString::fromLatin1(out)) << url;
  // The text carries the finished link, with the code already appended, and not the bare one
  // passed in.
  EXPECT_EQ(invitePromotionText(QStringLiteral("K7Q2MX"), QStringLiteral("https://d.example/i")),
            QStringLiteral("我在用 Pendraleth 写小说，填我的邀请码 K7Q2MX 注册。下载：https://d.example/i/K7Q2MX"));

  // Case does not matter and a version after the name is accepted, as in "Windows 11". "iPadOS" is
  // not taken for an iPhone; like an empty name it falls to other.
  const std::pair<const char*, DeviceKind> kinds[] = {
      {"Windows 11", DeviceKind::windows}, {"WINDOWS", DeviceKind::windows}, {"android", DeviceKind::android},
      {"iOS", DeviceKind::iphone},         {"iPhone", DeviceKind::iphone},  {"macOS", DeviceKind::mac},
      {"Linux", DeviceKind::desktop},      {"web", DeviceKind::web},        {"iPadOS", DeviceKind::other},
      {"", DeviceKind::other}};
  for (const auto& [platform, kind] : kinds) EXPECT_EQ(deviceKindOf(QString::fromLatin1(platform)), kind) << platform;

  for (const char* ok : {"13800138000", " 19912345678 "}) EXPECT_TRUE(isMainlandPhone(QString::fromLatin1(ok))) << ok;
  // In turn: a second digit of 2, ten digits, a country prefix, twelve digits and nothing at all.
  // The accepted numbers above show that blanks around eleven digits do no harm.
  for (const char* bad : {"12800138000", "1380013800", "+8613800138000", "138001380001", ""})
    EXPECT_FALSE(isMainlandPhone(QString::fromLatin1(bad))) << bad;
}

TEST(AccountTexts, NicknameWaitUnderAnInjectedClock) {
  const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-07T10:00:00.000Z"), Qt::ISODateWithMs);
  // Part of a day counts as a whole one, so one millisecond ahead gives 1, while exactly 15 days
  // give 15 and not 16. A time without a zone gives the same 15 as its UTC twin. A time already
  // past and one that cannot be parsed both mean no wait.
  const std::pair<std::optional<QString>, std::optional<int>> rows[] = {
      {std::nullopt, std::nullopt},
      {QStringLiteral("2026-03-07T10:00:00.001Z"), 1},
      {QStringLiteral("2026-03-22T10:00:00.000Z"), 15},
      {QStringLiteral("2026-03-22T10:00:00"), 15},
      {QStringLiteral("2026-03-07T09:00:00Z"), std::nullopt},
      {QStringLiteral("soon"), std::nullopt}};
  for (const auto& [at, days] : rows) {
    AccountProfile p;
    p.nextNicknameChangeAt = at;
    // The clock is passed in, so the expected days do not depend on when the test runs.
    EXPECT_EQ(daysUntilNicknameChange(p, now), days) << at.value_or(QString()).toStdString();
  }
}
