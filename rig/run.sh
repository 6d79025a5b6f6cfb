#!/bin/sh
# Boots the rig under QEMU and runs the families' tests in it (rig/README.md).
# Usage: [RIG_FAMILIES="ftdi cp210x"] rig/run.sh BUILD_FOLDER   (every family of the table by default)
# RIG_BENCH=1 (the default) runs each family's figures (rig_bench, FIGURE lines, kept in
# BUILD_FOLDER/rig/figures) after its tests, RIG_BENCH=only the figures alone, 0 none.
# RIG_NET names another build of the network row's host program (BUILD_FOLDER/rig/rig_net
# by default), for instance one with the sanitizers, and RIG_NET_PREFIX a command it is run
# under (words, e.g. "setarch x86_64 -R" for ThreadSanitizer).
# Prints the guest's console, keeps it in BUILD_FOLDER/rig/run.log, and exits with the
# guest's "RIG EXIT" status; a run that does not end within RIG_TIMEOUT seconds (480) is
# stopped and fails.
set -eu
BUILD=${1:?usage: run.sh BUILD_FOLDER}
KERNEL=${RIG_KERNEL:-/boot/vmlinuz-6.1.0-59-amd64}
TIMEOUT=${RIG_TIMEOUT:-480}
HERE=$(cd "$(dirname "$0")" && pwd)
# Every family of the table unless RIG_FAMILIES names some.
ALL=$(grep -v '^#' "$HERE/guest/families" | awk 'NF >= 5 { print $1 }')
FAMILIES=$(echo ${RIG_FAMILIES:-$ALL} | tr ' ' ',')
OUT=$BUILD/rig
LOG=$OUT/run.log

"$HERE/build-image.sh" "$BUILD"

# The network row (guest/families' "net"): the guest gets an e1000 on QEMU's user network,
# cut off from everything but three forwards from free ports of the host's loopback:
# ser2net's 2001, the emulator's control (7000) and the port the results go back to
# (7001). Once the guest says "RIG net - serving", rig_net (built here, for the host) runs
# its tests through them and its result lines go to the guest, which prints and counts them.
NET=""
case ",$FAMILIES," in *,net,*) [ "${RIG_BENCH:-1}" = only ] || NET=1 ;; esac
NIC="-nic none"
NET_PROGRAM=${RIG_NET:-$OUT/rig_net}
if [ -n "$NET" ]; then
    [ -x "$NET_PROGRAM" ] || { echo "run.sh: $NET_PROGRAM is missing (build rig_net in $BUILD)" >&2; exit 1; }
    set -- $(/usr/bin/python3 -c '
import socket
held = [socket.socket() for _ in range(3)]
for s in held: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in held))')
    [ $# = 3 ] || { echo "run.sh: no free ports on the loopback for the network row" >&2; exit 1; }
    SER2NET_PORT=$1 CONTROL_PORT=$2 RESULTS_PORT=$3
    NIC="-nic user,model=e1000,restrict=on,hostfwd=tcp:127.0.0.1:$SER2NET_PORT-:2001,hostfwd=tcp:127.0.0.1:$CONTROL_PORT-:7000,hostfwd=tcp:127.0.0.1:$RESULTS_PORT-:7001"
fi

# Runs rig_net once the guest serves, and hands its result lines to the guest (a rig_net
# that fails without a line of its own still gives one); nothing when the guest ends first.
# rig_net is bounded (100 s) inside the guest's wait for its results (120 s).
net_host() {
    until grep -q '^RIG net - serving' "$LOG" 2>/dev/null; do
        kill -0 "$qemu" 2>/dev/null || return 0
        sleep 0.2
    done
    timeout -k 5 100 ${RIG_NET_PREFIX:-} "$NET_PROGRAM" --ser2net "127.0.0.1:$SER2NET_PORT" --control "tcp:127.0.0.1:$CONTROL_PORT" > "$OUT/net.results" 2>&1
    rc=$?
    [ "$rc" = 0 ] || grep -q '^RIG net - .* FAIL' "$OUT/net.results" || echo "RIG net - rig_net FAIL exit $rc" >> "$OUT/net.results"
    socat -u "OPEN:$OUT/net.results" "TCP:127.0.0.1:$RESULTS_PORT" || echo "run.sh: the results did not reach the guest" >&2
}
# ttyS0 is the console; ttyS1 is the 16550 under test (serial8250) and ttyS2 its far end,
# joined by one socket: a telnet server at ttyS1's end, so that the far end can send a
# break (rig/emu/serial8250.cpp).
start=$(date +%s)
set +e
rm -f "$LOG"
# The console goes to the log line by line (stdbuf), so that net_host sees "serving" at once.
timeout --foreground -k 5 "$TIMEOUT" qemu-system-x86_64 \
    -accel tcg,thread=multi -smp 2 -m 512 -nographic -no-reboot \
    -kernel "$KERNEL" -initrd "$OUT/initramfs.cpio" \
    -serial mon:stdio \
    -chardev socket,id=uart,path="$OUT/uart.sock",server=on,wait=off,telnet=on -serial chardev:uart \
    -chardev socket,id=uartfar,path="$OUT/uart.sock" -serial chardev:uartfar \
    $NIC \
    -append "console=ttyS0 quiet loglevel=4 panic=-1 RIG_FAMILIES=$FAMILIES RIG_BENCH=${RIG_BENCH:-1}" \
    < /dev/null 2>&1 | stdbuf -oL tr -d '\r' | tee "$LOG" &
qemu=$!
[ -z "$NET" ] || net_host
wait "$qemu"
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
