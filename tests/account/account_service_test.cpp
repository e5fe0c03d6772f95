/*
 * Runs a real account service against a loopback fake server, with an in-memory store for the
 * session and a temporary home for its files. Each test first plants a saved login and scripts the
 * fake's answers, then starts the service, because the start already reads the login and may
 * refresh, sign up or fetch the profile. The checks compare the service's status with what the
 * fake was asked and with what reached the disk and the store. Request counts matter as much as
 * results: they show that a refresh or signup happened exactly as often as it should.
 */
#include "account/account_service.h"

#include "account_fake.h"
#include "log_capture.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// The service is declared last, so it is destroyed first, while the storage and the fake it points
// to still exist. The folder is built from home and must stay below it.
struct Rig {
  TempHome home;
  AccountFake fake;
  MemoryStorage storage;
  QString folder = home.home() + QStringLiteral("/support");
  std::unique_ptr<AccountService> service;

  AccountService& make(bool withServer = true) {
    AccountService::Options o;
    o.secure = &storage;
    // The address is copied into the callback, so it stays the same for the service's whole life.
    // Without a server the callback returns an empty string, which the service treats as not
    // configured.
    const QString base = withServer ? fake.base() : QString();
    o.api.base = [base] { return base; };
    o.deviceLabel = [] { return QStringLiteral("test-host"); };
    service = std::make_unique<AccountService>(std::move(o));
    return *service;
  }
  AccountService& started(bool withServer = true) {
    AccountService& s = make(withServer);
    runTask(s.start(folder));
    return s;
  }
  QString accountFile() const { return folder + QStringLiteral("/account.json"); }
  // Plants both halves of a saved login: the account file with name and device, and the session
  // under its key in the store. The manual key is written only when true, so the default login has
  // no such key at all. Call it before started(), which reads both.
  void writeLogin(const Json& session, bool manual = false) {
    Json f = Json::object();
    f["username"] = "user_old00001";
    f["deviceHash"] = "dev_00000000000000000001";
    if (manual) f["manual"] = true;
    home.writeFile(QStringLiteral("support/account.json"), QByteArray::fromStdString(f.dump()));
    storage.entries.insert(kSessionKey, QString::fromStdString(session.dump()));
  }
};

}  // namespace

// hasSavedLogin() has three states, and this test walks through them: no value before the start,
// false once the start found nothing, true after the account was created.
TEST(AccountStart, FreshMachineWaitsForTheUserAndCreatesOnRequest) {
  Rig rig;
  AccountService& s = rig.make();
  EXPECT_FALSE(s.hasSavedLogin().has_value());
  // Reading the undecided value does not decide it.
  EXPECT_FALSE(s.hasSavedLogin().has_value());
  runTask(s.start(rig.folder));
  EXPECT_EQ(s.status(), AccountStatus::awaitingUser);
  // Compared with false rather than tested for truth, since an undecided value would also count as
  // "not true".
  EXPECT_EQ(s.hasSavedLogin(), false);
  EXPECT_TRUE(fileBytes(rig.folder + QStringLiteral("/device.json")).contains("dev_"));

  const auto created = runTask(s.createFirstAccount(std::nullopt));
  ASSERT_TRUE(created);
  EXPECT_EQ(s.hasSavedLogin(), true);
  EXPECT_EQ(s.status(), AccountStatus::ready);
  const QByteArray file = fileBytes(rig.accountFile());
  EXPECT_TRUE(file.contains(created->login.username.toUtf8()));
  // Session tokens belong in the protected store only; the account file must hold neither the
  // tokens nor their keys. The check on the store below shows where they went.
  EXPECT_FALSE(file.contains("access")) << file.toStdString();
  EXPECT_FALSE(file.contains("refresh"));
  EXPECT_TRUE(rig.storage.entries.value(kSessionKey).contains(QStringLiteral("access-0")));
  // The signup is the very first request the fake saw, so the start itself contacted nobody while
  // it waited for the user.
  const auto signup = rig.fake.requests().front();
  EXPECT_EQ(signup.path, "/auth/signup");
  const Json body = Json::parse(signup.body);
  EXPECT_FALSE(body.contains("inviteCode"));
  EXPECT_EQ(body["device"]["label"], "test-host");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(body["device"]["hash"].get<std::string>().rfind("dev_", 0), 0u);
}

// A missing server is a settled state, not an error: the start finishes, the status text gives the
// reason, and a token request yields nothing instead of failing.
TEST(AccountStart, WithoutAServerTheAccountIsOfflineAndAsksNothing) {
  Rig rig;
  AccountService& s = rig.started(false);
  EXPECT_EQ(s.status(), AccountStatus::offline);
  EXPECT_EQ(s.statusMessage(), QStringLiteral("未配置账号服务器"));
  EXPECT_FALSE(s.configured());
  EXPECT_EQ(rig.fake.requests().size(), 0u);
  EXPECT_FALSE(runTask(s.accessTokenOrNull()));
}

TEST(AccountStart, SessionsThatStillHoldSkipTheRefresh) {
  struct Case {
    int accessSeconds;
    int refreshes;
  };
  // A token is renewed once it has less than 60 seconds left. With 120 seconds it is used as it
  // is, with 30 it is refreshed first. The profile is fetched once either way.
  for (const Case c : {Case{120, 0}, Case{30, 1}}) {
    Rig rig;
    rig.writeLogin(sessionJson("user_old00001", "access-0", "rt", c.accessSeconds));
    AccountService& s = rig.started();
    EXPECT_EQ(s.status(), AccountStatus::ready) << c.accessSeconds;
    EXPECT_EQ(rig.fake.count("/auth/refresh"), c.refreshes);
    EXPECT_EQ(rig.fake.count("/me"), 1);
  }
}

// A refresh that fails because the server is down (503, a portal page) is
// not a refusal: the machine keeps its account and is offline.
TEST(AccountStart, AnUnavailableServerNeverReplacesTheAccount) {
  // The second answer carries status 200, so only its unreadable body shows that it did not come
  // from the account server. A check on the status alone would miss it.
  const ScriptedAnswer answers[] = {
      {503, envelopeFail("维护中", "50300")},
      {200, "<html>portal login</html>", "text/html"},
  };
  for (const ScriptedAnswer& a : answers) {
    Rig rig;
    // An access token that ran out 10 seconds ago forces the start to refresh, which is where the
    // scripted answer is met.
    rig.writeLogin(sessionJson("user_old00001", "a", "rt", -10));
    rig.fake.script("/auth/refresh", a);
    AccountService& s = rig.started();
    EXPECT_EQ(s.status(), AccountStatus::offline) << a.body;
    EXPECT_EQ(rig.fake.count("/auth/signup"), 0);
    EXPECT_EQ(s.savedLogin()->username, QStringLiteral("user_old00001"));
    EXPECT_TRUE(fileBytes(rig.accountFile()).contains("user_old00001"));
  }
}

// Code 40102 is a real refusal, so the start signs up anew. The device hash is carried over to the
// new account, while the name changes. Only a login marked manual produces a notice, and that
// notice names the lost account.
TEST(AccountStart, ARefusedLoginGetsANewAccountWithANotice) {
  for (bool manual : {true, false}) {
    Rig rig;
    rig.writeLogin(sessionJson("user_old00001", "a", "rt", -10), manual);
    rig.fake.script("/auth/refresh", {401, envelopeFail("失效", "40102")});
    AccountService& s = rig.started();
    EXPECT_EQ(s.status(), AccountStatus::ready);
    EXPECT_EQ(rig.fake.count("/auth/signup"), 1);
    EXPECT_NE(s.savedLogin()->username, QStringLiteral("user_old00001"));
    EXPECT_EQ(s.savedLogin()->deviceHash, QStringLiteral("dev_00000000000000000001"));
    EXPECT_EQ(s.recoveryNotice().has_value(), manual);
    if (manual) {
      EXPECT_TRUE(s.recoveryNotice()->contains(QStringLiteral("user_old00001")));
    }
  }
}

// No refresh answer is scripted: the session written with -10 twice is enough to lead the start to
// signup. Each 409 uses up one attempt, and after the third the service stops as blocked; a fourth
// would show in the count.
TEST(AccountStart, ThreeNameCollisionsBlock) {
  Rig rig;
  rig.writeLogin(sessionJson("user_old00001", "a", "rt", -10, -10));
  for (int i = 0; i < 3; ++i) rig.fake.script("/auth/signup", {409, envelopeFail("名字被占用", "40901")});
  AccountService& s = rig.started();
  EXPECT_EQ(s.status(), AccountStatus::blocked);
  EXPECT_EQ(s.statusMessage(), QStringLiteral("账号失效，重建失败，请重试"));
  EXPECT_EQ(rig.fake.count("/auth/signup"), 3);
}

TEST(AccountTokens, TenCallsWithAnExpiredTokenShareOneRefresh) {
  Rig rig;
  // Every token the fake hands out is already inside the 60-second margin,
  // so each burst of calls needs a refresh.
  rig.fake.setIssuedAccessSeconds(30);
  rig.writeLogin(sessionJson("user_old00001", "stale", "rt", -5));
  AccountService& s = rig.started();
  ASSERT_EQ(s.status(), AccountStatus::ready);
  // Keeps the first refresh in flight long enough for the other calls to arrive and join it. Set
  // after the start so that only the burst is slowed.
  rig.fake.setRefreshDelay(std::chrono::milliseconds(100));
  // The start has already refreshed once for the stale token, so the burst is measured against
  // this count.
  const int before = rig.fake.count("/auth/refresh");
  int done = 0;
  std::vector<QCoro::Task<void>> calls;
  for (int i = 0; i < 10; ++i) {
    // The lambda captures nothing and takes pointers as parameters. Parameters are copied into the
    // coroutine's frame, whereas captures would stay in this temporary closure, which is gone by
    // the time the coroutine resumes.
    calls.push_back([](AccountService* s, int* done) -> QCoro::Task<void> {
      co_await s->requestWithToken(ServerRequest{QStringLiteral("GET"), QStringLiteral("/me"), std::nullopt, false});
      ++*done;
    }(&s, &done));
  }
  ASSERT_TRUE(waitUntil([&] { return done == 10; }));
  EXPECT_EQ(rig.fake.count("/auth/refresh") - before, 1);
  const std::string bearer = "Bearer " + rig.fake.currentAccess();
  // The start's own /me request went out with an earlier token, so matching on the newest one
  // leaves just the ten calls of the burst.
  int withNew = 0;
  for (const auto& r : rig.fake.requests())
    if (r.path == "/me" && r.headers.find("authorization")->second == bearer) ++withNew;
  EXPECT_EQ(withNew, 10);
}

TEST(AccountTokens, AnExpiredLoginIsRefreshedOnceAndRepeatedOnce) {
  Rig rig;
  rig.writeLogin(sessionJson("user_old00001", "access-0", "rt", 3600));
  AccountService& s = rig.started();
  struct Case {
    const char* code;
    int calls;
    int refreshes;
  };
  // 40101 means expired: one refresh, then the action runs a second time, and its second failure
  // goes to the caller. 40102 is passed on at once, with one call and no refresh.
  for (const Case c : {Case{"40101", 2, 1}, Case{"40102", 1, 0}}) {
    int calls = 0;
    const int refreshes = rig.fake.count("/auth/refresh");
    auto action = [&calls, code = c.code](QString) -> QCoro::Task<Json> {
      ++calls;
      throw ApiError(QStringLiteral("登录已过期，请重新登录"), QString::fromLatin1(code));
      // Never reached, but it makes the lambda a coroutine, so the error travels through the task
      // instead of being thrown at the call.
      co_return Json();
    };
    const auto failure = apiFailureOf(s.withToken(action));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, QString::fromLatin1(c.code));
    EXPECT_EQ(calls, c.calls) << c.code;
    EXPECT_EQ(rig.fake.count("/auth/refresh") - refreshes, c.refreshes) << c.code;
  }
}

// What the model channels ask of the account: the device id for the free
// channel, and one renewal when a login expired under a request.
TEST(AccountTokens, DeviceIdentityAndRenewalForTheModelChannels) {
  {
    // With no login the identity comes from device.json, and there is nothing to renew, so no
    // refresh is sent.
    Rig rig;
    AccountService& s = rig.started();
    EXPECT_TRUE(s.deviceIdentity().startsWith(QStringLiteral("dev_")));
    EXPECT_TRUE(fileBytes(rig.folder + QStringLiteral("/device.json")).contains(s.deviceIdentity().toUtf8()));
    EXPECT_EQ(runTask(s.renewAccessToken()), std::nullopt);
    EXPECT_EQ(rig.fake.count("/auth/refresh"), 0);
  }
  Rig rig;
  rig.writeLogin(sessionJson("user_old00001", "access-0", "rt", 3600));
  AccountService& s = rig.started();
  EXPECT_EQ(s.deviceIdentity(), QStringLiteral("dev_00000000000000000001"));
  // The token still has 3600 seconds left, so this refresh happens because it was asked for, not
  // because of the expiry margin.
  const std::optional<QString> renewed = runTask(s.renewAccessToken());
  ASSERT_TRUE(renewed);
  EXPECT_EQ(*renewed, QString::fromStdString(rig.fake.currentAccess()));
  EXPECT_EQ(rig.fake.count("/auth/refresh"), 1);
  // A refused session gives no token rather than a failure.
  rig.fake.script("/auth/refresh", {401, envelopeFail("登录已过期", 40101)});
  EXPECT_EQ(runTask(s.renewAccessToken()), std::nullopt);
}

TEST(AccountLogin, PhoneNumbersAndUserNames) {
  struct Case {
    const char* typed;
    const char* key;
    const char* sent;
  };
  // Surrounding spaces are cut before the choice. Eleven digits beginning with 13 go out as a
  // phone number; a second digit of 2, or only ten digits, makes the same kind of text a user
  // name.
  const Case cases[] = {{" 13800138000 ", "phone", "13800138000"},
                        {"12800138000", "username", "12800138000"},
                        {"1380013800", "username", "1380013800"},
                        {"writer", "username", "writer"}};
  Rig rig;
  AccountService& s = rig.started();
  for (const Case& c : cases) {
    runTask(s.loginWithPassword(QString::fromUtf8(c.typed), QStringLiteral(" pw ")));
    const Json body = rig.fake.lastBody("/auth/login");
    EXPECT_EQ(body[c.key], c.sent) << c.typed;
    // Unlike the identifier, the password keeps its spaces, since they may be part of it.
    EXPECT_EQ(body["password"], " pw ");
    EXPECT_TRUE(s.savedLogin()->manual);
    EXPECT_EQ(s.lastLoginIdentifier(), QString::fromUtf8(c.sent));
  }
}

TEST(AccountAgreements, DocumentsConfirmationAndConsent) {
  Rig rig;
  rig.fake.setAgreement("", agreementDoc("3", "用户协议", "正文"));
  rig.fake.setAgreement("privacy", agreementDoc("p7", "隐私政策", "隐私正文"));
  rig.fake.setNeedsConfirmation(true);
  AccountService& s = rig.started();
  runTask(s.prefetchAgreements());
  ASSERT_TRUE(s.userAgreement());
  EXPECT_EQ(s.privacyPolicy()->version, QStringLiteral("p7"));
  runTask(s.prefetchAgreements());
  // Two documents, one request each: the second prefetch finds both already held and asks for
  // nothing.
  EXPECT_EQ(rig.fake.count("/agreements/latest"), 2);

  runTask(s.createFirstAccount(std::nullopt));
  EXPECT_TRUE(s.agreementStatus().needsConfirmation);
  runTask(s.confirmAgreements());
  EXPECT_FALSE(s.agreementStatus().needsConfirmation);
  EXPECT_EQ(s.agreementStatus().confirmedAt, QStringLiteral("2026-03-07T01:05:00Z"));
  EXPECT_TRUE(runTask(s.reportConsent(QStringLiteral("privacy"), QStringLiteral(" p7 "))));
  EXPECT_FALSE(runTask(s.reportConsent(QStringLiteral("privacy"), QStringLiteral(" "))));
  // The last body the fake received is still the one with the trimmed version, so the blank
  // version was turned down before anything was sent.
  EXPECT_EQ(Json::parse(rig.fake.requests().back().body).dump(), R"({"docType":"privacy","version":"p7"})");

  rig.fake.script("/me/agreements/confirm", {500, envelopeFail("服务器忙", "50000")});
  // The failure does not reach the caller as an exception. It ends up in the status message, and
  // the busy flag must be cleared all the same, or the page would stay in its confirming state.
  runTask(s.confirmAgreements());
  EXPECT_EQ(s.statusMessage(), QStringLiteral("服务器忙"));
  EXPECT_FALSE(s.confirmingAgreements());
}
