#!/usr/bin/env bash
# Builds, once per machine, the root file system of an emulated Raspberry Pi
# running Debian with its own systemd, and prints its folder. debootstrap
# from the mirror of the machine's apt sources (checked against Debian's
# archive keyring); its second stage runs the guest's own programs under
# qemu-user, inside userns_run.sh. Then the guest's settings (below) and
# Debian's kernel, with a small initramfs (what mounting the SD card needs).
# Kept in FLOWPUMP_ROOTFS_CACHE (default /var/cache/flowpump-tests) under a
# name that holds this script's hash, so that a change here builds anew.
# In the folder: root/ (the guest), boot/ (kernel, initramfs, device trees),
# headers/ (the kernel's headers and build tools, for a module), qemu/.
#
# Exits 77, with the reason on standard error, where no root can be built
# here (not root, a tool missing, no mirror, no private binfmt_misc).
#
# Usage: build_root.sh RELEASE ARCH   (arm64 or armhf)
set -euo pipefail
release=$1 arch=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

cannot() {
    echo "no Debian $release $arch guest: $*" >&2
    exit 77
}
[ "$(id -u)" -eq 0 ] || cannot "needs root"
for tool in debootstrap unshare apt-get dpkg dpkg-deb flock; do
    command -v "$tool" >/dev/null || cannot "no $tool"
done
case $arch in
arm64) flavour=arm64 qemu_arch=aarch64 ;;
armhf) flavour=armmp qemu_arch=arm ;;
*) cannot "no architecture $arch (arm64, armhf)" ;;
esac
# The kernel's build tools run here: this machine's architecture.
kbuild_arch=$(dpkg --print-architecture)

hash=$(cat "$here/build_root.sh" "$here/userns_run.sh" | sha256sum | cut -c1-12)
cache_dir=${FLOWPUMP_ROOTFS_CACHE:-/var/cache/flowpump-tests}
name=pi-$release-$arch-$hash
folder=$cache_dir/$name
mkdir -p "$cache_dir"
exec 9>"$cache_dir/$name.lock"
flock 9
if [ -f "$folder.built" ]; then
    echo "$folder"
    exit 0
fi

mirror=$(bash "$here/../containers/debian_mirror.sh") || cannot "no Debian mirror in apt's sources"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -f "$keyring" ] || cannot "no $keyring to check the packages against"
log=$cache_dir/$name.log
: >"$log"
echo "building the Debian $release $arch guest's root from $mirror (once per machine; log: $log)" >&2
rm -rf "$folder"
mkdir -p "$folder/qemu" "$folder/boot" "$folder/headers"
root=$folder/root

# A static qemu-user, from Debian's package for this machine, unpacked.
(cd "$folder/qemu" && apt-get -q -o APT::Sandbox::User=root download qemu-user-static) >>"$log" 2>&1 ||
    cannot "qemu-user-static not fetched (log: $log)"
dpkg-deb -x "$folder"/qemu/qemu-user-static_*.deb "$folder/qemu/x"
qemu_static=$folder/qemu/x/usr/bin/qemu-$qemu_arch-static
[ -x "$qemu_static" ] || cannot "no qemu-$qemu_arch-static in qemu-user-static"
inroot() {
    bash "$here/userns_run.sh" "$qemu_static" "$arch" chroot "$root" /usr/bin/env -i \
        PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
bash "$here/userns_run.sh" "$qemu_static" "$arch" true >>"$log" 2>&1 ||
    cannot "$(tail -n 1 "$log")"

# What a small Raspberry Pi system has, and what the cases use.
include=systemd-sysv,udev,kmod,procps,initramfs-tools,zstd
for try in 1 2 3; do
    rm -rf "$root"
    echo "== debootstrap, try $try" >>"$log"
    debootstrap --foreign --keyring="$keyring" --arch="$arch" --variant=minbase \
        --include="$include" "$release" "$root" "$mirror" >>"$log" 2>&1 && break
    [ "$try" != 3 ] || cannot "debootstrap failed three times (log: $log)"
    sleep 5
done
# container=lxc: the second stage then skips its mknod check, which a user
# namespace cannot pass (the first stage made the nodes as root).
inroot container=lxc /debootstrap/debootstrap --second-stage >>"$log" 2>&1 ||
    { tail -n 20 "$log" >&2; cannot "the second stage failed (log: $log)"; }

# The guest's settings.
cat >"$root/etc/apt/sources.list" <<SOURCES
deb [signed-by=$keyring] $mirror $release main
SOURCES
echo pi >"$root/etc/hostname"
printf '127.0.0.1 localhost\n127.0.1.1 pi\n' >"$root/etc/hosts"
echo '/dev/mmcblk0 / ext4 defaults,noatime 0 1' >"$root/etc/fstab"
cat >"$root/etc/dpkg/dpkg.cfg.d/01-nodoc" <<'NODOC'
path-exclude /usr/share/doc/*
path-include /usr/share/doc/*/copyright
path-exclude /usr/share/man/*
path-exclude /usr/share/locale/*
NODOC
printf 'APT::Install-Recommends "false";\n' >"$root/etc/apt/apt.conf.d/01norecommends"
# The emulated board has no VideoCore: its driver oopses.
printf 'blacklist vchiq\ninstall vchiq /bin/false\nblacklist snd_bcm2835\nblacklist bcm2835_v4l2\n' \
    >"$root/etc/modprobe.d/no-videocore.conf"
# The initramfs holds what mounting the SD card needs, nothing more.
sed -i -e 's/^MODULES=.*/MODULES=list/' -e 's/^COMPRESS=.*/COMPRESS=zstd/' \
    "$root/etc/initramfs-tools/initramfs.conf"
printf 'bcm2835\nsdhci-iproc\nmmc_block\next4\n' >"$root/etc/initramfs-tools/modules"
# root on the serial console, logged in at once.
mkdir -p "$root/etc/systemd/system/serial-getty@ttyAMA0.service.d"
cat >"$root/etc/systemd/system/serial-getty@ttyAMA0.service.d/autologin.conf" <<'GETTY'
[Service]
ExecStart=
ExecStart=-/sbin/agetty --autologin root --noclear --keep-baud 115200 %I linux
GETTY
echo 'set enable-bracketed-paste off' >"$root/root/.inputrc"
# The journal in memory: fewer writes to the emulated card.
mkdir -p "$root/etc/systemd/journald.conf.d"
printf '[Journal]\nStorage=volatile\n' >"$root/etc/systemd/journald.conf.d/volatile.conf"
# The GPIO memory device's module (built by each test) loads at boot.
echo gpiomem >"$root/etc/modules-load.d/gpiomem.conf"
inroot sh -c 'passwd -d root && systemctl mask systemd-timesyncd.service apt-daily.timer apt-daily-upgrade.timer e2scrub_all.timer fstrim.timer' >>"$log" 2>&1 ||
    cannot "the guest's settings failed (log: $log)"

# Debian's kernel, and the same version's headers and build tools (the
# tools for this machine), fetched by the guest's own apt.
cp /etc/resolv.conf "$root/etc/resolv.conf"
inroot sh -c "dpkg --add-architecture $kbuild_arch && apt-get -q update && apt-get -q -y install linux-image-$flavour" >>"$log" 2>&1 ||
    { tail -n 20 "$log" >&2; cannot "the kernel was not installed (log: $log)"; }
kernel=$(ls "$root/lib/modules" | sort -V | tail -n 1)
version=$(inroot dpkg-query -W -f '${Version}' "linux-image-$kernel")
kbuild=linux-kbuild-${kernel%%.*}.$(echo "$kernel" | cut -d. -f2)
common=linux-headers-${kernel%-$flavour}-common
inroot sh -c "mkdir -p /tmp/headers && cd /tmp/headers && apt-get -q download linux-headers-$kernel=$version $common=$version $kbuild:$kbuild_arch=$version" >>"$log" 2>&1 ||
    { tail -n 20 "$log" >&2; cannot "the kernel's headers were not fetched (log: $log)"; }
for deb in "$root"/tmp/headers/*.deb; do
    dpkg-deb -x "$deb" "$folder/headers"
done
rm -rf "$root/tmp/headers"
inroot sh -c "dpkg --remove-architecture $kbuild_arch; apt-get clean" >>"$log" 2>&1 || true
rm -rf "$root"/var/lib/apt/lists/* "$root"/var/cache/apt/*.bin
: >"$root/etc/resolv.conf"
# The headers name each other, and the build tools, by absolute paths.
for link in $(find "$folder/headers/usr/src" -maxdepth 2 -type l); do
    target=$(readlink "$link")
    case $target in /*) ln -sfn "$folder/headers$target" "$link" ;; esac
done
sed -i "s#/usr/src/#$folder/headers/usr/src/#g" "$folder/headers/usr/src/linux-headers-$kernel/Makefile"
echo "$kernel" >"$folder/kernel"
cp "$root/boot/vmlinuz-$kernel" "$folder/boot/vmlinuz"
cp "$root/boot/initrd.img-$kernel" "$folder/boot/initrd.img"
cp -r "$root/usr/lib/linux-image-$kernel" "$folder/boot/dtbs"
touch "$folder.built"
echo "$folder"
