#!/usr/bin/env bash
# The agent runtime's benchmarks, and the floor of a journal append: the
# SHA-256 of the same line (sha256sum) plus an append flushed to the disk
# (dd conv=fsync), 200 times, in the same run.
# Usage: bench/agent/compare.sh   (PND_BUILD_DIR picks the build folder)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${PND_BUILD_DIR:-$root/build}"
PND_BUILD_DIR="$build" PND_TARGETS=bench_agent "$root/scripts/build" >/dev/null
echo "== Pendraleth =="
"$build/bench/agent/bench_agent" --benchmark_counters_tabular=true

echo
echo "== Journal append floor: sha256sum + dd conv=fsync, 200 lines =="
data="$(mktemp -d "${TMPDIR:-/tmp}/pnd-bench-XXXXXX")"
trap 'rm -rf "$data"' EXIT
line='{"event_id":"run-1-evt-1","run_id":"run-1","sequence":1,"event_type":"tool_call","occurred_at":"2026-01-01T00:00:00.000000Z","project_brief_revision":0,"payload_hash":"0000000000000000000000000000000000000000000000000000000000000000","previous_event_hash":"0000000000000000000000000000000000000000000000000000000000000000","payload":{"tool":"file_read","isError":false,"display":"读取 小说资料/人物库.md"}}'
printf '%s\n' "$line" > "$data/line"
s=$(date +%s%N)
for _ in $(seq 200); do
  sha256sum "$data/line" >/dev/null
  dd if="$data/line" of="$data/events.jsonl" oflag=append conv=notrunc,fsync status=none
done
e=$(date +%s%N)
echo "per event: $(( (e - s) / 200000 )) µs"

echo
echo "== Search floor: grep -rF -c over the same novel =="
PND_BENCH_DIR="$data" "$build/bench/agent/bench_agent" --benchmark_filter=BM_Search >/dev/null
for term in 苏晚 查无此词; do
  # grep answers 1 when nothing matches (the second term); 2 is its failure.
  grep -rF -c "$term" "$data/小说" >/dev/null || [ $? -eq 1 ]
  s=$(date +%s%N)
  grep -rF -c "$term" "$data/小说" >/dev/null || [ $? -eq 1 ]
  e=$(date +%s%N)
  echo "grep -rF -c $term: $(( (e - s) / 1000000 )) ms"
done
