#!/bin/sh
# Runs every benchmark program built in the build folder; each prints FIGURE lines.
set -eu
BUILD=${1:-build}
found=0
for b in "$BUILD"/bench/bench_*; do
    [ -x "$b" ] || continue
    found=1
    echo "== $(basename "$b")"
    "$b"
done
[ "$found" = 1 ] || echo "no benchmarks built yet"
