// Secrets through the real Secret Service (gnome-keyring in a private D-Bus
// session, see tests/support/with-keyring).
#include "core/settings_service.h"
#include "platform/plugins.h"

#include "settings_test_support.h"

#include <QFileInfo>
#include <QUuid>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {
// A new name for each call keeps entries left by an earlier run out of reach, so a read that
// expects "missing" can't hit an old secret.
QString uniqueService() { return QStringLiteral("PendralethTest-") + QUuid::createUuid().toString(QUuid::Id128); }
}  // namespace

TEST(RealKeyring, StoreReadBackAndDelete) {
  TempHome home;
  auto keyring = platform::makeProtectedStoragePlugin(uniqueService());
  // write and remove answer with an optional that stays empty on success, hence the EXPECT_FALSE
  // on has_value() here and after the remove.
  EXPECT_FALSE(runTask(keyring->write(QStringLiteral("api_key_deepseek"), QStringLiteral("sk-real-1"))).has_value());
  const platform::ProtectedRead r = runTask(keyring->read(QStringLiteral("api_key_deepseek")));
  ASSERT_EQ(r.status, platform::ProtectedRead::Status::found) << r.error.toStdString();
  EXPECT_EQ(r.value, QStringLiteral("sk-real-1"));
  EXPECT_FALSE(runTask(keyring->remove(QStringLiteral("api_key_deepseek"))).has_value());
  EXPECT_EQ(runTask(keyring->read(QStringLiteral("api_key_deepseek"))).status, platform::ProtectedRead::Status::missing);
}

TEST(RealKeyring, OldPlainKeyMovesIntoTheKeyringAndLeavesTheFile) {
  SettingsRig rig;
  auto keyring = platform::makeProtectedStoragePlugin(uniqueService());
  rig.secure = keyring.get();
  // The environment key is present while the old file is being moved, so the "missing" check on
  // api_key_openai below shows that it was not carried into the keyring with the two plain
  // secrets.
  rig.env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-env-openai-xyz"));
  rig.writeSettings(R"({"themeMode":"light","apiKeys":{"deepseek":"sk-plain-real"},
      "webdav":{"serverUrl":"https://dav","username":"w","password":"dav-real-pw"}})");
  SettingsService& s = rig.start();
  ASSERT_TRUE(s.secureStorageAvailable());
  // Saves run asynchronously. Without this flush the file checks below could still see the old
  // content with its plain keys.
  rig.flush();
  EXPECT_FALSE(readAll(rig.file()).contains("apiKeys"));
  EXPECT_TRUE(rig.filesContaining(QStringLiteral("sk-plain-real")).isEmpty());
  EXPECT_TRUE(rig.filesContaining(QStringLiteral("dav-real-pw")).isEmpty());
  const platform::ProtectedRead r = runTask(keyring->read(QStringLiteral("api_key_deepseek")));
  EXPECT_EQ(r.value, QStringLiteral("sk-plain-real"));
  EXPECT_EQ(runTask(keyring->read(QStringLiteral("webdav_password"))).value, QStringLiteral("dav-real-pw"));
  EXPECT_EQ(runTask(keyring->read(QStringLiteral("api_key_openai"))).status, platform::ProtectedRead::Status::missing);

  // The next run reads the key back from the keyring alone.
  rig.env.clear();
  // With the environment cleared and the plain secrets gone from the files, the keyring is the one
  // place these values can come from.
  SettingsService& again = rig.start();
  EXPECT_EQ(again.apiKeyFor(QStringLiteral("deepseek")), QStringLiteral("sk-plain-real"));
  EXPECT_TRUE(again.webDav().hasPassword);
  EXPECT_EQ(again.webDav().password, QStringLiteral("dav-real-pw"));
  EXPECT_TRUE(rig.filesContaining(QStringLiteral("sk-env-openai-xyz")).isEmpty());
  // An empty password means deletion. The result tells whether a password is now held in protected
  // storage, so false is the expected answer here and not a failure.
  EXPECT_FALSE(runTask(again.saveWebDavPassword(QString())));
  EXPECT_EQ(runTask(keyring->read(QStringLiteral("webdav_password"))).status, platform::ProtectedRead::Status::missing);
}

// With a keyring an endpoint's key goes there, whatever was asked of the key
// file: no file of its own, nothing in settings.json, back after a restart.
TEST(RealKeyring, AnEndpointKeyGoesToTheKeyringNotToAFile) {
  SettingsRig rig;
  auto keyring = platform::makeProtectedStoragePlugin(uniqueService());
  rig.secure = keyring.get();
  SettingsService& s = rig.start();
  ASSERT_TRUE(s.secureStorageAvailable());
  const QString key = QStringLiteral("sk-endpoint-keyring-51c2");
  EndpointConfig e;
  e.id = QStringLiteral("custom-1");
  e.name = QStringLiteral("网关");
  e.baseUrl = QStringLiteral("http://127.0.0.1:9/v1");
  e.modelId = QStringLiteral("m1");
  e.apiKey = key;
  // The key file is asked for before the endpoint is even added. The checks after the upsert show
  // that a working keyring overrides this wish: endpointKeyInFile stays false while
  // endpointKeyKept is true.
  s.setEndpointKeyInFile(e.id, true);
  s.upsertCustomEndpoint(e);
  EXPECT_FALSE(s.endpointKeyInFile(e.id));
  EXPECT_TRUE(s.endpointKeyKept(e.id));
  // upsertCustomEndpoint gives no task to wait for, so the test polls the keyring until the key
  // arrives. The entry name is "endpoint_key_" plus the endpoint's id.
  EXPECT_TRUE(waitUntil([&] { return runTask(keyring->read(QStringLiteral("endpoint_key_custom-1"))).value == key; }));
  rig.flush();
  EXPECT_FALSE(QFileInfo::exists(SettingsService::defaultKeyFilePath()));
  EXPECT_TRUE(rig.filesContaining(key).isEmpty());
  SettingsService& again = rig.start();
  ASSERT_EQ(again.customEndpoints().size(), 1u);
  EXPECT_EQ(again.customEndpoints().front().apiKey, key);
  // Removing the endpoint must take its secret along, or the keyring would keep a key that no
  // endpoint refers to. This is polled for the same reason as the write.
  again.removeCustomEndpoint(e.id);
  EXPECT_TRUE(waitUntil([&] {
    return runTask(keyring->read(QStringLiteral("endpoint_key_custom-1"))).status == platform::ProtectedRead::Status::missing;
  }));
}
