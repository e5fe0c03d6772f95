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
#   (the restoring writer has answered the age question on an earlier start;
#   PND_BENCH_FRESH_GATE=1 leaves it open over the restored novel)
# Each case prints its ratio to FeatherPad first, for the time and for the
# memory each holds at rest (proportional set size at the end of the watch).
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
[ -x "$program" ] || PND_BUILD_DIR="$build" PND_TARGETS=pendraleth "$root/scripts/build" >/dev/null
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
# profile <folder> <novels> [chapters of the novel that comes back]: a works
# root of <novels> novels of three chapters of about 3,000 words; the novel
# that comes back ("长夜") has a first chapter of about 1 MB.
profile() {
  python3 - "$@" <<'PY'
import json, os, sys
folder, novels = sys.argv[1], int(sys.argv[2])
restored = int(sys.argv[3]) if len(sys.argv) > 3 else 0
home = os.path.join(folder, "home")
works = os.path.join(home, "Documents", "Pendraleth")
os.makedirs(os.path.join(folder, "runtime"), mode=0o700, exist_ok=True)
line = "他推开门，夜色像一张旧纸慢慢摊开，雨声落在瓦上，远处的灯一盏一盏亮起来。"
body = (line + "\n\n") * 40
def novel(name, ident, chapters, big=False):
    d = os.path.join(works, name)
    os.makedirs(os.path.join(d, ".pendraleth"), exist_ok=True)
    os.makedirs(os.path.join(d, "章节内容"), exist_ok=True)
    record = {"id": ident, "name": name, "description": "", "directoryPath": d, "premise": "",
              "createdAt": "2026-01-02T03:04:05.000", "updatedAt": "2026-01-02T03:04:05.000", "schemaVersion": 2}
    with open(os.path.join(d, ".pendraleth", "project.json"), "w") as f:
        json.dump(record, f, ensure_ascii=False)
    for c in range(1, chapters + 1):
        text = "# 第1章 雨夜\n\n" + (line + "\n") * 9000 if big and c == 1 else "# 第%d章\n\n" % c + body
        with open(os.path.join(d, "章节内容", "第%d章.md" % c), "w") as f:
            f.write(text)
    return d
for n in range(1, novels + 1):
    novel("小说%d" % n, "bench-%d" % n, 3)
os.makedirs(os.path.join(home, "Documents"), exist_ok=True)
if restored:
    d = novel("长夜", "bench-restored", restored, big=True)
    data = os.path.join(home, "Documents", "pendraleth_data")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "recent_projects.json"), "w") as f:
        json.dump({"projects": [d]}, f, ensure_ascii=False)
    # A writer who comes back to a novel answered the age question on an
    # earlier start (PND_BENCH_FRESH_GATE=1 leaves it unanswered).
    if not os.environ.get("PND_BENCH_FRESH_GATE"):
        support = os.path.join(home, ".local", "share", "com.pendraleth", "Pendraleth")
        os.makedirs(support, exist_ok=True)
        with open(os.path.join(support, "age_confirmation.json"), "w") as f:
            json.dump({"adultConfirmed": True, "schemaVersion": 1}, f)
PY
}

run_pendraleth() {  # run_pendraleth <program> <profile> <log>
  local p="$2"
  HOME="$p/home" XDG_DATA_HOME="$p/home/.local/share" XDG_CONFIG_HOME="$p/home/.config" \
    XDG_RUNTIME_DIR="$p/runtime" "$watch" "$seconds" "$1" 2>"$3" || true
}

run_featherpad() {  # run_featherpad [file]; its profile is kept from run to run, as the program's
  local p="$work/fp"
  mkdir -p "$p/home" "$p/runtime"
  chmod 700 "$p/runtime"
  HOME="$p/home" XDG_CONFIG_HOME="$p/home/.config" XDG_RUNTIME_DIR="$p/runtime" "$watch" "$seconds" featherpad "$@" 2>/dev/null || true
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
field() { sed -n "s/.*$1=\([0-9-]*\).*/\1/p" <<<"$2"; }

measure() {  # measure <case> <template> <key: mapped_ms|content_ms> [file for featherpad]
  local name="$1" template="$2" key="$3" file="${4:-}"
  local ours=() other=() peer=() oursMem=() otherMem=() peerMem=() failed=0
  for i in $(seq "$runs"); do
    out=$(run_pendraleth "$program" "$template" "$work/log")
    ours+=("$(field "$key" "$out")")
    oursMem+=("$(field pss_kb "$out")")
    if grep -q 'empty state shown while a novel comes back' "$work/log"; then
      echo "  run $i: the \"no novel open\" page was drawn while the novel came back" >&2
      failed=1
    fi
    if [ -n "${PND_BENCH_OTHER:-}" ]; then
      out=$(run_pendraleth "$PND_BENCH_OTHER" "$template" /dev/null)
      other+=("$(field "$key" "$out")")
      otherMem+=("$(field pss_kb "$out")")
    fi
    if [ -n "$file" ]; then out=$(run_featherpad "$file"); else out=$(run_featherpad); fi
    peer+=("$(field "$key" "$out")")
    peerMem+=("$(field pss_kb "$out")")
    # A floor that did not come on screen measured nothing.
    [ -n "${peer[-1]}" ] || { echo "startup.sh: featherpad gave no ${key%_ms} time in run $i: the floor did not run" >&2; exit 1; }
  done
  local m p mm pm
  m=$(median "${ours[@]}")
  p=$(median "${peer[@]}")
  mm=$(median "${oursMem[@]}")
  pm=$(median "${peerMem[@]}")
  # The ratio to the peer first, then the figures it is made of.
  printf '%-13s %-8s ratio %s | pendraleth %5s ms' "$name" "${key%_ms}" "$(ratio "$m" "$p")" "$m"
  [ -n "${PND_BENCH_OTHER:-}" ] && printf ' | other build %5s ms' "$(median "${other[@]}")"
  printf ' | featherpad %5s ms\n' "$p"
  printf '%-13s %-8s ratio %s | pendraleth %6s kB' "" memory "$(ratio "$mm" "$pm")" "$mm"
  [ -n "${PND_BENCH_OTHER:-}" ] && printf ' | other build %6s kB' "$(median "${otherMem[@]}")"
  printf ' | featherpad %6s kB (proportional set size at rest, the end of the watch)\n' "$pm"
  printf '    runs: %s | featherpad: %s\n' "${ours[*]}" "${peer[*]}"
  [ "$failed" = 0 ] || { echo "startup.sh: $name showed the empty state" >&2; status=1; }
}

cases="${PND_BENCH_CASES:-empty shelf restore-60 restore-2000}"
export QT_QPA_PLATFORM=xcb
openbox --sm-disable >/dev/null 2>&1 & wm=$!
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do sleep 0.05; done
status=0
echo "startup.sh $(date -u +%F), $runs runs a case, load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
# FeatherPad's first start in a new profile writes its settings: once, before the runs.
seconds=5; run_featherpad >/dev/null
for c in $cases; do
  t="$work/tmpl-$c"
  case "$c" in
    empty) profile "$t" 0; seconds=4; measure "$c" "$t" mapped_ms ;;
    shelf) profile "$t" 500; seconds=4; measure "$c" "$t" mapped_ms ;;
    restore-*)
      profile "$t" 500 "${c#restore-}"
      # One start before the runs: the index and the session are warm, as
      # on a writer's machine.
      seconds=6; run_pendraleth "$program" "$t" /dev/null >/dev/null
      seconds=5; measure "$c" "$t" content_ms "$t/home/Documents/Pendraleth/长夜/章节内容/第1章.md" ;;
  esac
done
kill $wm 2>/dev/null || true
exit $status
