#!/bin/sh
# Builds the rig's initramfs: busybox, the kernel modules the families need with their
# dependencies (depmod'd for modprobe), the static guest programs and the init, and for
# the network row Debian's ser2net with its shared libraries and the README's
# configuration.
# Usage: rig/build-image.sh BUILD_FOLDER   (writes BUILD_FOLDER/rig/initramfs.cpio)
set -eu
BUILD=${1:?usage: build-image.sh BUILD_FOLDER}
KVER=${RIG_KERNEL_VERSION:-6.1.0-59-amd64}
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$BUILD/rig
STAGE=$OUT/initramfs
BIN=$OUT

for program in rig_chipemu rig_lines rig_loopback; do
    [ -x "$BIN/$program" ] || { echo "build-image: $BIN/$program is missing (build with -DWRENLINE_RIG=ON)" >&2; exit 1; }
done

rm -rf "$STAGE"
mkdir -p "$STAGE/bin" "$STAGE/etc/rig" "$STAGE/lib/modules/$KVER"
cp /bin/busybox "$STAGE/bin/busybox"
cp "$HERE/guest/init" "$STAGE/init"
cp "$HERE/guest/families" "$STAGE/etc/rig/families"
for program in rig_chipemu rig_lines rig_loopback; do
    cp "$BIN/$program" "$STAGE/bin/"
done
# The figures' program is taken where it was built (init runs it only where it is there).
[ ! -x "$BIN/rig_bench" ] || cp "$BIN/rig_bench" "$STAGE/bin/"

# The gadget side, every transport, and each family's modules from the table; modprobe
# names each with what it depends on.
MODULES="configfs dummy_hcd libcomposite usb_f_fs gadgetfs"
MODULES="$MODULES $(grep -v '^#' "$HERE/guest/families" | awk 'NF >= 2 { print $2 }' | tr ',' ' ')"
for m in $MODULES; do
    modprobe -S "$KVER" --show-depends "$m" | while read -r verb path rest; do
        [ "$verb" = insmod ] || continue
        mkdir -p "$STAGE$(dirname "$path")"
        cp "$path" "$STAGE$path"
    done
done
for f in modules.order modules.builtin modules.builtin.modinfo; do
    cp "/lib/modules/$KVER/$f" "$STAGE/lib/modules/$KVER/"
done
depmod -b "$STAGE" "$KVER"

# The network row (guest/families' "net"): Debian's ser2net as installed here, every
# shared library it and the gensio plugins it loads need (the plugins where gensio looks
# for them), and the README's configuration (platform/net/ser2net.yaml) listening on the
# guest's address, where QEMU's forward arrives, instead of the lab host's loopback. Its
# device is the FT232R's /dev/ttyUSB0 already.
SER2NET=/usr/sbin/ser2net
PLUGINS=$(ls -d /usr/libexec/x86_64-linux-gnu/gensio/*/ 2>/dev/null | tail -1)
if [ -x "$SER2NET" ] && [ -n "$PLUGINS" ]; then
    mkdir -p "$STAGE/usr/sbin" "$STAGE$PLUGINS"
    cp "$SER2NET" "$STAGE/usr/sbin/"
    for plugin in telnet net serialdev; do
        cp "${PLUGINS}libgensio_$plugin.so" "$STAGE$PLUGINS"
    done
    for lib in $(ldd "$SER2NET" "$STAGE$PLUGINS"libgensio_*.so | awk '$1 ~ /^\// && $2 ~ /^\(/ { print $1 } $3 ~ /^\// { print $3 }' | sort -u); do
        mkdir -p "$STAGE$(dirname "$lib")"
        cp -L "$lib" "$STAGE$lib"
    done
    sed 's/tcp,127\.0\.0\.1,2001/tcp,10.0.2.15,2001/' "$HERE/../platform/net/ser2net.yaml" > "$STAGE/etc/ser2net.yaml"
    grep -q 'tcp,10\.0\.2\.15,2001' "$STAGE/etc/ser2net.yaml" && grep -q '/dev/ttyUSB0' "$STAGE/etc/ser2net.yaml" || {
        echo "build-image: platform/net/ser2net.yaml no longer listens on tcp,127.0.0.1,2001 for /dev/ttyUSB0; mend the network row's copy" >&2
        exit 1
    }
fi

(cd "$STAGE" && find . | cpio -o -H newc --quiet) > "$OUT/initramfs.cpio"
echo "build-image: $OUT/initramfs.cpio ($(du -k "$OUT/initramfs.cpio" | cut -f1) KiB, modules: $(find "$STAGE/lib/modules" -name '*.ko*' | wc -l))"
