#!/usr/bin/env bash
# The sync soak at full size: four homes against one private Apache and
# against nginx's WebDAV (both on 127.0.0.1), random edits of chapters and
# novel data files (change, add, rename, delete, a new novel), syncs at
# random times, a kill -9 in one run of five, then a final round; after it
# every home holds the server's texts, every edit is in place or kept, no
# review waits and no file is torn. The tests run the same soak short
# (SyncSoak.*); this runs it with PND_SYNC_SOAK_ROUNDS rounds (default 200)
# for each of PND_SYNC_SOAK_SEEDS (default "0 1 2") and prints the figures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${PND_BUILD_DIR:-$root/build}"
PND_BUILD_DIR="$build" PND_TARGETS=test_sync "$root/scripts/build"
rounds="${PND_SYNC_SOAK_ROUNDS:-200}"
status=0
for seed in ${PND_SYNC_SOAK_SEEDS:-0 1 2}; do
  PND_SYNC_SOAK_ROUNDS="$rounds" PND_SYNC_SOAK_SEED="$seed" QT_QPA_PLATFORM=offscreen \
    env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY \
    "$build/tests/sync/test_sync" --gtest_filter='SyncSoak.*' | grep -E '^soak |FAILED|problems|丢了|不一样|不完整|待确认|缺了' || status=1
done
exit $status
