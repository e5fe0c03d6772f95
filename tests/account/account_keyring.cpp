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
  EXPECT_FALSE(text.contains("Token"));
  const platform::ProtectedRead stored = runTask(keyring->read(kSessionKey));
  ASSERT_EQ(stored.status, platform::ProtectedRead::Status::found) << stored.error.toStdString();
  EXPECT_TRUE(stored.value.contains(QStringLiteral("\"accessToken\":\"access-0\"")));

  // A new run reads the session back from the keyring alone.
  AccountService::Options again;
  again.secure = keyring.get();
  again.api.base = [base] { return base; };
  AccountService next(std::move(again));
  runTask(next.start(folder));
  EXPECT_EQ(next.status(), AccountStatus::ready);
  EXPECT_EQ(fake.count("/auth/signup"), 1);
  runTask(keyring->remove(kSessionKey));
}
