#!/usr/bin/env bash
# The rescue-copy search of a chapter that opens, beside
# find -name '*.未保存副本-*' over the same folder in the same run: a novel of
# 2,000 chapters and 5,000 other files below the chapter's folder, warm.
# Usage: bench/projects/rescue_compare.sh   (PND_BUILD_DIR picks the build folder)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${PND_BUILD_DIR:-$root/build}"
PND_BUILD_DIR="$build" PND_TARGETS=bench_rescue_copies "$root/scripts/build" >/dev/null
bench="$build/bench/projects/bench_rescue_copies"
data="$(mktemp -d "${TMPDIR:-/tmp}/pnd-bench-XXXXXX")"
trap 'rm -rf "$data"' EXIT
"$bench" --prepare="$data"

echo "== Pendraleth =="
PND_BENCH_DIR="$data" "$bench" --benchmark_counters_tabular=true

echo
echo "== find -name '*.未保存副本-*' (warm, median of 20) =="
find "$data/章节内容" -name '*.未保存副本-*' >/dev/null
times=()
for _ in $(seq 20); do
  s=$(date +%s%N)
  find "$data/章节内容" -name '*.未保存副本-*' >/dev/null
  e=$(date +%s%N)
  times+=($(( (e - s) / 1000 )))
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f ms\n", a[int((NR+1)/2)]/1000}'
