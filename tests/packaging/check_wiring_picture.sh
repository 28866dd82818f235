#!/usr/bin/env bash
# The wiring picture a configure draws for its settings: for each pin and
# level below, the pump pin marked on the header by its header number and its
# BCM GPIO, its wire to the relay module's IN starting at that pin, a ground
# within a row of it, the pull resistor exactly where the board's pull at
# power-on would run the pump, the power-on pull said, and the firmware
# line; on an active-low module, whose input is powered at 3.3 V, JD-VCC
# wired from 5 V and the coils' ground. Every header pin drawn once. The default settings' picture is the
# one the README shows, docs/wiring.svg. On the simulated board by name, so
# that it also runs on a board without wiringPi.
# Usage: check_wiring_picture.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# PIN LEVEL|HEADER PIN|BCM GPIO|PULL RESISTOR (up, down or none)|PULL AT POWER-ON|FIRMWARE LINE
cases=(
    "21 HIGH|29|5|down|up|gpio=5=op,dl"
    "21 LOW|29|5|none|up|gpio=5=op,dh"
    "0 LOW|11|17|up|down|gpio=17=op,dh"
    "0 HIGH|11|17|none|down|gpio=17=op,dl"
    "8 LOW|3|2|none|fixed|gpio=2=op,dh"
    "7 HIGH|7|4|down|up|gpio=4=op,dl"
    "25 LOW|37|26|up|down|gpio=26=op,dh"
    "29 HIGH|40|21|none|down|gpio=21=op,dl"
    "1 LOW|12|18|up|down|gpio=18=op,dh"
)
# The header's grounds.
grounds=" 6 9 14 20 25 30 34 39 "

for case in "${cases[@]}"; do
    IFS='|' read -r settings header bcm resistor boot firmware <<<"$case"
    read -r pin level <<<"$settings"
    name="pin $pin $level"
    dir=$work/pin$pin$level
    if ! cmake -S "$source_dir" -B "$dir" -DFLOWPUMP_PIN="$pin" -DFLOWPUMP_ACTIVE_LEVEL="$level" \
        -DFLOWPUMP_GPIO=boardsim -DBUILD_TESTING=OFF >"$dir.log" 2>&1; then
        fail "$name: configure failed: $(cat "$dir.log")"
        continue
    fi
    svg=$dir/wiring.svg
    [ -f "$svg" ] || { fail "$name: no wiring.svg"; continue; }
    if command -v xmllint >/dev/null; then
        xmllint --noout "$svg" 2>"$dir.xml" || fail "$name: not well-formed: $(cat "$dir.xml")"
    fi
    # One element a line: each pin's group is on a line of its own.
    drawn=$(grep -o 'class="pin[^"]*" data-pin="[0-9]*"' "$svg" | sed 's/.*data-pin="//; s/"//' | sort -n | tr '\n' ' ')
    [ "$drawn" = "$(seq -s ' ' 1 40) " ] || fail "$name: the header's pins drawn: $drawn"

    pump=$(grep 'class="pin pump"' "$svg")
    [ "$(grep -c 'class="pin pump"' "$svg")" = 1 ] || fail "$name: not one pump pin marked"
    grep -q "data-pin=\"$header\"" <<<"$pump" || fail "$name: the pump pin marked is not header pin $header: $pump"
    grep -q ">GPIO $bcm</text>" <<<"$pump" || fail "$name: the pump pin is not named GPIO $bcm: $pump"
    grep -qF "wiringPi pin $pin = BCM GPIO $bcm = header pin $header," "$svg" ||
        fail "$name: the title does not give pin $pin as BCM GPIO $bcm, header pin $header"
    # The wire to IN leaves from the marked pin's pad.
    pad_x=$(sed -n 's/.*<rect x="\([0-9]*\)".*/\1/p' <<<"$pump")
    pad_y=$(sed -n 's/.*<rect x="[0-9]*" y="\([0-9]*\)".*/\1/p' <<<"$pump")
    start=$(sed -n 's/.*<polyline id="wire-in" points="\([0-9]*,[0-9]*\) .*/\1/p' "$svg")
    [ "$start" = "$((pad_x + 18)),$((pad_y + 9))" ] ||
        fail "$name: the wire to IN starts at $start, not at header pin $header ($((pad_x + 18)),$((pad_y + 9)))"

    ground=$(grep 'class="pin ground"' "$svg" | sed -n 's/.*data-pin="\([0-9]*\)".*/\1/p')
    if [ -z "$ground" ] || [[ $grounds != *" $ground "* ]]; then
        fail "$name: the ground marked is no ground: '$ground'"
    elif [ $(((ground - 1) / 2 - (header - 1) / 2)) -gt 1 ] || [ $(((header - 1) / 2 - (ground - 1) / 2)) -gt 1 ]; then
        fail "$name: the ground marked, pin $ground, is not beside header pin $header"
    fi

    found=$(sed -n 's/.*id="pull-resistor" data-pull="\([a-z]*\)".*/\1/p' "$svg")
    if [ "$resistor" = none ]; then
        [ -z "$found" ] || fail "$name: a pull-$found resistor, where the board's pull keeps the pump off"
    else
        [ "$found" = "$resistor" ] || fail "$name: the pull resistor is '${found:-none}', not a pull-$resistor"
        grep -qF "10 kΩ pull-$resistor</text>" "$svg" || fail "$name: the resistor is not named a 10 kΩ pull-$resistor"
    fi
    note=$(grep 'id="pull-note"' "$svg")
    if [ "$boot" = fixed ]; then
        grep -qF "GPIO $bcm has a fixed 1.8 kΩ pull-up to 3.3 V, which keeps the pump off." <<<"$note" ||
            fail "$name: the note does not give the fixed pull-up: $note"
    elif [ "$resistor" = none ]; then
        grep -qF "the board pulls GPIO $bcm $boot, which keeps the pump off" <<<"$note" ||
            fail "$name: the note does not say the pull $boot keeps the pump off: $note"
    else
        grep -qF "the board pulls GPIO $bcm $boot, which would run the pump until a program starts: fit the 10 kΩ pull-$resistor." <<<"$note" ||
            fail "$name: the note does not say the pull $boot runs the pump: $note"
    fi
    grep -qF "<text id=\"firmware-line\"" "$svg" || fail "$name: no firmware line"
    grep -q "id=\"firmware-line\".*>$firmware</text>" "$svg" || fail "$name: the firmware line is not $firmware"
    if [ "$level" = LOW ]; then
        grep -qF 'JD-VCC jumper off' "$svg" || fail "$name: an active-low module's input side is not said"
        # JD-VCC wired from a 5 V pin's pad to the module's JD-VCC
        # terminal; the coils' ground joined to the ground wire where it
        # runs into the module, and ending at a GND terminal.
        jd=$(sed -n 's/.*<polyline id="wire-jd-vcc" points="\([^"]*\)".*/\1/p' "$svg")
        five=$(grep 'data-pin="[24]"' "$svg" | grep '>5V</text>' | head -n 1)
        five_x=$(sed -n 's/.*<rect x="\([0-9]*\)".*/\1/p' <<<"$five")
        five_y=$(sed -n 's/.*<rect x="[0-9]*" y="\([0-9]*\)".*/\1/p' <<<"$five")
        [ -n "$jd" ] && [ "${jd%% *}" = "$((five_x + 9)),$five_y" ] ||
            fail "$name: JD-VCC's wire does not start at a 5 V pin ($((five_x + 9)),$five_y): '${jd:-none}'"
        terminal_at() { grep -oE "<circle cx=\"[0-9]+\" cy=\"[0-9]+\" r=\"5\" fill=\"#2e7d32\"/><text [^>]*>$1</text>" "$svg" | sed -E 's/<circle cx="([0-9]+)" cy="([0-9]+)".*/\1,\2/'; }
        grep -qx "${jd##* }" <<<"$(terminal_at JD-VCC)" || fail "$name: JD-VCC's wire ends at ${jd##* }, not at the module's JD-VCC"
        coil=$(sed -n 's/.*<polyline id="wire-coil-ground" points="\([^"]*\)".*/\1/p' "$svg")
        ground_wire=$(sed -n 's/.*<polyline id="wire-ground" points="\([^"]*\)".*/\1/p' "$svg")
        read -r join_x join_y <<<"$(tr ',' ' ' <<<"${coil%% *}")"
        read -r bend_x bend_y <<<"$(awk '{ print $(NF - 1) }' <<<"$ground_wire" | tr ',' ' ')"
        read -r end_x end_y <<<"$(awk '{ print $NF }' <<<"$ground_wire" | tr ',' ' ')"
        [ -n "$coil" ] && [ "$join_y" = "$bend_y" ] && [ "$join_y" = "$end_y" ] &&
            [ "$join_x" -gt "$bend_x" ] && [ "$join_x" -lt "$end_x" ] ||
            fail "$name: the coils' ground, '${coil:-none}', does not join the ground wire into the module: $ground_wire"
        [ "$(terminal_at GND | grep -cxv "$end_x,$end_y")" = 1 ] && grep -qx "${coil##* }" <<<"$(terminal_at GND)" &&
            [ "${coil##* }" != "$end_x,$end_y" ] ||
            fail "$name: the coils' ground ends at ${coil##* }, not at a GND of its own: $(terminal_at GND | tr '\n' ' ')"
    else
        ! grep -q 'id="wire-jd-vcc"' "$svg" || fail "$name: a JD-VCC wire on an active-high module, powered at 5 V"
    fi
done

# The README shows the default build's picture.
default=$work/pin21HIGH/wiring.svg
if [ -f "$default" ] && ! cmp -s "$default" "$source_dir/docs/wiring.svg"; then
    fail "docs/wiring.svg is not the default settings' picture: copy a default build's wiring.svg there ($(diff "$default" "$source_dir/docs/wiring.svg" | head -5))"
fi
exit $failed
