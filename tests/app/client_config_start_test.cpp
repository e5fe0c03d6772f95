#include "account/client_config_service.h"
#include "account/client_version_gate.h"

#include "program_rig.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QMouseEvent>
#include <QLabel>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

// What the client configuration delivers reaches the screens that read it:
// the filing numbers on the About page, while it is open, and the lowest
// supported build in the version gate.
TEST(ClientConfigAtStart, FilingsReachTheAboutPageAndTheMinimumBuildTheGate) {
  TempHome home;
  // A file from before the integrity tag: its filings are taken.
  home.writeFile(QStringLiteral(".local/share/com.pendraleth/Pendraleth/client_config.json"),
                 R"({"api_base":null,"max_devices":null,"filings":{"icp":"京ICP备00000001号","models":[]}})");
  TestHost host;
  startProgram(host);
  AppServices* s = AppServices::instance();
  ASSERT_TRUE(s && s->clientConfig.getIfAssigned());
  ClientConfigService* config = s->clientConfig.get();
  EXPECT_EQ(ClientVersionGate::instance().minimum(), QString());

  workspaceOf(host)->openSettings();
  auto* aboutEntry = host.view()->findChild<QWidget*>(QStringLiteral("settings-entry-7"));
  ASSERT_TRUE(aboutEntry);
  // A section entry selects on a press.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::LeftButton, {});
  QCoreApplication::sendEvent(aboutEntry, &press);
  auto icpValue = [&]() -> QString {
    auto* label = host.view()->findChild<QLabel*>(QStringLiteral("filings-icp-value"));
    return label ? label->text() : QString();
  };
  ASSERT_TRUE(waitUntil([&] { return icpValue() == QStringLiteral("京ICP备00000001号"); })) << icpValue().toStdString();

  // A verified answer arrives while the page is open.
  ASSERT_TRUE(config->apply(
      Json::parse(R"({"client":{"min_build":"999.0.0"},"filings":{"icp":"京ICP备00000002号"}})"), std::nullopt, true));
  Q_EMIT config->changed();
  EXPECT_TRUE(waitUntil([&] { return icpValue() == QStringLiteral("京ICP备00000002号"); })) << icpValue().toStdString();
  EXPECT_EQ(ClientVersionGate::instance().minimum(), QStringLiteral("999.0.0"));
  EXPECT_TRUE(ClientVersionGate::instance().isBelowMinimum());
  stopProgram(host);
}
