#!/usr/bin/env bash
# The pump settings at configure time: a bad value stops the configure with a
# message that names the setting and its range (a pin that would run the
# pump while the board boots, with why and what to choose instead); good
# ones are printed with the advice for the pin, and reach every generated
# file. On
# the simulated board by name, so that it also runs on a board without
# wiringPi, where auto would stop first.
# Usage: check_settings.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

pin_range="FLOWPUMP_PIN must be a wiringPi pin number of the 40-pin header, 0 to 7, 10 to 16 or 21 to 29 (8 and 9 with FLOWPUMP_ACTIVE_LEVEL=LOW)"
hat="are the lines of the HAT identification EEPROM, which the firmware drives while the board boots. Choose another pin: 0 to 7, 10 to 16 or 21 to 29"
pull_ups="cannot drive an active-high pump: wiringPi pins 8 and 9 (BCM GPIO 2 and 3) have fixed 1.8 kilohm pull-ups to 3.3 V on every board, so the pump would run from power-on until the program starts"
instead="or, for a relay module that switches on at LOW, keep the pin and set -DFLOWPUMP_ACTIVE_LEVEL=LOW"
level_values="FLOWPUMP_ACTIVE_LEVEL must be HIGH (the pump runs while the line is HIGH) or LOW (it runs while the line is LOW, as on an active-low relay module)"
ms_range="must be a whole number of milliseconds from 1 to 86400000 (one day)"

# SETTING=VALUE, then the message expected
cases=(
    "FLOWPUMP_PIN=32|$pin_range, not '32'"
    "FLOWPUMP_PIN=-1|$pin_range, not '-1'"
    "FLOWPUMP_PIN=abc|$pin_range, not 'abc'"
    "FLOWPUMP_PIN=021|$pin_range, not '021'"
    "FLOWPUMP_PIN=18|wiringPi pins 17 to 20 are on the P5 header of the first boards only"
    "FLOWPUMP_PIN=30|FLOWPUMP_PIN 30 (BCM GPIO 0, header pin 27) cannot drive a pump: wiringPi pins 30 and 31 (BCM GPIO 0 and 1) $hat"
    "FLOWPUMP_PIN=31 -DFLOWPUMP_ACTIVE_LEVEL=LOW|FLOWPUMP_PIN 31 (BCM GPIO 1, header pin 28) cannot drive a pump: wiringPi pins 30 and 31 (BCM GPIO 0 and 1) $hat"
    "FLOWPUMP_PIN=8|FLOWPUMP_PIN 8 (BCM GPIO 2, header pin 3) $pull_ups"
    "FLOWPUMP_PIN=9|FLOWPUMP_PIN 9 (BCM GPIO 3, header pin 5) $pull_ups"
    "FLOWPUMP_PIN=9|$instead"
    "FLOWPUMP_ACTIVE_LEVEL=low|$level_values, not 'low'"
    "FLOWPUMP_ACTIVE_LEVEL=1|$level_values, not '1'"
    "FLOWPUMP_ACTIVE_LEVEL=|$level_values, not ''"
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
    # shellcheck disable=SC2086 # a case may hold two settings
    if cmake -S "$source_dir" -B "$work/bad$index" -D$setting \
        -DFLOWPUMP_GPIO=boardsim -DBUILD_TESTING=OFF >"$work/bad$index.log" 2>&1; then
        fail "$setting: configure succeeded"
    # CMake wraps long messages: compare with the line breaks taken out.
    elif ! tr -s ' \n' ' ' <"$work/bad$index.log" | grep -qF "$message"; then
        fail "$setting: no message '$message' in: $(cat "$work/bad$index.log")"
    fi
done

# SETTINGS|PUMP LINE|ADVICE LINE|FIRMWARE LINE|LEVEL SENTENCE OF THE PAGES
good=(
    "-DFLOWPUMP_PIN=0 -DFLOWPUMP_RUN_MS=86400000 -DFLOWPUMP_CYCLE_ON_MS=1 -DFLOWPUMP_CYCLE_OFF_MS=1500|\
-- Pump: wiringPi pin 0 (BCM GPIO 17, header pin 11), active high; flowburst runs 86400000 ms; flowcycle 1 ms on, 1500 ms off|\
-- Pump at power-on: the board pulls the pin down at power-on, which keeps the active-high pump off; a pull-down of about 10 kilohms from the driver input to ground keeps it off where the driver input floats; on a Raspberry Pi, gpio=17=op,dl in config.txt drives it LOW from the first second of boot|\
.B gpio=17=op,dl|The line is active high: HIGH (3.3 V) runs the pump, LOW stops it."
    "-DFLOWPUMP_PIN=0 -DFLOWPUMP_ACTIVE_LEVEL=LOW -DFLOWPUMP_RUN_MS=86400000 -DFLOWPUMP_CYCLE_ON_MS=1 -DFLOWPUMP_CYCLE_OFF_MS=1500|\
-- Pump: wiringPi pin 0 (BCM GPIO 17, header pin 11), active low; flowburst runs 86400000 ms; flowcycle 1 ms on, 1500 ms off|\
-- Pump at power-on: the board pulls the pin down at power-on, which runs an active-low pump: fit a pull-up of about 10 kilohms from the driver input to 3.3 V; on a Raspberry Pi, gpio=17=op,dh in config.txt drives it HIGH from the first second of boot|\
.B gpio=17=op,dh|The line is active low, for a relay module that switches on at LOW: LOW (0 V)"
    "-DFLOWPUMP_PIN=21|\
-- Pump: wiringPi pin 21 (BCM GPIO 5, header pin 29), active high; flowburst runs 2000 ms; flowcycle 2000 ms on, 2000 ms off|\
-- Pump at power-on: the board pulls the pin up at power-on, which runs an active-high pump: fit a pull-down of about 10 kilohms from the driver input to ground; on a Raspberry Pi, gpio=5=op,dl in config.txt drives it LOW from the first second of boot|\
.B gpio=5=op,dl|The line is active high: HIGH (3.3 V) runs the pump, LOW stops it."
    "-DFLOWPUMP_PIN=21 -DFLOWPUMP_ACTIVE_LEVEL=LOW|\
-- Pump: wiringPi pin 21 (BCM GPIO 5, header pin 29), active low; flowburst runs 2000 ms; flowcycle 2000 ms on, 2000 ms off|\
-- Pump at power-on: the board pulls the pin up at power-on, which keeps the active-low pump off; a pull-up of about 10 kilohms from the driver input to 3.3 V keeps it off where the driver input floats; on a Raspberry Pi, gpio=5=op,dh in config.txt drives it HIGH from the first second of boot|\
.B gpio=5=op,dh|The line is active low, for a relay module that switches on at LOW: LOW (0 V)"
    "-DFLOWPUMP_PIN=8 -DFLOWPUMP_ACTIVE_LEVEL=LOW|\
-- Pump: wiringPi pin 8 (BCM GPIO 2, header pin 3), active low; flowburst runs 2000 ms; flowcycle 2000 ms on, 2000 ms off|\
-- Pump at power-on: the pin's fixed pull-up keeps the active-low pump off at power-on; on a Raspberry Pi, gpio=2=op,dh in config.txt drives it HIGH from the first second of boot|\
.B gpio=2=op,dh|The line is active low, for a relay module that switches on at LOW: LOW (0 V)"
)
index=0
for case in "${good[@]}"; do
    IFS='|' read -r settings pump advice firmware level_sentence <<<"$case"
    index=$((index + 1))
    dir=$work/good$index
    # shellcheck disable=SC2086 # one setting a word
    if ! cmake -S "$source_dir" -B "$dir" $settings \
        -DFLOWPUMP_GPIO=boardsim -DBUILD_TESTING=OFF >"$dir.log" 2>&1; then
        fail "good settings rejected ($settings): $(cat "$dir.log")"
        continue
    fi
    grep -qxF -- "$pump" "$dir.log" || fail "$settings: the settings were not printed: $(grep 'Pump' "$dir.log")"
    grep -qxF -- "$advice" "$dir.log" || fail "$settings: no advice '$advice' in: $(grep 'Pump at' "$dir.log")"
    for page in flowburst flowcycle; do
        grep -qxF "$firmware" "$dir/man/$page.1" ||
            fail "$settings: $page(1) does not give the firmware line $firmware"
        grep -qxF "$level_sentence" "$dir/man/$page.1" ||
            fail "$settings: $page(1) does not say '$level_sentence'"
    done
    active_low=false
    [[ $settings == *ACTIVE_LEVEL=LOW* ]] && active_low=true
    grep -qx "constexpr bool PUMP_ACTIVE_LOW = $active_low;" "$dir/pump_output/pump_settings.h" ||
        fail "$settings: the header does not hold the level"
done

dir=$work/good1
grep -qx "constexpr unsigned int CYCLE_OFF_MS = 1500;" "$dir/pump_output/pump_settings.h" ||
    fail "the header does not hold the settings"
grep -q "run the water pump once for 86400 seconds" "$dir/man/flowburst.1" ||
    fail "flowburst(1) does not say the run's time"
grep -qx "Description=Water pump cycle, 0.001 s on and 1.5 s off (flowcycle)" \
    "$dir/systemd/flowcycle.service" || fail "the unit does not say the cycle's times"
# A day's run outlasts any fixed start time-out: the unit's follows it.
grep -qx "TimeoutStartSec=86460s" "$dir/systemd/flowburst.service" ||
    fail "flowburst.service's start time-out for a day's run: $(grep '^TimeoutStartSec=' "$dir/systemd/flowburst.service")"
grep -qx "Description=Water pump off at boot, wiringPi pin 0 HIGH (flowpump-off)" \
    "$work/good2/systemd/flowpump-off.service" || fail "the boot's fail-safe does not say it drives the active-low pin HIGH"
exit $failed
