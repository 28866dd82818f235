#!/usr/bin/env bash
# The manual pages render without a single groff warning, in every output
# encoding, have the sections a user looks for, and quote each line the
# programs print exactly as they print it. Their wiring says the level that
# runs the pump and the one that stops it, the firmware line that drives the
# off level at boot, and, for an active-low relay module, what its input
# side needs; the stop is never said to drive the on level. Their files name
# the GPIO device of the boards this build's code runs on, and no other
# board, and the wiring picture.
# Usage: check_man_pages.sh PAGE_DIR ACTIVE_LEVEL BCM_GPIO BOARDS
#   BOARDS: arm64, armv7 (32-bit), armv6 (32-bit, ARMv6 code) or any
set -euo pipefail
command -v groff >/dev/null || { echo "groff not installed"; exit 77; }
dir=$1 level=$2 bcm=$3 boards=$4
# The boards' sentence of the pages, and what it must not name.
case $boards in
arm64) devices="/dev/gpiomem on the Pi 2 Model B v1.2, Pi 3 Model B, Pi 3 Model B+, Pi 3 Model A+, Pi 4 Model B, Pi Zero 2 W, Pi 400, Compute Module 4 and Compute Module 4S, /dev/gpiomem0 on the Pi 5, Compute Module 5, Pi 500 and Compute Module 5 Lite;"
    not_named="Pi 1|Zero W|Zero,|Pi 2 Model B,|Zeros" ;;
armv7) devices="the GPIO memory device of the boards of the 32-bit system that run this ARMv7 build: the Pi 2 Model B, Pi 2 Model B v1.2, Pi 3 Model B, Pi 3 Model B+, Pi 3 Model A+, Pi 4 Model B, Pi Zero 2 W, Pi 400, Compute Module 4 and Compute Module 4S;"
    not_named="gpiomem0|Pi 5|500|Compute Module 5|Pi 1|Zero W|Zero,|Zeros" ;;
armv6) devices="the GPIO memory device of the boards of the 32-bit system: the Pi 1 Model A, Pi 1 Model B, Pi 1 Model A+, Pi 1 Model B+, Pi 2 Model B, Pi 2 Model B v1.2, Pi 3 Model B, Pi Zero, Pi Zero W, Pi 3 Model B+, Pi 3 Model A+, Pi 4 Model B, Pi Zero 2 W, Pi 400, Compute Module 4 and Compute Module 4S;"
    not_named="gpiomem0|Pi 5|500|Compute Module 5" ;;
*) devices="/dev/gpiomem on the Pi 1 Model A, Pi 1 Model B, Pi 1 Model A+, Pi 1 Model B+, Pi 2 Model B, Pi 2 Model B v1.2, Pi 3 Model B, Pi Zero, Pi Zero W, Pi 3 Model B+, Pi 3 Model A+, Pi 4 Model B, Pi Zero 2 W, Pi 400, Compute Module 4 and Compute Module 4S, /dev/gpiomem0 on the Pi 5, Compute Module 5, Pi 500 and Compute Module 5 Lite;"
    not_named="" ;;
esac
if [ "$level" = LOW ]; then
    on=LOW off=HIGH drive=dh
    wiring="The line is active low, for a relay module that switches on at LOW: LOW (0 V) runs the pump, HIGH (3.3 V) stops it."
    relay="power the input side at 3.3 V (on a module with a JD-VCC jumper: the jumper off, VCC from 3.3 V, JD-VCC from 5 V)"
else
    on=HIGH off=LOW drive=dl
    wiring="The line is active high: HIGH (3.3 V) runs the pump, LOW stops it."
    relay="use one that switches on at HIGH, or programs built for it, with the build setting FLOWPUMP_ACTIVE_LEVEL=LOW."
fi
failed=0
fail() { echo "FAIL: $*"; failed=1; }

declare -A lines=(
    [flowburst]="Pump is turning ON...|Pump is now OFF. Exiting...|Process stopped by signal.|Unable to start wiringPi: reason"
    [flowcycle]="here - pump on|process stop|Unable to start wiringPi: reason"
)
sections="NAME|SYNOPSIS|DESCRIPTION|OUTPUT|EXIT STATUS|SIGNALS|WIRING|SEE ALSO"

for program in flowburst flowcycle; do
    page=$dir/$program.1
    for device in ascii utf8 latin1; do
        warnings=$(groff -man -T"$device" -ww -z "$page" 2>&1)
        [ -z "$warnings" ] || fail "$page ($device): $warnings"
    done
    text=$(groff -man -Tascii -P-cbou "$page")
    IFS='|' read -ra wanted <<<"$sections"
    for section in "${wanted[@]}"; do
        grep -qx "$section" <<<"$text" || fail "$page: no $section section"
    done
    IFS='|' read -ra wanted <<<"${lines[$program]}"
    for line in "${wanted[@]}"; do
        grep -qxF "       $line" <<<"$text" || fail "$page: does not show \"$line\""
    done
    flat=$(tr -s ' \n' ' ' <<<"$text" | sed 's/\([a-z]\)- \([a-z]\)/\1\2/g')
    for phrase in "$wiring" "$relay" "gpio=$bcm=op,$drive" "makes the firmware drive the pin $off" \
        "the pump line is already $off when this line appears" "the pump line is driven $off"; do
        grep -qF -- "$phrase" <<<"$flat" || fail "$page: does not say \"$phrase\""
    done
    files=$(sed -n '/^FILES$/,/^SEE ALSO$/p' <<<"$text" | tr -s ' \n' ' ' | sed 's/\([a-z]\)- \([a-z]\)/\1\2/g')
    for phrase in "$devices" "/share/doc/flowpump/wiring.svg how to wire the pump to this pin"; do
        grep -qF -- "$phrase" <<<"$files" || fail "$page: its files do not say \"$phrase\": $files"
    done
    if [ -n "$not_named" ] && grep -qE -- "$not_named" <<<"$files"; then
        fail "$page: its files name a board or device this $boards build is not for: $(grep -oE -- "$not_named" <<<"$files" | sort -u | tr '\n' ' ')"
    fi
    if grep -qE "(already|driven|drive the pin) $on[ ,.]" <<<"$flat"; then
        fail "$page: gives the on level, $on, where the pump goes off"
    fi
done
exit $failed
