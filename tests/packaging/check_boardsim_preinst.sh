#!/usr/bin/env bash
# The simulated board's preinst (the wiringpi package that stands in for the
# GPIO library on a machine that is not a board), run as dpkg runs it, on
# machines laid out in a folder of their own and given as DPKG_ROOT, as
# dpkg --root gives an image: on a Raspberry Pi (by its device tree's model,
# or by /proc/cpuinfo) or with a GPIO memory device, an install or an
# upgrade stops, saying why and pointing to the board's own library; on
# other machines it goes on, silent, and so does every other action. Also
# on this machine, with no DPKG_ROOT, where it is no board.
# Usage: check_boardsim_preinst.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The script by its own first line, as dpkg starts it.
script=$work/preinst
cp "$source_dir/packaging/boardsim/preinst" "$script"
chmod 755 "$script"

# The README's section that the message points to.
section="1. The GPIO library"
grep -qxF "### $section" "$source_dir/README.md" || fail "the README has no section \"$section\""
refusal() {
    echo "wiringpi: not installed: this machine is a board ($1). \
This package is flowpump's simulated board, which drives no pin: in place of the board's own wiringPi, \
the programs would say the pump is off while the pump line stays as it was. The board's GPIO library is \
left as it is. On a board, install wiringPi 3.14 or later from the library's own releases, as flowpump's \
README says under \"$section\"."
}

# MACHINE: its files in the folder of its name. A GPIO memory device is a
# link to a character device (/dev/null), as no test may make one.
machine() {
    local root=$work/$1
    mkdir -p "$root/proc" "$root/dev" "$root/sys"
    case $1 in
    pc) printf 'processor\t: 0\nmodel name\t: Intel(R) Core(TM) i5\n' >"$root/proc/cpuinfo" ;;
    pi4-device-tree)
        mkdir -p "$root/proc/device-tree"
        printf 'Raspberry Pi 4 Model B Rev 1.1\0' >"$root/proc/device-tree/model"
        ;;
    pi5-sysfs-device-tree)
        mkdir -p "$root/sys/firmware/devicetree/base"
        printf 'Raspberry Pi 5 Model B Rev 1.0\0' >"$root/sys/firmware/devicetree/base/model"
        ;;
    other-device-tree)
        mkdir -p "$root/proc/device-tree"
        printf 'Pine64 RockPro64 v2.1\0' >"$root/proc/device-tree/model"
        ;;
    pi3-cpuinfo-model) printf 'processor\t: 0\nRevision\t: a02082\nModel\t\t: Raspberry Pi 3 Model B Rev 1.2\n' >"$root/proc/cpuinfo" ;;
    pi2-cpuinfo-hardware) printf 'processor\t: 0\nHardware\t: BCM2835\nRevision\t: a01041\n' >"$root/proc/cpuinfo" ;;
    gpiomem) ln -s /dev/null "$root/dev/gpiomem" ;;
    gpiomem0) ln -s /dev/null "$root/dev/gpiomem0" ;;
    gpiomem4) ln -s /dev/null "$root/dev/gpiomem4" ;;
    gpiomem-file) : >"$root/dev/gpiomem" ;;
    esac
    echo "$root"
}

# MACHINE|ACTION|OUTCOME: "go", or the reason the refusal gives.
cases=(
    "pc|install|go"
    "pc|upgrade|go"
    "empty|install|go"
    "other-device-tree|install|go"
    "gpiomem-file|install|go"
    "pi4-device-tree|install|its device tree names it a Raspberry Pi 4 Model B Rev 1.1"
    "pi4-device-tree|upgrade|its device tree names it a Raspberry Pi 4 Model B Rev 1.1"
    "pi4-device-tree|abort-upgrade|go"
    "pi5-sysfs-device-tree|install|its device tree names it a Raspberry Pi 5 Model B Rev 1.0"
    "pi3-cpuinfo-model|install|/proc/cpuinfo says Model : Raspberry Pi 3 Model B Rev 1.2"
    "pi2-cpuinfo-hardware|upgrade|/proc/cpuinfo says Hardware : BCM2835"
    "gpiomem|install|it has a GPIO memory device, /dev/gpiomem"
    "gpiomem0|install|it has a GPIO memory device, /dev/gpiomem0"
    "gpiomem4|upgrade|it has a GPIO memory device, /dev/gpiomem4"
)
# This machine itself, where it is no board.
here_board=0
for model in /proc/device-tree/model /sys/firmware/devicetree/base/model; do
    [ -r "$model" ] && tr -d '\0' <"$model" | grep -q '^Raspberry Pi' && here_board=1
done
compgen -G '/dev/gpiomem*' >/dev/null && here_board=1
grep -qE '^(Model[[:space:]]*: Raspberry Pi|Hardware[[:space:]]*: BCM2[0-9]{3})' /proc/cpuinfo 2>/dev/null && here_board=1
if [ $here_board = 0 ]; then
    cases+=("-|install|go")
else
    echo "this machine may be a board: the preinst is not tried on it"
fi
for case in "${cases[@]}"; do
    IFS='|' read -r name action outcome <<<"$case"
    environment=()
    [ "$name" = - ] || environment=(DPKG_ROOT="$(machine "$name")")
    # An upgrade names the version installed, as dpkg gives it.
    arguments=("$action")
    [ "$action" = install ] || arguments+=(3.14)
    env -u DPKG_ROOT "${environment[@]}" "$script" "${arguments[@]}" >"$work/out" 2>"$work/err"
    status=$?
    output=$(cat "$work/out" "$work/err")
    if [ "$outcome" != go ]; then
        [ $status -ne 0 ] || fail "$case: the install went on"
        [ ! -s "$work/out" ] || fail "$case: printed to standard output: $(cat "$work/out")"
        [ "$(tr -s ' \n' ' ' <"$work/err")" = "$(refusal "$outcome") " ] ||
            fail "$case: not the message '$(refusal "$outcome")', but: $output"
    else
        [ $status -eq 0 ] || fail "$case: stopped the install ($status): $output"
        [ -z "$output" ] || fail "$case: printed: $output"
    fi
done
exit $failed
