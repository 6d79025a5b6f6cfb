#!/bin/sh
# Starts the console; explains how when there is nothing to show a window on.
set -eu
BUILD=${1:-build}
if [ ! -x "$BUILD/console/wrenline" ]; then
    echo "wrenline: the console window is not built yet in this version; 'make test' runs the tests."
    exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "wrenline: no display. Run it under a virtual one: xvfb-run -a make run (Debian package xvfb)."
    exit 1
fi
exec "$BUILD/console/wrenline"
