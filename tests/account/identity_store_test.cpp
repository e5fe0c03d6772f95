/*
 * Checks how a login is split between a plain JSON account file and protected storage: the file
 * keeps the name, device hash, manual flag and avatar, while tokens and passwords stay out of it.
 * Loading can also rewrite the file, because an old one is migrated on the way. Further tests
 * cover the device id file, generated identities, session expiry and the session's JSON form. They
 * run the store's tasks to the end over a temporary home and an in-memory storage that can refuse
 * writes.
 */
#include "account/identity_store.h"

#include "account_fake.h"
#include "log_capture.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {
// An account file in the old layout, with password and session in plain text beside the fields
// that stay. The dates lie far ahead, so expiry plays no part in the migration.
const char* kLegacy = R"({"username":"user_1a2b3c4d","password":"old-pw","deviceHash":"dev_x","manual":true,
  "session":{"userId":"u1","username":"user_1a2b3c4d","deviceId":null,"accessToken":"at-legacy",
  "refreshToken":"rt-legacy","accessExpiresAt":"2099-01-01T00:00:00Z","refreshExpiresAt":"2099-01-01T00:00:00Z"},
  "avatar":"avatar.png"})";
}  // namespace

TEST(IdentityStore, LegacyPlaintextSessionMovesIntoProtectedStorage) {
  // Both passes expect the same login from load and the same stripped file; they differ in where
  // the session ends up.
  for (bool refuse : {false, true}) {
    TempHome home;
    LogCapture log;
    MemoryStorage storage;
    storage.refuse = refuse;
    const QString file = home.writeFile(QStringLiteral("support/account.json"), kLegacy);
    // The storage is declared before the store, so it outlives the pointer the store is given.
    AccountIdentityStore store(QFileInfo(file).absolutePath(), &storage);
    const auto login = runTask(store.load());
    ASSERT_TRUE(login) << refuse;
    ASSERT_TRUE(login->session);
    EXPECT_EQ(login->session->accessToken, QStringLiteral("at-legacy"));
    EXPECT_EQ(login->password, QStringLiteral("old-pw"));
    EXPECT_TRUE(login->manual);
    EXPECT_EQ(login->avatar, QStringLiteral("avatar.png"));
    // The file never keeps a token or a password, whatever the storage did.
    const QByteArray after = fileBytes(file);
    EXPECT_FALSE(after.contains("at-legacy")) << after.toStdString();
    EXPECT_FALSE(after.contains("old-pw"));
    // Compared as exact text, so field order counts and the removed fields may not linger as null
    // or empty entries.
    EXPECT_EQ(after, R"({"username":"user_1a2b3c4d","deviceHash":"dev_x","manual":true,"avatar":"avatar.png"})");
    if (!refuse) {
      EXPECT_TRUE(storage.entries.value(kSessionKey).contains(QStringLiteral("at-legacy")));
      EXPECT_TRUE(log.contains(QStringLiteral("已把 account.json 里的明文会话迁移进安全存储")));
    } else {
      EXPECT_TRUE(storage.entries.isEmpty());
      EXPECT_TRUE(log.contains(QStringLiteral("安全存储不可用，明文会话没能迁移")));
      EXPECT_TRUE(log.contains(QStringLiteral("安全存储写不进会话")));
      // The memory copy still serves this run.
      const auto again = runTask(store.load());
      // The file is already stripped and the storage is empty, so neither can be the source of
      // this token.
      ASSERT_TRUE(again && again->session);
      EXPECT_EQ(again->session->accessToken, QStringLiteral("at-legacy"));
      runTask(store.clear());
    }
  }
}

TEST(IdentityStore, DamagedFilesAndSavesWithoutSession) {
  TempHome home;
  MemoryStorage storage;
  const QString folder = home.home() + QStringLiteral("/support");
  AccountIdentityStore store(folder, &storage);
  // A missing deviceHash, a username that is a number, an array and plain text each give no login
  // at all, not a partly filled one.
  const char* unusable[] = {R"({"username":"a"})", R"({"username":5,"deviceHash":"d"})", "[1]", "not json"};
  for (const char* text : unusable) {
    home.writeFile(QStringLiteral("support/account.json"), text);
    EXPECT_FALSE(runTask(store.load())) << text;
  }
  // Username and deviceHash are enough for a login. A manual flag given as a string reads as
  // false.
  home.writeFile(QStringLiteral("support/account.json"), R"({"username":"a","deviceHash":"d","manual":"true"})");
  auto login = runTask(store.load());
  ASSERT_TRUE(login);
  EXPECT_FALSE(login->manual);

  AccountSession s;
  s.accessToken = QStringLiteral("at-1");
  login->session = s;
  runTask(store.save(*login));
  // A login without a session means the session is not being changed, not that the user signed
  // out; clear is what removes it.
  login->session.reset();
  runTask(store.save(*login));  // leaves the stored session alone
  const auto back = runTask(store.load());
  ASSERT_TRUE(back && back->session);
  EXPECT_EQ(back->session->accessToken, QStringLiteral("at-1"));
  EXPECT_FALSE(fileBytes(store.accountFile()).contains("at-1"));
  runTask(store.clear());
  EXPECT_FALSE(QFile::exists(store.accountFile()));
  EXPECT_TRUE(storage.entries.isEmpty());
}

TEST(IdentityStore, DeviceFileIdentitiesAndExpiry) {
  TempHome home;
  const QString folder = home.home() + QStringLiteral("/support");
  MachineDeviceIdStore devices(folder);
  EXPECT_FALSE(runTask(devices.read()));
  // A hash made of blanks reads as no id, the same as an absent file.
  home.writeFile(QStringLiteral("support/device.json"), R"({"deviceHash":"   "})");
  EXPECT_FALSE(runTask(devices.read()));
  EXPECT_TRUE(runTask(devices.write(QStringLiteral("dev_abc"))));
  EXPECT_EQ(runTask(devices.read()), QStringLiteral("dev_abc"));

  // The values are generated, so one draw could hide a wrong digit that twenty are likelier to
  // show. The anchors refuse extra characters at either end.
  const QRegularExpression user(QStringLiteral("^user_[0-9a-f]{8}$")), dev(QStringLiteral("^dev_[0-9a-f]{20}$"));
  for (int i = 0; i < 20; ++i) {
    const SavedLogin l = newLocalIdentity();
    EXPECT_TRUE(user.match(l.username).hasMatch()) << l.username.toStdString();
    EXPECT_TRUE(dev.match(l.deviceHash).hasMatch()) << l.deviceHash.toStdString();
    EXPECT_FALSE(l.manual);
  }
  // A given device hash is carried over, so a new identity can keep the machine's id.
  EXPECT_EQ(newLocalIdentity(QStringLiteral("dev_same")).deviceHash, QStringLiteral("dev_same"));

  struct Case {
    QString expiry;
    bool expired;
  };
  // Empty and unreadable dates count as expired. So does isoIn(30) while isoIn(600) does not,
  // which puts the cutoff between the two.
  const Case cases[] = {{QString(), true},
                        {QStringLiteral("soon"), true},
                        {QString::fromStdString(isoIn(30)), true},
                        {QString::fromStdString(isoIn(600)), false}};
  for (const Case& c : cases) EXPECT_EQ(AccountSession::isExpired(c.expiry), c.expired) << c.expiry.toStdString();

  // Numbers in text fields are dropped, not converted: userId 5 becomes an empty string, and
  // deviceId 3 becomes no value, which toJson writes as null.
  const AccountSession s = AccountSession::fromJson(Json::parse(R"({"userId":5,"username":"n","deviceId":3})"));
  EXPECT_EQ(s.userId, QString());
  EXPECT_FALSE(s.deviceId);
  EXPECT_EQ(s.toJson().dump(),
            R"({"userId":"","username":"n","deviceId":null,"accessToken":"","refreshToken":"","accessExpiresAt":"","refreshExpiresAt":""})");
}
