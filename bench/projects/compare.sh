#!/usr/bin/env bash
# The project store's benchmarks side by side with the tools a shell user
# would reach for, on one data set (a novel of 2,000 chapters x 3,000
# characters; documents.json with 50,000 rows of 50 other novels):
#   refresh of the index   vs  sqlite3 upserting the same rows in one transaction
#                              and jq rewriting documents.json once
#   opening the novel      vs  find 章节内容 -name '*.md' -print0 | xargs -0 wc -m
#     (its first open, with none of its rows in the index, and a warm one;
#     PND_ROUNDS rounds of both beside the floor, 3 unless told)
#   saving a 20 KB chapter vs  dd conv=fsync + mv
# Usage: bench/projects/compare.sh   (PND_BUILD_DIR picks the build folder)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${PND_BUILD_DIR:-$root/build}"
PND_BUILD_DIR="$build" PND_TARGETS=bench_projects "$root/scripts/build" >/dev/null
bench="$build/bench/projects/bench_projects"
data="$(mktemp -d "${TMPDIR:-/tmp}/pnd-bench-XXXXXX")"
trap 'rm -rf "$data"' EXIT
"$bench" --prepare="$data"

ms() { local s=$1 e=$2; echo "$(( (e - s) / 1000000 )) ms"; }

echo "== Pendraleth =="
PND_BENCH_DIR="$data" "$bench" --benchmark_counters_tabular=true --benchmark_filter='-BM_OpenNovel'

echo
echo "== Index refresh: peers =="
if command -v sqlite3 >/dev/null; then
  db="$data/index.db"
  jq -r '.[] | [.id, .projectId, .title, .filePath, .wordCount, .createdAt, .updatedAt] | @tsv' "$data/documents.base.json" > "$data/base.tsv"
  jq -r '.[] | [.id, .projectId, .title, .filePath, .wordCount, .createdAt, .updatedAt] | @tsv' "$data/refresh_rows.json" > "$data/new.tsv"
  sqlite3 "$db" "create table documents(id text primary key, projectId text, title text, filePath text, wordCount int, createdAt text, updatedAt text);" \
    ".mode tabs" ".import $data/base.tsv documents"
  {
    echo "create temp table incoming(id text, projectId text, title text, filePath text, wordCount int, createdAt text, updatedAt text);"
    echo ".mode tabs"
    echo ".import $data/new.tsv incoming"
  } > "$data/load.sql"
  s=$(date +%s%N)
  sqlite3 "$db" ".read $data/load.sql" "begin;" \
    "insert into documents select * from incoming where true on conflict(id) do update set title=excluded.title, wordCount=excluded.wordCount, updatedAt=excluded.updatedAt;" \
    "delete from documents where projectId='p-big' and id not in (select id from incoming);" "commit;"
  e=$(date +%s%N)
  echo "sqlite3, 2,000 upserts in one transaction (incl. loading them): $(ms "$s" "$e")"
else
  echo "sqlite3 not installed: comparison skipped"
fi
if command -v jq >/dev/null; then
  s=$(date +%s%N)
  jq -c --slurpfile new "$data/refresh_rows.json" '[.[] | select(.projectId != "p-big")] + $new[0]' \
    "$data/documents.base.json" > "$data/documents.jq.json"
  e=$(date +%s%N)
  echo "jq, one rewrite of documents.json: $(ms "$s" "$e")"
else
  echo "jq not installed: comparison skipped"
fi

echo
echo "== Opening the novel, beside the floor find | xargs wc -m over 2,000 chapters =="
( cd "$data/works/巨著" && find 章节内容 -name '*.md' -print0 | xargs -0 wc -m >/dev/null )  # warm
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
for round in $(seq "${PND_ROUNDS:-3}"); do
  load="$(cut -d' ' -f1-3 /proc/loadavg)"
  # The refresh puts the novel's rows in the index for the warm open.
  PND_BENCH_DIR="$data" "$bench" --benchmark_filter='BM_RefreshIndex|BM_OpenNovel' --benchmark_format=json \
    > "$data/open.json"
  first="$(jq '[.benchmarks[] | select(.name | startswith("BM_OpenNovelFirst/")) | .real_time][0]' "$data/open.json")"
  warm="$(jq '[.benchmarks[] | select(.name | startswith("BM_OpenNovelWarm/")) | .real_time][0]' "$data/open.json")"
  s=$(date +%s%N)
  ( cd "$data/works/巨著" && find 章节内容 -name '*.md' -print0 | xargs -0 wc -m >/dev/null )
  e=$(date +%s%N)
  floor="$(awk -v n=$(( e - s )) 'BEGIN { printf "%.1f", n / 1e6 }')"
  printf 'round %s (load %s): first open %.1f ms (%s× floor), warm open %.1f ms (%s× floor), floor %s ms\n' \
    "$round" "$load" "$first" "$(ratio "$first" "$floor")" "$warm" "$(ratio "$warm" "$floor")" "$floor"
done

echo
echo "== Saving a 20 KB chapter: peer =="
mkdir -p "$data/dd"
head -c 20480 /dev/urandom > "$data/dd/src"
s=$(date +%s%N)
for i in $(seq 20); do
  dd if="$data/dd/src" of="$data/dd/第1章.md.tmp" bs=20480 conv=fsync status=none
  mv -f "$data/dd/第1章.md.tmp" "$data/dd/第1章.md"
done
e=$(date +%s%N)
echo "dd conv=fsync + mv, per save: $(( (e - s) / 20000 )) µs"
