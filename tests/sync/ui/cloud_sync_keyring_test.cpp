// The WebDAV password through the real Secret Service: the page says it was
// kept only once protected storage took it, and settings.json never holds it.
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "platform/plugins.h"
#include "sync/ui/cloud_sync_page.h"

#include "qt_wait.h"
#include "temp_home.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUuid>
#include <gtest/gtest.h>

namespace pnd {
namespace {

TEST(CloudSyncKeyring, ThePasswordLivesOnlyInProtectedStorage) {
  test::TempHome home;
  auto keyring = platform::makeProtectedStoragePlugin(QStringLiteral("PendralethTest-") + QUuid::createUuid().toString(QUuid::Id128));
  EndpointList registry;
  SettingsService settings(&registry, keyring.get());
  const QString file = home.documents() + QStringLiteral("/pendraleth_data/settings.json");
  test::runTask(settings.load(file));
  ASSERT_TRUE(settings.secureStorageAvailable());
  CloudSyncPageDeps deps;
  deps.settings = &settings;
  CloudSyncPage page(deps);
  page.show();
  page.findChild<QLineEdit*>(QStringLiteral("cloud-sync-url"))->setText(QStringLiteral("https://dav.example.invalid/dav/"));
  page.findChild<QLineEdit*>(QStringLiteral("cloud-sync-user"))->setText(QStringLiteral("writer"));
  page.findChild<QLineEdit*>(QStringLiteral("cloud-sync-pass"))->setText(QStringLiteral(" 带空格的密码 "));
  page.saveConfig();
  ASSERT_TRUE(test::waitUntil([&] { return page.pageStatus().contains(QStringLiteral("密码已存进本机安全存储")); }));
  test::runTask(settings.flush());
  EXPECT_TRUE(settings.webDav().hasPassword);
  // Kept with its spaces; the summary says it is saved.
  EXPECT_EQ(test::runTask(keyring->read(QStringLiteral("webdav_password"))).value, QStringLiteral(" 带空格的密码 "));
  auto* line = page.findChild<QLabel*>(QStringLiteral("cloud-sync-pass-summary"));
  ASSERT_TRUE(test::waitUntil([&] { return (line = page.findChild<QLabel*>(QStringLiteral("cloud-sync-pass-summary"))) && line->isVisible(); }));
  EXPECT_EQ(line->text(), QStringLiteral("🔒 密码已保存（本机安全存储）"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray saved = f.readAll();
  EXPECT_TRUE(saved.contains("writer"));
  EXPECT_FALSE(saved.contains("带空格的密码"));
}

}  // namespace
}  // namespace pnd
