#!/usr/bin/env bash
# HTML to text of a 5 MiB page: ours beside Python's html.parser flattening
# the same page (text nodes joined, white space collapsed), and lynx -dump
# when it is installed.
# Usage: bench/web/compare.sh   (PND_BUILD_DIR picks the build folder; the
# default is the optimised build of scripts/run, in build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${PND_BUILD_DIR:-$root/build}"
PND_BUILD_DIR="$build" PND_TARGETS=bench_web "$root/scripts/build" >/dev/null
bench="$build/bench/web/bench_web"
data="$(mktemp -d "${TMPDIR:-/tmp}/pnd-bench-XXXXXX")"
trap 'rm -rf "$data"' EXIT
"$bench" --write="$data/page.html"

echo "== Pendraleth =="
"$bench"

echo
echo "== python3 html.parser, same page =="
python3 - "$data/page.html" <<'PY'
import html.parser, re, sys, time
data = open(sys.argv[1], encoding="utf-8").read()
class Flat(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts, self.skip = [], 0
    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style"): self.skip += 1
    def handle_endtag(self, tag):
        if tag in ("script", "style") and self.skip: self.skip -= 1
    def handle_data(self, d):
        if not self.skip: self.parts.append(d)
best = None
for _ in range(3):
    s = time.perf_counter()
    p = Flat(); p.feed(data); p.close()
    text = re.sub(r"\s+", " ", " ".join(p.parts)).strip()
    e = (time.perf_counter() - s) * 1000
    best = e if best is None else min(best, e)
print(f"html.parser flatten: {best:.1f} ms (best of 3, {len(text)} characters)")
PY

if command -v lynx >/dev/null; then
  echo
  echo "== lynx -dump, same page =="
  s=$(date +%s%N)
  lynx -dump -nolist -assume_charset=utf-8 "$data/page.html" >/dev/null
  e=$(date +%s%N)
  echo "lynx -dump: $(( (e - s) / 1000000 )) ms"
fi
