#!/bin/sh
# Boots the rig under QEMU and runs the families' tests in it (rig/README.md).
# Usage: [RIG_FAMILIES="ftdi cp210x"] rig/run.sh BUILD_FOLDER   (every family of the table by default)
# RIG_BENCH=1 (the default) runs each family's figures (rig_bench, FIGURE lines, kept in
# BUILD_FOLDER/rig/figures) after its tests, RIG_BENCH=only the figures alone, 0 none.
# Prints the guest's console, keeps it in BUILD_FOLDER/rig/run.log, and exits with the
# guest's "RIG EXIT" status; a run that does not end within RIG_TIMEOUT seconds (300) is
# stopped and fails.
set -eu
BUILD=${1:?usage: run.sh BUILD_FOLDER}
KERNEL=${RIG_KERNEL:-/boot/vmlinuz-6.1.0-59-amd64}
TIMEOUT=${RIG_TIMEOUT:-300}
HERE=$(cd "$(dirname "$0")" && pwd)
# Every family of the table unless RIG_FAMILIES names some.
ALL=$(grep -v '^#' "$HERE/guest/families" | awk 'NF >= 5 { print $1 }')
FAMILIES=$(echo ${RIG_FAMILIES:-$ALL} | tr ' ' ',')
OUT=$BUILD/rig
LOG=$OUT/run.log

"$HERE/build-image.sh" "$BUILD"
# ttyS0 is the console; ttyS1 is the 16550 under test (serial8250) and ttyS2 its far end,
# joined by one socket: a telnet server at ttyS1's end, so that the far end can send a
# break (rig/emu/serial8250.cpp).
start=$(date +%s)
set +e
timeout --foreground -k 5 "$TIMEOUT" qemu-system-x86_64 \
    -accel tcg,thread=multi -smp 2 -m 512 -nographic -no-reboot \
    -kernel "$KERNEL" -initrd "$OUT/initramfs.cpio" \
    -serial mon:stdio \
    -chardev socket,id=uart,path="$OUT/uart.sock",server=on,wait=off,telnet=on -serial chardev:uart \
    -chardev socket,id=uartfar,path="$OUT/uart.sock" -serial chardev:uartfar \
    -append "console=ttyS0 quiet loglevel=4 panic=-1 RIG_FAMILIES=$FAMILIES RIG_BENCH=${RIG_BENCH:-1}" \
    < /dev/null 2>&1 | tr -d '\r' | tee "$LOG"
set -e
took=$(( $(date +%s) - start ))
grep '^FIGURE ' "$LOG" > "$OUT/figures" || true
status=$(sed -n 's/^RIG EXIT \([0-9]*\).*/\1/p' "$LOG" | tail -1)
if [ -z "$status" ]; then
    echo "rig: no RIG EXIT within ${TIMEOUT}s (took ${took}s); the log is $LOG" >&2
    exit 124
fi
echo "rig: families $FAMILIES, exit $status, ${took}s; $(grep -c ' PASS$' "$LOG") passed, $(grep -c '^RIG .* FAIL' "$LOG") failed, $(grep -c '^RIG .* KNOWN ' "$LOG") known faults; the log is $LOG"
exit "$status"
