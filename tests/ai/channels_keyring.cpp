// A custom endpoint against a loopback OpenAI-compatible server, with its
// key in a real Secret Service: added, tested with one "Hi", picked, and
// still selected after a restart, the key in the keyring and in no file.
#include "ai/endpoint_settings.h"
#include "ai/model_switcher.h"
#include "channel_rig.h"
#include "platform/plugins.h"
#include "qt_wait.h"

#include <QUuid>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

TEST(CustomEndpointWithKeyring, AddPickRestart) {
  LoopbackModelServer server;
  auto keyring = platform::makeProtectedStoragePlugin(QStringLiteral("PendralethTest-") +
                                                      QUuid::createUuid().toString(QUuid::Id128));
  SettingsRig rig(keyring.get());
  const QString key = QStringLiteral("sk-keyring-only-7f3a9c");
  {
    rig.start();
    ASSERT_TRUE(rig.settings->secureStorageAvailable());
    EndpointSettings settings(*rig.settings);
    settings.addEndpoint(customEndpoint("custom-1700000000000000", server.base(), "m1", key));
    const ProbeContext context{ChannelAccount{}, rig.registry->sharedAccess()};
    ProviderHealthRegistry health(context);
    ModelSwitcher switcher(*rig.registry, testSwitchTarget(&health, context), {},
                           [&](QString p, QString m) { return settings.saveModelSelection(p, m); });
    const ModelSwitchResult r = runTask(switcher.switchTo("custom-1700000000000000", "m1"));
    ASSERT_TRUE(r.success) << r.message.toStdString();
    EXPECT_EQ(health.healthOf("custom-1700000000000000"), ProviderHealth::ok);
    const auto hi = server.requests().back();
    EXPECT_EQ(hi.headers.find("Authorization")->second, "Bearer " + key.toStdString());
    EXPECT_EQ(Json::parse(hi.body)["messages"][0]["content"], "Hi");
    // The key is written in the background; wait for it to land.
    EXPECT_TRUE(waitUntil([&] {
      return runTask(keyring->read(QStringLiteral("endpoint_key_custom-1700000000000000"))).value == key;
    }));
  }
  SettingsService& again = rig.start();
  EXPECT_EQ(again.selectedProvider(), QStringLiteral("custom-1700000000000000"));
  EXPECT_EQ(again.selectedModelId("custom-1700000000000000"), QStringLiteral("m1"));
  EXPECT_EQ(rig.registry->endpointById("custom-1700000000000000")->apiKey, key);
  EXPECT_EQ(rig.registry->resolveActiveClient()->config().modelId, QStringLiteral("m1"));
  rig.flush();
  EXPECT_TRUE(rig.filesContaining(key).isEmpty()) << rig.filesContaining(key).join(u' ').toStdString();
  // Removing it deletes the keyring entry.
  EndpointSettings(again).removeEndpoint("custom-1700000000000000");
  EXPECT_TRUE(waitUntil([&] {
    return runTask(keyring->read(QStringLiteral("endpoint_key_custom-1700000000000000"))).status ==
           platform::ProtectedRead::Status::missing;
  }));
}
