#!/bin/sh
# `make lint`: clang-tidy (the checks of .clang-tidy) and cppcheck (warning, performance and
# portability) over every room's sources and headers: the system's (diag/, link/, board/,
# console/, platform/) and the rooms beside the dialog (every other top-level folder with a
# CMakeLists.txt, and platform/net/), with the compile commands of a build folder of its
# own; tests/, bench/ and rig/ are not linted. The naming rule (readability-identifier-
# naming, the README's "How the code is laid out") is held to the rooms beside the dialog
# only: the dialog's own code keeps the names the system gives it. Fails on any finding
# that is not suppressed: NOLINT(check) or cppcheck-suppress beside the code, or an entry
# with its reason in tools/clang-tidy.supp or tools/cppcheck.supp.
#
# LINT_BUILD: the build folder (build-lint). JOBS: how many analyses at once (nproc).
# LINT_ROOMS: only these rooms' sources (a space-separated list of folders), for a quick
# look at one room; their headers' findings are kept as ever.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${LINT_BUILD:-build-lint}
JOBS=${JOBS:-$(nproc)}

# The rooms: the top-level folders that build a part of the program. The dialog's own are
# named; every other is beside it.
DIALOG_ROOMS="diag link board console platform"
ROOMS=$(for d in */; do d=${d%/}; case "$d" in tests|bench|rig|build*|docs|tools|examples) continue ;; esac;
    [ -f "$d/CMakeLists.txt" ] && echo "$d"; done | tr '\n' ' ')
BESIDE=$(for d in $ROOMS; do case " $DIALOG_ROOMS " in *" $d "*) ;; *) echo "$d" ;; esac; done | tr '\n' ' ')
# platform/net/ is a room beside the dialog that lives under platform/.
BESIDE="$BESIDE platform/net"
ALTERNATION=$(echo $ROOMS | tr ' ' '|')
HEADER_FILTER="$ROOT/($ALTERNATION)/"
SELECTED=${LINT_ROOMS:-$ROOMS}

tools/install-deps.sh clang-tidy-14 cppcheck
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# The compile commands of the system's own sources only: not tests/, bench/ or generated
# files.
mkdir -p "$BUILD/lint"
python3 - "$BUILD/compile_commands.json" "$BUILD/lint/compile_commands.json" "$ROOT" "$SELECTED" <<'PY'
import json, re, sys
source, target, root, rooms = sys.argv[1:5]
pattern = re.compile(re.escape(root) + r"/(" + "|".join(re.escape(r) for r in rooms.split()) + r")/")
commands = [c for c in json.load(open(source)) if pattern.match(c["file"])]
json.dump(commands, open(target, "w"), indent=1)
PY
FILES=$(python3 -c 'import json, sys; print("\n".join(sorted({c["file"] for c in json.load(open(sys.argv[1]))})))' \
    "$BUILD/lint/compile_commands.json")

status=0

echo "lint: clang-tidy over $(echo "$FILES" | wc -l) files"
echo "$FILES" | xargs -P "$JOBS" -n 1 clang-tidy-14 -p "$BUILD/lint" --quiet --header-filter="$HEADER_FILTER" \
    >"$BUILD/lint/clang-tidy.log" 2>&1 || true
# Every finding as "file:line:col: kind: text [check]", root-relative; those listed in
# tools/clang-tidy.supp are left out.
findings=$(grep -E '^/[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "$BUILD/lint/clang-tidy.log" | sort -u |
    sed "s|^$ROOT/||" |
    awk 'FILENAME != "-" { if ($0 !~ /^[ \t]*(#|$)/) accepted[$1 " " $2] = 1; next }
         { file = $1; sub(/:.*/, "", file); check = $NF; gsub(/[][]/, "", check);
           n = split(check, checks, ",");
           keep = 1;
           for (i = 1; i <= n; i++) if ((file " " checks[i]) in accepted) keep = 0;
           if (keep) print }' tools/clang-tidy.supp - |
    awk -v beside="$BESIDE" 'BEGIN { n = split(beside, rooms, " ") }
         /\[readability-identifier-naming\]$/ { keep = 0;
           for (i = 1; i <= n; i++) if (index($0, rooms[i] "/") == 1) keep = 1;
           if (!keep) next }
         { print }')
# A file that could not be analysed at all says so on a line of its own.
failures=$(grep -E '^Error while processing ' "$BUILD/lint/clang-tidy.log" || true)
if [ -n "$failures" ]; then
    echo "$failures"
    status=1
fi
if [ -n "$findings" ]; then
    echo "$findings"
    echo "lint: clang-tidy: $(echo "$findings" | wc -l) findings (full output in $BUILD/lint/clang-tidy.log)"
    status=1
fi

echo "lint: cppcheck"
cppcheck --project="$BUILD/lint/compile_commands.json" --std=c++20 -D__linux__ --library=posix \
    --enable=warning,performance,portability --inline-suppr --suppressions-list=tools/cppcheck.supp \
    -j "$JOBS" -q --error-exitcode=1 --template='{file}:{line}: {severity}: {message} [{id}]' || status=1

if [ "$status" = 0 ]; then echo "lint: clean"; else echo "lint: findings above"; fi
exit "$status"
