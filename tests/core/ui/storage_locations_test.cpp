// The storage locations section: its texts, folders changed and reset through
// a real settings service (and read back by a new run), a failed save that
// keeps the old folder, the reveal path, and the live statistics label.
#include "core/ui/storage_locations_panel.h"

#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

using namespace pnd;
using namespace pnd::test;

namespace {

// A settings service over a temporary home, with a scripted folder picker and file manager. The
// callbacks from deps() capture this object, so a test declares its Rig before any panel and the
// Rig is destroyed last.
struct Rig {
  TempHome home;
  EndpointList registry;
  // Holds a pointer to registry, so it is declared after it and destroyed before it.
  std::unique_ptr<SettingsService> service;
  // What the picker returns next; no value plays a cancelled picker.
  std::optional<QString> nextPick;
  QStringList picks;     // start folders the picker was opened in
  QStringList revealed;  // paths handed to the file manager
  bool revealWorks = true;

  Rig() { restart(); }
  // Plays a new program run: the old service goes before the new one loads from disk. Flush first
  // if changes have to survive, and let no panel built on the old service live past this call,
  // since panels are given a raw pointer to it.
  void restart() {
    service.reset();
    service = std::make_unique<SettingsService>(&registry, nullptr);
    runTask(service->load());
  }
  StorageLocationsDeps deps() {
    StorageLocationsDeps d;
    d.pickFolder = [this](const QString&, const QString& start) {
      picks << start;
      return nextPick;
    };
    d.reveal = [this](const QString& path) {
      revealed << path;
      return revealWorks;
    };
    d.supportFolder = [this] { return home.appSupport(); };
    d.documentsFolder = [this] { return home.documents(); };
    return d;
  }
  QString settingsFile() const { return home.documents() + QStringLiteral("/pendraleth_data/settings.json"); }
};

// A missing label gives a marker text, so the comparison fails with a readable message instead of
// a null dereference.
QString textOf(const QWidget& w, const char* key) {
  auto* l = w.findChild<QLabel*>(QString::fromLatin1(key));
  return l ? l->text() : QStringLiteral("<missing>");
}

// Object names are the prefix plus a suffix, such as storage-works-reset. The order of the
// suffixes fixes the order of the expected texts.
QStringList buttonTexts(const QWidget& w, const QString& prefix) {
  QStringList out;
  for (const char* k : {"change", "reveal", "reset"}) {
    auto* b = w.findChild<QPushButton*>(prefix + QString::fromLatin1(k));
    out << (b ? b->text() : QStringLiteral("<missing>"));
  }
  return out;
}

}  // namespace

TEST(StorageLocationsTest, ShowsTheFoldersInUseAndTheStatisticsState) {
  Rig rig;
  StorageLocationsPanel panel(rig.service.get(), rig.deps());
  ASSERT_TRUE(panel.info().has_value());
  EXPECT_EQ(textOf(panel, "storage-heading"), "存储位置");
  EXPECT_EQ(textOf(panel, "storage-works-path"), rig.home.documents() + "/Pendraleth");
  EXPECT_EQ(textOf(panel, "storage-skills-path"), rig.home.documents() + "/pendraleth_skills");
  EXPECT_EQ(textOf(panel, "storage-analytics-state"), "已开启");
  for (const char* prefix : {"storage-works-", "storage-skills-"}) {
    EXPECT_EQ(buttonTexts(panel, QString::fromLatin1(prefix)), (QStringList{"更改", "打开文件夹", "恢复默认"}));
    // Nothing to reset while the default is in use.
    EXPECT_FALSE(panel.findChild<QPushButton*>(QString::fromLatin1(prefix) + "reset")->isEnabled());
  }

  // Without a settings service (start-up failed) the page says so.
  StorageLocationsPanel bare(nullptr, rig.deps());
  EXPECT_FALSE(bare.info().has_value());
  EXPECT_EQ(textOf(bare, "storage-unavailable"), "设置服务未能启动，存储位置暂不可用");
  // The buttons are not built at all in this state, rather than built and disabled.
  EXPECT_EQ(bare.findChild<QPushButton*>("storage-works-change"), nullptr);

  // The settings frame's local data page holds the panel.
  std::unique_ptr<QWidget> page(makeLocalDataPage(rig.service.get(), rig.deps(), nullptr));
  EXPECT_EQ(page->objectName(), "settings-local-data");
  EXPECT_NE(page->findChild<StorageLocationsPanel*>(), nullptr);
}

TEST(StorageLocationsTest, ChangedAndResetFoldersAreSavedThroughTheSettings) {
  // One script serves both folders: works selects which methods to call, prefix finds the widgets,
  // and key only labels a failure.
  struct Case {
    const char* prefix;
    bool works;
    const char* key;
  };
  for (const Case& c : {Case{"storage-works-", true, "customStoragePath"}, Case{"storage-skills-", false, "customSkillPath"}}) {
    SCOPED_TRACE(c.key);
    // A fresh Rig for each case keeps the first folder's saved settings out of the second.
    Rig rig;
    const QString chosen = rig.home.root() + "/写作/新的 目录";
    QDir().mkpath(chosen);
    // Looks up rig.service on every call, so it reads from the new service after a restart.
    auto stored = [&] { return c.works ? rig.service->customStoragePath() : rig.service->customSkillPath(); };
    {
      // This scope destroys the panel before restart() deletes the service it uses.
      StorageLocationsPanel panel(rig.service.get(), rig.deps());
      const QString before = c.works ? panel.worksFolder() : panel.skillsFolder();

      // A cancelled picker changes nothing.
      rig.nextPick.reset();
      // Cancelling counts as success, so only the stored value shows that nothing was changed.
      EXPECT_TRUE(runTask(c.works ? panel.chooseWorksFolder() : panel.chooseSkillsFolder()).isSuccess());
      EXPECT_FALSE(stored().has_value());
      EXPECT_EQ(rig.picks, QStringList{before});  // opened at the folder in use

      // The trailing slash is there to be removed: the stored and displayed path must equal chosen
      // without it.
      rig.nextPick = chosen + "/";
      EXPECT_TRUE(runTask(c.works ? panel.chooseWorksFolder() : panel.chooseSkillsFolder()).isSuccess());
      EXPECT_EQ(stored(), chosen);
      EXPECT_EQ(textOf(panel, c.works ? "storage-works-path" : "storage-skills-path"), chosen);
      EXPECT_TRUE(panel.findChild<QPushButton*>(QString::fromLatin1(c.prefix) + "reset")->isEnabled());
    }
    // Waits for the pending save; otherwise the restart could load the file as it was before the
    // change.
    runTask(rig.service->flush());
    // A new run reads the folder back from the settings file.
    rig.restart();
    EXPECT_EQ(stored(), chosen);

    StorageLocationsPanel panel(rig.service.get(), rig.deps());
    EXPECT_TRUE(runTask(c.works ? panel.resetWorksFolder() : panel.resetSkillsFolder()).isSuccess());
    EXPECT_FALSE(stored().has_value());
    runTask(rig.service->flush());
    rig.restart();
    // After a reset the setting is absent again; the default path is not saved as if it were a
    // custom one.
    EXPECT_FALSE(stored().has_value());
  }
}

TEST(StorageLocationsTest, AFailedSaveKeepsTheOldFolderAndSaysSo) {
  Rig rig;
  StorageLocationsPanel panel(rig.service.get(), rig.deps());
  // A file where the settings folder should be: no write can succeed.
  QDir(rig.home.documents() + "/pendraleth_data").removeRecursively();
  // The folder made by the earlier start had to be removed first, because a file cannot take the
  // name of an existing folder.
  rig.home.writeFile(QStringLiteral("Documents/pendraleth_data"), "a file where the folder was");
  rig.nextPick = rig.home.root() + "/别处";
  const VoidResult r = runTask(panel.chooseWorksFolder());
  ASSERT_TRUE(r.isFailure());
  // The new value must not stay in memory after the failed save, or the page and the file would
  // disagree.
  EXPECT_FALSE(rig.service->customStoragePath().has_value());
  EXPECT_EQ(textOf(panel, "storage-works-path"), rig.home.documents() + "/Pendraleth");
  EXPECT_EQ(textOf(panel, "storage-error"), kStorageLocationSaveFailed);
}

TEST(StorageLocationsTest, RevealOpensTheFolderInUse) {
  Rig rig;
  const QString custom = rig.home.root() + "/作品库";
  QDir().mkpath(custom);
  ASSERT_TRUE(runTask(rig.service->setCustomStoragePath(custom)).isSuccess());
  StorageLocationsPanel panel(rig.service.get(), rig.deps());
  panel.findChild<QPushButton*>("storage-works-reveal")->click();
  panel.findChild<QPushButton*>("storage-skills-reveal")->click();
  // Only the works folder was customised, so the skills button still opens its default.
  EXPECT_EQ(rig.revealed, (QStringList{custom, rig.home.documents() + "/pendraleth_skills"}));
  // The error label does not exist until something fails, so its absence is checked rather than
  // its visibility.
  EXPECT_EQ(panel.findChild<QLabel*>("storage-error"), nullptr);

  rig.revealWorks = false;
  // The click rebuilds the page under its own button: the page survives it.
  panel.findChild<QPushButton*>("storage-works-reveal")->click();
  // Lets events queued by the rebuild run before the checks, so a delayed effect on the page shows
  // up here.
  QCoreApplication::processEvents();
  // Two reveals from before plus this one: a failed reveal is still recorded.
  EXPECT_EQ(rig.revealed.size(), 3);
  EXPECT_EQ(textOf(panel, "storage-error"), "无法打开文件夹");
}

TEST(StorageLocationsTest, FollowsTheStatisticsSwitchAndIgnoresOtherChanges) {
  Rig rig;
  StorageLocationsPanel panel(rig.service.get(), rig.deps());
  // Taken after construction, so the test does not depend on how many builds the constructor
  // makes.
  const int built = panel.rebuildCount();
  rig.service->setThemeMode(ThemeMode::light);
  EXPECT_EQ(panel.rebuildCount(), built);

  // Starts from the current consent so that only the enabled flag differs.
  AnalyticsConsent off = rig.service->analyticsConsent();
  off.enabled = false;
  rig.service->setAnalyticsConsent(off);
  EXPECT_FALSE(panel.analyticsEnabled());
  EXPECT_EQ(textOf(panel, "storage-analytics-state"), "已关闭");
  EXPECT_EQ(panel.rebuildCount(), built + 1);
  rig.service->setAnalyticsConsent(off);  // the same again
  EXPECT_EQ(panel.rebuildCount(), built + 1);
  // The setters above were not waited for, so their saves are finished here while the temporary
  // home still exists.
  runTask(rig.service->flush());
}
