#!/usr/bin/env bash
# The armhf package's preinst, run as dpkg runs it, on each processor that
# uname -m may name (a uname of the test's own on PATH): on an ARMv6 one
# (Pi 1, Zero, Zero W) an install or an upgrade stops, naming the boards and
# pointing to the build on the board; on ARMv7 and 64-bit ones it goes on,
# silent; so does every other action, and an image built for another
# machine (DPKG_ROOT), whatever this one's processor.
# Usage: check_preinst.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The script by its own first line, as dpkg starts it.
script=$work/preinst
cp "$source_dir/packaging/maintainer/preinst" "$script"
chmod 755 "$script"
mkdir "$work/bin"
cat >"$work/bin/uname" <<'EOF'
#!/bin/sh
[ "$*" = -m ] || { echo "uname: asked for '$*', not -m" >&2; exit 2; }
echo "$FAKE_MACHINE"
EOF
chmod 755 "$work/bin/uname"

# The README's section that the message points to.
section="With CMake, on the board"
grep -qxF "### $section" "$source_dir/README.md" || fail "the README has no section \"$section\""
refusal="flowpump: this processor is ARMv6 (uname -m: armv6l), as on the Raspberry Pi 1, Zero and Zero W. \
The programs in this package are ARMv7 code, which stops there at its first instruction (Illegal instruction), \
before it touches the pump line. Build the programs on the board instead, with CMake, as flowpump's README says \
under \"$section\"."

# MACHINE|ACTION|DPKG_ROOT (unset: -)|OUTCOME
cases=(
    "armv6l|install|-|stop"
    "armv6l|upgrade|-|stop"
    "armv6l|install||stop"
    "armv6l|upgrade||stop"
    "armv6l|install|/srv/image-for-a-pi4|go"
    "armv6l|upgrade|/srv/image-for-a-pi4|go"
    "armv6l|abort-upgrade|-|go"
    "armv7l|install|-|go"
    "armv7l|upgrade|-|go"
    "armv7l|install||go"
    "aarch64|install|-|go"
    "aarch64|upgrade|-|go"
)
for case in "${cases[@]}"; do
    IFS='|' read -r machine action root outcome <<<"$case"
    environment=(PATH="$work/bin:$PATH" FAKE_MACHINE="$machine")
    [ "$root" = - ] || environment+=(DPKG_ROOT="$root")
    # An upgrade names the version installed, as dpkg gives it.
    arguments=("$action")
    [ "$action" = install ] || arguments+=(0.1.0)
    env -u DPKG_ROOT "${environment[@]}" "$script" "${arguments[@]}" >"$work/out" 2>"$work/err"
    status=$?
    output=$(cat "$work/out" "$work/err")
    if [ "$outcome" = stop ]; then
        [ $status -ne 0 ] || fail "$case: the install went on"
        [ ! -s "$work/out" ] || fail "$case: printed to standard output: $(cat "$work/out")"
        [ "$(tr -s ' \n' ' ' <"$work/err")" = "$refusal " ] ||
            fail "$case: not the message '$refusal', but: $output"
    else
        [ $status -eq 0 ] || fail "$case: stopped the install ($status): $output"
        [ -z "$output" ] || fail "$case: printed: $output"
    fi
done
exit $failed
