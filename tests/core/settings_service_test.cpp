/*
 * Drives the settings service through whole runs against a temporary home: write or omit a
 * settings.json, start, change something, flush, then look at the file, the protected storage and
 * the endpoint registry. The rig holds what outlives a run (home folder, environment, in-memory
 * keyring), so a second start() in a test plays the next launch of the program. Setters change
 * memory at once while saves follow asynchronously, which is why a flush precedes the checks on
 * disk. The groups cover the file's format and damage handling, migrations, secrets, and the order
 * and failure of saves.
 */
#include "core/settings_service.h"

#include "settings_test_support.h"

#include <QDir>
#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {
// Finds the copies the service sets aside when it can't read settings.json in full. The part after
// "corrupt-" varies, so tests match by pattern and count.
QStringList asideFiles(const SettingsRig& rig) {
  return QDir(rig.folder()).entryList({QStringLiteral("settings.json.corrupt-*")}, QDir::Files);
}
}  // namespace

TEST(SettingsFile, AStartThatChangesNothingWritesNoFileAndAChangeWritesThePartsKeysInOrder) {
  SettingsRig rig;
  SettingsService& s = rig.start();
  EXPECT_EQ(s.themeMode(), ThemeMode::dark);
  // Defaults held in memory are no reason to save, so a first launch leaves no file behind.
  EXPECT_FALSE(QFileInfo::exists(rig.file()));

  s.setThemeMode(ThemeMode::light);
  s.setPickerDirectory(QStringLiteral("importFile"), QStringLiteral("/home/w/下载"));
  rig.flush();
  const Json j = rig.fileJson();
  // The comparison covers the order of the keys as well as their presence. Values that are not
  // set, such as customStoragePath, have no key at all.
  EXPECT_EQ(keysOf(j), QStringList({"themeMode", "rightPanelMode", "selectedProvider", "selectedModelIds", "onboarding",
                                    "webdav", "analyticsConsent", "customEndpoints", "platformEndpoints", "appearance",
                                    "pickerDirectories"}));
  EXPECT_EQ(j["themeMode"], "light");
  EXPECT_EQ(j["selectedProvider"], "free");
  EXPECT_EQ(keysOf(j["onboarding"]), QStringList({"completed", "schemaVersion", "localOnlyMode", "lastStep"}));
  EXPECT_EQ(keysOf(j["webdav"]), QStringList({"serverUrl", "username", "hasPassword", "remotePath", "enabled",
                                              "syncProjects", "syncSkills", "syncConversations"}));
  EXPECT_EQ(j["analyticsConsent"]["anonymousId"].get<std::string>().size(), 36u);
  EXPECT_FALSE(readAll(rig.file()).contains('\n'));  // compact

  // Read back in a new run; an unchanged start rewrites nothing.
  const QByteArray before = readAll(rig.file());
  SettingsService& again = rig.start();
  EXPECT_EQ(again.themeMode(), ThemeMode::light);
  EXPECT_EQ(again.pickerDirectory(QStringLiteral("importFile")), QStringLiteral("/home/w/下载"));
  // The generated id has to be read back and not made anew at each start. A fresh one would also
  // break the byte comparison below.
  EXPECT_EQ(again.analyticsConsent().anonymousId, QString::fromStdString(j["analyticsConsent"]["anonymousId"]));
  rig.flush();
  EXPECT_EQ(readAll(rig.file()), before);
}

TEST(SettingsFile, SaveBeforeLoadWritesNothing) {
  TempHome home;
  EndpointList registry;
  SettingsService s(&registry, nullptr);
  // save() before loadFile() reports success but does nothing. Writing at this point would replace
  // a file nobody has read yet with defaults.
  EXPECT_TRUE(runTask(s.save()).isSuccess());
  s.setThemeMode(ThemeMode::light);
  EXPECT_FALSE(QFileInfo::exists(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
}

TEST(SettingsFile, DamagedAndOddFiles) {
  struct Case {
    const char* name;
    QByteArray content;
    ThemeMode theme;
    const char* provider;
    bool keptAside;
  };
  // Three outcomes are told apart. Text that is not a JSON object gives the same defaults as no
  // file (dark) and is kept aside. A readable object without a known theme gives system. A value
  // of the wrong type stops the reading at that key: what came before it stays, the rest keeps its
  // defaults, and the file is kept aside. So with selectedProvider 7 the theme is still light, but
  // the provider is free.
  const Case cases[] = {
      {"not json", "{themeMode: light", ThemeMode::dark, "free", true},
      {"truncated", R"({"themeMode":"light","selectedProvider":"deep)", ThemeMode::dark, "free", true},
      {"array", R"(["light"])", ThemeMode::dark, "free", true},
      {"bom", "\xEF\xBB\xBF{\"themeMode\":\"light\",\"selectedProvider\":\"x\"}", ThemeMode::light, "x", false},
      {"empty object", "{}", ThemeMode::system, "free", false},
      {"only dark", R"({"themeMode":"dark"})", ThemeMode::dark, "free", false},
      {"unknown theme", R"({"themeMode":"sepia"})", ThemeMode::system, "free", false},
      {"mistyped theme", R"({"themeMode":3,"selectedProvider":"x"})", ThemeMode::dark, "free", true},
      {"mistyped later key", R"({"themeMode":"light","selectedProvider":7,"customStoragePath":"/w"})", ThemeMode::light,
       "free", true},
      {"snake case", R"({"theme_mode":"light","selected_provider":"x"})", ThemeMode::light, "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    SettingsRig rig;
    rig.writeSettings(c.content);
    SettingsService& s = rig.start();
    EXPECT_EQ(s.themeMode(), c.theme);
    EXPECT_EQ(s.selectedProvider(), QString::fromLatin1(c.provider));
    // Just one case carries a customStoragePath, and it stands after the mistyped provider. Its
    // absence shows that reading really stopped there and did not skip a single key.
    EXPECT_FALSE(s.customStoragePath().has_value());
    const QStringList aside = asideFiles(rig);
    EXPECT_EQ(aside.size(), c.keptAside ? 1 : 0);
    if (c.keptAside) {
      // The copy has to match the damaged input byte for byte, since it is what the writer could
      // still recover settings from.
      EXPECT_EQ(readAll(rig.folder() + u'/' + aside.value(0)), c.content);
      // The next save replaces settings.json, never the kept copy.
      s.setRightPanelMode(AppRightPanelMode::world);
      rig.flush();
      EXPECT_EQ(readAll(rig.folder() + u'/' + aside.value(0)), c.content);
      EXPECT_EQ(rig.fileJson()["rightPanelMode"], "world");
    }
  }
}

TEST(SettingsFile, MalformedFileFallsBackToTheLastGoodSave) {
  SettingsRig rig;
  rig.start().setThemeMode(ThemeMode::light);
  rig.flush();
  // A second save is needed: it turns the first one, with the light theme, into settings.json.bak.
  // That backup is what the next start falls back on.
  rig.service->setSelectedProvider(QStringLiteral("deepseek"));
  rig.flush();
  rig.writeSettings("\x00\x00garbage");
  SettingsService& s = rig.start();
  EXPECT_EQ(s.themeMode(), ThemeMode::light);  // from settings.json.bak
  EXPECT_EQ(asideFiles(rig).size(), 1);
}

TEST(SettingsFile, RecordsReadBack) {
  struct Case {
    const char* json;
    std::function<void(const SettingsService&)> check;
  };
  // A record that is present but incomplete reads differently from one that is absent. An
  // onboarding object without schemaVersion gives 0, while no onboarding at all gives 1. Likewise
  // "webdav":{} counts as enabled, but a file without webdav leaves it off. Code that fills both
  // cases from one set of defaults would break old files.
  const Case cases[] = {
      {R"({"onboarding":{"completed":true}})", [](const SettingsService& s) {
         EXPECT_EQ(s.onboarding().schemaVersion, 0);
         EXPECT_TRUE(s.onboarding().completed);
       }},
      {R"({})", [](const SettingsService& s) { EXPECT_EQ(s.onboarding().schemaVersion, 1); }},
      {R"({"webdav":{"serverUrl":"https://dav.example"}})", [](const SettingsService& s) {
         EXPECT_TRUE(s.webDav().enabled);
         EXPECT_EQ(s.webDav().remotePath, QStringLiteral("/Pendraleth/"));
       }},
      {R"({"webdav":{}, "x":1})", [](const SettingsService& s) { EXPECT_TRUE(s.webDav().enabled); }},
      {R"({})", [](const SettingsService& s) { EXPECT_FALSE(s.webDav().enabled); }},
      {R"({"onboarding":{"completedAt":"yesterday"},"webdav":{"serverUrl":"https://x"}})", [](const SettingsService& s) {
         EXPECT_EQ(s.onboarding().schemaVersion, 1);  // the reading stopped inside onboarding
         // webdav follows the unreadable completedAt, so it is not reached. Had it been read, its
         // serverUrl record would count as enabled, as in the case further up.
         EXPECT_FALSE(s.webDav().enabled);
       }},
      {R"({"selectedModelIds":{"deepseek":"deepseek-chat","x":"","y":3},"rightPanelMode":"world"})",
       [](const SettingsService& s) {
         // Of the three entries the blank one and the number are dropped. Unlike a mistyped
         // top-level key this does not end the reading: rightPanelMode, which comes later, is
         // still taken.
         EXPECT_EQ(s.selectedModelIds().size(), 1);
         EXPECT_EQ(s.rightPanelMode(), AppRightPanelMode::world);
       }},
      {R"({"analyticsConsent":{"enabled":false,"anonymousId":""}})", [](const SettingsService& s) {
         EXPECT_FALSE(s.analyticsConsent().enabled);
         // A blank id is replaced by a generated one even though the writer has switched analytics
         // off, and that refusal is kept.
         EXPECT_EQ(s.analyticsConsent().anonymousId.size(), 36);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    SettingsRig rig;
    rig.writeSettings(c.json);
    c.check(rig.start());
  }
}

TEST(SettingsFile, Migrations) {
  {
    SCOPED_TRACE("retired serif font becomes lxgw once");
    LogCapture log;
    SettingsRig rig;
    rig.writeSettings(R"({"themeMode":"dark","appearance":{"fontFamilyKey":"serif"}})");
    SettingsService& s = rig.start();
    // Two steps run in one start: serif first becomes system, then system becomes lxgw. Each
    // leaves its own log line, checked below.
    EXPECT_EQ(s.appearance().fontFamilyKey, QStringLiteral("lxgw"));
    EXPECT_TRUE(log.contains(QStringLiteral("SettingsService: 随包字体已下线：字体键已迁到「跟随系统」")));
    EXPECT_TRUE(log.contains(QStringLiteral("SettingsService: 霞鹜文楷随包（桌面端）：字体键 system → lxgw")));
    rig.flush();
    // The marker is what makes the second step happen once. Without it the next start could not
    // tell a deliberate "system" from an unmigrated one and would turn it into lxgw again.
    EXPECT_TRUE(rig.fileJson()["migratedDesktopFontToLxgw"].get<bool>());
    // The writer then picks "system": it stays.
    s.appearance().setFontFamilyKey(QStringLiteral("system"));
    rig.flush();
    EXPECT_EQ(rig.start().appearance().fontFamilyKey, QStringLiteral("system"));
  }
  {
    SCOPED_TRACE("channel endpoint in the custom list");
    LogCapture log;
    SettingsRig rig;
    // The font marker is already set in this file, which keeps the font migration out of the case,
    // so the save comes from the moved endpoint.
    rig.writeSettings(R"({"customEndpoints":[{"id":"pendraleth-free","name":"免费","baseUrl":"https://relay","protocol":"openai","modelId":"m"},
        {"id":"mine","name":"我的","baseUrl":"https://llm","protocol":"openai","modelId":"m2"}],"migratedDesktopFontToLxgw":true})");
    SettingsService& s = rig.start();
    ASSERT_EQ(s.customEndpoints().size(), 1u);
    ASSERT_EQ(s.platformEndpoints().size(), 1u);
    EXPECT_EQ(s.platformEndpoints()[0].id, QStringLiteral("pendraleth-free"));
    EXPECT_TRUE(log.contains(QStringLiteral("SettingsService: 已把 1 条平台渠道从「自定义接入」清单挪到平台渠道清单")));
    rig.flush();
    const Json j = rig.fileJson();
    EXPECT_EQ(j["customEndpoints"].size(), 1u);
    EXPECT_EQ(j["platformEndpoints"][0]["id"], "pendraleth-free");
    // Moving an endpoint between the lists must not cost it its place in the registry: both stay
    // reachable by id.
    EXPECT_TRUE(rig.registry->endpointById(QStringLiteral("mine")));
    EXPECT_TRUE(rig.registry->endpointById(QStringLiteral("pendraleth-free")));
  }
  {
    SCOPED_TRACE("openai selected with only an environment key falls back to free");
    LogCapture log;
    SettingsRig rig;
    // An OpenAI key from the environment does not create an endpoint by itself, so the saved
    // selection has nothing behind it. Service and registry must both fall back, or requests would
    // go to a provider that does not exist.
    rig.env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-env-openai"));
    rig.writeSettings(R"({"selectedProvider":"openai","migratedDesktopFontToLxgw":true})");
    SettingsService& s = rig.start();
    EXPECT_EQ(s.selectedProvider(), QStringLiteral("free"));
    EXPECT_EQ(rig.registry->activeProvider(), QStringLiteral("free"));
    EXPECT_FALSE(rig.registry->endpointById(QStringLiteral("openai")));
    EXPECT_TRUE(log.contains(QStringLiteral("选中项 openai 没有端点可撑，落回 free")));
  }
  {
    SCOPED_TRACE("a deepseek environment key is selected over free");
    SettingsRig rig;
    // There is no settings file here, so the provider would be the default free. A DeepSeek key
    // from the environment does create an endpoint, unlike the OpenAI one above, and is chosen in
    // its place.
    rig.env.insert(QStringLiteral("DEEPSEEK_API_KEY"), QStringLiteral("sk-env-ds"));
    SettingsService& s = rig.start();
    EXPECT_EQ(s.selectedProvider(), QStringLiteral("deepseek"));
    EXPECT_EQ(rig.registry->endpointById(QStringLiteral("deepseek"))->apiKey, QStringLiteral("sk-env-ds"));
  }
}

TEST(SettingsSecrets, EnvironmentKeysWinAndAreNeverWritten) {
  SettingsRig rig;
  rig.env.insert(QStringLiteral("DEEPSEEK_API_KEY"), QStringLiteral("sk-env-deepseek"));
  rig.env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-env-openai-123"));
  // DeepSeek has a key in both places. The environment one is used while the stored one must
  // survive the save unchanged, so that it counts again once the variable is gone.
  rig.keyring.entries.insert(QStringLiteral("api_key_deepseek"), QStringLiteral("sk-stored"));
  rig.keyring.entries.insert(QStringLiteral("api_key_claude"), QStringLiteral("sk-stored-claude"));
  SettingsService& s = rig.start();
  EXPECT_TRUE(s.secureStorageAvailable());
  EXPECT_EQ(s.apiKeyFor(QStringLiteral("deepseek")), QStringLiteral("sk-env-deepseek"));
  EXPECT_EQ(s.apiKeyFor(QStringLiteral("claude")), QStringLiteral("sk-stored-claude"));
  // An unrelated change forces a save. Without it nothing would be written, and the checks for
  // leaked keys would pass without proving anything.
  s.setThemeMode(ThemeMode::light);
  rig.flush();
  EXPECT_EQ(rig.keyring.entries.value(QStringLiteral("api_key_deepseek")), QStringLiteral("sk-stored"));
  EXPECT_FALSE(rig.keyring.entries.contains(QStringLiteral("api_key_openai")));
  EXPECT_TRUE(rig.filesContaining(QStringLiteral("sk-env-openai-123")).isEmpty());
  EXPECT_TRUE(rig.filesContaining(QStringLiteral("sk-env-deepseek")).isEmpty());
  EXPECT_TRUE(rig.filesContaining(QStringLiteral("sk-stored-claude")).isEmpty());
}

TEST(SettingsSecrets, PlainKeysOfAnOldFileMoveIntoProtectedStorage) {
  LogCapture log;
  SettingsRig rig;
  // The blank key of "x" is not a secret to move, so the log counts 2 keys and not 3. The WebDAV
  // password is moved and logged separately.
  rig.writeSettings(R"({"themeMode":"light","apiKeys":{"deepseek":"sk-plain-ds","sensenova":"sk-plain-sn","x":""},
      "webdav":{"serverUrl":"https://dav","password":"dav-plain-pw"},"migratedDesktopFontToLxgw":true})");
  SettingsService& s = rig.start();
  rig.flush();
  EXPECT_EQ(rig.keyring.entries.value(QStringLiteral("api_key_deepseek")), QStringLiteral("sk-plain-ds"));
  EXPECT_EQ(rig.keyring.entries.value(QStringLiteral("webdav_password")), QStringLiteral("dav-plain-pw"));
  EXPECT_EQ(s.apiKeyFor(QStringLiteral("sensenova")), QStringLiteral("sk-plain-sn"));
  EXPECT_TRUE(s.webDav().hasPassword);
  EXPECT_EQ(s.webDav().password, QStringLiteral("dav-plain-pw"));
  const QByteArray file = readAll(rig.file());
  EXPECT_FALSE(file.contains("apiKeys"));
  EXPECT_FALSE(file.contains("sk-plain"));
  EXPECT_FALSE(file.contains("dav-plain-pw"));
  // The file keeps just the fact that a password exists; the password itself is in protected
  // storage.
  EXPECT_TRUE(rig.fileJson()["webdav"]["hasPassword"].get<bool>());
  EXPECT_TRUE(log.contains(QStringLiteral("SettingsService: 已将 2 个明文 API key 迁移到安全存储")));
  EXPECT_TRUE(log.contains(QStringLiteral("SettingsService: 已把 WebDAV 明文密码迁移进安全存储")));
  EXPECT_FALSE(log.contains(QStringLiteral("sk-plain")));
  // A move that succeeds is logged but raises no notice: the writer has nothing to do. The failing
  // case below does raise them.
  EXPECT_TRUE(s.takePendingNotices().isEmpty());
}

TEST(SettingsSecrets, AFailedMoveKeepsTheSecretForThisRunAndTellsTheWriter) {
  SettingsRig rig;
  // The failures are set before start() because that is where the plain secrets are read and their
  // move begins.
  rig.keyring.failWrites = {QStringLiteral("api_key_deepseek"), QStringLiteral("webdav_password")};
  rig.writeSettings(R"({"apiKeys":{"deepseek":"sk-plain-ds"},"webdav":{"password":"pw-plain"},"migratedDesktopFontToLxgw":true})");
  SettingsService& s = rig.start();
  rig.flush();
  EXPECT_EQ(s.apiKeyFor(QStringLiteral("deepseek")), QStringLiteral("sk-plain-ds"));
  EXPECT_TRUE(s.hasRunOnlyKey(QStringLiteral("deepseek")));
  EXPECT_EQ(s.webDav().password, QStringLiteral("pw-plain"));
  // One notice for each secret that could not be stored. The plain text still leaves the file, so
  // without the notice the writer would lose it at the next start unwarned.
  EXPECT_EQ(s.takePendingNotices().size(), 2);
  EXPECT_TRUE(rig.filesContaining(QStringLiteral("sk-plain-ds")).isEmpty());
  EXPECT_TRUE(rig.filesContaining(QStringLiteral("pw-plain")).isEmpty());
  // In memory the password is in use, yet the file says there is none, because a later run will
  // not find it in protected storage.
  EXPECT_FALSE(rig.fileJson()["webdav"]["hasPassword"].get<bool>());
  // No further write is tried for a run-only key.
  const int writes = rig.keyring.writes;
  s.setThemeMode(ThemeMode::light);
  rig.flush();
  EXPECT_EQ(rig.keyring.writes, writes);
}

TEST(SettingsSecrets, ProtectedStorageFailingOnTheFirstRead) {
  LogCapture log;
  SettingsRig rig;
  // A single failed read marks protected storage as unavailable for the whole run. Writes are not
  // set to fail here, so the zero count at the end shows that none was attempted.
  rig.keyring.failReads = true;
  rig.keyring.entries.insert(QStringLiteral("api_key_deepseek"), QStringLiteral("sk-stored"));
  rig.writeSettings(R"({"apiKeys":{"claude":"sk-plain-claude"},"migratedDesktopFontToLxgw":true})");
  SettingsService& s = rig.start();
  EXPECT_FALSE(s.secureStorageAvailable());
  EXPECT_TRUE(log.contains(QStringLiteral("SettingsService: 安全存储不可用（不落明文，只保留本次会话） — keyring locked")));
  // The stored key exists but can't be read, so it is treated as not set. It raises no notice
  // either: the one expected below belongs to the plain key of claude.
  EXPECT_EQ(s.apiKeyFor(QStringLiteral("deepseek")), QString());
  EXPECT_EQ(s.apiKeyFor(QStringLiteral("claude")), QStringLiteral("sk-plain-claude"));  // this run only
  EXPECT_EQ(s.takePendingNotices().size(), 1);
  rig.flush();
  EXPECT_FALSE(readAll(rig.file()).contains("apiKeys"));
  EXPECT_TRUE(rig.filesContaining(QStringLiteral("sk-plain-claude")).isEmpty());
  s.setApiKey(QStringLiteral("openai"), QStringLiteral("sk-typed"));
  rig.flush();
  EXPECT_EQ(s.apiKeyFor(QStringLiteral("openai")), QStringLiteral("sk-typed"));
  EXPECT_TRUE(rig.filesContaining(QStringLiteral("sk-typed")).isEmpty());
  EXPECT_EQ(rig.keyring.writes, 0);
}

TEST(SettingsSecrets, WritesAtSaveAndWebDavPassword) {
  SettingsRig rig;
  SettingsService& s = rig.start();
  // The key is in use in memory from here on and reaches protected storage with the save, so the
  // flush has to come before looking into the keyring.
  s.setApiKey(QStringLiteral("deepseek"), QStringLiteral("sk-typed"));
  rig.flush();
  EXPECT_EQ(rig.keyring.entries.value(QStringLiteral("api_key_deepseek")), QStringLiteral("sk-typed"));
  EXPECT_EQ(rig.registry->endpointById(QStringLiteral("deepseek"))->apiKey, QStringLiteral("sk-typed"));

  rig.keyring.failWrites.insert(QStringLiteral("api_key_deepseek"));
  // Replacing a stored key when the write fails must not bring the old one back: the new key stays
  // in use, marked as run-only.
  s.setApiKey(QStringLiteral("deepseek"), QStringLiteral("sk-typed-2"));
  rig.flush();
  EXPECT_TRUE(s.hasRunOnlyKey(QStringLiteral("deepseek")));
  EXPECT_EQ(s.apiKeyFor(QStringLiteral("deepseek")), QStringLiteral("sk-typed-2"));

  EXPECT_TRUE(runTask(s.saveWebDavPassword(QStringLiteral("pw"))));
  EXPECT_EQ(*runTask(s.readWebDavPassword()), QStringLiteral("pw"));
  // An empty password deletes the entry, and the result false says that none is stored now.
  // Reading it afterwards gives an empty optional, not an empty string.
  EXPECT_FALSE(runTask(s.saveWebDavPassword(QString())));
  EXPECT_FALSE(rig.keyring.entries.contains(QStringLiteral("webdav_password")));
  EXPECT_FALSE(runTask(s.readWebDavPassword()).has_value());

  EndpointConfig e;
  e.id = QStringLiteral("mine");
  e.name = QStringLiteral("我的");
  e.baseUrl = QStringLiteral("https://llm.example/v1");
  e.modelId = QStringLiteral("m");
  e.apiKey = QStringLiteral("sk-endpoint");
  s.upsertCustomEndpoint(e);
  rig.flush();
  EXPECT_EQ(rig.keyring.entries.value(QStringLiteral("endpoint_key_mine")), QStringLiteral("sk-endpoint"));
  // The field stays in the saved endpoint but is blank. On the next start the key is put back from
  // the entry named "endpoint_key_" plus the id, so the id must stay the same between runs.
  EXPECT_EQ(rig.fileJson()["customEndpoints"][0]["apiKey"], "");
  SettingsService& again = rig.start();
  EXPECT_EQ(again.customEndpoints()[0].apiKey, QStringLiteral("sk-endpoint"));
  EXPECT_EQ(rig.registry->endpointById(QStringLiteral("mine"))->apiKey, QStringLiteral("sk-endpoint"));
  // Removal has to reach both the registry and protected storage; a key left behind would have no
  // owner.
  again.removeCustomEndpoint(QStringLiteral("mine"));
  rig.flush();
  EXPECT_FALSE(rig.registry->endpointById(QStringLiteral("mine")));
  EXPECT_FALSE(rig.keyring.entries.contains(QStringLiteral("endpoint_key_mine")));
}

TEST(SettingsWriter, SavesAreSerialisedAndTheLastStateWins) {
  SettingsRig rig;
  SettingsService& s = rig.start();
  // The 30 changes come without the event loop running between them, so saves are asked for faster
  // than they can finish. The file must end with the last value, i = 29 and so "m29", not with an
  // older save that finished late.
  for (int i = 0; i < 30; ++i) s.setSelectedModelId(QStringLiteral("p"), QStringLiteral("m%1").arg(i));
  rig.flush();
  EXPECT_EQ(rig.fileJson()["selectedModelIds"]["p"], "m29");
  EXPECT_TRUE(QFileInfo::exists(rig.file() + QStringLiteral(".bak")));
  // A leftover .tmp would mean that a save stopped before its temporary file replaced
  // settings.json.
  EXPECT_FALSE(QFileInfo::exists(rig.file() + QStringLiteral(".tmp")));
}

TEST(SettingsWriter, FailedSavesRevertTheThreeWaitingChanges) {
  SettingsRig rig;
  SettingsService& s = rig.start();
  // This first change succeeds and sets the value that the failed one below has to go back to.
  // Without it, "reverted" and "cleared" would look the same.
  ASSERT_TRUE(runTask(s.setCustomStoragePath(QStringLiteral("/works"))).isSuccess());
  // Make the folder unwritable for both the atomic and the direct write.
  QFile::remove(rig.file());
  // rmdir removes an empty folder only, so settings.json goes first. A plain file then takes the
  // folder's name, which blocks any write below it even for root, whom permission bits would not
  // stop.
  QDir().rmdir(rig.folder());
  rig.home.writeFile(QStringLiteral("Documents/pendraleth_data"), "a file where the folder was");
  const VoidResult r = runTask(s.setCustomStoragePath(QStringLiteral("/elsewhere")));
  ASSERT_TRUE(r.isFailure());
  EXPECT_EQ(r.errorOrNull()->message(), QStringLiteral("存储位置保存失败"));
  EXPECT_EQ(s.customStoragePath(), QStringLiteral("/works"));
  const VoidResult k = runTask(s.setCustomSkillPath(QStringLiteral("/skills")));
  EXPECT_EQ(k.errorOrNull()->message(), QStringLiteral("skill 目录保存失败"));
  // This path was never set, so reverting means none again, where the storage path above went back
  // to "/works".
  EXPECT_FALSE(s.customSkillPath());
  const VoidResult m = runTask(s.saveModelChoice(QStringLiteral("deepseek"), QStringLiteral("x")));
  EXPECT_EQ(m.errorOrNull()->message(), QStringLiteral("模型设置保存失败"));
  // saveModelChoice changes the provider and its model together. After a failure the provider is
  // back at the value from before the call.
  EXPECT_EQ(s.selectedProvider(), QStringLiteral("free"));
  const VoidResult plain = runTask(s.save());
  // A bare save() has no change of its own to take back, so it reports the general message, and
  // the error carries no code.
  EXPECT_EQ(plain.errorOrNull()->message(), QStringLiteral("设置保存失败"));
  EXPECT_FALSE(plain.errorOrNull()->code());
}

// A model choice is announced (and reaches the clients' registry) only once
// it is on disk; a choice that could not be saved is never announced.
TEST(SettingsWriter, ModelChoiceIsAnnouncedOnlyAfterItWasSaved) {
  SettingsRig rig;
  SettingsService& s = rig.start();
  QList<Json> fileAtAnnouncement;
  QStringList activeAtAnnouncement;
  // The file and the registry are read inside the slot, at the moment of the signal. Looking after
  // the task has ended would show the same values even if the announcement had come too early.
  QObject::connect(&s, &SettingsService::changed, [&] {
    fileAtAnnouncement << rig.fileJson();
    activeAtAnnouncement << rig.registry->activeProvider();
  });
  ASSERT_TRUE(runTask(s.saveModelChoice(QStringLiteral("deepseek"), QStringLiteral("x"))).isSuccess());
  // Provider and model change in one call and give one signal, so a listener can't see the new
  // provider with the old model.
  ASSERT_EQ(fileAtAnnouncement.size(), 1);
  EXPECT_EQ(fileAtAnnouncement[0]["selectedProvider"], "deepseek");
  EXPECT_EQ(fileAtAnnouncement[0]["selectedModelIds"]["deepseek"], "x");
  EXPECT_EQ(activeAtAnnouncement, QStringList{QStringLiteral("deepseek")});

  fileAtAnnouncement.clear();
  QFile::remove(rig.file());
  QDir().rmdir(rig.folder());
  rig.home.writeFile(QStringLiteral("Documents/pendraleth_data"), "a file where the folder was");
  const VoidResult failed = runTask(s.saveModelChoice(QStringLiteral("free"), QStringLiteral("y")));
  EXPECT_TRUE(failed.isFailure());
  EXPECT_TRUE(fileAtAnnouncement.isEmpty());
  // A failed choice leaves service and registry at deepseek, the last choice that was saved, and
  // they must agree because the registry is what the clients use.
  EXPECT_EQ(s.selectedProvider(), QStringLiteral("deepseek"));
  EXPECT_EQ(rig.registry->activeProvider(), QStringLiteral("deepseek"));
}

TEST(SettingsWriter, PendingChangesLandWhenTheServiceGoesAway) {
  SettingsRig rig;
  // A keyring that never answers keeps the asynchronous save waiting.
  class StuckKeyring : public MemoryKeyring {
   public:
    QCoro::Task<std::optional<QString>> write(QString, QString) override {
      co_await QCoro::sleepFor(std::chrono::hours(1));
      co_return std::nullopt;
    }
  } stuck;
  rig.secure = &stuck;
  SettingsService& s = rig.start();
  s.setApiKey(QStringLiteral("deepseek"), QStringLiteral("sk"));
  s.setThemeMode(ThemeMode::light);
  // Lets the save begin and reach the keyring. The file is still missing afterwards because the
  // save waits for the key before it writes settings.json.
  QCoreApplication::processEvents();
  EXPECT_FALSE(QFileInfo::exists(rig.file()));
  // Ending the service writes the waiting state without the stuck save having finished; otherwise
  // the theme change would be lost on quitting. It happens while the keyring still exists, as the
  // service holds a plain pointer to it.
  rig.service.reset();
  EXPECT_EQ(rig.fileJson()["themeMode"], "light");
  // The quotes make the search match the key as a whole JSON string and not two letters inside
  // another word. A key that never got stored must not end up in the file instead.
  EXPECT_FALSE(readAll(rig.file()).contains("\"sk\""));
}
