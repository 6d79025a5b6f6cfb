#!/bin/sh
# Builds the rig's initramfs: busybox, the kernel modules the families need with their
# dependencies (depmod'd for modprobe), the static guest programs and the init.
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

(cd "$STAGE" && find . | cpio -o -H newc --quiet) > "$OUT/initramfs.cpio"
echo "build-image: $OUT/initramfs.cpio ($(du -k "$OUT/initramfs.cpio" | cut -f1) KiB, modules: $(find "$STAGE/lib/modules" -name '*.ko*' | wc -l))"
