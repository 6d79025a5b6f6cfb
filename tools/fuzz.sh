#!/bin/sh
# Builds the libFuzzer targets (tests/fuzz) with clang in a folder of their own and runs
# each for a bounded time, printing `FIGURE fuzz_<target>_execs <n> runs` for each and the
# report of any crash. Fails when a target crashed.
#
# Usage: tools/fuzz.sh [target ...]     (default: every target)
# FUZZ_SECONDS: time per target (default 60); FUZZ_BUILD: the build folder (build-fuzz).
# Each run starts from the seeds of tests/fuzz/corpus/<target>/ and from what earlier runs
# kept in $FUZZ_BUILD/corpus/<target>/; a crashing input is kept in
# $FUZZ_BUILD/crashes/<target>/.
set -eu
cd "$(dirname "$0")/.."
BUILD=${FUZZ_BUILD:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
CXX_FUZZ=clang++-14

tools/install-deps.sh clang-14 libclang-rt-14-dev
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$CXX_FUZZ" \
    -DWRENLINE_SANITIZE=address,undefined -DWRENLINE_FUZZ=ON >/dev/null
cmake --build "$BUILD" --target wl_fuzz_all

targets="$*"
if [ -z "$targets" ]; then
    targets=$(cd tests/fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
fi

failed=""
for target in $targets; do
    name=${target#fuzz_}
    corpus="$BUILD/corpus/$target"
    crashes="$BUILD/crashes/$target"
    log="$BUILD/logs/$target.log"
    mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
    dict=""
    [ -f "tests/fuzz/$target.dict" ] && dict="-dict=tests/fuzz/$target.dict"
    # libFuzzer stops by itself after max_total_time; a unit that runs over 10 s counts as
    # a hang; the outer timeout is a last guard should the fuzzer itself not stop.
    status=0
    timeout -k 10 $((SECONDS_EACH + 60)) "$BUILD/tests/fuzz/$target" -max_total_time="$SECONDS_EACH" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$crashes/" $dict \
        "$corpus" "tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    echo "FIGURE fuzz_${name}_execs ${execs:-0} runs"
    if [ "$status" != 0 ]; then
        failed="$failed $target"
        echo "CRASH $target (exit $status), log $log:"
        grep -E 'runtime error|property failed|ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer)|SUMMARY|Test unit written|^    #[0-9]+ ' "$log" | head -n 40
    fi
done
if [ -n "$failed" ]; then
    echo "fuzz: crashed:$failed"
    exit 1
fi
