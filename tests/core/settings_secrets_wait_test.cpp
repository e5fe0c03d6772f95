// The settings file is read without waiting for protected storage; what
// needs a key waits for that one read, and what the writer changed while it
// ran is never replaced by the stored value.
#include "core/settings_service.h"

#include "settings_test_support.h"

#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

EndpointConfig waitEndpoint(const QString& id, std::optional<QString> key = std::nullopt) {
  EndpointConfig e;
  e.id = id;
  e.name = QStringLiteral("网关 ") + id;
  e.baseUrl = QStringLiteral("http://127.0.0.1:9/v1");
  e.modelId = QStringLiteral("m1");
  e.apiKey = std::move(key);
  return e;
}

// Lets the event loop run for a while (a read held open stays open).
void idleFor(int ms) {
  waitUntil([] { return false; }, ms);
}

}  // namespace

TEST(SettingsSecretsWait, TheFileComesFirstAndTheWritersChangesMeanwhileStayTheWriters) {
  SettingsRig rig;
  rig.keyring.entries = {{QStringLiteral("api_key_deepseek"), QStringLiteral("sk-stored-deep")},
                         {QStringLiteral("api_key_sensenova"), QStringLiteral("sk-stored-sense")},
                         {QStringLiteral("endpoint_key_custom-1"), QStringLiteral("sk-stored-ep1")},
                         {QStringLiteral("endpoint_key_custom-2"), QStringLiteral("sk-stored-ep2")},
                         {QStringLiteral("webdav_password"), QStringLiteral("dav-stored")}};
  Json file = Json::object();
  file["themeMode"] = "light";
  file["selectedProvider"] = "custom-1";
  file["customEndpoints"] = Json::array({waitEndpoint(QStringLiteral("custom-1")).savedJson(),
                                         waitEndpoint(QStringLiteral("custom-2")).savedJson()});
  file["webdav"] = Json{{"serverUrl", "https://dav.example"}, {"username", "w"}, {"hasPassword", true}};
  rig.writeSettings(dumpJson(file));
  const QByteArray fileBefore = readAll(rig.file());

  rig.keyring.holdReads = true;
  rig.registry = std::make_unique<EndpointList>();
  rig.service = std::make_unique<SettingsService>(rig.registry.get(), &rig.keyring);
  SettingsService& s = *rig.service;
  runTask(s.loadFile());
  // The file is in, the keyring has been asked and has not answered.
  EXPECT_TRUE(s.isLoaded());
  EXPECT_FALSE(s.secretsKnown());
  EXPECT_EQ(s.themeMode(), ThemeMode::light);
  EXPECT_GE(rig.keyring.readsAsked, 1);
  EXPECT_EQ(rig.keyring.readsAnswered, 0);
  // The chosen endpoint is known (a request for it finds it and waits).
  ASSERT_TRUE(rig.registry->endpointById(QStringLiteral("custom-1")).has_value());
  EXPECT_EQ(rig.registry->activeProvider(), QStringLiteral("custom-1"));

  // Meanwhile the writer types one key, clears another, gives an endpoint a
  // key and stores the WebDAV settings with a new password.
  int changes = 0;
  QObject::connect(&s, &SettingsService::changed, &s, [&changes] { ++changes; });
  s.setApiKey(QStringLiteral("deepseek"), QStringLiteral("sk-typed-deep"));
  s.setApiKey(QStringLiteral("sensenova"), QString());
  s.upsertCustomEndpoint(waitEndpoint(QStringLiteral("custom-2"), QStringLiteral("sk-typed-ep2")));
  WebDavSettings dav = s.webDav();
  dav.password = QStringLiteral("dav-typed");
  dav.enabled = true;
  bool davStored = false;
  bool davDone = false;
  auto storing = [](SettingsService* service, WebDavSettings settings, bool* stored, bool* done) -> QCoro::Task<void> {
    *stored = co_await service->storeWebDav(std::move(settings));
    *done = true;
  }(&s, dav, &davStored, &davDone);
  bool keysWaited = false;
  auto waiting = [](SettingsService* service, bool* waited) -> QCoro::Task<void> {
    co_await service->secretsRead();
    *waited = true;
  }(&s, &keysWaited);
  idleFor(80);
  // Nothing is written while the keys are not known: a save would take the
  // unread ones for missing.
  EXPECT_EQ(readAll(rig.file()), fileBefore);
  EXPECT_FALSE(keysWaited);
  EXPECT_FALSE(davDone);
  EXPECT_EQ(rig.keyring.writes, 0);

  // Screens showing keys hear when they came in.
  changes = 0;
  rig.keyring.holdReads = false;
  ASSERT_TRUE(waitUntil([&] { return keysWaited && davDone; }));
  EXPECT_TRUE(s.secretsKnown());
  EXPECT_TRUE(s.secureStorageAvailable());
  EXPECT_GE(changes, 1);
  EXPECT_EQ(s.apiKeyFor(QStringLiteral("deepseek")), QStringLiteral("sk-typed-deep"));
  EXPECT_EQ(s.apiKeyFor(QStringLiteral("sensenova")), QString());
  ASSERT_EQ(s.customEndpoints().size(), 2u);
  EXPECT_EQ(s.customEndpoints()[0].apiKey, QStringLiteral("sk-stored-ep1"));
  EXPECT_EQ(s.customEndpoints()[1].apiKey, QStringLiteral("sk-typed-ep2"));
  EXPECT_TRUE(davStored);
  EXPECT_EQ(s.webDav().password, QStringLiteral("dav-typed"));
  EXPECT_TRUE(s.webDav().hasPassword);
  EXPECT_EQ(rig.registry->endpointById(QStringLiteral("deepseek"))->apiKey, QStringLiteral("sk-typed-deep"));
  EXPECT_FALSE(rig.registry->endpointById(QStringLiteral("sensenova")).has_value());
  EXPECT_EQ(rig.registry->endpointById(QStringLiteral("custom-1"))->apiKey, QStringLiteral("sk-stored-ep1"));
  EXPECT_EQ(rig.registry->endpointById(QStringLiteral("custom-2"))->apiKey, QStringLiteral("sk-typed-ep2"));
  EXPECT_EQ(s.selectedProvider(), QStringLiteral("custom-1"));

  // Protected storage ends as if it had answered at once.
  rig.flush();
  EXPECT_TRUE(waitUntil([&] { return rig.keyring.entries.value(QStringLiteral("endpoint_key_custom-2")) == QStringLiteral("sk-typed-ep2"); }));
  EXPECT_EQ(rig.keyring.entries.value(QStringLiteral("api_key_deepseek")), QStringLiteral("sk-typed-deep"));
  EXPECT_FALSE(rig.keyring.entries.contains(QStringLiteral("api_key_sensenova")));
  EXPECT_EQ(rig.keyring.entries.value(QStringLiteral("webdav_password")), QStringLiteral("dav-typed"));
  EXPECT_TRUE(rig.filesContaining(QStringLiteral("sk-typed-deep")).isEmpty());

  // And the next start reads the writer's values back.
  SettingsService& again = rig.start();
  EXPECT_EQ(again.apiKeyFor(QStringLiteral("deepseek")), QStringLiteral("sk-typed-deep"));
  EXPECT_EQ(again.apiKeyFor(QStringLiteral("sensenova")), QString());
  EXPECT_EQ(again.customEndpoints()[1].apiKey, QStringLiteral("sk-typed-ep2"));
  EXPECT_EQ(again.webDav().password, QStringLiteral("dav-typed"));
}

// Without a keyring (a read that fails after a long wait) the keys typed
// meanwhile are kept for this run and the writer hears so, as when the
// keyring's absence was known at once; an old file's plain key is not lost
// to a quit before the read ended.
TEST(SettingsSecretsWait, AKeyringThatFailsLateTellsOfRunOnlyKeysAndAQuitMeanwhileKeepsAnOldFilesKeys) {
  SettingsRig rig;
  rig.writeSettings(R"({"themeMode":"light","apiKeys":{"sensenova":"sk-plain-old"}})");
  const QByteArray fileBefore = readAll(rig.file());
  rig.keyring.holdReads = true;
  rig.keyring.failReads = true;
  rig.registry = std::make_unique<EndpointList>();
  rig.service = std::make_unique<SettingsService>(rig.registry.get(), &rig.keyring);
  SettingsService& s = *rig.service;
  runTask(s.loadFile());
  s.setApiKey(QStringLiteral("deepseek"), QStringLiteral("sk-typed-deep"));
  EXPECT_TRUE(s.takePendingNotices().isEmpty());  // not known yet whether it can be kept
  // The process ends before the keyring answered: the file that still holds
  // the old plain key is not rewritten without it.
  rig.service.reset();
  EXPECT_EQ(readAll(rig.file()), fileBefore);

  rig.service = std::make_unique<SettingsService>(rig.registry.get(), &rig.keyring);
  SettingsService& next = *rig.service;
  runTask(next.loadFile());
  next.setApiKey(QStringLiteral("deepseek"), QStringLiteral("sk-typed-deep"));
  rig.keyring.holdReads = false;
  runTask(next.secretsRead());
  EXPECT_FALSE(next.secureStorageAvailable());
  const QStringList notices = next.takePendingNotices();
  EXPECT_TRUE(notices.filter(QStringLiteral("「deepseek」")).size() == 1) << notices.join(u'\n').toStdString();
  EXPECT_TRUE(notices.filter(QStringLiteral("「sensenova」")).size() == 1) << notices.join(u'\n').toStdString();
  EXPECT_EQ(next.apiKeyFor(QStringLiteral("sensenova")), QStringLiteral("sk-plain-old"));
  EXPECT_EQ(next.apiKeyFor(QStringLiteral("deepseek")), QStringLiteral("sk-typed-deep"));
}
