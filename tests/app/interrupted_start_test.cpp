// The start after a kill, through the program's own entry: a restore cut
// off while its files moved in is taken back before any store reads its
// files, what a killed package import left is removed, and the writer is
// told on the first page. A second start while a live program holds the
// lock without answering never builds the services and says why.
#include "app_entry.h"
#include "app_services.h"
#include "core/single_instance.h"
#include "projects/ui/workbench/workspace_screen.h"
#include "transfer/interrupted_work.h"
#include "transfer/local_backup.h"

#include "log_capture.h"
#include "program_rig.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include "shell/ui/controls.h"
#include <QTest>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pnd;

namespace {

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void putFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

QStringList stagingBelow(const QStringList& roots) {
  QStringList left;
  for (const QString& root : roots) {
    QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      if (isWorkStagingName(QFileInfo(path).fileName())) left << path;
    }
  }
  return left;
}

}  // namespace

TEST(InterruptedStart, ARestoreKilledMidMoveIsTakenBackAndTheFirstPageSaysSo) {
  test::TempHome home;
  QTemporaryDir out;
  LocalDataFolders f;
  f.works = home.documents() + QStringLiteral("/Pendraleth");
  f.skills = home.documents() + QStringLiteral("/pendraleth_skills");
  f.supportFolder = home.appSupport();
  f.dataFolder = home.documents() + QStringLiteral("/pendraleth_data");
  const auto chapter = [&](int n) -> QString { return f.works + QStringLiteral("/长夜/章节内容/第%1章.md").arg(n); };
  for (int n = 1; n <= 4; ++n) putFile(chapter(n), QStringLiteral("备份时的第%1章").arg(n).toUtf8());
  putFile(f.memosFile(), R"({"groups":[],"cards":[]})");
  const LocalDataResult backup = exportAllData(f, out.path());
  ASSERT_TRUE(backup.ok);
  for (int n = 1; n <= 4; ++n) putFile(chapter(n), QStringLiteral("后来写的第%1章").arg(n).toUtf8());
  // Killed between the two moves of the second chapter: it is nowhere
  // under its own name.
  const pid_t pid = ::fork();
  if (pid == 0) {
    RestoreOptions o;
    int placed = 0;
    o.beforePlace = [&](const QString&) {
      if (++placed == 2) ::kill(::getpid(), SIGKILL);
    };
    restoreBackup(f, backup.path, o);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_FALSE(QFileInfo::exists(chapter(2)));
  // And a package import killed before its folder took the novel's name
  // (noted first, as an import does).
  ASSERT_TRUE(noteStagingFolder(f.supportFolder, f.works + QStringLiteral("/.新书.importing-9c1f")));
  putFile(f.works + QStringLiteral("/.新书.importing-9c1f/章节内容/第1章.md"), "导入到一半");

  test::TestHost host;
  test::startProgram(host);
  WorkspaceScreen* screen = test::workspaceOf(host);
  ASSERT_TRUE(test::waitUntil([&] {
    for (const QString& notice : screen->noticesShown())
      if (notice.startsWith(QStringLiteral("上次恢复被打断了：已经"))) return true;
    return false;
  })) << screen->noticesShown().join(u'|').toStdString();
  // On screen, and there until the writer clicks it away.
  auto* snack = screen->findChild<SnackBar*>(QStringLiteral("snack-bar"));
  ASSERT_NE(snack, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return snack->isVisible(); }));
  EXPECT_TRUE(snack->text().startsWith(QStringLiteral("上次恢复被打断了：已经"))) << snack->text().toStdString();
  EXPECT_TRUE(snack->lasting());
  QTest::mouseClick(snack, Qt::LeftButton);
  EXPECT_FALSE(snack->isVisible());
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(fileBytes(chapter(n)), QStringLiteral("后来写的第%1章").arg(n).toUtf8()) << n;
  EXPECT_EQ(stagingBelow({f.works, f.supportFolder}), QStringList());
  test::stopProgram(host);
}

TEST(InterruptedStart, ASecondStartWhileALiveProgramHoldsTheLockWithoutAnsweringBuildsNothing) {
  test::TempHome home;
  pnd::detail::releaseSingleInstanceLockForTest();
  const std::optional<QString> lock = singleInstanceLockPath();
  ASSERT_TRUE(lock);
  QDir().mkpath(QFileInfo(*lock).absolutePath());
  // A live process holds the lock and has no window to wake.
  QProcess holder;
  holder.start(QStringLiteral("flock"), {QStringLiteral("-o"), *lock, QStringLiteral("sleep"), QStringLiteral("60")});
  ASSERT_TRUE(holder.waitForStarted());
  ASSERT_TRUE(test::waitUntil([] {
    const bool held = !acquireSingleInstanceLock();
    if (!held) pnd::detail::releaseSingleInstanceLockForTest();
    return held;
  }));
  test::settleLeftoverWork();
  resetAppServicesForTest();
  test::LogCapture log;
  test::TestHost host;
  const StartOutcome outcome = appMain({}, host);
  EXPECT_EQ(outcome.exitNow, std::optional<int>(1));
  EXPECT_EQ(AppServices::instance(), nullptr);
  EXPECT_TRUE(log.contains(QStringLiteral("Pendraleth 已经在运行，但窗口没有回应：等它缓过来，或者在系统监视器里结束它")))
      << log.lines().join(u'\n').toStdString();
  if (!outcome.exitNow) {
    // It went on as a second program: let it end before the next test.
    test::waitUntil([&] { return test::workspaceOf(host) != nullptr; });
    test::stopProgram(host);
  }
  holder.kill();
  holder.waitForFinished();
  pnd::detail::releaseSingleInstanceLockForTest();
}
