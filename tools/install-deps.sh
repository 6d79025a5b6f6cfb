#!/bin/sh
# Installs the Debian packages the build needs that are not there yet.
# Usage: tools/install-deps.sh [extra-package ...]
set -eu
PACKAGES="cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev qt6-base-dev qt6-svg-dev liblua5.4-dev libudev-dev sigrok-cli fonts-dejavu-core xvfb xauth dbus-x11 at-spi2-core python3-gi gir1.2-atspi-2.0 python3-serial socat ser2net $*"
missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
# ser2net is here for the tests, which run their own with their own configuration; Debian's
# package starts its service with an example configuration that serves /dev/ttyS0 and
# /dev/ttyS1 on localhost. A ser2net this script installed is left off.
case " $missing " in
*" ser2net "*)
    if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now ser2net >/dev/null 2>&1 || true; fi ;;
esac
