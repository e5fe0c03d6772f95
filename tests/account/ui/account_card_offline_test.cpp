// The account card's tooltip when the server cannot be reached at all: the
// real account service against a loopback port that no longer listens.
#include "account/ui/account_card.h"

#include "../account_rig.h"
#include "http_fake.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

TEST(AccountCardOffline, ATransportFailureIsNamedOnceInTheTooltip) {
  SignedInRig rig;
  QString closedBase;
  {
    // Starting and stopping a server yields a loopback address that did work but has no listener
    // now, so the connection itself fails and no HTTP status comes back.
    HttpFake gone;
    ASSERT_TRUE(gone.start());
    closedBase = gone.baseUrl().toString();
    gone.stop();
  }
  rig.writeLogin();
  AccountService::Options o;
  o.secure = rig.storage;
  // Captured by value, so the callable kept by the service does not depend on this local.
  o.api.base = [closedBase] { return closedBase; };
  o.deviceLabel = [] { return QStringLiteral("test-host"); };
  rig.service = std::make_unique<AccountService>(std::move(o));
  AccountService& account = *rig.service;
  AccountCard card(&account, {}, {});
  runTask(account.start(rig.folder));
  ASSERT_TRUE(waitUntil([&] { return account.status() == AccountStatus::offline; }));
  const QString status = account.statusMessage().value_or(QString());
  ASSERT_TRUE(status.startsWith(QStringLiteral("连不上服务器："))) << status.toStdString();
  const QString tip = card.nameLabel()->toolTip();
  // The status already says the server cannot be reached. Wrapped in the card's own offline
  // phrase, the words would appear twice.
  EXPECT_EQ(tip, QStringLiteral("<qt>") + status.toHtmlEscaped() + QStringLiteral("</qt>")) << tip.toStdString();
  EXPECT_EQ(tip.count(QStringLiteral("连不上服务器")), 1) << tip.toStdString();
}
