#!/usr/bin/env bash
# Builds a Debian root file system once per machine and prints its path.
# debootstrap (minbase, with the packages named) from the mirror of the
# machine's own apt sources, checked against Debian's archive keyring, kept
# in FLOWPUMP_ROOTFS_CACHE (default /var/cache/flowpump-tests) under NAME.
# Callers copy it; nothing here changes it once it is built.
#
# Exits 77, with the reason on standard error, where no root can be built
# here (not root, no debootstrap, no mirror, no keyring, debootstrap failed).
#
# Usage: debian_root.sh RELEASE NAME [PACKAGE,...]
set -euo pipefail
release=$1 name=$2 include=${3:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

cannot() {
    echo "no Debian $release root: $*" >&2
    exit 77
}
[ "$(id -u)" -eq 0 ] || cannot "needs root"
command -v debootstrap >/dev/null || cannot "debootstrap is not installed"

cache_dir=${FLOWPUMP_ROOTFS_CACHE:-/var/cache/flowpump-tests}
root=$cache_dir/$name
mkdir -p "$cache_dir"
# One builder per root; other roots build beside it.
exec 9>"$cache_dir/$name.lock"
flock 9
# A finished root has its stamp; a half-built one is thrown away.
if [ ! -f "$root.built" ]; then
    mirror=$(bash "$here/debian_mirror.sh") || cannot "no Debian mirror in apt's sources"
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    [ -f "$keyring" ] || cannot "no $keyring to check the packages against"
    echo "building a Debian $release root file system from $mirror (once per machine)" >&2
    log=$cache_dir/$name.debootstrap.log
    : >"$log"
    # A package the mirror fails to send once ("Couldn't download
    # packages", seen) is the network's: tried again from the start, three
    # times in all.
    for try in 1 2 3; do
        rm -rf "$root" "$root.partial"
        echo "== try $try" >>"$log"
        debootstrap --keyring="$keyring" --variant=minbase \
            ${include:+--include="$include"} \
            "$release" "$root.partial" "$mirror" >>"$log" 2>&1 && break
        if [ "$try" = 3 ]; then
            tail -n 20 "$log" >&2
            cannot "debootstrap failed three times (log: $log)"
        fi
        sleep 5
    done
    mv "$root.partial" "$root"
    touch "$root.built"
fi
echo "$root"
