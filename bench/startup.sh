#!/usr/bin/env bash
# Start-up time measured from outside the program: from launch until the main
# window is mapped on a virtual X display, median of several runs, with an
# empty profile each time, or with a works root of N novels
# (PND_BENCH_NOVELS=N, each with project.json and three chapters).
#   bench/startup.sh [runs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-9}"
program="${PND_BUILD_DIR:-$root/build}/bin/pendraleth"
[ -x "$program" ] || PND_TARGETS=pendraleth "$root/scripts/build" >/dev/null

exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -s "$program" "$runs" "${PND_BENCH_NOVELS:-0}" <<'INNER'
set -euo pipefail
program="$1"; runs="$2"; novels="$3"
openbox --sm-disable >/dev/null 2>&1 & wm=$!
sleep 0.5
times=()
for i in $(seq "$runs"); do
  profile="$(mktemp -d)"
  mkdir -p "$profile/home/Documents" "$profile/runtime"; chmod 700 "$profile/runtime"
  for n in $(seq "$novels"); do
    d="$profile/home/Documents/Pendraleth/小说$n"
    mkdir -p "$d/.pendraleth" "$d/章节内容"
    printf '{"id":"bench-%s","name":"小说%s"}\n' "$n" "$n" > "$d/.pendraleth/project.json"
    for c in 1 2 3; do printf '# 第%s章\n\n正文\n' "$c" > "$d/章节内容/第$c章.md"; done
  done
  start=$(date +%s%N)
  HOME="$profile/home" XDG_DATA_HOME="$profile/home/.local/share" XDG_CONFIG_HOME="$profile/home/.config" \
    XDG_RUNTIME_DIR="$profile/runtime" QT_QPA_PLATFORM=xcb "$program" >/dev/null 2>&1 & pid=$!
  # Poll every few milliseconds (xdotool's own --sync waits half a second between looks).
  until xdotool search --onlyvisible --name '^Pendraleth - AI Writing Assistant$' >/dev/null 2>&1; do
    sleep 0.005
  done
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000000 )))
  kill $pid; wait $pid 2>/dev/null || true
  rm -rf "$profile"
done
kill $wm 2>/dev/null || true
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "runs: ${times[*]} ms"
echo "median start-up (launch to window mapped): ${sorted[$(( runs / 2 ))]} ms"
INNER
