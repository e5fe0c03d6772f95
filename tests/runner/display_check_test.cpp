// The real program started where no display can be reached: one Chinese line
// on standard error and exit code 1, never the toolkit's abort.
#include "qt_wait.h"
#include "temp_home.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

const QString kPrefix = QStringLiteral("Pendraleth 需要图形界面：");
const QString kSuffix = QStringLiteral("，请在桌面会话里启动。");

// An X display number no server of this machine answers on.
QString deadXDisplay() {
  int n = 4093;
  while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
         QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
    ++n;
  return QStringLiteral(":%1").arg(n);
}

struct Started {
  int exitCode = -1;
  QProcess::ExitStatus status = QProcess::CrashExit;
  QString errors;
};

// Starts the program with none of the caller's display settings, plus `env`.
Started startWithout(const QList<QPair<QString, QString>>& env) {
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
    e.remove(QString::fromLatin1(name));
  for (const auto& [name, value] : env) e.insert(name, value);
  QProcess p;
  p.setProcessEnvironment(e);
  p.start(QStringLiteral(PND_PROGRAM), {});
  // A generous deadline: the check itself is instant, the machine may not be.
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
  }
  return {p.exitCode(), p.exitStatus(), QString::fromUtf8(p.readAllStandardError())};
}

}  // namespace

TEST(DisplayCheck, WithoutADisplayOneChineseLineAndExitCodeOne) {
  pnd::test::TempHome home;
  const QString dead = deadXDisplay();
  struct Case {
    QList<QPair<QString, QString>> env;
    QString reason;  // between the prefix and the suffix; empty: only "Wayland" is required
  } const cases[] = {
      {{}, QStringLiteral("没有找到显示（DISPLAY / WAYLAND_DISPLAY 未设置）")},
      {{{QStringLiteral("DISPLAY"), dead}}, QStringLiteral("连接不上 X 显示 %1（DISPLAY）").arg(dead)},
      {{{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}},
       QStringLiteral("没有找到 X 显示（DISPLAY 未设置），平台由 QT_QPA_PLATFORM=xcb 指定")},
      {{{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb:nograb")}, {QStringLiteral("DISPLAY"), dead}},
       QStringLiteral("连接不上 X 显示 %1（DISPLAY），平台由 QT_QPA_PLATFORM=xcb:nograb 指定").arg(dead)},
      // No compositor behind the name (and, on a machine without the
      // toolkit's Wayland plugin, no plugin either): both say Wayland.
      {{{QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("pnd-no-compositor")}}, QString()},
  };
  for (const Case& c : cases) {
    QStringList given;
    for (const auto& [name, value] : c.env) given << name + u'=' + value;
    SCOPED_TRACE(given.join(u' ').toStdString());
    const Started s = startWithout(c.env);
    EXPECT_EQ(s.status, QProcess::NormalExit);
    EXPECT_EQ(s.exitCode, 1);
    const QStringList lines = s.errors.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << s.errors.toStdString();
    const QString& line = lines.first();
    EXPECT_TRUE(line.startsWith(kPrefix) && line.endsWith(kSuffix)) << line.toStdString();
    if (c.reason.isEmpty())
      EXPECT_TRUE(line.contains(QStringLiteral("Wayland"))) << line.toStdString();
    else
      EXPECT_EQ(line, kPrefix + c.reason + kSuffix);
  }
}

TEST(DisplayCheck, APlatformWithoutADisplayServerStartsAsBefore) {
  pnd::test::TempHome home;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) e.remove(QString::fromLatin1(name));
  e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  QProcess p;
  p.setProcessEnvironment(e);
  p.start(QStringLiteral(PND_PROGRAM), {});
  QString errors;
  // Past the check the start-up steps are printed.
  EXPECT_TRUE(pnd::test::waitUntil([&] {
    errors += QString::fromUtf8(p.readAllStandardError());
    return errors.contains(QStringLiteral("[start] 1 storageService")) || p.state() == QProcess::NotRunning;
  }));
  EXPECT_FALSE(errors.contains(kPrefix)) << errors.toStdString();
  EXPECT_TRUE(errors.contains(QStringLiteral("[start] 1 storageService"))) << errors.toStdString();
  p.kill();
  p.waitForFinished(pnd::test::kPatienceMs);
}
