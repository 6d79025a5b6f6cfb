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
