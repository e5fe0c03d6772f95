// Real instances of the program on a real X display with a window manager.
#include "temp_home.h"
#include "qt_wait.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>

using pnd::test::kPatienceMs;
using pnd::test::waitUntil;

namespace {

const QString kTitle = QStringLiteral("Pendraleth - AI Writing Assistant");

QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(kPatienceMs)) {
    p.kill();
    p.waitForFinished();
  }
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QStringList windowsTitled(const QString& title) {
  const QString out = run(QStringLiteral("xdotool"),
                          {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                           QStringLiteral("^") + QRegularExpression::escape(title) + QStringLiteral("$")});
  return out.isEmpty() ? QStringList() : out.split(u'\n');
}

QString windowState(const QString& id) {
  return run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_STATE")});
}

class ProgramInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    env = QProcessEnvironment::systemEnvironment();  // after TempHome moved HOME and XDG
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  }
  void TearDown() override {
    for (auto* p : started) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(kPatienceMs);
      }
      delete p;
    }
  }
  QProcess* launch() {
    auto* p = new QProcess;
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QStringLiteral(PND_PROGRAM), {});
    started.push_back(p);
    return p;
  }
  QString waitForOneWindow() {
    QStringList ids;
    waitUntil([&] { return (ids = windowsTitled(kTitle)).size() == 1; });
    return ids.size() == 1 ? ids.first() : QString();
  }

  pnd::test::TempHome home;
  QProcessEnvironment env;
  std::vector<QProcess*> started;
};

}  // namespace

TEST_F(ProgramInstances, WindowIsFramelessWithTitleAndSize) {
  QProcess* first = launch();
  ASSERT_TRUE(first->waitForStarted());
  const QString id = waitForOneWindow();
  ASSERT_FALSE(id.isEmpty());
  const QString geometry = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id});
  EXPECT_TRUE(geometry.contains(QStringLiteral("Geometry: 1440x900"))) << geometry.toStdString();
  // Qt marks a frameless window for the window manager with decorations 0.
  const QString hints = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_MOTIF_WM_HINTS")});
  // Fields: flags, functions, decorations, ...; flag 0x2 says decorations are set.
  const QStringList fields = hints.section(u'=', 1).split(u',', Qt::SkipEmptyParts);
  ASSERT_GE(fields.size(), 3) << hints.toStdString();
  EXPECT_TRUE(fields[0].trimmed().toUInt(nullptr, 16) & 0x2) << hints.toStdString();
  EXPECT_EQ(fields[2].trimmed().toUInt(nullptr, 16), 0u) << hints.toStdString();
  EXPECT_TRUE(QFile::exists(home.appSupport() + QStringLiteral("/pendraleth.lock")));
}

TEST_F(ProgramInstances, SecondInstanceWakesTheFirstAndExitsZero) {
  QProcess* first = launch();
  const QString id = waitForOneWindow();
  ASSERT_FALSE(id.isEmpty());

  run(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), id});
  ASSERT_TRUE(waitUntil([&] { return windowState(id).contains(QStringLiteral("_NET_WM_STATE_HIDDEN")); }))
      << windowState(id).toStdString();

  // How fast the second start ends is the start-up benchmark's business.
  QProcess* second = launch();
  ASSERT_TRUE(second->waitForFinished(kPatienceMs));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);

  // The first is back on screen, active, and still the only window.
  EXPECT_TRUE(waitUntil([&] { return !windowState(id).contains(QStringLiteral("_NET_WM_STATE_HIDDEN")); }))
      << windowState(id).toStdString();
  EXPECT_TRUE(waitUntil([&] { return run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}) == id; }));
  EXPECT_EQ(windowsTitled(kTitle).size(), 1);
  EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(ProgramInstances, KilledInstanceLeavesNoLockBehind) {
  QProcess* first = launch();
  ASSERT_FALSE(waitForOneWindow().isEmpty());
  ::kill(pid_t(first->processId()), SIGKILL);
  ASSERT_TRUE(first->waitForFinished(kPatienceMs));
  // The lock file and the wake socket are still on disk.
  ASSERT_TRUE(QFile::exists(home.appSupport() + QStringLiteral("/pendraleth.lock")));

  QProcess* next = launch();
  EXPECT_FALSE(waitForOneWindow().isEmpty());
  EXPECT_EQ(next->state(), QProcess::Running);

  // And that one owns the lock: yet another start wakes it and ends.
  QProcess* third = launch();
  ASSERT_TRUE(third->waitForFinished(kPatienceMs));
  EXPECT_EQ(third->exitCode(), 0);
  EXPECT_EQ(next->state(), QProcess::Running);
}
