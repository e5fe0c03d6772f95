/*
 * Checks four small parts around the settings: resolving addresses against the API base, reading
 * the install source code, remembering picker folders, and keeping secrets in memory when no
 * session bus exists. The address and folder tests install process-wide hooks (a base provider, a
 * service lookup) and end by setting them empty again, since a later test in the same process
 * would otherwise inherit them. The install source test depends on who runs it and takes extra
 * steps under root.
 */
#include "core/api_url.h"
#include "core/install_source.h"
#include "core/settings_access.h"
#include "core/settings_service.h"
#include "platform/plugins.h"

#include "settings_test_support.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pnd;
using namespace pnd::test;

TEST(ApiUrl, ResolvesAgainstTheBaseAndAcceptsOnlySafeSchemes) {
  // The blanks around the base must be trimmed. Its path matters too: "/world/cards/1.png"
  // replaces the whole path, while "cards/1.png" is appended below /v1/base/.
  setApiBaseOverrideProvider([] { return QStringLiteral(" https://api.example.com/v1/base/ "); });
  struct Case {
    const char* in;
    const char* out;
  };
  // An empty result means refused. Blank input gives that too, not the base itself, and plain http
  // passes just for the local hosts listed here.
  const Case cases[] = {
      {"  https://cdn.example.org/a.png ", "https://cdn.example.org/a.png"},
      {"/world/cards/1.png", "https://api.example.com/world/cards/1.png"},
      {"cards/1.png", "https://api.example.com/v1/base/cards/1.png"},
      {"   ", ""},
      {"", ""},
      {"http://cdn.example.org/a.png", ""},  // plain http to a public host
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/a"},
      {"http://localhost/a", "http://localhost/a"},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"ftp://host/x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(resolveApiUrl(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
  EXPECT_TRUE(isConfiguredApiHost(QUrl(QStringLiteral("https://api.example.com/x"))));
  // Host case and an explicit default port make no difference, so this equals the base. The scheme
  // and any other port do count, as the http and 8443 checks below show.
  EXPECT_TRUE(isConfiguredApiHost(QUrl(QStringLiteral("https://API.example.com:443/x"))));
  EXPECT_FALSE(isConfiguredApiHost(QUrl(QStringLiteral("https://cdn.example.org/x"))));
  EXPECT_FALSE(isConfiguredApiHost(QUrl(QStringLiteral("http://api.example.com/x"))));
  EXPECT_FALSE(isConfiguredApiHost(QUrl(QStringLiteral("https://api.example.com:8443/x"))));

  // With an unusable base a relative path has nothing to resolve against and comes back empty.
  setApiBaseOverrideProvider([] { return QStringLiteral("not a base"); });
  EXPECT_EQ(resolveApiUrl(QStringLiteral("/x")), QString());
  setApiBaseOverrideProvider({});
  EXPECT_EQ(currentApiBase(), builtInApiBase());
}

TEST(InstallSource, ValidationAndTheInstalledFile) {
  struct Case {
    const char* text;
    const char* code;
  };
  // A code is exactly four ASCII digits once the surrounding blanks are trimmed, and leading zeros
  // survive because it stays text. The full-width digits are digits to Unicode as well, so a plain
  // "is a digit" test would wrongly let them in.
  const Case cases[] = {{" 1234 ", "1234"}, {"0007\n", "0007"}, {"123", nullptr}, {"12345", nullptr},
                        {"12a4", nullptr},  {"", nullptr},       {"１２３４", nullptr}};
  for (const Case& c : cases) {
    const auto got = validInstallSourceCode(QString::fromUtf8(c.text));
    if (c.code)
      EXPECT_EQ(got, QString::fromLatin1(c.code)) << c.text;
    else
      EXPECT_FALSE(got) << c.text;
  }
  EXPECT_FALSE(validInstallSourceCode(std::nullopt));

  TempHome home;
  LogCapture log;
  EXPECT_FALSE(readInstallSourceSafely(home.root() + QStringLiteral("/missing")));
  EXPECT_TRUE(log.lines().isEmpty());  // no file: no code, no log line
  const QString file = home.writeFile(QStringLiteral("install-source"), " 2468 \n");
  // The owner check is switched off here because the test's own user wrote the file, which is root
  // only in some environments.
  EXPECT_EQ(readInstallSourceSafely(file, /*requireRootOwned=*/false), QStringLiteral("2468"));
  // Not the installer's file, whoever reads it: another owner (root hands
  // it to one), or a file others may write.
  const QByteArray name = QFile::encodeName(file);
  // A file written by root already belongs to root, so it must be given away before the owner
  // check can refuse it. Any other user fails that check without help.
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(name.constData(), 65534, 65534), 0);
  }
  EXPECT_FALSE(readInstallSourceSafely(file));
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(name.constData(), 0, 0), 0);
  }
  // Mode 0664 lets the group write. Under root the owner is right again by now, so the refusal can
  // come from the mode alone.
  ASSERT_EQ(::chmod(name.constData(), 0664), 0);
  EXPECT_FALSE(readInstallSourceSafely(file));
  ASSERT_EQ(::chmod(name.constData(), 0644), 0);
  if (::getuid() == 0) {
    EXPECT_EQ(readInstallSourceSafely(file), QStringLiteral("2468"));
  }
  // A folder where the file should be is no code either.
  EXPECT_FALSE(readInstallSourceSafely(home.root(), false));
  // A file that cannot be opened is logged and read as none. The kernel's
  // write-only settings refuse reading to root too. Not by taking every
  // descriptor away: the sanitizers' runtime needs descriptors of its own to
  // look at an object's type, and without any it calls every object it
  // checks invalid.
  const QString writeOnly = QStringLiteral("/proc/sys/vm/drop_caches");
  // Confirms that the path exists and is a regular file, so the refusal below comes from reading
  // it and not from the missing-file or folder case.
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(writeOnly).constData(), &st), 0);
  ASSERT_TRUE(S_ISREG(st.st_mode));
  const std::optional<QString> got = readInstallSourceSafely(writeOnly, false);
  EXPECT_FALSE(got);
  EXPECT_TRUE(log.contains(QStringLiteral("[install-source] 读取安装来源失败，按没有处理：")));
}

TEST(SettingsAccess, RemembersFoldersInSettingsOrInMemory) {
  SettingsAccess::setServiceLookup({});
  // The in-memory folders are one shared instance, so entries from earlier tests have to go first.
  // Without a service, pickerFolderStore() falls back to this instance.
  PickerFolders::instance().clear();
  EXPECT_FALSE(SettingsAccess::current());
  pickerFolderStore()->rememberFolder(PickerPurpose::imageFile, QStringLiteral("/pics"));
  EXPECT_EQ(PickerFolders::instance().folderFor(PickerPurpose::imageFile), QStringLiteral("/pics"));

  SettingsRig rig;
  SettingsService& s = rig.start();
  SettingsAccess::setServiceLookup([&] { return &s; });
  ASSERT_TRUE(SettingsAccess::current());
  auto store = pickerFolderStore();
  // The "/pics" kept in memory above is not carried over: the store backed by settings starts
  // without it.
  EXPECT_FALSE(store->folderFor(PickerPurpose::imageFile));
  store->rememberFolder(PickerPurpose::exportTarget, QStringLiteral("/out"));
  rig.flush();
  const QByteArray first = readAll(rig.file());
  EXPECT_EQ(rig.fileJson()["pickerDirectories"]["exportTarget"], "/out");
  // Deleting the file makes a save visible: if either call below saved anything, the flush would
  // bring the file back.
  QFile::remove(rig.file());
  store->rememberFolder(PickerPurpose::exportTarget, QStringLiteral("/out"));  // same folder: no save
  store->rememberFolder(PickerPurpose::exportTarget, QString());               // empty: nothing
  rig.flush();
  EXPECT_FALSE(QFile::exists(rig.file()));
  EXPECT_FALSE(first.isEmpty());
  // A lookup that throws counts as having no service, and the exception does not reach the caller.
  SettingsAccess::setServiceLookup([]() -> SettingsService* { throw std::runtime_error("unassigned"); });
  EXPECT_FALSE(SettingsAccess::current());
  SettingsAccess::setServiceLookup({});
}

TEST(SettingsSecrets, NoSessionBusMeansMemoryOnlySecrets) {
  SettingsRig rig;
  const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  // The variables are removed before the plugin is made, so it has no bus address to pick up.
  // DISPLAY goes as well because libdbus can look for a session bus through the X display.
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qunsetenv("DISPLAY");
  auto keyring = platform::makeProtectedStoragePlugin(QStringLiteral("PendralethTestNoBus"));
  rig.secure = keyring.get();
  rig.writeSettings(R"({"apiKeys":{"deepseek":"sk-old-plain"},"migratedDesktopFontToLxgw":true})");
  SettingsService& s = rig.start();
  EXPECT_FALSE(s.secureStorageAvailable());
  EXPECT_EQ(s.apiKeyFor(QStringLiteral("deepseek")), QStringLiteral("sk-old-plain"));
  s.setApiKey(QStringLiteral("sensenova"), QStringLiteral("sk-typed-now"));
  EXPECT_FALSE(runTask(s.saveWebDavPassword(QStringLiteral("pw"))));
  rig.flush();
  EXPECT_EQ(s.apiKeyFor(QStringLiteral("sensenova")), QStringLiteral("sk-typed-now"));
  EXPECT_TRUE(rig.filesContaining(QStringLiteral("sk-old-plain")).isEmpty());
  EXPECT_TRUE(rig.filesContaining(QStringLiteral("sk-typed-now")).isEmpty());
  EXPECT_EQ(s.takePendingNotices().size(), 2);
  // The keyring is declared after the rig and so is destroyed before it. Ending the service here
  // means it goes while the storage it points to still exists.
  rig.service.reset();
  if (!bus.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}
