#!/usr/bin/env bash
# Builds bench_transfer in the optimised build (RelWithDebInfo) and runs it:
# the merged PDF, the full backup and restore, the project package, and the
# .doc reader beside antiword. The 3 M-character .doc is made once with
# LibreOffice (tests/transfer/fixtures/make_word_fixtures.sh big) and kept in
# the build folder; PND_BENCH_DOC names another one. Without LibreOffice and
# without such a file the .doc case is left out.
# Usage: bench/transfer/compare.sh [pdf|backup|package|doc|all]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${PND_BUILD_DIR:-$root/build}"
# Two compile jobs unless told otherwise: the machine is shared.
PND_JOBS="${PND_JOBS:-2}" PND_BUILD_DIR="$build" PND_TARGETS=bench_transfer "$root/scripts/build" >/dev/null
bench="$build/bench/transfer/bench_transfer"
what="${1:-all}"
doc="${PND_BENCH_DOC:-$build/bench/transfer/long-3m.doc}"
if [ "$what" = all ] || [ "$what" = doc ]; then
  if [ ! -s "$doc" ] && command -v soffice >/dev/null; then
    "$root/tests/transfer/fixtures/make_word_fixtures.sh" big 3000000 "$doc"
  fi
  for tool in antiword zip unzip sha256sum; do
    command -v "$tool" >/dev/null || { echo "missing peer: $tool" >&2; exit 1; }
  done
  if [ ! -s "$doc" ]; then
    echo "no 3 M-character .doc (install libreoffice-writer or set PND_BENCH_DOC): the .doc case is left out" >&2
    [ "$what" = doc ] && exit 1
    what=all-but-doc
  fi
fi
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
case "$what" in
  all) QT_QPA_PLATFORM=offscreen "$bench" all "$doc" ;;
  all-but-doc) QT_QPA_PLATFORM=offscreen "$bench" all ;;
  doc) QT_QPA_PLATFORM=offscreen "$bench" doc "$doc" ;;
  *) QT_QPA_PLATFORM=offscreen "$bench" "$what" ;;
esac
