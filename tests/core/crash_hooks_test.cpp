/*
 * Starts a helper program that fails in a chosen way and judges it from outside, by how it exited
 * and by the crash logs it left. Each run has a temporary home of its own, so the log counts
 * belong to that run alone. runChild() waits for the process to end before it reads the folder,
 * because a log may be written as late as the moment of dying.
 */
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct ChildRun {
  int exitCode;
  QProcess::ExitStatus status;
  QStringList logs;
  QString text;  // all logs joined
};

ChildRun runChild(const pnd::test::TempHome& home, const QString& mode) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The child inherits the whole environment, and the offscreen platform lets it run without a
  // display.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(PND_CRASH_CHILD), {mode});
  p.waitForFinished(20000);
  ChildRun r{p.exitCode(), p.exitStatus(), {}, {}};
  QDir logs(home.appSupport() + QStringLiteral("/logs"));
  for (const QString& name : logs.entryList({QStringLiteral("crash-*.log")}, QDir::Files)) {
    r.logs.append(name);
    QFile f(logs.filePath(name));
    f.open(QIODevice::ReadOnly);
    r.text += QString::fromUtf8(f.readAll());
  }
  return r;
}

}  // namespace

TEST(CrashHooks, EveryKindOfFailureLeavesOneRedactedLog) {
  struct Case {
    const char* mode;
    bool processSurvives;
    const char* type;
    const char* source;
    const char* secret;
  };
  const Case cases[] = {
      {"event", true, "Exception", "来源: Qt 框架异常", "sk-live-0123456789"},
      {"spawn", true, "Error", "来源: 未捕获的异步异常", "hunter2hunter2"},
      {"terminate", false, "RangeError", "来源: 平台异常", "dXNlcjpwYXNz"},
      {"qfatal", false, "QtFatal", "来源: Qt 框架异常", "tok-1234567890"},
  };
  for (const Case& c : cases) {
    pnd::test::TempHome home;
    const ChildRun r = runChild(home, QString::fromLatin1(c.mode));
    // A signal and a non-zero exit code both count as not surviving.
    EXPECT_EQ(r.status == QProcess::NormalExit && r.exitCode == 0, c.processSurvives) << c.mode;
    ASSERT_EQ(r.logs.size(), 1) << c.mode;
    // The label anchors the start of the type, so "Error" in the spawn case does not match a log
    // that says "RangeError".
    EXPECT_TRUE(r.text.contains(QStringLiteral("异常类型: ") + QString::fromLatin1(c.type))) << c.mode;
    EXPECT_TRUE(r.text.contains(QString::fromUtf8(c.source))) << c.mode;
    EXPECT_FALSE(r.text.contains(QString::fromLatin1(c.secret))) << c.mode << "\n" << r.text.toStdString();
    EXPECT_FALSE(r.text.contains(QStringLiteral("held-secret-XYZ"))) << c.mode;
  }
}

TEST(CrashHooks, ABurstOfOneErrorWritesOneFile) {
  pnd::test::TempHome home;
  const ChildRun r = runChild(home, QStringLiteral("burst"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.logs.size(), 1);
}
