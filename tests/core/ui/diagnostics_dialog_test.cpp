/*
 * Runs the diagnostics dialog over a real journal in a temporary home and checks the path, count,
 * latest time, buttons and export it offers. Journal lines are written first, then the dialog is
 * opened and waited for, because it loads its figures asynchronously. The dialog and the test
 * share one journal object, so a test can read back what an export added. The last cases take the
 * journal away or block its folder to see which parts of the dialog still work.
 */
#include "core/ui/diagnostics_dialog.h"

#include "qt_wait.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace pnd;
using pnd::test::runTask;
using pnd::test::waitUntil;

namespace {

class DiagnosticsDialogTest : public ::testing::Test {
 protected:
  // Takes ready-made JSON, one event per line, and replaces whatever the file held. The folder has
  // to be made first, since opening a file for writing does not create its parents.
  void writeJournal(const QByteArray& lines) {
    QDir().mkpath(home.appSupport() + QStringLiteral("/diagnostics"));
    QFile f(journal.path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(lines);
  }
  // A null journal is allowed and stands for having no log at all. The dialog's callbacks point
  // back into the fixture, so it must not outlive the test body.
  std::unique_ptr<DiagnosticsDialog> open(DiagnosticsJournal* j) {
    auto dialog = std::make_unique<DiagnosticsDialog>(j, nullptr, actions());
    waitUntil([&] { return !dialog->isLoading(); });
    return dialog;
  }
  // Dereferences the lookup directly, so the label has to exist under this name.
  static QString text(QWidget& w, const QString& key) { return w.findChild<QLabel*>(key)->text(); }
  static QPushButton* button(QWidget& w, const QString& key) { return w.findChild<QPushButton*>(key); }

  DiagnosticsActions actions() {
    return {[this](const QString& t) {
              copied.append(t);
              return true;
            },
            [this](const QString& p) {
              revealed.append(p);
              return revealWorks;
            }};
  }

  test::TempHome home;
  // Built from home, so it has to stay declared after it; members are initialised in declaration
  // order.
  DiagnosticsJournal journal{home.appSupport()};
  QStringList copied;
  QStringList revealed;
  bool revealWorks = true;
};

}  // namespace

TEST_F(DiagnosticsDialogTest, CountsEventsAndShowsTheLatest) {
  // The third event has no timestamp: it adds to the count of 3 but cannot be the latest, which
  // leaves the second event's 09:30:15.
  writeJournal(
      "{\"type\":\"app_start\",\"fields\":{\"feature\":\"app_start\"},\"timestamp\":\"2026-03-01T08:00:00.000Z\"}\n"
      "{\"type\":\"update_check\",\"fields\":{\"feature\":\"update\"},\"timestamp\":\"2026-03-02T09:30:15.000Z\"}\n"
      "{\"type\":\"feedback_submit\",\"fields\":{\"feature\":\"feedback\",\"data\":\"ok\"}}\n");
  auto dialog = open(&journal);
  EXPECT_EQ(dialog->objectName(), QStringLiteral("diagnostics-dialog"));
  EXPECT_EQ(text(*dialog, QStringLiteral("diagnostics-path")), journal.path());
  EXPECT_EQ(text(*dialog, QStringLiteral("diagnostics-count")), QStringLiteral("已有 3 条记录"));
  const MicroTime latest = *MicroTime::parseIso(QStringLiteral("2026-03-02T09:30:15Z"));
  auto* latestLabel = dialog->findChild<QLabel*>(QStringLiteral("diagnostics-latest"));
  EXPECT_FALSE(latestLabel->isHidden());
  // The expected text goes through the same local-time formatter, so the test holds in any time
  // zone.
  EXPECT_EQ(latestLabel->text(), QStringLiteral("最近一条：") + localDateTimeText(latest));
  for (const QString& key : {QStringLiteral("diagnostics-open-folder"), QStringLiteral("diagnostics-export"),
                             QStringLiteral("diagnostics-copy"), QStringLiteral("diagnostics-close")})
    EXPECT_TRUE(button(*dialog, key)->isEnabled()) << key.toStdString();

  button(*dialog, QStringLiteral("diagnostics-copy"))->click();
  EXPECT_EQ(copied, QStringList{journal.path()});
  EXPECT_EQ(dialog->status(), std::optional<QString>(QStringLiteral("路径已经复制到剪贴板。")));

  button(*dialog, QStringLiteral("diagnostics-open-folder"))->click();
  // With a journal on disk the button reveals the file itself, not the support folder.
  EXPECT_EQ(revealed, QStringList{journal.path()});
}

TEST_F(DiagnosticsDialogTest, EventsWithoutTimesShowNoLatestLine) {
  writeJournal("{\"type\":\"app_start\",\"fields\":{}}\n{\"type\":\"app_start\",\"fields\":{}}\n");
  auto dialog = open(&journal);
  EXPECT_EQ(text(*dialog, QStringLiteral("diagnostics-count")), QStringLiteral("已有 2 条记录"));
  EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("diagnostics-latest"))->isHidden());
}

TEST_F(DiagnosticsDialogTest, ExportWritesTheFileAndJournalsIt) {
  writeJournal("{\"type\":\"app_start\",\"fields\":{\"feature\":\"app_start\"},\"timestamp\":\"2026-03-01T08:00:00.000Z\"}\n");
  auto dialog = open(&journal);
  // Called directly instead of through the button, so that the test can wait for the task to
  // finish.
  runTask(dialog->exportJournal());
  ASSERT_TRUE(dialog->status());
  EXPECT_FALSE(dialog->statusIsError());
  ASSERT_TRUE(dialog->status()->startsWith(QStringLiteral("已导出到：")));
  const QString path = dialog->status()->mid(QStringLiteral("已导出到：").size());
  EXPECT_TRUE(QFileInfo(path).isFile());
  EXPECT_TRUE(path.startsWith(home.appSupport() + QStringLiteral("/diagnostics/pendraleth-diagnostics-")));
  EXPECT_EQ(text(*dialog, QStringLiteral("diagnostics-status")), *dialog->status());

  // The export logs itself in the journal it exported, after the event that was already there,
  // hence two events with the new one at index 1.
  const auto events = runTask(journal.readAll()).events;
  ASSERT_EQ(events.size(), 2);
  EXPECT_EQ(events[1].type, std::optional<QString>(QStringLiteral("diagnostics_export")));
  EXPECT_EQ(events[1].field(QStringLiteral("feature")), QStringLiteral("diagnostics"));
  EXPECT_EQ(events[1].field(QStringLiteral("data")), QStringLiteral("ok"));
}

TEST_F(DiagnosticsDialogTest, BeforeAnyEventOpenFolderShowsTheSupportFolder) {
  auto dialog = open(&journal);
  EXPECT_EQ(text(*dialog, QStringLiteral("diagnostics-count")), QStringLiteral("还没有诊断记录"));
  EXPECT_EQ(text(*dialog, QStringLiteral("diagnostics-path")), journal.path());
  revealWorks = false;
  button(*dialog, QStringLiteral("diagnostics-open-folder"))->click();
  // No journal has been written, so the path shown above names a file that does not exist yet and
  // the reveal goes to the support folder instead.
  EXPECT_EQ(revealed, QStringList{home.appSupport()});
  EXPECT_EQ(dialog->status(), std::optional<QString>(QStringLiteral("没能打开文件夹，请手动打开：") + home.appSupport()));
  EXPECT_TRUE(dialog->statusIsError());
}

TEST_F(DiagnosticsDialogTest, WithoutAJournalOnlyCloseWorks) {
  auto dialog = open(nullptr);
  EXPECT_EQ(text(*dialog, QStringLiteral("diagnostics-path")), QStringLiteral("暂时拿不到日志路径"));
  EXPECT_EQ(text(*dialog, QStringLiteral("diagnostics-count")), QStringLiteral("还没有诊断记录"));
  EXPECT_FALSE(button(*dialog, QStringLiteral("diagnostics-open-folder"))->isEnabled());
  EXPECT_FALSE(button(*dialog, QStringLiteral("diagnostics-export"))->isEnabled());
  EXPECT_FALSE(button(*dialog, QStringLiteral("diagnostics-copy"))->isEnabled());
  EXPECT_TRUE(button(*dialog, QStringLiteral("diagnostics-close"))->isEnabled());
  // A disabled button ignores click(), so the method is called directly to check that it copies
  // nothing by itself.
  dialog->copyPath();
  EXPECT_TRUE(copied.isEmpty());
}

TEST_F(DiagnosticsDialogTest, UnreadableJournalStillShowsThePath) {
  QDir().mkpath(home.appSupport());
  // With a plain file under the folder's name, no path below it can be opened or created. The
  // support folder is made first because this file needs a parent.
  QFile blocker(home.appSupport() + QStringLiteral("/diagnostics"));  // a file where the folder should be
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto dialog = open(&journal);
  // A journal that cannot be read looks the same as an empty one; only the export reports an
  // error.
  EXPECT_EQ(text(*dialog, QStringLiteral("diagnostics-count")), QStringLiteral("还没有诊断记录"));
  EXPECT_EQ(text(*dialog, QStringLiteral("diagnostics-path")), journal.path());
  runTask(dialog->exportJournal());
  EXPECT_EQ(dialog->status(), std::optional<QString>(QStringLiteral("导出失败，请稍后再试。")));
  EXPECT_TRUE(dialog->statusIsError());
}
