#include "platform/session_bus.h"

#include "platform/child_process.h"

#include <QFileInfo>
#include <sys/stat.h>

namespace pnd::platform {

bool sessionBusReachable(const QString& address, const QString& runtimeDir, bool launcherFound) {
  if (!address.trimmed().isEmpty()) return true;
  if (!runtimeDir.isEmpty()) {
    struct stat st {};
    const QByteArray socket = QFile::encodeName(runtimeDir + QStringLiteral("/bus"));
    if (::stat(socket.constData(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
  }
  return launcherFound;
}

bool sessionBusReachable() {
  // The environment is read each time (a test may take the address away);
  // the launcher is looked for once.
  static const bool launcher = !findProgram({QStringLiteral("dbus-launch")}).isEmpty();
  return sessionBusReachable(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), qEnvironmentVariable("XDG_RUNTIME_DIR"),
                             launcher);
}

}  // namespace pnd::platform
