// The "云同步" page against a real Apache server: the form, the connection
// test, saving without the password in settings.json, a sync from the
// summary, and the cloud-backups dialog; pictures of each.
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "shell/ui/theme_controller.h"
#include "sync/cloud_sync_run.h"
#include "sync/sync_catalog.h"
#include "sync/sync_state_store.h"
#include "sync/ui/cloud_sync_page.h"
#include "sync/webdav_client.h"
#include "writing/manuscript_store.h"

#include "qt_wait.h"
#include "store_world.h"
#include "temp_home.h"
#include "sync_homes.h"
#include "ui_shots.h"
#include "webdav_rig.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace pnd {
namespace {

using test::click;
using test::runTask;
using test::waitUntil;

struct PageWorld {
  explicit PageWorld(bool dark = false) {
    runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    theme.setSystemDarkProvider([] { return false; });
    theme.setTarget(&top);
    theme.refresh();
    QDir().mkpath(works);
    CloudSyncContext c;
    c.settings = &settings;
    c.stateStore = &state;
    c.catalog = &catalog;
    c.worksRoot = [w = works] { return w; };
    c.pendingEdits = &edits;
    c.prepareClient = [](WebDavClient& client) { test::quickClient(client); };
    setCloudSyncContext(c);
    auto* layout = new QVBoxLayout(&top);
    layout->setContentsMargins(0, 0, 0, 0);
    CloudSyncPageDeps deps;
    deps.settings = &settings;
    deps.stateStore = &state;
    deps.openUrl = [this](const QUrl& u) { opened = u; };
    deps.prepareClient = [](WebDavClient& client) { test::quickClient(client); };
    page = new CloudSyncPage(deps, &top);
    layout->addWidget(page);
    top.resize(1024, 700);
    top.show();
  }
  ~PageWorld() { setCloudSyncContext(std::nullopt); }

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
  void type(const QString& key, const QString& text) {
    auto* e = find<QLineEdit>(key);
    ASSERT_NE(e, nullptr) << key.toStdString();
    e->setText(text);
  }
  void shot(const QString& name, int width, bool dark) {
    top.resize(width, width == 1024 ? 700 : 900);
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
  WebDavSyncStateStore state{home.documents() + QStringLiteral("/pendraleth_data/webdav_sync_state.json")};
  SyncContentCatalog catalog{SyncCatalogPaths{works, {}, {}, {}, {}, {}}};
  PendingEditsStore edits{nullptr};
  CloudSyncPage* page = nullptr;
  QUrl opened;
};

TEST(CloudSyncPage, FormTestSaveSyncAndClean) {
  test::WebDavServer server;
  ASSERT_TRUE(server.ok());
  PageWorld w;
  EXPECT_TRUE(w.page->editing());
  // Spaces only are refused.
  w.type(QStringLiteral("cloud-sync-url"), QStringLiteral("   "));
  w.type(QStringLiteral("cloud-sync-user"), QStringLiteral("  "));
  click(w.find<QPushButton>(QStringLiteral("cloud-sync-save")));
  EXPECT_EQ(w.page->formStatus(), QStringLiteral("地址和用户名都要填：坚果云就填它给的 WebDAV 地址与账号。"));
  // Empty fields: no request, and the first empty field named.
  runTask(w.page->testConnection());
  EXPECT_EQ(w.page->formStatus(),
            QStringLiteral("❌ 还没填「WebDAV 地址」：先填上网盘给的 WebDAV 地址（坚果云是 https://dav.jianguoyun.com/dav/），再测。"));
  w.type(QStringLiteral("cloud-sync-url"), server.url);
  runTask(w.page->testConnection());
  EXPECT_EQ(w.page->formStatus(), QStringLiteral("❌ 还没填「用户名」：填网盘的账号（坚果云就是登录用的邮箱或手机号），再测。"));
  for (bool dark : {false, true}) {
    w.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    w.theme.refresh();
    for (int width : {1024, 1440}) w.shot(QStringLiteral("cloud-sync-test-missing-field"), width, dark);
  }
  w.settings.setThemeMode(ThemeMode::light);
  w.theme.refresh();

  w.type(QStringLiteral("cloud-sync-url"), server.url);
  w.type(QStringLiteral("cloud-sync-user"), server.user);
  w.type(QStringLiteral("cloud-sync-pass"), QStringLiteral("wrong"));
  runTask(w.page->testConnection());
  EXPECT_TRUE(w.page->formStatus().startsWith(QStringLiteral("❌ 连不上：401 Unauthorized: 用户名或密码不对"))) << w.page->formStatus().toStdString();
  w.type(QStringLiteral("cloud-sync-pass"), server.pass);
  click(w.find<QPushButton>(QStringLiteral("cloud-sync-test")));
  ASSERT_TRUE(waitUntil([&] { return w.page->formStatus().startsWith(QStringLiteral("✅")); }));
  EXPECT_EQ(w.page->formStatus(), QStringLiteral("✅ 连接成功，远程路径「Pendraleth」已经建好了。"));
  EXPECT_TRUE(QFileInfo(server.file(QStringLiteral("Pendraleth"))).isDir());
  for (bool dark : {false, true}) {
    w.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    w.theme.refresh();
    for (int width : {1024, 1440}) w.shot(QStringLiteral("cloud-sync-form"), width, dark);
  }
  w.settings.setThemeMode(ThemeMode::light);
  w.theme.refresh();

  click(w.find<QPushButton>(QStringLiteral("cloud-sync-save")));
  EXPECT_FALSE(w.page->editing());
  runTask(w.settings.flush());
  ASSERT_TRUE(waitUntil([&] { return w.page->pageStatus().contains(QStringLiteral("安全存储不可用")); }));
  // Without protected storage the page never claims the password was kept.
  EXPECT_EQ(w.find<QLabel>(QStringLiteral("cloud-sync-pass-summary"))->text(),
            QStringLiteral("🔒 密码只在这次运行里记着（本机安全存储不可用，重启后要重输）"));
  QFile file(w.home.documents() + QStringLiteral("/pendraleth_data/settings.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray saved = file.readAll();
  EXPECT_TRUE(saved.contains(server.url.toUtf8()));
  EXPECT_FALSE(saved.contains(server.pass.toUtf8()));

  // A sync from the summary: "正在同步…", then the report.
  QDir().mkpath(w.works + QStringLiteral("/书/章节内容"));
  QFile ch(w.works + QStringLiteral("/书/章节内容/第1章.md"));
  ASSERT_TRUE(ch.open(QIODevice::WriteOnly));
  ch.write("第一章");
  ch.close();
  click(w.find<QPushButton>(QStringLiteral("cloud-sync-sync")));
  EXPECT_EQ(w.page->pageStatus(), QStringLiteral("正在同步…"));
  EXPECT_FALSE(w.find<QPushButton>(QStringLiteral("cloud-sync-edit"))->isEnabled());
  EXPECT_TRUE(w.find<QPushButton>(QStringLiteral("cloud-sync-tutorial"))->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return !w.page->pageStatus().startsWith(QStringLiteral("正在同步…")); }));
  EXPECT_EQ(w.page->pageStatus(), QStringLiteral("第一次同步（云端还是空的，已全量上传）：上传 1 个、下载 0 个、没有变化 0 个。\n本机共 1 个文件（小说 1）。"));
  for (bool dark : {false, true}) {
    w.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    w.theme.refresh();
    for (int width : {1024, 1440}) w.shot(QStringLiteral("cloud-sync-summary"), width, dark);
  }
  w.settings.setThemeMode(ThemeMode::light);
  w.theme.refresh();

  // Two snapshots made by the program, and a folder of someone else's.
  {
    WebDavClient c(server.settings());
    test::quickClient(c);
    for (const char* name : {"Pendraleth.bak-20261201", "Pendraleth.bak-20261201-2", "Other.bak-20261201"})
      ASSERT_TRUE(runTask(c.ensureFolder(QStringLiteral("Pendraleth-备份/") + QString::fromUtf8(name))));
  }
  click(w.find<QPushButton>(QStringLiteral("cloud-sync-clean-snapshots")));
  auto* del = test::waitShown<QPushButton>(QStringLiteral("cloud-snapshot-delete"));
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(del->text(), QStringLiteral("删除全部 2 份"));
  auto* second = test::waitShown<QCheckBox>(QStringLiteral("cloud-snapshot-Pendraleth.bak-20261201-2"));
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->text().startsWith(QStringLiteral("2026-12-01（同一天的第 2 份）")));
  for (bool dark : {false, true}) {
    w.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    w.theme.refresh();
    for (int width : {1024, 1440}) w.shot(QStringLiteral("cloud-backups-dialog"), width, dark);
    // The delete button is the filled red one, not the accent's gold.
    auto* d = test::shown<QPushButton>(QStringLiteral("cloud-snapshot-delete"));
    ASSERT_NE(d, nullptr);
    const QColor fill = d->grab().toImage().pixelColor(6, d->height() / 2);
    EXPECT_GT(fill.red(), 150) << dark << fill.name().toStdString();
    EXPECT_LT(fill.green(), fill.red() / 2 + 20) << dark << fill.name().toStdString();
    EXPECT_LT(fill.blue(), fill.red() / 2 + 20) << dark << fill.name().toStdString();
  }
  second->setChecked(false);
  ASSERT_TRUE(waitUntil([&] {
    auto* d = test::shown<QPushButton>(QStringLiteral("cloud-snapshot-delete"));
    return d && d->text() == QStringLiteral("删除选中的 1 份");
  }));
  click(test::shown<QPushButton>(QStringLiteral("cloud-snapshot-delete")));
  ASSERT_TRUE(waitUntil([&] { return w.page->pageStatus().startsWith(QStringLiteral("已删除")); })) << w.page->pageStatus().toStdString();
  EXPECT_EQ(w.page->pageStatus(), QStringLiteral("已删除 1 份云端备份。\n当前内容「Pendraleth」和网盘上别的东西都没动。"));
  EXPECT_FALSE(QFileInfo::exists(server.file(QStringLiteral("Pendraleth-备份/Pendraleth.bak-20261201"))));
  EXPECT_TRUE(QFileInfo::exists(server.file(QStringLiteral("Pendraleth-备份/Pendraleth.bak-20261201-2"))));
  EXPECT_TRUE(QFileInfo::exists(server.file(QStringLiteral("Pendraleth-备份/Other.bak-20261201"))));
  EXPECT_EQ(server.read(QStringLiteral("Pendraleth/小说/书/章节内容/第1章.md")), "第一章");

  click(w.find<QPushButton>(QStringLiteral("cloud-sync-tutorial")));
  EXPECT_EQ(w.opened.scheme(), QStringLiteral("https"));
}

// The running line while a file is in hand (the fault proxy holds the
// upload), 停止同步, and the report after a conflict, with their pictures.
TEST(CloudSyncPage, TheRunningLineStopAndAConflict) {
  test::WebDavServer server;
  ASSERT_TRUE(server.ok());
  test::FaultProxy proxy(server);
  ASSERT_TRUE(proxy.ok());
  PageWorld w;
  w.settings.setWebDav(proxy.settings());
  delete w.page;
  CloudSyncPageDeps deps;
  deps.settings = &w.settings;
  deps.stateStore = &w.state;
  deps.prepareClient = [](WebDavClient& client) { test::quickClient(client); };
  w.page = new CloudSyncPage(deps, &w.top);
  w.top.layout()->addWidget(w.page);
  EXPECT_FALSE(w.page->editing());
  test::put(w.works + QStringLiteral("/书/章节内容/第1章.md"), "第一章");
  test::put(w.works + QStringLiteral("/书/章节内容/第2章.md"), "第二章");
  proxy.setRules("[{\"method\":\"PUT\",\"action\":\"hang\",\"seconds\":20}]");
  click(w.find<QPushButton>(QStringLiteral("cloud-sync-sync")));
  ASSERT_TRUE(waitUntil([&] { return w.page->pageStatus().startsWith(QStringLiteral("正在同步…（已完成 0/2 个）：小说/书/章节内容/")); }))
      << w.page->pageStatus().toStdString();
  EXPECT_TRUE(w.find<QLabel>(QStringLiteral("cloud-sync-status"))->text().startsWith(QStringLiteral("正在同步…（已完成 0/2 个）")));
  for (bool dark : {false, true}) {
    w.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    w.theme.refresh();
    for (int width : {1024, 1440}) w.shot(QStringLiteral("cloud-sync-running"), width, dark);
  }
  click(w.find<QPushButton>(QStringLiteral("cloud-sync-stop")));
  ASSERT_TRUE(waitUntil([&] { return !w.page->pageStatus().startsWith(QStringLiteral("正在同步…")); }, 20000));
  EXPECT_TRUE(w.page->pageStatus().startsWith(QStringLiteral("同步已停止"))) << w.page->pageStatus().toStdString();
  proxy.clear();
  runTask(w.page->runAction(SyncDirection::both));
  EXPECT_EQ(server.read(QStringLiteral("Pendraleth/小说/书/章节内容/第2章.md")), "第二章");
  // Both sides change chapter 1: the report names the conflict.
  QThread::msleep(15);
  test::put(server.file(QStringLiteral("Pendraleth/小说/书/章节内容/第1章.md")), "第一章（另一台电脑改的）");
  test::put(w.works + QStringLiteral("/书/章节内容/第1章.md"), "第一章（这台改的）");
  runTask(w.page->runAction(SyncDirection::both));
  EXPECT_TRUE(w.page->pageStatus().contains(QStringLiteral("跳过 1 个（两边都改过、谁都没覆盖）：小说/书/章节内容/第1章.md")))
      << w.page->pageStatus().toStdString();
  for (bool dark : {false, true}) {
    w.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    w.theme.refresh();
    for (int width : {1024, 1440}) w.shot(QStringLiteral("cloud-sync-conflict"), width, dark);
  }
  // A file fetched to be compared, before any transfer, is named as well:
  // a server slow to send it never leaves the line without a file.
  QThread::msleep(15);
  test::put(server.file(QStringLiteral("Pendraleth/小说/书/章节内容/第2章.md")), "第二章（另一台电脑改的）");
  test::put(w.works + QStringLiteral("/书/章节内容/第2章.md"), "第二章（这台改的）");
  proxy.setRules("[{\"method\":\"GET\",\"action\":\"hang\",\"seconds\":20}]");
  click(w.find<QPushButton>(QStringLiteral("cloud-sync-sync")));
  ASSERT_TRUE(waitUntil([&] { return w.page->pageStatus().startsWith(QStringLiteral("正在同步…（正在比对）：小说/书/章节内容/")); }))
      << w.page->pageStatus().toStdString();
  click(w.find<QPushButton>(QStringLiteral("cloud-sync-stop")));
  ASSERT_TRUE(waitUntil([&] { return !w.page->pageStatus().startsWith(QStringLiteral("正在同步…")); }, 20000));
  proxy.clear();
}

QCoro::Task<void> keepInHistory(ManuscriptStore* store, QString root, QString inner, QString text) {
  const auto doc = resolveDocumentPath(root, inner);
  if (!doc) co_return;
  auto keeping = store->keepVersion(root, doc->key, text, serverVersionName(inner.section(u'/', -1)));
  co_await std::move(keeping);
}

// The server's text of a chapter changed on both sides goes to the
// chapter's 修改记录; the line under the report opens that dialog, where
// the server's text is listed beside the versions of this computer.
TEST(CloudSyncPage, TheConflictLineOpensTheChaptersChangeHistory) {
  test::WebDavServer server;
  ASSERT_TRUE(server.ok());
  PageWorld w;
  test::StoreServices program(w.home.documents() + QStringLiteral("/pendraleth_data"));
  auto versions = std::make_shared<VersionHistoryStore>(program.files);
  ManuscriptStore manuscripts(&program.documents, versions);
  CloudSyncContext c = *cloudSyncContext();
  c.keepServerVersion = [store = &manuscripts](QString root, QString inner, QString text) {
    return keepInHistory(store, std::move(root), std::move(inner), std::move(text));
  };
  setCloudSyncContext(c);
  w.settings.setWebDav(server.settings(QStringLiteral("/ConflictLink/")));
  delete w.page;
  QStringList written;
  CloudSyncPageDeps deps;
  deps.settings = &w.settings;
  deps.stateStore = &w.state;
  deps.prepareClient = [](WebDavClient& client) { test::quickClient(client); };
  deps.openChangeHistory = [&program, &written](QString root, QString relativePath, QWidget* over) {
    DocumentTextWrite write = [&written](QString, QString rel, QString) -> QCoro::Task<VoidResult> {
      written << rel;
      co_return VoidResult::success();
    };
    return openChapterChangeHistory(&program.documents, program.files, write, std::move(root), std::move(relativePath), over);
  };
  w.page = new CloudSyncPage(deps, &w.top);
  w.top.layout()->addWidget(w.page);
  const QString chapter = w.works + QStringLiteral("/书/章节内容/第1章.md");
  test::put(chapter, "第一章");
  runTask(w.page->runAction(SyncDirection::both));
  ASSERT_EQ(server.read(QStringLiteral("ConflictLink/小说/书/章节内容/第1章.md")), "第一章");
  EXPECT_FALSE(test::shown<QLabel>(QStringLiteral("cloud-sync-conflict-history")));

  QThread::msleep(15);
  test::put(server.file(QStringLiteral("ConflictLink/小说/书/章节内容/第1章.md")), "第一章（另一台电脑改的）");
  test::put(chapter, "第一章（这台改的）");
  runTask(w.page->runAction(SyncDirection::both));
  EXPECT_TRUE(w.page->pageStatus().contains(QStringLiteral("两边都改过"))) << w.page->pageStatus().toStdString();
  auto* line = w.find<QLabel>(QStringLiteral("cloud-sync-conflict-history"));
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->isEnabled());
  EXPECT_TRUE(line->text().contains(QStringLiteral("书 · 第1章.md"))) << line->text().toStdString();
  auto shots = [&w](const QString& name) {
    for (bool dark : {false, true}) {
      w.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      w.theme.refresh();
      for (int width : {1024, 1440}) w.shot(name, width, dark);
    }
    w.settings.setThemeMode(ThemeMode::light);
    w.theme.refresh();
  };
  shots(QStringLiteral("cloud-sync-conflict-link"));
  Q_EMIT line->linkActivated(QStringLiteral("0"));
  auto* history = test::waitShown<VersionHistoryView>(QStringLiteral("version-history-dialog"));
  ASSERT_TRUE(history);
  ASSERT_TRUE(waitUntil([&] { return !history->versions().isEmpty(); }));
  // Beside the server's version: keep this computer's text instead.
  ASSERT_TRUE(waitUntil([&] { return test::shown<QPushButton>(QStringLiteral("keep-mine-") + history->versions().first().id); }));
  shots(QStringLiteral("cloud-sync-conflict-history"));
  QStringList reasons;
  for (const DocumentVersion& v : history->versions()) reasons << v.summary;
  ASSERT_EQ(history->versions().size(), 1) << reasons.join(u'|').toStdString();
  EXPECT_TRUE(reasons.first().startsWith(QStringLiteral("第1章.云端版本-"))) << reasons.first().toStdString();
  EXPECT_EQ(versions->readVersion(QStringLiteral("章节内容/第1章.md"), w.works + QStringLiteral("/书"),
                                  history->versions().first().id),
            QStringLiteral("第一章（另一台电脑改的）"));
  // Both sides are where they were: nothing was written by opening it.
  EXPECT_EQ(test::slurp(chapter), "第一章（这台改的）");
  EXPECT_TRUE(written.isEmpty());
  click(test::shown<QPushButton>(QStringLiteral("keep-mine-") + history->versions().first().id));
  EXPECT_TRUE(history->message().contains(QStringLiteral("下次同步会把它传上去"))) << history->message().toStdString();
  click(test::shown<QToolButton>(QStringLiteral("version-history-close")));
  EXPECT_TRUE(waitUntil([&] { return !test::shown<QWidget>(QStringLiteral("version-history-dialog")); }));

  // The writer keeps this computer's text from the same line: the next
  // run uploads it and reports no conflict.
  line = w.find<QLabel>(QStringLiteral("cloud-sync-conflict-history"));
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->text().contains(QStringLiteral("用我这一版"))) << line->text().toStdString();
  Q_EMIT line->linkActivated(QStringLiteral("keep:0"));
  EXPECT_TRUE(w.page->pageStatus().contains(QStringLiteral("下次同步会把它传上去"))) << w.page->pageStatus().toStdString();
  runTask(w.page->runAction(SyncDirection::both));
  EXPECT_FALSE(w.page->pageStatus().contains(QStringLiteral("两边都改过"))) << w.page->pageStatus().toStdString();
  EXPECT_EQ(server.read(QStringLiteral("ConflictLink/小说/书/章节内容/第1章.md")), "第一章（这台改的）");
}

// An address typed with an account in it is saved and shown without it.
TEST(CloudSyncPage, APasswordTypedIntoTheAddressIsNotSavedWithIt) {
  PageWorld w;
  w.type(QStringLiteral("cloud-sync-url"), QStringLiteral("https://me:hunter2@dav.example/dav/"));
  w.type(QStringLiteral("cloud-sync-user"), QStringLiteral("me"));
  click(w.find<QPushButton>(QStringLiteral("cloud-sync-save")));
  ASSERT_TRUE(waitUntil([&] { return w.settings.webDav().serverUrl == QStringLiteral("https://dav.example/dav/"); }))
      << w.settings.webDav().serverUrl.toStdString();
  EXPECT_EQ(w.settings.webDav().password, QStringLiteral("hunter2"));
  for (QLabel* l : w.page->findChildren<QLabel*>())
    EXPECT_FALSE(l->text().contains(QStringLiteral("hunter2"))) << l->text().toStdString();
  runTask(w.settings.flush());
  QFile file(w.home.documents() + QStringLiteral("/pendraleth_data/settings.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("hunter2"));
}

TEST(CloudSyncPage, SizesAndCleanResultTexts) {
  EXPECT_EQ(formatStorageSize(1023), QStringLiteral("1023 B"));
  EXPECT_EQ(formatStorageSize(1536), QStringLiteral("1.5 KB"));
  EXPECT_EQ(formatStorageSize(10240), QStringLiteral("10 KB"));
  EXPECT_EQ(formatStorageSize(2097152), QStringLiteral("2.0 MB"));
  EXPECT_EQ(describeCleanResult({}), QStringLiteral("没有删除任何云端备份。"));
  CloudSnapshotDeleteReport r;
  r.deleted = 1;
  r.partial = {{QStringLiteral("a"), QStringLiteral("m")}, {QStringLiteral("b"), QStringLiteral("n")}, {QStringLiteral("c"), QStringLiteral("o")}};
  r.failed = {{QStringLiteral("x"), QStringLiteral("坏")}};
  r.refused = {QStringLiteral("p"), QStringLiteral("q"), QStringLiteral("r"), QStringLiteral("s")};
  EXPECT_EQ(describeCleanResult(r),
            QStringLiteral("已删除 1 份云端备份。\n"
                           "3 份的内容已经清空，但目录本身删不掉（这台云端不允许删根目录下的文件夹：m）：a、b（还有 1 份一样）。空间已经收回来，想彻底清掉这几个空目录，请到坚果云网页版里删。\n"
                           "1 份没删掉：x：坏\n"
                           "p、q、r 等 4 个 不是我们生成的快照，一个都没动。"));
}

}  // namespace
}  // namespace pnd
