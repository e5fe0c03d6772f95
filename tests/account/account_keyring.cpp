// The session through the real Secret Service (gnome-keyring in a private
// D-Bus session, see tests/support/with-keyring).
#include "account/account_service.h"
#include "platform/plugins.h"

#include "account_fake.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QFile>
#include <QUuid>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

TEST(AccountKeyring, AFirstAccountKeepsItsTokensInTheKeyringOnly) {
  TempHome home;
  AccountFake fake;
  ASSERT_TRUE(fake.started());
  // A fresh UUID in the name keeps this run apart from entries that another test or an earlier run
  // left in the same keyring.
  auto keyring =
      platform::makeProtectedStoragePlugin(QStringLiteral("PendralethTest-") + QUuid::createUuid().toString(QUuid::Id128));
  const QString folder = home.appSupport();
  AccountService::Options o;
  o.secure = keyring.get();
  const QString base = fake.base();
  o.api.base = [base] { return base; };
  AccountService service(std::move(o));
  runTask(service.start(folder));
  ASSERT_EQ(service.hasSavedLogin(), false);
  ASSERT_TRUE(runTask(service.createFirstAccount(std::nullopt)));

  QFile file(folder + QStringLiteral("/account.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_FALSE(text.contains("access-0")) << text.toStdString();
  // Looks for the key names too: "accessToken" would be caught here whatever its value.
  EXPECT_FALSE(text.contains("Token"));
  const platform::ProtectedRead stored = runTask(keyring->read(kSessionKey));
  // Stops the test on any other status and prints the keyring's own error, since the value means
  // something only when found.
  ASSERT_EQ(stored.status, platform::ProtectedRead::Status::found) << stored.error.toStdString();
  EXPECT_TRUE(stored.value.contains(QStringLiteral("\"accessToken\":\"access-0\"")));

  // A new run reads the session back from the keyring alone.
  AccountService::Options again;
  // The same keyring object and folder with a new service, so nothing held in the first service's
  // memory can help.
  again.secure = keyring.get();
  again.api.base = [base] { return base; };
  AccountService next(std::move(again));
  runTask(next.start(folder));
  EXPECT_EQ(next.status(), AccountStatus::ready);
  // Still the one sign-up from above: the second service restored the session and did not create
  // another account to become ready.
  EXPECT_EQ(fake.count("/auth/signup"), 1);
  // The entry lives in the keyring daemon, not in the temporary home, so it has to be removed by
  // hand.
  runTask(keyring->remove(kSessionKey));
}

// Signing out and deleting the account take the session out of the real
// keyring and account.json off the disk; device.json, the avatar and the
// works stay as they were.
TEST(AccountKeyring, SignOutAndDeletionLeaveTheKeyringEmptyAndTheWorksAlone) {
  // Both ways out must leave the same state behind, so one body runs twice, each time with a new
  // home, fake and keyring name; the trace tells which pass failed.
  for (const bool deletion : {false, true}) {
    SCOPED_TRACE(deletion);
    TempHome home;
    AccountFake fake;
    ASSERT_TRUE(fake.started());
    auto keyring = platform::makeProtectedStoragePlugin(QStringLiteral("PendralethTest-") +
                                                        QUuid::createUuid().toString(QUuid::Id128));
    const QString folder = home.appSupport();
    const QString chapter = home.writeFile(QStringLiteral("Documents/Pendraleth/长夜/第一章.md"), "夜里下了雪。\n");
    AccountService::Options o;
    o.secure = keyring.get();
    const QString base = fake.base();
    o.api.base = [base] { return base; };
    AccountService service(std::move(o));
    runTask(service.start(folder));
    ASSERT_TRUE(runTask(service.createFirstAccount(std::nullopt)));
    ASSERT_EQ(service.status(), AccountStatus::ready);
    const QString avatar = home.writeFile(QStringLiteral(".local/share/com.pendraleth/Pendraleth/avatar.png"), "png");
    // The avatar's path is spelled out by hand above. If it lay outside the support folder, its
    // survival would prove nothing about the clearing.
    ASSERT_TRUE(avatar.startsWith(folder));
    if (deletion) {
      // Gives the fake's profile the username the service saved at sign-up, so both sides hold the
      // name that the deletion confirms.
      fake.setProfile(Json{{"username", service.savedLogin()->username.toStdString()}});
      runTask(service.deleteAccount(service.savedLogin()->username));
    } else {
      // The future is dropped on purpose of the test: the start() that follows has to do the
      // waiting.
      service.signOutLocally();
    }
    runTask(service.start(folder));  // waits for the clearing
    EXPECT_EQ(service.status(), AccountStatus::awaitingUser);
    // The status has to be missing, not merely different from found, so a keyring that failed to
    // answer does not pass for an emptied one.
    EXPECT_EQ(runTask(keyring->read(kSessionKey)).status, platform::ProtectedRead::Status::missing);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/account.json")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/device.json")));
    EXPECT_TRUE(QFile::exists(avatar));
    // Compared byte for byte, which also catches a chapter that was rewritten and not just one
    // that was removed.
    EXPECT_EQ(fileBytes(chapter), QByteArray("夜里下了雪。\n"));
  }
}
