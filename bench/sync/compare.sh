#!/usr/bin/env bash
# Builds bench_sync in the optimised build (RelWithDebInfo) and runs it; the
# program starts its own private Apache WebDAV server
# (tests/support/with-webdav).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${PND_BUILD_DIR:-$root/build}"
PND_BUILD_DIR="$build" PND_TARGETS=bench_sync "$root/scripts/build"
"$build/bench/sync/bench_sync"
