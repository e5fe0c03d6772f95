#include "core/single_instance.h"

#include "core/log.h"
#include "temp_home.h"

#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

using namespace pnd;

class SingleInstanceLock : public ::testing::Test {
 protected:
  void SetUp() override { pnd::detail::releaseSingleInstanceLockForTest(); }
  void TearDown() override {
    pnd::detail::releaseSingleInstanceLockForTest();
    setLogSink({});
  }
  test::TempHome home;
};

TEST_F(SingleInstanceLock, PathFollowsTheDataHome) {
  EXPECT_EQ(*singleInstanceLockPath(), home.appSupport() + QStringLiteral("/pendraleth.lock"));
  qunsetenv("XDG_DATA_HOME");
  EXPECT_EQ(*appSupportFolderFromEnvironment(), home.home() + QStringLiteral("/.local/share/com.pendraleth/Pendraleth"));
  qputenv("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(*appSupportFolderFromEnvironment(), home.home() + QStringLiteral("/.local/share/com.pendraleth/Pendraleth"));
  qunsetenv("XDG_DATA_HOME");
  qputenv("HOME", "");
  EXPECT_FALSE(appSupportFolderFromEnvironment().has_value());
  EXPECT_TRUE(acquireSingleInstanceLock());  // no folder: the check is skipped
}

TEST_F(SingleInstanceLock, HeldByAnotherProcessAnswersFalse) {
  ASSERT_TRUE(acquireSingleInstanceLock());
  const QString path = *singleInstanceLockPath();
  EXPECT_TRUE(QFile::exists(path));
  // flock belongs to the open file: another process (flock(1)) cannot take it.
  QProcess other;
  other.start(QStringLiteral("flock"), {QStringLiteral("-n"), path, QStringLiteral("true")});
  ASSERT_TRUE(other.waitForFinished(5000));
  EXPECT_NE(other.exitCode(), 0);

  pnd::detail::releaseSingleInstanceLockForTest();
  // Now another process holds it; this process is the newcomer.
  QProcess holder;
  holder.start(QStringLiteral("flock"), {QStringLiteral("-o"), path, QStringLiteral("sleep"), QStringLiteral("30")});
  ASSERT_TRUE(holder.waitForStarted());
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) {
    refused = !acquireSingleInstanceLock();
    if (!refused) {
      pnd::detail::releaseSingleInstanceLockForTest();
      QThread::msleep(20);
    }
  }
  EXPECT_TRUE(refused);
  holder.kill();
  holder.waitForFinished();
  // Once the holder is gone, its lock is gone with it (the kernel lets go of
  // it while the killed process is torn down).
  bool acquired = false;
  for (int i = 0; i < 100 && !acquired; ++i) {
    acquired = acquireSingleInstanceLock();
    if (!acquired) QThread::msleep(20);
  }
  EXPECT_TRUE(acquired);
}

TEST_F(SingleInstanceLock, UnusableFolderStartsAsFirstInstanceAndSaysSo) {
  QStringList lines;
  setLogSink([&](const QString& line) { lines.append(line); });
  // A file where the folder should be.
  home.writeFile(QStringLiteral(".local/share/com.pendraleth"), "not a folder");
  EXPECT_TRUE(acquireSingleInstanceLock());
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[single-instance] 加锁失败，按首个实例继续："))) << lines[0].toStdString();
}

TEST_F(SingleInstanceLock, LockFileContentIsNeverTouched) {
  const QString path = home.writeFile(QStringLiteral(".local/share/com.pendraleth/Pendraleth/pendraleth.lock"), "keep");
  ASSERT_TRUE(acquireSingleInstanceLock());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("keep"));
}
