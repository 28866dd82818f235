#!/usr/bin/env bash
# Runs a command in a user, mount and pid namespace of its own, whose own
# binfmt_misc instance (Linux 6.7 and later give each user namespace one)
# has the guest architecture's qemu-user registered, with the F and P
# flags. Nothing is registered on the host. All uids and gids map onto
# themselves, so the files made keep their owners. As root only.
#
# Usage: userns_run.sh QEMU_STATIC ARCH COMMAND...
#   QEMU_STATIC  a static qemu-user for ARCH (arm64 or armhf)
set -euo pipefail
qemu_static=$1 arch=$2
shift 2

if [ "${_PI_GUEST_INNER:-}" != 1 ]; then
    [ "$(id -u)" = 0 ] || { echo "userns_run.sh: needs root" >&2; exit 1; }
    # The command is pid 1 of its pid namespace, so it may mount a proc of
    # its own; it dies with this script.
    _PI_GUEST_INNER=1 unshare --user --mount --pid --fork --kill-child --propagation private \
        "$0" "$qemu_static" "$arch" "$@" &
    inner=$!
    # Once the child is in its own user namespace, its maps are written
    # from outside; it waits for them (below).
    for _ in $(seq 1000); do
        [ "$(readlink "/proc/$inner/ns/user" 2>/dev/null)" != "$(readlink /proc/self/ns/user)" ] && break
        sleep 0.01
    done
    echo "0 0 4294967295" >"/proc/$inner/uid_map"
    echo "0 0 4294967295" >"/proc/$inner/gid_map"
    status=0
    wait "$inner" || status=$?
    exit $status
fi

# Until the maps are written, this namespace maps no user.
while [ -z "$(cat /proc/self/uid_map)" ] || [ -z "$(cat /proc/self/gid_map)" ]; do
    sleep 0.01
done
unset _PI_GUEST_INNER
mount -t proc proc /proc
binfmt=/proc/sys/fs/binfmt_misc
mount -t binfmt_misc binfmt_misc "$binfmt"
# A private instance starts empty: one with entries is the host's.
if ls "$binfmt" | grep -qv '^\(register\|status\)$'; then
    echo "userns_run.sh: this kernel gives no private binfmt_misc (Linux 6.7 or later does)" >&2
    exit 1
fi
case $arch in
arm64)
    magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
    mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    ;;
armhf)
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
    mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    ;;
*) echo "userns_run.sh: no architecture $arch" >&2; exit 1 ;;
esac
printf '%s' ":qemu-$arch:M::$magic:$mask:$qemu_static:FP" >"$binfmt/register"
exec "$@"
