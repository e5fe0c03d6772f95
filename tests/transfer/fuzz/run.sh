#!/bin/sh
# Builds the .doc reader's fuzzer with clang and libFuzzer (packages clang-14,
# libfuzzer-14-dev) under AddressSanitizer and UBSan, and runs it for
# $1 seconds (default 120) on a corpus kept in $2 (default a temporary one).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
seconds=${1:-120}
corpus=${2:-$(mktemp -d)}
out=$(mktemp -d)
clang++-14 -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/app" $(pkg-config --cflags Qt6Core) \
  "$here/doc_reader_fuzz.cpp" "$root/app/transfer/doc_reader.cpp" \
  $(pkg-config --libs Qt6Core) -o "$out/doc_reader_fuzz"
mkdir -p "$corpus"
# -rss_limit_mb: a file that makes the reader hold more than this is a fault.
"$out/doc_reader_fuzz" -max_total_time="$seconds" -rss_limit_mb=512 -max_len=65536 -timeout=5 "$corpus"
