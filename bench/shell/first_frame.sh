#!/usr/bin/env bash
# Pictures of the first frame the writer sees, taken from outside the
# program on a virtual X display with a window manager:
#   bench/shell/first_frame.sh <out folder>
# For a fresh home (three novels, nothing to restore) and a home whose last
# novel comes back, at 1024 and 1440 wide, light and dark: first-<case>-
# <theme>-<width>.png, the first grab with anything painted in it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${1:?out folder}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
if [ -z "${PND_BENCH_DISPLAY:-}" ]; then
  PND_BENCH_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash "$0" "$@"
fi
build="${PND_BUILD_DIR:-$root/build}"
program="$build/bin/pendraleth"
watch="$build/bin/frame_watch"
if [ ! -x "$watch" ] || [ "$root/bench/shell/frame_watch.cpp" -nt "$watch" ]; then
  mkdir -p "$build/bin"
  g++ -O2 -std=c++20 "$root/bench/shell/frame_watch.cpp" -lxcb -o "$watch"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=xcb
openbox --sm-disable >/dev/null 2>&1 & wm=$!
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do sleep 0.05; done

# home <folder> <restore: 0|1> <theme>
home() {
  python3 - "$@" <<'PY'
import json, os, sys
folder, restore, theme = sys.argv[1], sys.argv[2] == "1", sys.argv[3]
home = os.path.join(folder, "home")
works = os.path.join(home, "Documents", "Pendraleth")
data = os.path.join(home, "Documents", "pendraleth_data")
support = os.path.join(home, ".local", "share", "com.pendraleth", "Pendraleth")
for d in (works, data, support, os.path.join(folder, "runtime")):
    os.makedirs(d, exist_ok=True)
os.chmod(os.path.join(folder, "runtime"), 0o700)
line = "他推开门，夜色像一张旧纸慢慢摊开，雨声落在瓦上，远处的灯一盏一盏亮起来。"
for n, name in enumerate(["长夜", "星河", "旧城"]):
    d = os.path.join(works, name)
    os.makedirs(os.path.join(d, ".pendraleth"), exist_ok=True)
    os.makedirs(os.path.join(d, "章节内容"), exist_ok=True)
    with open(os.path.join(d, ".pendraleth", "project.json"), "w") as f:
        json.dump({"id": "novel-%d" % n, "name": name, "description": "", "directoryPath": d,
                   "createdAt": "2026-01-02T03:04:05.000", "updatedAt": "2026-01-0%dT03:04:05.000" % (n + 2),
                   "schemaVersion": 2}, f, ensure_ascii=False)
    for c in range(1, 4):
        with open(os.path.join(d, "章节内容", "第%d章.md" % c), "w") as f:
            f.write("# 第%d章\n\n" % c + (line + "\n\n") * 30)
with open(os.path.join(data, "settings.json"), "w") as f:
    json.dump({"themeMode": theme}, f)
# The age question was answered, so the first frame is the program's own.
with open(os.path.join(support, "age_confirmation.json"), "w") as f:
    json.dump({"adultConfirmed": True, "confirmedAt": "2026-01-01T00:00:00.000Z", "schemaVersion": 1}, f)
if restore:
    with open(os.path.join(data, "recent_projects.json"), "w") as f:
        json.dump({"projects": [os.path.join(works, "长夜")]}, f, ensure_ascii=False)
PY
}

# PPM to PNG, with the standard library only.
png() {
  python3 - "$1" "$2" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
head, rest = data.split(b"\n", 1)
_, w, h, _ = head.split()
w, h = int(w), int(h)
rows = b"".join(b"\0" + rest[y * w * 3:(y + 1) * w * 3] for y in range(h))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
with open(sys.argv[2], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))
PY
}

for case in fresh restored; do
  for theme in light dark; do
    for width in 1024 1440; do
      p="$work/$case-$theme-$width"
      home "$p" "$([ "$case" = restored ] && echo 1 || echo 0)" "$theme"
      HOME="$p/home" XDG_DATA_HOME="$p/home/.local/share" XDG_CONFIG_HOME="$p/home/.config" XDG_RUNTIME_DIR="$p/runtime" \
        FRAME_WATCH_FIRST="$p/first.ppm" "$watch" 4 "$program" -geometry "${width}x800+10+10" >/dev/null 2>"$p/log" || true
      if [ -f "$p/first.ppm" ]; then
        png "$p/first.ppm" "$out/first-$case-$theme-$width.png"
        echo "first-$case-$theme-$width.png ($(grep -o 'first painted frame at [0-9]* ms' "$p/log"))"
      else
        echo "first-$case-$theme-$width: no painted frame" >&2
      fi
    done
  done
done
kill $wm 2>/dev/null || true
