#!/usr/bin/env bash
# The two 2 MiB pages (5,000 contents links; 10,000 unclosed "<a") scraped by
# the sites' reader beside the floor on the same files: grep -o '<a ' | wc -l.
# Then 20 chapters from a loopback site answering each in 200 ms.
# Usage: bench/dissect/compare_sites.sh   (PND_BUILD_DIR picks the build folder;
# the default is the optimised build of scripts/run, in build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${PND_BUILD_DIR:-$root/build}"
PND_BUILD_DIR="$build" PND_BENCHMARKS=1 PND_TARGETS=bench_dissect_sites \
  "$root/scripts/build" >/dev/null
bench="$build/bench/dissect/bench_dissect_sites"
data="$(mktemp -d "${TMPDIR:-/tmp}/pnd-bench-XXXXXX")"
trap 'rm -rf "$data"' EXIT
"$bench" --write="$data"

for page in contents unclosed; do
  echo "== grep -o '<a ' | wc -l, $page.html =="
  s=$(date +%s%N)
  n=$(grep -o '<a ' "$data/$page.html" | wc -l)
  e=$(date +%s%N)
  echo "$n anchors in $(( (e - s) / 1000000 )) ms"
done

echo
echo "== Pendraleth =="
"$bench"
