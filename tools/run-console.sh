#!/bin/sh
# Starts the console. Where there is nothing to show a window on, the program itself says
# how to run it under a virtual display, and ends with exit status 1.
set -eu
BUILD=${1:-build}
if [ ! -x "$BUILD/console/wrenline" ]; then
    echo "wrenline: the console window is not built yet in this version; 'make test' runs the tests."
    exit 0
fi
exec "$BUILD/console/wrenline"
