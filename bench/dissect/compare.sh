#!/usr/bin/env bash
# A 20 MiB TXT with 3,000 headings: our read, decode and split beside the
# floors on the same file: grep -cP with the heading pattern, and csplit
# cutting the file at every heading.
# Usage: bench/dissect/compare.sh   (PND_BUILD_DIR picks the build folder;
# the default is the optimised build of scripts/run, in build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${PND_BUILD_DIR:-$root/build}"
PND_BUILD_DIR="$build" PND_TARGETS=bench_dissect "$root/scripts/build" >/dev/null
bench="$build/bench/dissect/bench_dissect"
data="$(mktemp -d "${TMPDIR:-/tmp}/pnd-bench-XXXXXX")"
trap 'rm -rf "$data"' EXIT
"$bench" --write="$data/book.txt"
pattern='^\s*(?:第\s*[0-9零一二三四五六七八九十百千万两]{1,12}\s*[章节回卷篇集话]|(?i:chapter)\s*[0-9]{1,5}|序章|序言|楔子|引子|尾声|后记|终章|番外.{0,20})(?:.{0,30})?$'

echo "== Pendraleth (read + decode + split) =="
"$bench"

echo
echo "== grep -cP, heading pattern, same file =="
s=$(date +%s%N)
n=$(LC_ALL=C.UTF-8 grep -cP "$pattern" "$data/book.txt")
e=$(date +%s%N)
echo "$n headings in $(( (e - s) / 1000000 )) ms"

echo
echo "== csplit at every heading, same file =="
mkdir -p "$data/parts"
s=$(date +%s%N)
(cd "$data/parts" && csplit -s -z -n 5 "$data/book.txt" '/^第[0-9]*章/' '{*}')
e=$(date +%s%N)
echo "$(ls "$data/parts" | wc -l) parts in $(( (e - s) / 1000000 )) ms"
