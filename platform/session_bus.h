#pragma once

// Whether a desktop session bus can be reached at all: an address in the
// environment, the per-user bus socket, or the launcher that starts one for
// the X session. Without any of them a bus library still tries to launch one,
// by forking the whole program, on every first use; what needs the bus (the
// keyring, the colour-scheme portal, the file manager) fails the same way
// without that cost.

#include <QString>

namespace pnd::platform {

bool sessionBusReachable();

// The same from the given environment (tests).
bool sessionBusReachable(const QString& address, const QString& runtimeDir, bool launcherFound);

}  // namespace pnd::platform
