#!/usr/bin/env bash
# Fetches what a guest boots from Debian's archive, for one release and
# architecture: the kernel image of a flavour (the package that the
# flavour's metapackage depends on, which holds vmlinuz and the device
# trees) and busybox-static. The machine's own mirror and keyring, but a
# private apt state, cache and source list in WORK, so that nothing of the
# machine's apt changes; unpacked into WORK/root, never installed. Fetched
# once: a second call finds WORK/root complete and does nothing.
#
# Usage: fetch_guest_packages.sh RELEASE DEB_ARCHITECTURE FLAVOUR WORK
set -euo pipefail
release=$1 arch=$2 flavour=$3 work=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

root=$work/root
if [ -f "$work/fetched" ]; then
    exit 0
fi
for tool in apt-get apt-cache dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "no $tool here to fetch Debian's kernel for $release $arch" >&2; exit 1; }
done
mirror=$(bash "$here/../containers/debian_mirror.sh")

apt=$work/apt
rm -rf "$apt" "$work/debs" "$root"
mkdir -p "$apt/state/lists/partial" "$apt/cache/archives/partial" "$apt/etc/sources.list.d" \
    "$apt/etc/preferences.d" "$work/debs" "$root"
touch "$apt/state/status"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $release main" \
    >"$apt/etc/sources.list"
options=(
    -o "Dir::State=$apt/state" -o "Dir::State::status=$apt/state/status"
    -o "Dir::Cache=$apt/cache"
    -o "Dir::Etc::SourceList=$apt/etc/sources.list"
    -o "Dir::Etc::SourceParts=$apt/etc/sources.list.d"
    -o "Dir::Etc::PreferencesParts=$apt/etc/preferences.d"
    -o "APT::Architecture=$arch" -o "APT::Architectures=$arch"
    -o Debug::NoLocking=1 -o Acquire::Retries=3 -q
)
log=$work/apt.log
apt-get "${options[@]}" update >"$log" 2>&1 || { tail -n 5 "$log" >&2; echo "apt-get update for $release $arch failed (see $log)" >&2; exit 1; }
# The metapackage names the release's current kernel package.
image=$(apt-cache "${options[@]}" depends "linux-image-$flavour" 2>>"$log" |
    sed -n "s/^ *Depends: \(linux-image-[0-9][^ ]*-$flavour\)\$/\1/p" | head -n 1)
if [ -z "$image" ]; then
    echo "no kernel package for linux-image-$flavour in $release $arch (see $log)" >&2
    exit 1
fi
(cd "$work/debs" && apt-get "${options[@]}" download "$image" busybox-static) >>"$log" 2>&1 ||
    { tail -n 5 "$log" >&2; echo "apt-get download $image busybox-static failed (see $log)" >&2; exit 1; }
rm -rf "$apt"
for deb in "$work"/debs/*.deb; do
    dpkg-deb -x "$deb" "$root"
done
# The modules are not needed: the guest uses what is built in.
rm -rf "$work/debs" "$root/lib/modules" "$root/usr/lib/modules"
echo "$image" >"$work/fetched"
