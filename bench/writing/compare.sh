#!/usr/bin/env bash
# The change journal's cold start against the shell's floor on one journal
# of 100,000 events (120 MB):
#   the first operation of a new process   vs  sha256sum of the journal file
# Builds the benchmark in the optimised build of scripts/run (RelWithDebInfo)
# into PND_BUILD_DIR (default build).
# Usage: bench/writing/compare.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${PND_BUILD_DIR:-$root/build}"
PND_BUILD_DIR="$build" PND_TARGETS=bench_protocol_commit "$root/scripts/build" >/dev/null
bench="$build/bench/writing/bench_protocol_commit"
data="$(mktemp -d "${TMPDIR:-/tmp}/pnd-bench-XXXXXX")"
trap 'rm -rf "$data"' EXIT
journal="$("$bench" --prepare="$data")"

echo "== Floor: sha256sum of the journal ($(du -h "$journal" | cut -f1)) =="
sha256sum "$journal" >/dev/null  # warm the page cache
for _ in 1 2 3; do
  s=$(date +%s%N)
  sha256sum "$journal" >/dev/null
  e=$(date +%s%N)
  echo "  $(( (e - s) / 1000000 )) ms"
done

echo
echo "== Pendraleth (the cold rows start a new process per iteration) =="
PND_BENCH_DIR="$data" "$bench" --benchmark_counters_tabular=true
