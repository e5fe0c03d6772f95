// The "局域网同步" card on the 云同步 page with a real share behind it: the
// switch starts and stops the server, the pairing panel follows it, a pack
// reports its package, copying and opening say what happened; pictures.
#include "core/crash_log_store.h"
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "shell/ui/theme_controller.h"
#include "sync/lan_share_service.h"
#include "sync/lan_sync_prefs.h"
#include "sync/sync_catalog.h"
#include "sync/ui/cloud_sync_page.h"
#include "sync/ui/lan_sync_card.h"

#include "qt_wait.h"
#include "store_world.h"
#include "temp_home.h"
#include "ui_shots.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace pnd {
namespace {

using test::click;
using test::runTask;
using test::waitUntil;

struct CardWorld {
  explicit CardWorld(bool withService = true) {
    runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
    settings.setThemeMode(ThemeMode::light);
    theme.setSystemDarkProvider([] { return false; });
    theme.setTarget(&top);
    theme.refresh();
    test::writeAt(works + QStringLiteral("/书/章节内容/第1章.md"), "第一章");
    test::writeAt(works + QStringLiteral("/书/章节内容/第2章.md"), QByteArray(2000, 'x'));
    runTask(prefs.load());
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    prefs.port = probe.serverPort();
    probe.close();
    if (withService) {
      service = std::make_unique<LanShareService>(&catalog, &prefs, home.documents() + QStringLiteral("/pendraleth_data/lan_share"));
      service->hostName = [] { return QStringLiteral("writer-pc"); };
      service->interfaceEntries = [this] { return entries; };
    }
    auto* layout = new QVBoxLayout(&top);
    layout->setContentsMargins(0, 0, 0, 0);
    CloudSyncPageDeps deps;
    deps.settings = &settings;
    deps.lanShare = service.get();
    deps.revealFolder = [this](const QString& folder) {
      revealed = folder;
      return revealAnswer;
    };
    page = new CloudSyncPage(deps, &top);
    layout->addWidget(page);
    top.resize(1024, 760);
    top.show();
  }

  template <typename T>
  T* find(const QString& key) {
    T* found = nullptr;
    waitUntil([&] {
      for (T* w : page->findChildren<T*>(key))
        if (w->isVisible()) return (found = w) != nullptr;
      return false;
    });
    return found;
  }
  bool shown(const QString& key) {
    for (QWidget* w : page->findChildren<QWidget*>(key))
      if (w->isVisible()) return true;
    return false;
  }
  LanSyncCard* card() { return page->findChild<LanSyncCard*>(); }
  void shot(const QString& name, int width, bool dark) {
    top.resize(width, width == 1024 ? 760 : 900);
    QCoreApplication::processEvents();
    // The card sits below the WebDAV form: scrolled to, as the writer would.
    if (auto* scroll = page->findChild<QScrollArea*>()) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_TRUE(top.grab().save(test::screenshotFolder(QStringLiteral("sync")) + u'/' + name +
                                QStringLiteral("-%1-%2.png").arg(width).arg(dark ? "dark" : "light")));
  }

  test::TempHome home;
  EndpointList registry;
  SettingsService settings{&registry, nullptr};
  QWidget top;
  AppThemeController theme{&settings};
  QString works = home.documents() + QStringLiteral("/Pendraleth");
  SyncContentCatalog catalog{SyncCatalogPaths{works, {}, {}, {}, {}, {}}};
  LanSyncPrefs prefs{home.documents() + QStringLiteral("/pendraleth_data/lan_sync.json")};
  QList<QNetworkAddressEntry> entries = [] {
    QNetworkAddressEntry e;
    e.setIp(QHostAddress(QStringLiteral("192.168.31.20")));
    e.setPrefixLength(24);
    return QList<QNetworkAddressEntry>{e};
  }();
  std::unique_ptr<LanShareService> service;
  CloudSyncPage* page = nullptr;
  QString revealed, revealAnswer;
};

TEST(LanSyncCard, TheSwitchStartsTheShareAndThePanelFollowsIt) {
  CardWorld w;
  EXPECT_FALSE(w.shown(QStringLiteral("lan-sync-qr")));
  auto* toggle = w.find<QCheckBox>(QStringLiteral("lan-sync-switch"));
  ASSERT_TRUE(toggle && toggle->isEnabled());
  toggle->setChecked(true);
  ASSERT_TRUE(waitUntil([&] { return w.shown(QStringLiteral("lan-sync-qr")) && !w.card()->busy(); }));
  EXPECT_TRUE(w.service->running());
  EXPECT_TRUE(w.prefs.enabled);
  EXPECT_EQ(w.card()->message(), QStringLiteral("已开启：手机连同一个路由器，用下面的配对地址访问。"));
  auto* address = w.find<QLabel>(QStringLiteral("lan-sync-address"));
  ASSERT_TRUE(address);
  EXPECT_EQ(address->text(), QStringLiteral("配对地址：") + w.service->pairingAddress());
  EXPECT_TRUE(address->text().contains(QStringLiteral("192.168.31.20")));
  // A phone's reader gets the pairing address back from the drawn code.
  const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  ASSERT_FALSE(zbar.isEmpty()) << "zbarimg (zbar-tools) is missing";
  const QString png = w.home.documents() + QStringLiteral("/qr.png");
  ASSERT_TRUE(w.find<QWidget>(QStringLiteral("lan-sync-qr"))->grab().save(png));
  QProcess reader;
  reader.start(zbar, {QStringLiteral("--raw"), QStringLiteral("-q"), png});
  ASSERT_TRUE(reader.waitForFinished(20000));
  EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(), w.service->pairingAddress());

  // Pack now: the message names the files and the size, the panel the name.
  ASSERT_TRUE(waitUntil([&] { return !w.service->building(); }));
  click(w.find<QPushButton>(QStringLiteral("lan-sync-share")));
  ASSERT_TRUE(waitUntil([&] { return !w.card()->busy() && w.card()->message().startsWith(QStringLiteral("已打包")); }));
  const auto package = w.service->cachedPackage();
  ASSERT_TRUE(package);
  EXPECT_EQ(w.card()->message(), QStringLiteral("已打包 2 个文件（") + formatFileSize(package->bytes) + QStringLiteral("），手机现在就能拉走。"));
  auto* last = w.find<QLabel>(QStringLiteral("lan-sync-last-package"));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->text(), QStringLiteral("上次打包：") + package->name + QStringLiteral("（") + formatFileSize(package->bytes) + QStringLiteral("）"));

  for (bool dark : {false, true}) {
    w.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    for (int width : {1024, 1440}) w.shot(QStringLiteral("lan-sync-card-on"), width, dark);
  }
  w.settings.setThemeMode(ThemeMode::light);

  // Opening the share folder that cannot be shown says why.
  w.revealAnswer = QStringLiteral("当前平台暂不支持在文件管理器中显示。");
  click(w.find<QPushButton>(QStringLiteral("lan-sync-open")));
  EXPECT_TRUE(w.revealed.endsWith(QStringLiteral("/lan_share")));
  EXPECT_EQ(w.card()->message(), QStringLiteral("当前平台暂不支持在文件管理器中显示。"));

  w.find<QCheckBox>(QStringLiteral("lan-sync-switch"))->setChecked(false);
  ASSERT_TRUE(waitUntil([&] { return !w.shown(QStringLiteral("lan-sync-qr")) && !w.card()->busy(); }));
  EXPECT_FALSE(w.service->running());
  EXPECT_FALSE(w.prefs.enabled);
  EXPECT_EQ(w.card()->message(), QStringLiteral("已关闭：电脑不再对外提供内容。"));
}

TEST(LanSyncCard, WithoutAnAddressThePanelShowsAnEmptyOneAndCopyingStillSaysSo) {
  CardWorld w;
  w.entries.clear();
  w.find<QCheckBox>(QStringLiteral("lan-sync-switch"))->setChecked(true);
  ASSERT_TRUE(waitUntil([&] { return w.shown(QStringLiteral("lan-sync-qr")) && !w.card()->busy(); }));
  EXPECT_EQ(w.find<QLabel>(QStringLiteral("lan-sync-address"))->text(), QStringLiteral("配对地址："));
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  click(w.find<QPushButton>(QStringLiteral("lan-sync-copy")));
  EXPECT_EQ(w.card()->message(), QStringLiteral("配对地址已复制。"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
  w.service->stop();
}

TEST(LanSyncCard, BusyPortsShowTheServicesSentenceAndTheSwitchStaysOn) {
  CardWorld w;
  std::vector<std::unique_ptr<QTcpServer>> held;
  for (int p = w.prefs.port; p < w.prefs.port + LanShareService::kPortsTried; ++p) {
    held.push_back(std::make_unique<QTcpServer>());
    if (!held.back()->listen(QHostAddress::AnyIPv4, quint16(p))) GTEST_SKIP() << "port " << p << " is taken by someone else";
  }
  w.find<QCheckBox>(QStringLiteral("lan-sync-switch"))->setChecked(true);
  ASSERT_TRUE(waitUntil([&] { return !w.card()->busy() && !w.card()->message().isEmpty(); }));
  EXPECT_EQ(w.card()->message(),
            QStringLiteral("端口 %1 起不来（可能被别的软件占了），换个端口再试。").arg(w.prefs.port));
  EXPECT_TRUE(w.find<QCheckBox>(QStringLiteral("lan-sync-switch"))->isChecked());
  EXPECT_TRUE(w.prefs.enabled);
}

TEST(LanSyncCard, WithoutAShareEveryControlIsDisabled) {
  CardWorld w(false);
  EXPECT_FALSE(w.find<QCheckBox>(QStringLiteral("lan-sync-switch"))->isEnabled());
  for (const char* key : {"lan-sync-share", "lan-sync-copy", "lan-sync-open"})
    EXPECT_FALSE(w.find<QPushButton>(QString::fromUtf8(key))->isEnabled()) << key;
  EXPECT_FALSE(w.shown(QStringLiteral("lan-sync-qr")));
}

}  // namespace
}  // namespace pnd
