#!/usr/bin/env bash
# Start-up measured from outside the program, on a virtual X display with a
# window manager, beside a plain Qt text editor (FeatherPad) started the same
# way in the same run; the programs take turns, medians of the runs.
#   bench/startup.sh [runs]
# The cases:
#   empty        an empty profile: launch to the window on screen
#   shelf        a works root of 500 novels, none to restore: the same
#   restore-60   the last novel (60 chapters, its first chapter 1 MB) comes
#                back: launch to content, the first frame after which the
#                window's top part no longer changes (the chapter's text and
#                the tree drawn); FeatherPad opens the same 1 MB file
#   restore-2000 the same with a novel of 2,000 chapters
# A run whose program reports the "no novel open" page while a novel comes
# back fails the benchmark.
# PND_BENCH_OTHER=<program> measures a second build of the program in the
# same turns (an earlier build, for a before and after); PND_BENCH_CASES
# picks cases ("restore-60 restore-2000").
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-8}"
if [ -z "${PND_BENCH_DISPLAY:-}" ]; then
  # The whole benchmark runs on its own display, with a window manager.
  PND_BENCH_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash "$0" "$@"
fi
build="${PND_BUILD_DIR:-$root/build}"
program="$build/bin/pendraleth"
[ -x "$program" ] || PND_TARGETS=pendraleth "$root/scripts/build" >/dev/null
command -v featherpad >/dev/null || { echo "startup.sh: featherpad is missing (scripts/install-deps)" >&2; exit 1; }
watch="$build/bin/frame_watch"
if [ ! -x "$watch" ] || [ "$root/bench/shell/frame_watch.cpp" -nt "$watch" ]; then
  mkdir -p "$build/bin"
  g++ -O2 -std=c++20 "$root/bench/shell/frame_watch.cpp" -lxcb -o "$watch"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# ---- the profiles, made once; every run of a case starts on the same one
# (the program's own writes there, its session and index, stay the same) ----
body="$work/body.md"
line='他推开门，夜色像一张旧纸慢慢摊开，雨声落在瓦上，远处的灯一盏一盏亮起来。'
for _ in $(seq 40); do printf '%s\n\n' "$line"; done > "$body"       # about 3,000 words
big="$work/big.md"
{ printf '# 第1章 雨夜\n\n'; for _ in $(seq 9000); do printf '%s\n' "$line"; done; } > "$big"  # about 1 MB

novel() {  # novel <works root> <folder name> <id> <chapters> [big first chapter]
  local d="$1/$2" c
  mkdir -p "$d/.pendraleth" "$d/章节内容"
  printf '{"id":"%s","name":"%s","description":"","directoryPath":"%s","premise":"","createdAt":"2026-01-02T03:04:05.000","updatedAt":"2026-01-02T03:04:05.000","schemaVersion":2}\n' \
    "$3" "$2" "$d" > "$d/.pendraleth/project.json"
  for c in $(seq "$4"); do
    if [ "$c" = 1 ] && [ -n "${5:-}" ]; then cp "$big" "$d/章节内容/第1章.md"; else cp "$body" "$d/章节内容/第$c章.md"; fi
  done
}

profile() {  # profile <folder> <novels> [restored novel's chapters]
  local home="$1/home" works="$1/home/Documents/Pendraleth"
  mkdir -p "$home/Documents" "$1/runtime"
  chmod 700 "$1/runtime"
  local n
  for n in $(seq "$2"); do novel "$works" "小说$n" "bench-$n" 3; done
  if [ -n "${3:-}" ]; then
    novel "$works" "长夜" "bench-restored" "$3" big
    mkdir -p "$home/Documents/pendraleth_data"
    printf '{"projects":["%s"]}\n' "$works/长夜" > "$home/Documents/pendraleth_data/recent_projects.json"
  fi
}


run_pendraleth() {  # run_pendraleth <program> <profile> <log>
  local p="$2"
  HOME="$p/home" XDG_DATA_HOME="$p/home/.local/share" XDG_CONFIG_HOME="$p/home/.config" \
    XDG_RUNTIME_DIR="$p/runtime" "$watch" "$seconds" "$1" 2>"$3"
}

run_featherpad() {  # run_featherpad [file]; its profile is kept from run to run, as the program's
  local p="$work/fp"
  mkdir -p "$p/home" "$p/runtime"
  chmod 700 "$p/runtime"
  HOME="$p/home" XDG_CONFIG_HOME="$p/home/.config" XDG_RUNTIME_DIR="$p/runtime" "$watch" "$seconds" featherpad "$@" 2>/dev/null
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

measure() {  # measure <case> <template> <key: mapped_ms|content_ms> [file for featherpad]
  local name="$1" template="$2" key="$3" file="${4:-}"
  local ours=() other=() peer=() failed=0
  for i in $(seq "$runs"); do
    out=$(run_pendraleth "$program" "$template" "$work/log")
    ours+=("$(sed -n "s/.*$key=\([0-9-]*\).*/\1/p" <<<"$out")")
    if grep -q 'empty state shown while a novel comes back' "$work/log"; then
      echo "  run $i: the \"no novel open\" page was drawn while the novel came back" >&2
      failed=1
    fi
    if [ -n "${PND_BENCH_OTHER:-}" ]; then
      out=$(run_pendraleth "$PND_BENCH_OTHER" "$template" /dev/null)
      other+=("$(sed -n "s/.*$key=\([0-9-]*\).*/\1/p" <<<"$out")")
    fi
    if [ -n "$file" ]; then out=$(run_featherpad "$file"); else out=$(run_featherpad); fi
    peer+=("$(sed -n "s/.*$key=\([0-9-]*\).*/\1/p" <<<"$out")")
  done
  local m p
  m=$(median "${ours[@]}")
  p=$(median "${peer[@]}")
  printf '%-13s %-10s pendraleth %5s ms' "$name" "${key%_ms}" "$m"
  [ -n "${PND_BENCH_OTHER:-}" ] && printf ' | other build %5s ms' "$(median "${other[@]}")"
  printf ' | featherpad %5s ms | ratio %s\n' "$p" "$(awk -v a="$m" -v b="$p" 'BEGIN {printf "%.2f", a / b}')"
  printf '    runs: %s | featherpad: %s\n' "${ours[*]}" "${peer[*]}"
  [ "$failed" = 0 ] || { echo "startup.sh: $name showed the empty state" >&2; status=1; }
}

cases="${PND_BENCH_CASES:-empty shelf restore-60 restore-2000}"
export QT_QPA_PLATFORM=xcb
openbox --sm-disable >/dev/null 2>&1 & wm=$!
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do sleep 0.05; done
status=0
# FeatherPad's first start in a new profile writes its settings: once, before the runs.
seconds=3; run_featherpad >/dev/null
for c in $cases; do
  t="$work/tmpl-$c"
  case "$c" in
    empty) profile "$t" 0; seconds=1.5; measure "$c" "$t" mapped_ms ;;
    shelf) profile "$t" 500; seconds=1.5; measure "$c" "$t" mapped_ms ;;
    restore-*)
      profile "$t" 500 "${c#restore-}"
      # One start before the runs: the index and the session are warm, as
      # on a writer's machine.
      seconds=6; run_pendraleth "$program" "$t" /dev/null >/dev/null
      seconds=3; measure "$c" "$t" content_ms "$t/home/Documents/Pendraleth/长夜/章节内容/第1章.md" ;;
  esac
done
kill $wm 2>/dev/null || true
exit $status
