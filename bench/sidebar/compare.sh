#!/usr/bin/env bash
# The side bar's listing against the shell on the same 2,000-chapter folder:
#   bench/sidebar/compare.sh [build-folder]
set -euo pipefail
build=${1:-/work/main/build}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/章节内容" "$root/小说资料/人物"
line='　　夜色渐深，城门外的风吹得旗帜猎猎作响。'
for i in $(seq 1 2000); do
  for _ in $(seq 1 40); do echo "$line"; done >"$root/章节内容/第${i}章 风起.md"
done
for i in $(seq 1 20); do echo 设定 >"$root/小说资料/人物/角色$i.md"; done
echo 大纲 >"$root/小说资料/大纲.md"

cd "$root"
echo "find 章节内容 -name '*.md' | sort -V (10 runs):"
start=$(date +%s%N)
for _ in $(seq 1 10); do find 章节内容 -name '*.md' | sort -V >/dev/null; done
end=$(date +%s%N)
echo "  $(( (end - start) / 10000000 )).$(( (end - start) / 100000 % 100 )) ms per run"
echo "  $(find 章节内容 -name '*.md' | wc -l) files"

PND_BENCH_TREE_ROOT="$root" "$build/bench/sidebar/bench_sidebar_tree"
