#!/usr/bin/env bash
# The packages' whole life on an emulated Raspberry Pi running Debian with
# its own systemd: the root built once per machine (build_root.sh), this
# build's /dev/gpiomem module, the GPIO library's own package and this
# build's package installed with dpkg, then the cases (run_cases.py), each
# judged from the host, from the writes that reach the emulated GPIO block.
#
# Heavy (a root of 600 MB, 1.3 GB of memory and a few minutes a guest):
# runs only with FLOWPUMP_BOARD_GUESTS=1, as CI sets; skips (77) without it,
# or without what it needs, with the reason. With FLOWPUMP_REQUIRE_BOARD=1
# (CI) a skip for any other reason is a failure.
#
# Usage: run_guest.sh MACHINE RELEASE WORK BUILD CC LIBRARY_SOURCE BCM ACTIVE
#                     RUN_MS ON_MS OFF_MS
#   MACHINE         raspi3b (arm64) or raspi2b (armhf)
#   BUILD           the build folder, whose package is made here
#   CC              the build's C compiler (its prefix builds the module)
#   LIBRARY_SOURCE  the GPIO library's wiringPi folder, built by the build
set -euo pipefail
machine=$1 release=$2 work=$3 build=$4 cc=$5 library_source=$6
bcm=$7 active=$8 run_ms=$9 on_ms=${10} off_ms=${11}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

skip() {
    echo "board guest not run: $*"
    if [ "${FLOWPUMP_REQUIRE_BOARD:-0}" = 1 ] && [ "${FLOWPUMP_BOARD_GUESTS:-0}" = 1 ]; then
        echo "FAIL: FLOWPUMP_REQUIRE_BOARD=1, so the guest must run"
        exit 1
    fi
    exit 77
}
[ "${FLOWPUMP_BOARD_GUESTS:-0}" = 1 ] || skip "not asked for (FLOWPUMP_BOARD_GUESTS=1 runs it)"
case $machine in
raspi3b) arch=arm64 qemu=qemu-system-aarch64 user=aarch64 karch=arm64 dtb=broadcom/bcm2837-rpi-3-b.dtb revision=a02082 ;;
raspi2b) arch=armhf qemu=qemu-system-arm user=arm karch=arm dtb=bcm2836-rpi-2-b.dtb revision=a01041 ;;
*) echo "FAIL: no machine $machine (raspi3b, raspi2b)"; exit 1 ;;
esac
[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, a user namespace of its own)"
command -v "$qemu" >/dev/null || skip "no $qemu (install qemu-system-arm)"
for tool in python3 fdtput mke2fs cpack dpkg-deb make; do
    command -v "$tool" >/dev/null || skip "no $tool"
done
mkdir -p "$(dirname "$work")"
status=0
folder=$(bash "$here/build_root.sh" "$release" "$arch" 2>"$work.root.log") || status=$?
if [ "$status" = 77 ]; then
    skip "$(tail -n 1 "$work.root.log")"
elif [ "$status" != 0 ]; then
    cat "$work.root.log"
    echo "FAIL: the guest's root was not built"
    exit 1
fi
cat "$work.root.log"
kernel=$(cat "$folder/kernel")
qemu_static=$folder/qemu/x/usr/bin/qemu-$user-static

rm -rf "$work"
mkdir -p "$work/debs" "$work/gpiomem"
echo "== the guest's /dev/gpiomem module, for $kernel"
cp "$here/gpiomem/gpiomem.c" "$here/gpiomem/Kbuild" "$work/gpiomem/"
make -s -C "$folder/headers/usr/src/linux-headers-$kernel" M="$work/gpiomem" \
    ARCH="$karch" CROSS_COMPILE="${cc%gcc}" modules >"$work/gpiomem/build.log" 2>&1 ||
    { cat "$work/gpiomem/build.log"; echo "FAIL: the module did not build"; exit 1; }

echo "== the packages: the GPIO library's, and this build's, twice (an upgrade)"
bash "$here/library_package.sh" "$library_source" "$cc" "$arch" "$work/debs" >/dev/null
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
package=$(echo "$work"/cpack/flowpump_*.deb)
version=$(dpkg-deb --field "$package" Version)
upgrade_version=$version+1
cp "$package" "$work/debs/"
dpkg-deb -R "$package" "$work/upgrade"
sed -i "s/^Version: .*/Version: $upgrade_version/" "$work/upgrade/DEBIAN/control"
dpkg-deb --root-owner-group -Zxz --build "$work/upgrade" "$work/debs/flowpump_${upgrade_version}_$arch.deb" >/dev/null
rm -rf "$work/upgrade" "$work/cpack"
ls "$work/debs"

echo "== the SD card"
cp -a "$folder/root" "$work/root"
install -D -m 0644 "$work/gpiomem/gpiomem.ko" "$work/root/lib/modules/$kernel/extra/gpiomem.ko"
bash "$here/userns_run.sh" "$qemu_static" "$arch" chroot "$work/root" /sbin/depmod -a "$kernel"
cp -r "$work/debs" "$work/root/root/debs"
size=1024
mke2fs -q -t ext4 -E root_owner=0:0 -d "$work/root" "$work/sd.img" "${size}M"
rm -rf "$work/root"
# Debian's device tree, with the board's revision where the Pi's firmware
# puts it, and its first serial port a plain console (no Bluetooth on it).
cp "$folder/boot/dtbs/$dtb" "$work/board.dtb"
fdtput -c "$work/board.dtb" /system 2>/dev/null || true
fdtput -t x "$work/board.dtb" /system linux,revision "$revision"
for child in $(fdtget -l "$work/board.dtb" /soc/serial@7e201000 2>/dev/null); do
    fdtput -r "$work/board.dtb" "/soc/serial@7e201000/$child"
done

status=0
python3 "$here/run_cases.py" --qemu "$qemu" --machine "$machine" --release "$release" \
    --kernel "$folder/boot/vmlinuz" --initrd "$folder/boot/initrd.img" --dtb "$work/board.dtb" \
    --image "$work/sd.img" --work "$work" --version "$version" --upgrade-version "$upgrade_version" \
    --bcm "$bcm" --active "$active" --run-ms "$run_ms" --on-ms "$on_ms" --off-ms "$off_ms" || status=$?
rm -f "$work/sd.img"
exit $status
