#!/usr/bin/env bash
# Our code in the ARMv6 build is ARMv6 code for the ARM1176 of the Pi 1 and
# Zero: each file's build attributes name an ARMv6 architecture (no ARMv7
# profile, no Thumb-2), and its mapping symbols mark no Thumb code at all (the
# build is in ARM state). A static library is checked object by object.
# The emulated ARM1176 that runs the tests stops at an ARMv7 instruction
# only where a test runs one (the pump line's code built for ARMv7 passed
# every test there); the attributes say what each file was compiled for.
# Usage: check_armv6_code.sh READELF FILE...
set -euo pipefail
readelf=$1
shift
failed=0
fail() { echo "FAIL: $*"; failed=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check_elf() {
    local file=$1 name=$2 attributes arch thumb kinds
    attributes=$("$readelf" -A "$file")
    arch=$(sed -n 's/^ *Tag_CPU_arch: //p' <<<"$attributes")
    # v6T2 has Thumb-2 and v6-M is a microcontroller's: neither is an ARM1176.
    [[ "$arch" =~ ^v6(K|KZ)?$ ]] || fail "$name: Tag_CPU_arch is '${arch:-none}', not ARMv6"
    grep -q 'Tag_CPU_arch_profile' <<<"$attributes" &&
        fail "$name: has an ARMv7 profile: $(grep Tag_CPU_arch_profile <<<"$attributes")"
    thumb=$(sed -n 's/^ *Tag_THUMB_ISA_use: //p' <<<"$attributes")
    [ "$thumb" != Thumb-2 ] || fail "$name: Tag_THUMB_ISA_use is Thumb-2"
    # $a marks ARM code, $t Thumb code; without either, the file was stripped
    # and its code cannot be told apart.
    kinds=$("$readelf" -sW "$file" |
        awk '$8 ~ /^[$][at]([.]|$)/ { print substr($8, 2, 1) }' | sort -u)
    grep -qx a <<<"$kinds" || fail "$name: no mapping symbols, cannot tell ARM from Thumb code"
    grep -qx t <<<"$kinds" && fail "$name: holds Thumb code"
    return 0
}

for file in "$@"; do
    [ -f "$file" ] || { fail "$file: not built"; continue; }
    if [ "$(head -c 7 "$file" | tr -d '\0')" = '!<arch>' ]; then
        members=$work/$(basename "$file") archive=$(realpath "$file")
        mkdir -p "$members"
        (cd "$members" && ar x "$archive")
        count=0
        for object in "$members"/*.o; do
            [ -f "$object" ] || continue
            check_elf "$object" "$file($(basename "$object"))"
            count=$((count + 1))
        done
        [ "$count" -gt 0 ] || fail "$file: no objects in it"
    else
        check_elf "$file" "$file"
    fi
done
[ $failed -eq 0 ] && echo "ARMv6 code in ARM state, no ARMv7 or Thumb code: $*"
exit $failed
