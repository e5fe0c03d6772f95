#include "platform/child_process.h"

#include <QHash>
#include <QProcess>
#include <QStandardPaths>

namespace pnd::platform {

const QStringList& childEnvironmentWhitelist() {
  static const QStringList names = {
      QStringLiteral("SystemRoot"),        QStringLiteral("windir"),
      QStringLiteral("SystemDrive"),       QStringLiteral("COMSPEC"),
      QStringLiteral("PATHEXT"),           QStringLiteral("PATH"),
      QStringLiteral("TEMP"),              QStringLiteral("TMP"),
      QStringLiteral("TMPDIR"),            QStringLiteral("USERPROFILE"),
      QStringLiteral("HOMEDRIVE"),         QStringLiteral("HOMEPATH"),
      QStringLiteral("HOME"),              QStringLiteral("APPDATA"),
      QStringLiteral("LOCALAPPDATA"),      QStringLiteral("ProgramData"),
      QStringLiteral("ProgramFiles"),      QStringLiteral("ProgramFiles(x86)"),
      QStringLiteral("ProgramW6432"),      QStringLiteral("CommonProgramFiles"),
      QStringLiteral("CommonProgramFiles(x86)"), QStringLiteral("LANG"),
      QStringLiteral("LC_ALL"),            QStringLiteral("LC_CTYPE"),
      QStringLiteral("SHELL"),             QStringLiteral("USER"),
#ifndef _WIN32
      // What a child needs to reach the desktop session here.
      QStringLiteral("DISPLAY"),           QStringLiteral("WAYLAND_DISPLAY"),
      QStringLiteral("XDG_RUNTIME_DIR"),   QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
      // xdg-open picks the desktop's own opener by these, and an X display
      // may need its cookie file.
      QStringLiteral("XAUTHORITY"),        QStringLiteral("XDG_CURRENT_DESKTOP"),
#endif
  };
  return names;
}

QProcessEnvironment childProcessEnvironment(const QProcessEnvironment& parent) {
  // The parent's names folded to lower case; of two that differ only in
  // case the first met keeps its value.
  QHash<QString, QString> folded;
  for (const QString& key : parent.keys()) {
    const QString lower = key.toLower();
    if (!folded.contains(lower)) folded.insert(lower, parent.value(key));
  }
  QProcessEnvironment out;
  for (const QString& wanted : childEnvironmentWhitelist()) {
    const QString value = parent.contains(wanted) ? parent.value(wanted) : folded.value(wanted.toLower());
    // Under the list's spelling: a child looks for HOME, whatever case the
    // parent happened to use.
    if (!value.isEmpty()) out.insert(wanted, value);
  }
  return out;
}

QProcessEnvironment childProcessEnvironment() {
  return childProcessEnvironment(QProcessEnvironment::systemEnvironment());
}

bool startDetachedProcess(const QString& program, const QStringList& arguments, QString* error) {
  QProcess p;
  p.setProgram(program);
  p.setArguments(arguments);
  p.setProcessEnvironment(childProcessEnvironment());
  p.setStandardInputFile(QProcess::nullDevice());
  p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  if (p.startDetached()) return true;
  if (error) *error = p.errorString();
  return false;
}

int runProcess(const QString& program, const QStringList& arguments, int timeoutMs) {
  QProcess p;
  p.setProgram(program);
  p.setArguments(arguments);
  p.setProcessEnvironment(childProcessEnvironment());
  p.setStandardInputFile(QProcess::nullDevice());
  p.start();
  if (!p.waitForStarted(5000)) return -1;
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished(2000);
    return -1;
  }
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString findProgram(const QStringList& names) {
  for (const QString& n : names) {
    const QString found = QStandardPaths::findExecutable(n);
    if (!found.isEmpty()) return found;
  }
  return {};
}

}  // namespace pnd::platform
