// The settings page "本地数据" by element key, offscreen, on a real settings
// service and real folders: the rows and their states, a folder moved with
// its progress dialog and report, the refusals, a failed save, backup and
// restore through the page with the busy state, the reset that leaves no
// file for a later save to bring back, the statistics switch; and pictures
// in the settings frame, light and dark, after a live switch.
#include "transfer/ui/storage_locations_panel.h"

#include "core/endpoint_config.h"
#include "core/error_hooks.h"
#include "core/enum_names.h"
#include "transfer/ui/local_data_dialogs.h"
#include "transfer/ui/local_data_rows.h"
#include "core/settings_service.h"
#include "shell/ui/settings/settings_frame.h"
#include "shell/ui/theme_controller.h"
#include "temp_home.h"
#include "ui_shots.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

namespace pnd::local_data_page_test {
namespace {

using test::click;
using test::runTask;
using test::shown;
using test::waitShown;
using test::waitUntil;

// A file that can't be opened gives "<missing>", so a comparison with expected text fails visibly
// and an absent file is not mistaken for an empty one.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A failed open records a fatal failure and leaves this helper, but the calling test goes on; the
// checks after it then run without the file.
void writeFile(const QString& path, const QByteArray& bytes) {
  // Drops the last segment to get the parent: "/a/b/c.md" becomes "/a/b", which is created with
  // its missing parents.
  QDir().mkpath(path.section(u'/', 0, -2));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// One settings service over a temporary home, with the page's outside effects recorded in lists
// and counters. top is declared last and so destroyed first, taking its pages with it while the
// service they point to still exists; the service in turn goes before the registry it was given.
struct Rig {
  test::TempHome home;
  EndpointList registry;
  std::unique_ptr<SettingsService> service;
  std::optional<QString> nextFolder;
  std::optional<QString> nextFile;
  QStringList pickedStarts;
  QStringList revealed;
  QStringList skillsReloads;
  int worksChanges = 0;
  int restores = 0;
  int resets = 0;
  int statsCleared = 0;
  QWidget top;

  Rig() {
    restart();
    top.resize(1024, 900);
    auto* l = new QVBoxLayout(&top);
    l->setContentsMargins(0, 0, 0, 0);
  }
  // Stands for a new start of the program: the old service is gone before the new one reads the
  // same file. Callers flush first if their last change must be on disk. A page made earlier still
  // holds the old pointer and must not be used afterwards.
  void restart() {
    service.reset();
    service = std::make_unique<SettingsService>(&registry, nullptr);
    runTask(service->load(settingsFile()));
  }
  QString settingsFile() const { return home.documents() + QStringLiteral("/pendraleth_data/settings.json"); }
  QString works() const { return home.documents() + QStringLiteral("/Pendraleth"); }
  LocalDataPageDeps deps(bool withStats = true) {
    LocalDataPageDeps d;
    // nextFolder is not used up, so the same answer is given until a test changes it. The starting
    // folder is recorded for the test that checks where the picker opens.
    d.pickFolder = [this](const PickerRequest& r, QWidget*) {
      pickedStarts << r.preferredFolder.value_or(QStringLiteral("<none>"));
      return nextFolder;
    };
    d.pickFile = [this](const PickerRequest&, QWidget*) { return nextFile; };
    d.reveal = [this](const QString& p) {
      revealed << p;
      return true;
    };
    d.supportFolder = [this] { return home.appSupport(); };
    d.documentsFolder = [this] { return home.documents(); };
    d.worksFolderChanged = [this] { ++worksChanges; };
    // Records the new folder and finishes without waiting for anything, so a test sees that a
    // reload was asked for and with which folder.
    d.skillsFolderChanged = [this](QString folder) -> QCoro::Task<void> {
      skillsReloads << folder;
      co_return;
    };
    d.restored = [this](const QStringList&) { ++restores; };
    // The service still holds the old choices in memory when the file is deleted. Unless it is
    // told to forget them, its next save could put them back.
    d.dataReset = [this] {
      ++resets;
      service->forgetStoredContent();
    };
    // Left unset, the callback is empty, and the page shows the clear button disabled with a
    // tooltip.
    if (withStats) d.clearLocalStats = [this] { ++statsCleared; };
    return d;
  }
  // top owns the page through the parent argument, so tests don't delete it. Each call adds
  // another page to the layout, which would give two widgets per key, so a test calls it once.
  StorageLocationsPanel* page(bool withStats = true) {
    auto* p = new StorageLocationsPanel(service.get(), deps(withStats), &top);
    top.layout()->addWidget(p);
    top.show();
    return p;
  }
};

// Searches all descendants by object name. A label that doesn't exist answers "<missing>", which
// differs from a label that is there but empty.
QString textOf(const QWidget* w, const QString& key) {
  auto* l = w->findChild<QLabel*>(key);
  return l ? l->text() : QStringLiteral("<missing>");
}

// Null when the key doesn't exist. Most callers use the result directly, so the key must be one
// the page really has.
QPushButton* button(const QWidget* w, const QString& key) { return w->findChild<QPushButton*>(key); }

// Waits for the dialog's button, as the flow opens the dialog in its own time. The assertion
// leaves just this helper; a test whose button never came is stopped later by its own wait for
// done.
void answer(const QString& key) {
  auto* b = waitShown<QPushButton>(key);
  ASSERT_NE(b, nullptr) << key.toStdString();
  click(b);
}

}  // namespace

TEST(LocalDataPage, ShowsTheFoldersInUseAndEveryRow) {
  Rig rig;
  StorageLocationsPanel* page = rig.page(false);
  ASSERT_TRUE(page->info().has_value());
  EXPECT_EQ(page->objectName(), QStringLiteral("settings-local-data"));
  EXPECT_EQ(textOf(page, QStringLiteral("local-data-novel-path")), rig.works());
  EXPECT_EQ(textOf(page, QStringLiteral("local-data-skill-path")), rig.home.documents() + QStringLiteral("/pendraleth_skills"));
  // Both rows build their keys from one prefix, for example local-data-novel plus -kind, so the
  // same checks run for each. Reset is disabled because the folders are already the default ones.
  for (const QString& prefix : {QStringLiteral("local-data-novel"), QStringLiteral("local-data-skill")}) {
    EXPECT_EQ(textOf(page, prefix + QStringLiteral("-kind")), QStringLiteral("默认位置"));
    EXPECT_EQ(button(page, prefix + QStringLiteral("-change"))->text(), QStringLiteral("修改目录"));
    EXPECT_TRUE(button(page, prefix + QStringLiteral("-change"))->isEnabled());
    EXPECT_FALSE(button(page, prefix + QStringLiteral("-reset"))->isEnabled());
    EXPECT_EQ(textOf(page, prefix + QStringLiteral("-path")).isEmpty(), false);
  }
  for (const char* key : {"local-data-export", "local-data-import", "local-data-reset"})
    EXPECT_TRUE(button(page, QString::fromLatin1(key))->isEnabled()) << key;
  EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("local-data-backup-hint")), nullptr);
  // Without the statistics' clearing the button says why it is off.
  auto* clear = button(page, QStringLiteral("local-data-analytics-clear"));
  EXPECT_FALSE(clear->isEnabled());
  EXPECT_FALSE(clear->toolTip().isEmpty());
  auto* badge = page->findChild<StateBadge*>(QStringLiteral("local-data-analytics-badge"));
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->text(), QStringLiteral("已开启"));

  click(button(page, QStringLiteral("local-data-novel-open")));
  EXPECT_EQ(rig.revealed, QStringList{rig.works()});

  // Without a settings service the page must still construct and explain itself. It has no parent
  // and goes at the end of the test, before the rig its callbacks point into.
  StorageLocationsPanel bare(nullptr, rig.deps());
  EXPECT_EQ(textOf(&bare, QStringLiteral("local-data-unavailable")), QStringLiteral("设置服务未能启动，本地数据暂不可用"));
}

TEST(LocalDataPage, RefusalsComeBeforeAnythingChanges) {
  Rig rig;
  StorageLocationsPanel* page = rig.page();
  writeFile(rig.home.root() + QStringLiteral("/一个文件"), "x");
  struct Case {
    QString pick;
    QString notice;
  };
  // In order: the current folder, which a trailing slash must not disguise; a folder inside the
  // current one, which can't receive its own parent; and a path below a regular file, where no
  // folder can be created.
  const QList<Case> cases = {
      {rig.works() + QStringLiteral("/"), QStringLiteral("还是现在这个目录，没改")},
      {rig.works() + QStringLiteral("/子目录"), QStringLiteral("新目录不能套在旧目录里面，换一个独立的目录")},
      {rig.home.root() + QStringLiteral("/一个文件/里面"), QStringLiteral("这个目录写不进去，换一个试试")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pick.toStdString());
    rig.nextFolder = c.pick;
    // Nobody answers a dialog here, so this can finish only because the refusal comes before the
    // question of moving or keeping.
    runTask(page->changeWorksFolder());
    EXPECT_EQ(page->lastNotice(), c.notice);
    EXPECT_FALSE(rig.service->customStoragePath().has_value());
  }
  // The picker opened at the folder in use each time.
  EXPECT_EQ(rig.pickedStarts, QStringList(3, rig.works()));
}

TEST(LocalDataPage, AFolderMoveShowsItsProgressThenTheReportAndTheNewRow) {
  Rig rig;
  // One file in each of two novel folders, which gives the 2 in the report below.
  writeFile(rig.works() + QStringLiteral("/长夜/章节内容/第1章.md"), "正文");
  writeFile(rig.works() + QStringLiteral("/短篇/a.md"), "a");
  StorageLocationsPanel* page = rig.page();
  const QString target = rig.home.root() + QStringLiteral("/云盘/作品");
  rig.nextFolder = target;
  bool done = false;
  // The flow stops at its question, so it is started in the background and the test answers it.
  // The lambda has no captures on purpose: parameters are copied into the coroutine's frame, while
  // captures would live in a temporary lambda that is gone once this statement ends.
  spawnGuarded([](StorageLocationsPanel* p, bool* d) -> QCoro::Task<void> {
    co_await p->changeWorksFolder();
    *d = true;
  }(page, &done), QStringLiteral("test move"));
  auto* question = waitShown<QWidget>(QStringLiteral("local-data-move-question"));
  ASSERT_NE(question, nullptr);
  EXPECT_NE(question->findChild<QPushButton*>(QStringLiteral("local-data-keep")), nullptr);
  answer(QStringLiteral("local-data-migrate"));
  EXPECT_NE(waitShown<QWidget>(QStringLiteral("local-data-migrating")), nullptr);
  // Keeps events running until the flow's last line has set the flag; the checks below depend on
  // the move being over.
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(page->lastNotice(), QStringLiteral("迁移完成：2 项已搬到新目录"));
  EXPECT_EQ(shown<QWidget>(QStringLiteral("local-data-migrating")), nullptr);
  EXPECT_EQ(readAll(target + QStringLiteral("/长夜/章节内容/第1章.md")), "正文");
  // The setting, the files and the row have to agree: the chapter is readable at the target, the
  // service names it, and the page now offers the way back.
  EXPECT_EQ(rig.service->customStoragePath(), target);
  EXPECT_EQ(rig.worksChanges, 1);
  EXPECT_EQ(textOf(page, QStringLiteral("local-data-novel-path")), target);
  EXPECT_EQ(textOf(page, QStringLiteral("local-data-novel-kind")), QStringLiteral("自定义位置"));
  EXPECT_TRUE(button(page, QStringLiteral("local-data-novel-reset"))->isEnabled());
  EXPECT_FALSE(page->busy());

  // Back to the default without moving: the content stays where it is.
  done = false;
  spawnGuarded([](StorageLocationsPanel* p, bool* d) -> QCoro::Task<void> {
    co_await p->resetWorksFolder();
    *d = true;
  }(page, &done), QStringLiteral("test reset"));
  answer(QStringLiteral("local-data-keep"));
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(page->lastNotice(), QStringLiteral("已恢复默认位置 —— 东西没搬，还在 ") + target);
  EXPECT_FALSE(rig.service->customStoragePath().has_value());
  EXPECT_EQ(readAll(target + QStringLiteral("/短篇/a.md")), "a");
  // Restart reads the settings from disk, so the cleared folder has to be written first; otherwise
  // the check after it would not test what was saved.
  runTask(rig.service->flush());
  rig.restart();
  EXPECT_FALSE(rig.service->customStoragePath().has_value());
}

TEST(LocalDataPage, TheSkillsFolderMoveReloadsTheSkills) {
  Rig rig;
  StorageLocationsPanel* page = rig.page();
  const QString target = rig.home.root() + QStringLiteral("/技能");
  rig.nextFolder = target;
  bool done = false;
  spawnGuarded([](StorageLocationsPanel* p, bool* d) -> QCoro::Task<void> {
    co_await p->changeSkillsFolder();
    *d = true;
  }(page, &done), QStringLiteral("test skills"));
  answer(QStringLiteral("local-data-keep"));
  ASSERT_TRUE(waitUntil([&] { return done; }));
  // The reload is due even though nothing was moved, because the skills are now read from another
  // folder. It comes once, with the new path.
  EXPECT_EQ(rig.skillsReloads, QStringList{target});
  EXPECT_EQ(page->lastNotice(), QStringLiteral("已切到新目录 —— skill 没搬，还在 ") + rig.home.documents() +
                                    QStringLiteral("/pendraleth_skills"));
}

TEST(LocalDataPage, AFailedSaveKeepsTheOldFolderAndSaysSo) {
  Rig rig;
  StorageLocationsPanel* page = rig.page();
  // A file where the settings folder should be: no save can succeed.
  QDir(rig.home.documents() + QStringLiteral("/pendraleth_data")).removeRecursively();
  // With a regular file under this name, the folder for settings.json can't be created, so the
  // save fails whatever rights the test runs with.
  rig.home.writeFile(QStringLiteral("Documents/pendraleth_data"), "a file where the folder was");
  rig.nextFolder = rig.home.root() + QStringLiteral("/别处");
  bool done = false;
  spawnGuarded([](StorageLocationsPanel* p, bool* d) -> QCoro::Task<void> {
    co_await p->changeWorksFolder();
    *d = true;
  }(page, &done), QStringLiteral("test failed save"));
  // The question is still asked: the target itself is fine, and the failure shows up when the
  // choice is saved after the answer.
  answer(QStringLiteral("local-data-keep"));
  ASSERT_TRUE(waitUntil([&] { return done; }));
  // The choice must not survive in memory either. Service, row and notice all stay with the old
  // folder, and no change of the works folder is announced.
  EXPECT_FALSE(rig.service->customStoragePath().has_value());
  EXPECT_EQ(page->lastNotice(), kStorageLocationSaveFailed);
  EXPECT_EQ(textOf(page, QStringLiteral("local-data-novel-path")), rig.works());
  EXPECT_EQ(rig.worksChanges, 0);
}

TEST(LocalDataPage, BackupAndRestoreRunWithThePageBusy) {
  Rig rig;
  writeFile(rig.works() + QStringLiteral("/长夜/章节内容/第1章.md"), "正文");
  StorageLocationsPanel* page = rig.page();
  const QString out = rig.home.root() + QStringLiteral("/备份");
  rig.nextFolder = out;
  bool done = false;
  spawnGuarded([](StorageLocationsPanel* p, bool* d) -> QCoro::Task<void> {
    co_await p->exportAll();
    *d = true;
  }(page, &done), QStringLiteral("test export"));
  // The export is on its worker now: every action waits, the switch works.
  if (!done) {
    // Holds only while the export is running; one that finished without ever waiting would have no
    // busy state to look at, hence the condition around these checks.
    EXPECT_TRUE(page->busy());
    for (const char* key : {"local-data-export", "local-data-import", "local-data-reset", "local-data-novel-change",
                            "local-data-skill-change", "local-data-analytics-clear"})
      EXPECT_FALSE(button(page, QString::fromLatin1(key))->isEnabled()) << key;
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("local-data-analytics"))->isEnabled());
  }
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_FALSE(page->busy());
  EXPECT_TRUE(button(page, QStringLiteral("local-data-export"))->isEnabled());
  // The middle of the name varies, so the package is found by pattern. Exactly one match is
  // needed, as its name is used for the notice and for the restore.
  const QStringList made = QDir(out).entryList({QStringLiteral("Pendraleth备份-*.zip")}, QDir::Files);
  ASSERT_EQ(made.size(), 1);
  EXPECT_EQ(page->lastNotice(), QStringLiteral("已导出 1 个文件\n") + out + u'/' + made[0]);

  // The chapter is changed after the backup; with the text left as it was, a restore that did
  // nothing would pass too.
  writeFile(rig.works() + QStringLiteral("/长夜/章节内容/第1章.md"), "改坏了");
  rig.nextFile = out + u'/' + made[0];
  done = false;
  spawnGuarded([](StorageLocationsPanel* p, bool* d) -> QCoro::Task<void> {
    co_await p->restoreFromBackup();
    *d = true;
  }(page, &done), QStringLiteral("test restore"));
  auto* confirm = waitShown<QPushButton>(QStringLiteral("local-data-confirm"));
  ASSERT_NE(confirm, nullptr);
  // The reset and the clearing of the statistics use the same confirm key, so the button's text
  // shows that this is the restore's dialog.
  EXPECT_EQ(confirm->text(), QStringLiteral("开始恢复"));
  click(confirm);
  ASSERT_TRUE(waitUntil([&] { return done; }));
  // The text it replaced went into the chapter's history first.
  EXPECT_EQ(page->lastNotice(), QStringLiteral("已恢复 1 个文件（同名文件已覆盖，其余保留）；1 章的现有内容先存进了修改记录"));
  EXPECT_EQ(readAll(rig.works() + QStringLiteral("/长夜/章节内容/第1章.md")), "正文");
  EXPECT_EQ(rig.restores, 1);
}

// After the reset deleted settings.json, the running service's next save
// writes defaults (and where the works live), never the old configuration.
TEST(LocalDataPage, TheResetLeavesNoFileForALaterSaveToRewrite) {
  Rig rig;
  const QString custom = rig.home.root() + QStringLiteral("/我的作品");
  QDir().mkpath(custom);
  // Theme and provider are set to values that can be recognised in the file later. The custom
  // works folder is the one choice here that must outlive the reset.
  rig.service->setThemeMode(ThemeMode::light);
  rig.service->setSelectedProvider(QStringLiteral("deepseek"));
  ASSERT_TRUE(runTask(rig.service->setCustomStoragePath(custom)).isSuccess());
  runTask(rig.service->flush());
  // Shows that the provider really reached the disk; without this, its absence after the reset
  // would prove nothing.
  ASSERT_TRUE(readAll(rig.settingsFile()).contains("deepseek"));
  // A chat file and a skill give the reset something to delete for the other two groups its notice
  // names.
  writeFile(rig.home.appSupport() + QStringLiteral("/ai_conversations.json"), "{}");
  writeFile(rig.home.documents() + QStringLiteral("/pendraleth_skills/润色/SKILL.md"), "x");
  StorageLocationsPanel* page = rig.page();

  // "取消" changes nothing.
  bool done = false;
  spawnGuarded([](StorageLocationsPanel* p, bool* d) -> QCoro::Task<void> {
    co_await p->resetLocalDataFlow();
    *d = true;
  }(page, &done), QStringLiteral("test reset cancel"));
  answer(QStringLiteral("local-data-cancel"));
  ASSERT_TRUE(waitUntil([&] { return done; }));
  // The hook was not called and the settings file is still there, so the flow stopped at the
  // dialog before touching anything.
  EXPECT_EQ(rig.resets, 0);
  EXPECT_TRUE(QFileInfo::exists(rig.settingsFile()));

  done = false;
  spawnGuarded([](StorageLocationsPanel* p, bool* d) -> QCoro::Task<void> {
    co_await p->resetLocalDataFlow();
    *d = true;
  }(page, &done), QStringLiteral("test reset"));
  answer(QStringLiteral("local-data-confirm"));
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(rig.resets, 1);
  EXPECT_EQ(page->lastNotice(),
            QStringLiteral("已清除：软件配置、聊天记录、用户 skill。建议重启软件，让配置重新初始化。"));
  EXPECT_FALSE(QFileInfo::exists(rig.home.appSupport() + QStringLiteral("/ai_conversations.json")));
  // A later change saves again: the old choices do not come back.
  rig.service->setRightPanelMode(AppRightPanelMode::assistant);
  runTask(rig.service->flush());
  // A missing file would read as "<missing>" and pass the two negative checks, but not the one for
  // the custom folder, so together they need a file that was really written again.
  const QByteArray after = readAll(rig.settingsFile());
  EXPECT_FALSE(after.contains("deepseek")) << after.toStdString();
  // The quotes limit the match to the whole JSON string "light", so a longer word containing it
  // doesn't count.
  EXPECT_FALSE(after.contains("\"light\"")) << after.toStdString();
  EXPECT_TRUE(after.contains(custom.toUtf8())) << after.toStdString();
  // The theme in memory went from the light set above back to dark, so the running service dropped
  // its old value along with the file.
  EXPECT_EQ(rig.service->themeMode(), ThemeMode::dark);
}

TEST(LocalDataPage, TheStatisticsSwitchAndItsClearing) {
  Rig rig;
  StorageLocationsPanel* page = rig.page();
  // Read before the click, to show below that switching the statistics off keeps the same id.
  const QString id = rig.service->analyticsConsent().anonymousId;
  click(page->findChild<QAbstractButton*>(QStringLiteral("local-data-analytics")));
  EXPECT_FALSE(page->analyticsEnabled());
  EXPECT_EQ(page->findChild<StateBadge*>(QStringLiteral("local-data-analytics-badge"))->text(), QStringLiteral("已关闭"));
  runTask(rig.service->flush());
  const QByteArray saved = readAll(rig.settingsFile());
  // Matches the text without a space after the colon, so it depends on the settings being written
  // as compact JSON.
  EXPECT_TRUE(saved.contains("\"enabled\":false")) << saved.toStdString();
  EXPECT_EQ(rig.service->analyticsConsent().anonymousId, id);

  bool done = false;
  spawnGuarded([](StorageLocationsPanel* p, bool* d) -> QCoro::Task<void> {
    co_await p->clearLocalStatsFlow();
    *d = true;
  }(page, &done), QStringLiteral("test clear"));
  answer(QStringLiteral("local-data-confirm"));
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(rig.statsCleared, 1);
  EXPECT_EQ(page->lastNotice(), QStringLiteral("本地统计已清空"));
}

// The page in the settings frame, the move question and the progress
// dialog over it, at both widths, light and dark, the second round after a
// live switch.
TEST(LocalDataPictures, ThePageAndTheMoveDialogs) {
  Rig rig;
  writeFile(rig.works() + QStringLiteral("/长夜/a.md"), "a");
  AppThemeController theme(rig.service.get());
  theme.setSystemDarkProvider([] { return false; });
  theme.setTarget(&rig.top);
  rig.service->setThemeMode(ThemeMode::light);
  theme.refresh();
  // The frame starts at index 6 and the factory builds a page for that index alone. The frame is a
  // local that also has a parent, so it must be declared after the rig: destroyed first, it leaves
  // top's children, and top doesn't delete it a second time.
  SettingsFrame frame(SettingsFrameInputs{{}, 6, [&](int index, QWidget* parent) -> QWidget* {
                                            return index == 6 ? new StorageLocationsPanel(rig.service.get(), rig.deps(), parent)
                                                              : nullptr;
                                          }, rig.service.get()},
                      &rig.top);
  rig.top.layout()->addWidget(&frame);
  rig.top.show();
  const QString folder = test::screenshotFolder(QStringLiteral("local-data"));
  // Rounds 0, 1 and 2 are light, dark and light again, at two widths and with three pictures each:
  // 18 files. The last round has its own tag, as "light" would overwrite the pictures of the
  // first.
  for (int round = 0; round < 3; ++round) {
    // The third round switches back while everything is shown.
    const ThemeMode mode = round == 1 ? ThemeMode::dark : ThemeMode::light;
    rig.service->setThemeMode(mode);
    theme.refresh();
    const QString tag = round == 2 ? QStringLiteral("light-live") : valueName(mode);
    for (const int width : {1024, 1440}) {
      rig.top.resize(width, width >= 1440 ? 900 : 768);
      const QString suffix = QStringLiteral("-%1-%2").arg(width).arg(tag);
      waitUntil([] { return false; }, 150);
      EXPECT_TRUE(rig.top.grab().save(folder + QStringLiteral("/local-data") + suffix + QStringLiteral(".png")));
      auto* page = frame.findChild<StorageLocationsPanel*>();
      ASSERT_NE(page, nullptr);
      // The target is the same in each pass, so the default is put back once the picture is taken.
      // Picking the folder already in use is refused without the question this test waits for.
      rig.nextFolder = rig.home.root() + QStringLiteral("/云盘/作品");
      bool done = false;
      spawnGuarded([](StorageLocationsPanel* p, bool* d) -> QCoro::Task<void> {
        co_await p->changeWorksFolder();
        *d = true;
      }(page, &done), QStringLiteral("shot move"));
      ASSERT_NE(waitShown<QWidget>(QStringLiteral("local-data-move-question")), nullptr);
      waitUntil([] { return false; }, 150);
      EXPECT_TRUE(rig.top.grab().save(folder + QStringLiteral("/local-data-move-question") + suffix + QStringLiteral(".png")));
      answer(QStringLiteral("local-data-keep"));
      ASSERT_TRUE(waitUntil([&] { return done; }));
      // Back to the default for the next round.
      EXPECT_TRUE(runTask(rig.service->setCustomStoragePath(std::nullopt)).isSuccess());
      // Keeping the files shows no progress, so the dialog is built here with a fixed text. It is
      // local to the pass and closes before the next picture of the page.
      MoveProgressDialog progress(&rig.top);
      progress.setText(QStringLiteral("正在迁移 3 / 12 项…"));
      waitUntil([] { return false; }, 150);
      EXPECT_TRUE(rig.top.grab().save(folder + QStringLiteral("/local-data-migrating") + suffix + QStringLiteral(".png")));
    }
  }
}

}  // namespace pnd::local_data_page_test
