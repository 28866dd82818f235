#!/usr/bin/env bash
# The pump settings at configure time: a bad value stops the configure with a
# message that names the setting and its range; good ones are printed. On
# the simulated board by name, so that it also runs on a board without
# wiringPi, where auto would stop first.
# Usage: check_settings.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

pin_range="FLOWPUMP_PIN must be a wiringPi pin number of the 40-pin header, 0 to 16 or 21 to 31"
ms_range="must be a whole number of milliseconds from 1 to 86400000 (one day)"

# SETTING=VALUE, then the message expected
cases=(
    "FLOWPUMP_PIN=32|$pin_range, not '32'"
    "FLOWPUMP_PIN=-1|$pin_range, not '-1'"
    "FLOWPUMP_PIN=abc|$pin_range, not 'abc'"
    "FLOWPUMP_PIN=021|$pin_range, not '021'"
    "FLOWPUMP_PIN=18|wiringPi pins 17 to 20 are on the P5 header of the first boards only"
    "FLOWPUMP_RUN_MS=0|FLOWPUMP_RUN_MS $ms_range, not '0'"
    "FLOWPUMP_RUN_MS=1.5|FLOWPUMP_RUN_MS $ms_range, not '1.5'"
    "FLOWPUMP_CYCLE_ON_MS=86400001|FLOWPUMP_CYCLE_ON_MS $ms_range, not '86400001'"
    "FLOWPUMP_CYCLE_OFF_MS=99999999999999999999|FLOWPUMP_CYCLE_OFF_MS $ms_range, not '99999999999999999999'"
    "FLOWPUMP_CYCLE_OFF_MS=|FLOWPUMP_CYCLE_OFF_MS $ms_range, not ''"
)
index=0
for case in "${cases[@]}"; do
    setting=${case%%|*} message=${case#*|}
    index=$((index + 1))
    if cmake -S "$source_dir" -B "$work/bad$index" -D"$setting" \
        -DFLOWPUMP_GPIO=boardsim -DBUILD_TESTING=OFF >"$work/bad$index.log" 2>&1; then
        fail "$setting: configure succeeded"
    # CMake wraps long messages: compare with the line breaks taken out.
    elif ! tr -s ' \n' ' ' <"$work/bad$index.log" | grep -qF "$message"; then
        fail "$setting: no message '$message' in: $(cat "$work/bad$index.log")"
    fi
done

if cmake -S "$source_dir" -B "$work/good" -DFLOWPUMP_PIN=0 -DFLOWPUMP_RUN_MS=86400000 \
    -DFLOWPUMP_CYCLE_ON_MS=1 -DFLOWPUMP_CYCLE_OFF_MS=1500 \
    -DFLOWPUMP_GPIO=boardsim -DBUILD_TESTING=OFF >"$work/good.log" 2>&1; then
    grep -qF -- "-- Pump: wiringPi pin 0 (BCM GPIO 17, header pin 11); flowburst runs 86400000 ms; flowcycle 1 ms on, 1500 ms off" \
        "$work/good.log" || fail "the settings were not printed: $(grep Pump "$work/good.log")"
    grep -qx "constexpr unsigned int CYCLE_OFF_MS = 1500;" "$work/good/pump_output/pump_settings.h" ||
        fail "the header does not hold the settings"
    grep -q "run the water pump once for 86400 seconds" "$work/good/man/flowburst.1" ||
        fail "flowburst(1) does not say the run's time"
    # The firmware's boot setting names the BCM GPIO of the pin chosen.
    for page in flowburst flowcycle; do
        grep -qx ".B gpio=17=op,dl" "$work/good/man/$page.1" ||
            fail "$page(1) does not give the firmware line for BCM GPIO 17"
    done
    grep -qx "Description=Water pump cycle, 0.001 s on and 1.5 s off (flowcycle)" \
        "$work/good/systemd/flowcycle.service" || fail "the unit does not say the cycle's times"
    # A day's run outlasts any fixed start time-out: the unit's follows it.
    grep -qx "TimeoutStartSec=86460s" "$work/good/systemd/flowburst.service" ||
        fail "flowburst.service's start time-out for a day's run: $(grep '^TimeoutStartSec=' "$work/good/systemd/flowburst.service")"
else
    fail "good settings rejected: $(cat "$work/good.log")"
fi
exit $failed
