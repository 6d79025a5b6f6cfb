#!/bin/sh
# Runs every benchmark program built in the build folder; each prints FIGURE lines.
set -eu
BUILD=${1:-build}
# picocom is the terminal bench_vs_picocom measures the console against; only the
# benchmarks need it.
"$(dirname "$0")/../tools/install-deps.sh" picocom
found=0
for b in "$BUILD"/bench/bench_*; do
    [ -x "$b" ] || continue
    found=1
    echo "== $(basename "$b")"
    "$b"
done
[ "$found" = 1 ] || echo "no benchmarks built yet"
