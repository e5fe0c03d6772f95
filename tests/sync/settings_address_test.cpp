// An older settings file whose WebDAV address has the account written into
// it: the settings load cleans it, the password moves to protected storage,
// and no file of the data folder (the settings, their backup, a copy kept
// aside) holds the password afterwards.
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "platform/plugins.h"

#include "qt_wait.h"
#include "temp_home.h"

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <gtest/gtest.h>

namespace pnd {
namespace {

class AddressTestKeyring : public platform::ProtectedStoragePlugin {
 public:
  QMap<QString, QString> entries;
  QCoro::Task<platform::ProtectedRead> read(QString key) override {
    platform::ProtectedRead r;
    if (entries.contains(key)) {
      r.status = platform::ProtectedRead::Status::found;
      r.value = entries.value(key);
    }
    co_return r;
  }
  QCoro::Task<std::optional<QString>> write(QString key, QString value) override {
    entries.insert(key, value);
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> remove(QString key) override {
    entries.remove(key);
    co_return std::nullopt;
  }
};

QStringList dataFilesHolding(const QString& folder, const QByteArray& needle) {
  QStringList out;
  for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();) {
    const QString p = it.next();
    QFile f(p);
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) out << p;
  }
  return out;
}

TEST(SettingsLoad, APasswordInTheWebDavAddressReachesNoFile) {
  const struct {
    const char* name;
    QByteArray file;
  } cases[] = {
      {"a readable file", R"({"themeMode":"light","webdav":{"serverUrl":"https://me:hunter2-secret@dav.example/dav/","username":"me","enabled":true},"migratedDesktopFontToLxgw":true})"},
      {"a file with a value of the wrong type",
       R"({"webdav":{"serverUrl":"https://me:hunter2-secret@dav.example/dav/","username":"me","enabled":true},"customStoragePath":7})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const QString folder = home.documents() + QStringLiteral("/pendraleth_data");
    home.writeFile(QStringLiteral("Documents/pendraleth_data/settings.json"), c.file);
    // A backup the previous save left, with the same address in it.
    home.writeFile(QStringLiteral("Documents/pendraleth_data/settings.json.bak"), c.file);
    AddressTestKeyring keyring;
    EndpointList registry;
    {
      SettingsService settings(&registry, &keyring);
      test::runTask(settings.load());
      ASSERT_TRUE(test::waitUntil([&] { return keyring.entries.contains(QStringLiteral("webdav_password")); }, 5000));
      test::runTask(settings.flush());
      EXPECT_EQ(settings.webDav().serverUrl, QStringLiteral("https://dav.example/dav/"));
      EXPECT_EQ(settings.webDav().password, QStringLiteral("hunter2-secret"));
    }
    EXPECT_EQ(keyring.entries.value(QStringLiteral("webdav_password")), QStringLiteral("hunter2-secret"));
    EXPECT_EQ(dataFilesHolding(folder, "hunter2-secret"), QStringList());
  }
}

}  // namespace
}  // namespace pnd
