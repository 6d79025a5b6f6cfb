#!/bin/sh
# `make lint`: clang-tidy (the checks of .clang-tidy) and cppcheck (warning, performance and
# portability) over the system's sources: diag/, link/, board/, console/ and platform/,
# and the rooms beside the dialog (capture/, viewer/, timeline/, selftest/), with the
# compile commands of a build folder of its own. Fails on any finding that is not
# suppressed: NOLINT(check) or cppcheck-suppress beside the code, or an entry with its
# reason in tools/clang-tidy.supp or tools/cppcheck.supp.
#
# LINT_BUILD: the build folder (build-lint).
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${LINT_BUILD:-build-lint}
JOBS=$(nproc)

tools/install-deps.sh clang-tidy-14 cppcheck
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# The compile commands of the system's own sources only: not tests/, bench/ or generated
# files.
mkdir -p "$BUILD/lint"
python3 - "$BUILD/compile_commands.json" "$BUILD/lint/compile_commands.json" "$ROOT" <<'PY'
import json, re, sys
source, target, root = sys.argv[1:4]
pattern = re.compile(re.escape(root) + r"/(diag|link|board|console|platform|capture|viewer|timeline|selftest)/")
commands = [c for c in json.load(open(source)) if pattern.match(c["file"])]
json.dump(commands, open(target, "w"), indent=1)
PY
FILES=$(python3 -c 'import json, sys; print("\n".join(sorted({c["file"] for c in json.load(open(sys.argv[1]))})))' \
    "$BUILD/lint/compile_commands.json")

status=0

echo "lint: clang-tidy over $(echo "$FILES" | wc -l) files"
echo "$FILES" | xargs -P "$JOBS" -n 1 clang-tidy-14 -p "$BUILD/lint" --quiet >"$BUILD/lint/clang-tidy.log" 2>&1 || true
# Every finding as "file:line:col: kind: text [check]", root-relative; those listed in
# tools/clang-tidy.supp are left out.
findings=$(grep -E '^/[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "$BUILD/lint/clang-tidy.log" | sort -u |
    sed "s|^$ROOT/||" |
    awk 'FILENAME != "-" { if ($0 !~ /^[ \t]*(#|$)/) accepted[$1 " " $2] = 1; next }
         { file = $1; sub(/:.*/, "", file); check = $NF; gsub(/[][]/, "", check);
           n = split(check, checks, ",");
           keep = 1;
           for (i = 1; i <= n; i++) if ((file " " checks[i]) in accepted) keep = 0;
           if (keep) print }' tools/clang-tidy.supp -)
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
