#!/bin/sh
# Runs every benchmark program built in the build folder; each prints FIGURE lines.
set -eu
BUILD=${1:-build}
# picocom and gtkterm are the terminals bench_vs_picocom measures the console against; only the
# benchmarks need them.
"$(dirname "$0")/../tools/install-deps.sh" picocom gtkterm
found=0
for b in "$BUILD"/bench/bench_*; do
    [ -x "$b" ] || continue
    found=1
    echo "== $(basename "$b")"
    "$b"
done
[ "$found" = 1 ] || echo "no benchmarks built yet"
# The rig's figures on the real kernel drivers under QEMU (make bench-hw, about a minute),
# where the rig's own build folder is set up (make test-hw or make bench-hw made it): it
# needs QEMU and a static build that an ordinary bench run should not have to install.
RIG_BUILD=${RIG_BUILD:-build-rig}
if [ -f "$RIG_BUILD/build.ninja" ]; then
    echo "== rig figures ($RIG_BUILD)"
    make --no-print-directory -C "$(dirname "$0")/.." bench-hw BUILD="$RIG_BUILD" || echo "rig figures: the rig run failed"
else
    echo "== rig figures: none ($RIG_BUILD is not set up; make bench-hw sets it up and prints them)"
fi
