#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace pnd::platform {

// The environment handed to every child process (the installer, the sound
// player, the file manager): only the whitelisted variables of this
// process's environment that are set and non-empty (a name missing in the
// list's spelling is looked up without regard to case), each under the
// list's spelling, nothing else. On Linux a child also needs what reaches
// the desktop session: DISPLAY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR and
// DBUS_SESSION_BUS_ADDRESS are passed as well, and for xdg-open XAUTHORITY and
// XDG_CURRENT_DESKTOP.
QProcessEnvironment childProcessEnvironment();
QProcessEnvironment childProcessEnvironment(const QProcessEnvironment& parent);
const QStringList& childEnvironmentWhitelist();

// Starts a program detached with an argument list (never a shell command
// line) and the child environment. False when it could not be started.
bool startDetachedProcess(const QString& program, const QStringList& arguments, QString* error = nullptr);

// Runs a program with an argument list and the child environment and waits
// at most `timeoutMs` for it; its exit code, or -1 when it could not be
// started or did not end in time (it is then killed).
int runProcess(const QString& program, const QStringList& arguments, int timeoutMs = 30000);

// The first of the given program names found on PATH, or an empty text.
QString findProgram(const QStringList& names);

}  // namespace pnd::platform
