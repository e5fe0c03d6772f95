// A restore cut off by a kill while its files move in, and what the next
// start makes of it: every file the writer had is there with either its own
// text or the backup's, no staging folder stays, and the writer is told. A
// restore over chapters changed since the backup keeps their newer texts in
// the version history; a full disk is named in Chinese.
#include "transfer/interrupted_work.h"
#include "transfer/local_backup.h"
#include "transfer/project_package.h"

#include "core/log.h"
#include "projects/store/version_history_store.h"
#include "restore_homes.h"
#include "temp_home.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace restore_recovery_test {

using namespace pnd;
using namespace pnd::test;

namespace {

using namespace pnd::test::restore_homes;

QString chapterPath(const LocalDataFolders& f, int n) {
  return f.works + QStringLiteral("/长夜/章节内容/第%1章.md").arg(n);
}

QByteArray backupText(int n) { return QStringLiteral("备份里的第%1章：雪落了一夜。").arg(n).toUtf8(); }
QByteArray writerText(int n) { return QStringLiteral("作者后来改过的第%1章：天亮了。").arg(n).toUtf8(); }

constexpr int kChapters = 8;

// A backup of eight chapters and a memo file, then the writer's later
// texts in their place (and no ninth chapter yet: the backup brings it).
QString backupThenLaterTexts(const LocalDataFolders& f, const QString& out) {
  for (int n = 1; n <= kChapters + 1; ++n) put(chapterPath(f, n), backupText(n));
  put(f.memosFile(), R"({"groups":[],"cards":[{"id":"backup"}]})");
  const LocalDataResult backup = exportAllData(f, out);
  EXPECT_TRUE(backup.ok) << backup.message.toStdString();
  for (int n = 1; n <= kChapters; ++n) put(chapterPath(f, n), writerText(n));
  QFile::remove(chapterPath(f, kChapters + 1));
  put(f.memosFile(), R"({"groups":[],"cards":[{"id":"later"}]})");
  return backup.path;
}

// Every staging folder of a restore or an import below the folders.
QStringList stagingLeft(const LocalDataFolders& f) {
  QStringList left;
  for (const QString& root : {f.works, f.skills, f.supportFolder, f.dataFolder}) {
    QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      if (isWorkStagingName(QFileInfo(path).fileName())) left << path;
    }
  }
  return left;
}


}  // namespace

// Killed between the two moves of the first, a middle and the last file,
// and once every file was in: the start after it finds every chapter whole
// (the writer's text or the backup's, never a mixture where a kill before
// the end is taken back), the staging gone, one line for the writer; the
// restore then runs again to its end.
TEST(RestoreRecovery, ARestoreKilledWhileItsFilesMoveInIsFinishedOrTakenBackAtTheNextStart) {
  struct Case {
    const char* name;
    int killBeforePlacing;  // the n-th file's second move; 0: none
    bool killWhenAllIn;
  };
  // The backup holds ten files: nine chapters and the memo file.
  const Case cases[] = {{"first file", 1, false}, {"middle file", 5, false}, {"last file", 10, false},
                        {"every file in", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    QTemporaryDir out;
    const LocalDataFolders f = homeFolders(home);
    const QString backup = backupThenLaterTexts(f, out.path());
    ASSERT_TRUE(killedInChild([&] {
      RestoreOptions o;
      int placed = 0;
      o.beforePlace = [&](const QString&) {
        if (++placed == c.killBeforePlacing) dieNow();
      };
      o.afterPlaced = [&] {
        if (c.killWhenAllIn) dieNow();
      };
      restoreBackup(f, backup, o);
    }));

    const QStringList lines = recoverInterruptedWork(f);
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("上次恢复被打断了：已经"))) << lines.first().toStdString();
    EXPECT_EQ(stagingLeft(f), QStringList());
    for (int n = 1; n <= kChapters; ++n) {
      const QByteArray now = bytesOf(chapterPath(f, n));
      // Taken back whole, or done whole.
      EXPECT_EQ(now, c.killWhenAllIn ? backupText(n) : writerText(n)) << n;
    }
    EXPECT_EQ(QFileInfo::exists(chapterPath(f, kChapters + 1)), c.killWhenAllIn);
    if (c.killWhenAllIn) {
      // Finished: the texts the backup replaced are in the version history.
      const QList<DocumentVersion> kept =
          VersionHistoryStore().list(QStringLiteral("章节内容/第3章.md"), f.works + QStringLiteral("/长夜"));
      ASSERT_FALSE(kept.isEmpty());
      EXPECT_EQ(kept.first().summary, QStringLiteral("恢复备份前"));
      EXPECT_EQ(VersionHistoryStore().readVersion(QStringLiteral("章节内容/第3章.md"), f.works + QStringLiteral("/长夜"),
                                                  kept.first().id),
                QString::fromUtf8(writerText(3)));
      EXPECT_TRUE(lines.first().contains(QStringLiteral("章的现有内容先存进了修改记录")));
    } else {
      EXPECT_TRUE(bytesOf(f.memosFile()).contains("later"));
    }
    // A second start finds nothing left to do.
    EXPECT_EQ(recoverInterruptedWork(f), QStringList());

    // And the restore, run again, goes to its end.
    const LocalDataResult again = restoreBackup(f, backup);
    ASSERT_TRUE(again.ok) << again.message.toStdString();
    for (int n = 1; n <= kChapters + 1; ++n) EXPECT_EQ(bytesOf(chapterPath(f, n)), backupText(n)) << n;
    EXPECT_EQ(stagingLeft(f), QStringList());
  }
}

// A novel of 500 chapters killed halfway through the moves: the next start
// puts all of them back, and the restore run again lands whole.
TEST(RestoreRecovery, FiveHundredChaptersKilledHalfwayComeBackWhole) {
  TempHome home;
  QTemporaryDir out;
  const LocalDataFolders f = homeFolders(home);
  constexpr int kMany = 500;
  for (int n = 1; n <= kMany; ++n) put(chapterPath(f, n), backupText(n));
  const LocalDataResult backup = exportAllData(f, out.path());
  ASSERT_TRUE(backup.ok);
  for (int n = 1; n <= kMany; ++n) put(chapterPath(f, n), writerText(n));
  ASSERT_TRUE(killedInChild([&] {
    RestoreOptions o;
    int placed = 0;
    o.beforePlace = [&](const QString&) {
      if (++placed == kMany / 2) dieNow();
    };
    restoreBackup(f, backup.path, o);
  }));
  const QStringList lines = recoverInterruptedWork(f);
  ASSERT_EQ(lines, QStringList{QStringLiteral("上次恢复被打断了：已经把 %1 个文件放回恢复前的样子。").arg(kMany / 2)});
  for (int n = 1; n <= kMany; ++n) ASSERT_EQ(bytesOf(chapterPath(f, n)), writerText(n)) << n;
  EXPECT_EQ(stagingLeft(f), QStringList());
  const LocalDataResult again = restoreBackup(f, backup.path);
  ASSERT_TRUE(again.ok) << again.message.toStdString();
  EXPECT_TRUE(again.message.contains(QStringLiteral("%1 章的现有内容先存进了修改记录").arg(kMany))) << again.message.toStdString();
  for (int n = 1; n <= kMany; ++n) ASSERT_EQ(bytesOf(chapterPath(f, n)), backupText(n)) << n;
}

// A restore that finds the record of one cut off before it finishes that
// one first and says so at the head of its own line.
TEST(RestoreRecovery, TheNextRestoreTakesBackTheOneCutOffAndSaysSo) {
  TempHome home;
  QTemporaryDir out;
  const LocalDataFolders f = homeFolders(home);
  const QString backup = backupThenLaterTexts(f, out.path());
  ASSERT_TRUE(killedInChild([&] {
    RestoreOptions o;
    o.beforePlace = [](const QString&) { dieNow(); };
    restoreBackup(f, backup, o);
  }));
  const LocalDataResult r = restoreBackup(f, backup);
  ASSERT_TRUE(r.ok) << r.message.toStdString();
  EXPECT_TRUE(r.message.startsWith(QStringLiteral("上次恢复被打断了：已经"))) << r.message.toStdString();
  for (int n = 1; n <= kChapters + 1; ++n) EXPECT_EQ(bytesOf(chapterPath(f, n)), backupText(n)) << n;
  EXPECT_EQ(stagingLeft(f), QStringList());
}

// An older backup restored over chapters the writer changed since: each
// newer text is first a version of its chapter ("恢复备份前"), the line says
// how many, and a chapter the backup holds unchanged gets no version.
TEST(RestoreRecovery, ARestoreOverChangedChaptersKeepsTheirNewerTextsInTheHistory) {
  TempHome home;
  QTemporaryDir out;
  const LocalDataFolders f = homeFolders(home);
  const QString novel = f.works + QStringLiteral("/长夜");
  put(chapterPath(f, 1), backupText(1));
  put(chapterPath(f, 2), backupText(2));
  put(novel + QStringLiteral("/小说资料/人物.md"), "旧的人物表");
  const LocalDataResult backup = exportAllData(f, out.path());
  ASSERT_TRUE(backup.ok);
  put(chapterPath(f, 1), writerText(1));
  put(novel + QStringLiteral("/小说资料/人物.md"), "新的人物表");

  const LocalDataResult r = restoreBackup(f, backup.path);
  ASSERT_TRUE(r.ok) << r.message.toStdString();
  EXPECT_TRUE(r.message.contains(QStringLiteral("2 章的现有内容先存进了修改记录"))) << r.message.toStdString();
  EXPECT_EQ(bytesOf(chapterPath(f, 1)), backupText(1));
  const VersionHistoryStore versions;
  const QList<DocumentVersion> kept = versions.list(QStringLiteral("章节内容/第1章.md"), novel);
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(kept.first().summary, QStringLiteral("恢复备份前"));
  EXPECT_EQ(versions.readVersion(QStringLiteral("章节内容/第1章.md"), novel, kept.first().id), QString::fromUtf8(writerText(1)));
  EXPECT_EQ(versions.readVersion(QStringLiteral("小说资料/人物.md"), novel,
                                 versions.list(QStringLiteral("小说资料/人物.md"), novel).value(0).id),
            QStringLiteral("新的人物表"));
  EXPECT_TRUE(versions.list(QStringLiteral("章节内容/第2章.md"), novel).isEmpty());
  EXPECT_EQ(stagingLeft(f), QStringList());
}

// What a killed restore or import left is no data of the writer's: the
// start removes what the work noted before it made it, and a full backup
// never packs it. A folder that only looks like staging (nothing noted it)
// is never removed for its name alone.
TEST(RestoreRecovery, LeftoverStagingIsRemovedAtStartAndNeverPacked) {
  TempHome home;
  QTemporaryDir out;
  const LocalDataFolders f = homeFolders(home);
  put(chapterPath(f, 1), backupText(1));
  const QStringList noted = {f.works + QStringLiteral("/.新书.importing-3fa9c2"),
                             f.works + QStringLiteral("/.pendraleth-restore-k2j4"),
                             f.supportFolder + QStringLiteral("/.pendraleth-restore-x9")};
  for (const QString& folder : noted) ASSERT_TRUE(noteStagingFolder(f.supportFolder, folder));
  put(noted[0] + QStringLiteral("/章节内容/第1章.md"), "导入到一半");
  put(noted[1] + QStringLiteral("/0.part"), "恢复到一半");
  put(noted[2] + QStringLiteral("/0.part"), "{}");
  const QString lookalike = f.works + QStringLiteral("/.x.importing-0a/第1章.md");
  put(lookalike, "一本名字像临时文件夹的书");
  const QString lookalikeRestore = f.skills + QStringLiteral("/.pendraleth-restore-mine/SKILL.md");
  put(lookalikeRestore, "名字像临时文件夹的 skill");
  const LocalDataResult packed = exportAllData(f, out.path());
  ASSERT_TRUE(packed.ok);
  EXPECT_EQ(packed.count, 1) << packed.message.toStdString();

  EXPECT_EQ(recoverInterruptedWork(f), QStringList());
  EXPECT_EQ(stagingLeft(f), (QStringList{QFileInfo(lookalike).absolutePath(), QFileInfo(lookalikeRestore).absolutePath()}));
  EXPECT_EQ(bytesOf(chapterPath(f, 1)), backupText(1));
  EXPECT_EQ(bytesOf(lookalike), QStringLiteral("一本名字像临时文件夹的书").toUtf8());
  EXPECT_EQ(bytesOf(lookalikeRestore), QStringLiteral("名字像临时文件夹的 skill").toUtf8());
  EXPECT_FALSE(QFileInfo::exists(stagingPlacesFile(f.supportFolder)));
}

// A package imported into a folder the writer chose, outside the works
// folder, killed while its staging folder fills: the next start finds that
// folder through the note made before the import began, removes it, and
// the destination never appears half-made.
TEST(RestoreRecovery, AnImportKilledInAChosenFolderLeavesNothingThereAfterTheNextStart) {
  TempHome home;
  QTemporaryDir out, chosen;
  const LocalDataFolders f = homeFolders(home);
  for (int n = 1; n <= 300; ++n) put(chapterPath(f, n), backupText(n).repeated(40));
  const QString package = out.path() + QStringLiteral("/长夜.pendraleth.zip");
  exportProjectNow(f.works + QStringLiteral("/长夜"), package, AtomicFileStore());
  const QString destination = chosen.path() + QStringLiteral("/长夜");
  auto stagingIn = [](const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".*.importing-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
  };
  ASSERT_TRUE(killedInChild([&] {
    setStagingPlacesFolder(f.supportFolder);
    // Killed once the staging folder holds a chapter, the import still running.
    std::thread([&] {
      for (;;) {
        for (const QString& name : stagingIn(chosen.path())) {
          QDirIterator it(chosen.path() + u'/' + name, QDir::Files, QDirIterator::Subdirectories);
          if (it.hasNext()) dieNow();
        }
      }
    }).detach();
    importPackageNow(package, destination);
    ::_exit(0);  // the import ended before the kill: no case
  }));
  ASSERT_EQ(stagingIn(chosen.path()).size(), 1);
  EXPECT_FALSE(QFileInfo::exists(destination));

  EXPECT_EQ(recoverInterruptedWork(f), QStringList());
  EXPECT_EQ(stagingIn(chosen.path()), QStringList());
  EXPECT_FALSE(QFileInfo::exists(destination));
  EXPECT_FALSE(QFileInfo::exists(stagingPlacesFile(f.supportFolder)));
  // The next import into the same folder runs to its end.
  setStagingPlacesFolder(f.supportFolder);
  importPackageNow(package, destination);
  setStagingPlacesFolder(QString());
  EXPECT_TRUE(QFileInfo(destination + QStringLiteral("/章节内容/第300章.md")).isFile());
}

// A restore and a package import onto a disk that is full: the line says so
// in Chinese ("磁盘空间不够"); the system's own words go to the log only.
// The full disk is a small tmpfs mounted in a child's own mount namespace.
TEST(RestoreRecovery, AFullDiskIsNamedInChinese) {
  TempHome home;
  QTemporaryDir out;
  const LocalDataFolders f = homeFolders(home);
  QByteArray big;
  for (int i = 0; i < 20000; ++i) big += "一段很长的正文。";
  put(chapterPath(f, 1), big);
  const LocalDataResult backup = exportAllData(f, out.path());
  ASSERT_TRUE(backup.ok);
  const QString package = out.path() + QStringLiteral("/长夜.pendraleth.zip");
  exportProjectNow(f.works + QStringLiteral("/长夜"), package, AtomicFileStore());
  QDir(f.works).removeRecursively();
  QDir().mkpath(f.works);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    QStringList said;
    setLogSink([&](const QString& line) { said << line; });
    const QByteArray works = QFile::encodeName(f.works);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", works.constData(), "tmpfs", 0, "size=64k") != 0)
      ::_exit(3);
    const LocalDataResult r = restoreBackup(f, backup.path);
    QString imported;
    try {
      importPackageNow(package, f.works + QStringLiteral("/长夜"));
    } catch (const ProjectPackageError& e) {
      imported = e.message();
    }
    const QByteArray report = (r.message + u'\n' + imported + u'\n' + said.join(u'|')).toUtf8();
    (void)::write(fds[1], report.constData(), size_t(report.size()));
    ::_exit(0);
  }
  ::close(fds[1]);
  QByteArray report;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "no mount namespace for a small tmpfs here";
  const QStringList parts = QString::fromUtf8(report).split(u'\n');
  ASSERT_EQ(parts.size(), 3) << report.toStdString();
  const QString& restored = parts[0];
  const QString& imported = parts[1];
  EXPECT_TRUE(restored.startsWith(QStringLiteral("恢复失败："))) << restored.toStdString();
  EXPECT_TRUE(restored.contains(QStringLiteral("磁盘空间不够"))) << restored.toStdString();
  EXPECT_TRUE(restored.endsWith(QStringLiteral("什么都没有改动。"))) << restored.toStdString();
  EXPECT_TRUE(imported.contains(QStringLiteral("磁盘空间不够"))) << imported.toStdString();
  for (const QString& line : {restored, imported}) {
    EXPECT_FALSE(line.contains(QStringLiteral("No space"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("（"))) << line.toStdString();
  }
  // The system's words are in the log for whoever reads the diagnostics.
  EXPECT_TRUE(parts[2].contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << parts[2].toStdString();
  // Nothing of the writer's moved: the works folder outside the child's
  // mount is as it was.
  EXPECT_FALSE(QFileInfo::exists(chapterPath(f, 1)));
}

}  // namespace restore_recovery_test
