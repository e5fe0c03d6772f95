#pragma once

// WebDAV sync enumerations.
// Declaration order is part of the contract (see core/enum_names.h).

#include "core/enum_names.h"

namespace pnd {

PND_ENUM(RemoteSnapshotMethod, "RemoteSnapshotMethod", none, serverCopy, serverMove, clientCopy)
PND_ENUM(SyncState, "SyncState", unused0, syncing, done, error)
PND_ENUM(SyncDirection, "SyncDirection", both, uploadOnly, downloadOnly)

}  // namespace pnd
