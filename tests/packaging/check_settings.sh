#!/usr/bin/env bash
# The pump settings at configure time: a bad value stops the configure with a
# message that names the setting and its range (a pin that would run the
# pump while the board boots, with why and what to choose instead) and says
# how to give another, which then works; good ones are printed with the
# advice for the pin, and reach every generated file. A name meant as one of
# the project's that is none (a FLOWPUMP_* name, or a near miss of one: in
# another case, an underscore missing or extra, a small edit), in the cache
# or the environment, stops it too, naming the one meant, the settings, the
# nearest first, and how to give it with -D; every name the project's files
# give or declare is one. On
# the simulated board by name, so that it also runs on a board without
# wiringPi, where auto would stop first.
# Usage: check_settings.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# Only what a case gives: none of the caller's pump settings.
unset FLOWPUMP_PIN FLOWPUMP_ACTIVE_LEVEL FLOWPUMP_RUN_MS FLOWPUMP_CYCLE_ON_MS \
    FLOWPUMP_CYCLE_OFF_MS

pin_range="FLOWPUMP_PIN must be a wiringPi pin number of the 40-pin header, 0 to 7, 10 to 14 or 21 to 29 (8 and 9 with FLOWPUMP_ACTIVE_LEVEL=LOW)"
hat="are the lines of the HAT identification EEPROM, which the firmware drives while the board boots. Choose another pin: 0 to 7, 10 to 14 or 21 to 29"
pull_ups="cannot drive an active-high pump: wiringPi pins 8 and 9 (BCM GPIO 2 and 3) have fixed 1.8 kilohm pull-ups to 3.3 V on every board, so the pump would run from power-on until the program starts"
instead="or, for a relay module that switches on at LOW, keep the pin and give -DFLOWPUMP_ACTIVE_LEVEL=LOW"
serial="cannot drive a pump: wiringPi pins 15 and 16 (BCM GPIO 14 and 15) are the serial port's TXD and RXD. On the Pi 1, Pi 2 and Zero the serial port is on by default, and Raspberry Pi OS's kernel command line names console=serial0: TXD idles HIGH and toggles with every line of the boot log, so an active-high pump runs while the board boots and an active-low relay chatters, and the firmware's gpio= line in config.txt cannot hold a pin that the serial driver takes over. Choose another pin: 0 to 7, 10 to 14 or 21 to 29"
level_values="FLOWPUMP_ACTIVE_LEVEL must be HIGH (the pump runs while the line is HIGH) or LOW (it runs while the line is LOW, as on an active-low relay module)"
ms_range="must be a whole number of milliseconds from 1 to 86400000 (one day)"

# SETTING=VALUE, then the message expected
cases=(
    "FLOWPUMP_PIN=32|$pin_range, not '32'"
    "FLOWPUMP_PIN=-1|$pin_range, not '-1'"
    "FLOWPUMP_PIN=abc|$pin_range, not 'abc'"
    "FLOWPUMP_PIN=021|$pin_range, not '021'"
    "FLOWPUMP_PIN=17|$pin_range, not '17': wiringPi pins 17 to 20 are on the P5 header of the first boards only"
    "FLOWPUMP_PIN=18|wiringPi pins 17 to 20 are on the P5 header of the first boards only"
    "FLOWPUMP_PIN=20 -DFLOWPUMP_ACTIVE_LEVEL=LOW|$pin_range, not '20': wiringPi pins 17 to 20 are on the P5 header of the first boards only"
    "FLOWPUMP_PIN=30|FLOWPUMP_PIN 30 (BCM GPIO 0, header pin 27) cannot drive a pump: wiringPi pins 30 and 31 (BCM GPIO 0 and 1) $hat"
    "FLOWPUMP_PIN=31 -DFLOWPUMP_ACTIVE_LEVEL=LOW|FLOWPUMP_PIN 31 (BCM GPIO 1, header pin 28) cannot drive a pump: wiringPi pins 30 and 31 (BCM GPIO 0 and 1) $hat"
    "FLOWPUMP_PIN=15|FLOWPUMP_PIN 15 (BCM GPIO 14, header pin 8) $serial"
    "FLOWPUMP_PIN=16|FLOWPUMP_PIN 16 (BCM GPIO 15, header pin 10) $serial"
    "FLOWPUMP_PIN=15 -DFLOWPUMP_ACTIVE_LEVEL=LOW|FLOWPUMP_PIN 15 (BCM GPIO 14, header pin 8) $serial"
    "FLOWPUMP_PIN=16 -DFLOWPUMP_ACTIVE_LEVEL=LOW|FLOWPUMP_PIN 16 (BCM GPIO 15, header pin 10) $serial"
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
    # The refused one is the first; the value stays in the cache.
    name=${setting%%=*}
    another="give another with -D$name=<value> (cmake --preset <name> -D$name=<value>), or start from the defaults and the preset's values with cmake --fresh."
    index=$((index + 1))
    # shellcheck disable=SC2086 # a case may hold two settings
    if cmake -S "$source_dir" -B "$work/bad$index" -D$setting \
        -DFLOWPUMP_GPIO=boardsim -DBUILD_TESTING=OFF >"$work/bad$index.log" 2>&1; then
        fail "$setting: configure succeeded"
        continue
    fi
    # CMake wraps long messages: compare with the line breaks taken out.
    joined=$(tr -s ' \n' ' ' <"$work/bad$index.log")
    grep -qF -- "$message" <<<"$joined" ||
        fail "$setting: no message '$message' in: $(cat "$work/bad$index.log")"
    grep -qF -- "$another" <<<"$joined" ||
        fail "$setting: the message does not say how to give another value: $(cat "$work/bad$index.log")"
done

# What the message says works: the value stays in the cache and stops the
# next configure, -D with another replaces it, and so does --fresh.
refused=$work/refused
configure() { cmake "$@" -DFLOWPUMP_GPIO=boardsim -DBUILD_TESTING=OFF >"$refused.log" 2>&1; }
if configure -S "$source_dir" -B "$refused" -DFLOWPUMP_PIN=15; then
    fail "pin 15: configure succeeded"
elif configure -S "$source_dir" -B "$refused"; then
    fail "pin 15 was not kept in the cache: a configure without it succeeded"
elif ! configure -S "$source_dir" -B "$refused" -DFLOWPUMP_PIN=14; then
    fail "-DFLOWPUMP_PIN=14 after pin 15 was refused: $(cat "$refused.log")"
elif ! grep -qF -- "-- Pump: wiringPi pin 14 (BCM GPIO 11, header pin 23)" "$refused.log"; then
    fail "-DFLOWPUMP_PIN=14 after pin 15: not pin 14: $(grep 'Pump' "$refused.log")"
fi
if configure -S "$source_dir" -B "$refused" -DFLOWPUMP_RUN_MS=0; then
    fail "a run of 0 ms: configure succeeded"
elif ! configure --fresh -S "$source_dir" -B "$refused"; then
    fail "--fresh after a run of 0 ms was refused: $(cat "$refused.log")"
elif ! grep -qF -- "-- Pump: wiringPi pin 21 (BCM GPIO 5, header pin 29), active high; flowburst runs 2000 ms" "$refused.log"; then
    fail "--fresh after a refused run: not the defaults: $(grep 'Pump' "$refused.log")"
fi

# A name that is no setting: GIVEN|THE NEAREST SETTING. Each stops the
# configure, naming it, every setting with the nearest first, and how to
# give the one meant.
unknown=(
    "FLOWPUMP_PINN=25|FLOWPUMP_PIN"
    "FLOWPUMP_PINN:STRING=25|FLOWPUMP_PIN"
    "FLOWPUMP_RUNMS=5000|FLOWPUMP_RUN_MS"
    "FLOWPUMP_CYCLE_ON=10000|FLOWPUMP_CYCLE_ON_MS"
    "FLOWPUMP_CYCLEOFF_MS=50000|FLOWPUMP_CYCLE_OFF_MS"
    "FLOWPUMP_ACTIVE_LEVL=LOW|FLOWPUMP_ACTIVE_LEVEL"
    "FLOWPUMP_WIRINGPI_SRC=/tmp/wiringpi.tar.gz|FLOWPUMP_WIRINGPI_SOURCE"
    "FLOWPUMP_PIN_BCM=17|FLOWPUMP_PIN"
    # Near misses of the prefix: the case, an underscore, a letter.
    "flowpump_active_level=LOW|FLOWPUMP_ACTIVE_LEVEL"
    "Flowpump_Pin=25|FLOWPUMP_PIN"
    "FLOWPUMPACTIVE_LEVEL=LOW|FLOWPUMP_ACTIVE_LEVEL"
    "FLOW_PUMP_RUN_MS=5000|FLOWPUMP_RUN_MS"
    "FLOWPMP_PIN=25|FLOWPUMP_PIN"
    "FLOWPUMPP_CYCLE_ON_MS:STRING=10|FLOWPUMP_CYCLE_ON_MS"
)
index=0
for case in "${unknown[@]}"; do
    IFS='|' read -r setting nearest <<<"$case"
    name=${setting%%[:=]*} value=${setting#*=}
    index=$((index + 1))
    log=$work/unknown$index.log
    if cmake -S "$source_dir" -B "$work/unknown$index" "-D$setting" \
        -DFLOWPUMP_GPIO=boardsim -DBUILD_TESTING=OFF >"$log" 2>&1; then
        fail "$setting: configure succeeded: $(grep 'Pump' "$log")"
        continue
    fi
    joined=$(tr -s ' \n' ' ' <"$log")
    for message in \
        "$name is not a setting of this project, so it would change nothing (given as -D$name=$value," \
        "The settings, the nearest first: $nearest, " \
        "for example -U$name -D$nearest=$value, or start from the defaults and the preset's values with cmake --fresh."; do
        grep -qF -- "$message" <<<"$joined" || fail "$setting: no message '$message' in: $(cat "$log")"
    done
done
# The one meant, with the mistyped one taken out as the message says.
dir=$work/unknown1
if cmake -S "$source_dir" -B "$dir" -DFLOWPUMP_PIN=25 >"$dir.again.log" 2>&1; then
    fail "FLOWPUMP_PINN was not kept in the cache: a configure without it succeeded"
elif ! cmake -S "$source_dir" -B "$dir" -UFLOWPUMP_PINN -DFLOWPUMP_PIN=25 >"$dir.again.log" 2>&1; then
    fail "-UFLOWPUMP_PINN -DFLOWPUMP_PIN=25 was refused: $(cat "$dir.again.log")"
elif ! grep -qF -- "-- Pump: wiringPi pin 25 (BCM GPIO 26, header pin 37)" "$dir.again.log"; then
    fail "-UFLOWPUMP_PINN -DFLOWPUMP_PIN=25: not pin 25: $(grep 'Pump' "$dir.again.log")"
fi

# In the environment: NAME=VALUE|THE NEAREST NAME|HOW TO GIVE IT. A name
# meant as one of the project's that is neither a setting nor one the tests
# read stops the configure as in the cache, naming the one meant and how to
# give it: a setting with -D in a build that takes -D, a test's name in the
# test command's environment. The list of settings holds no test's name.
environment_unknown=(
    "FLOWPUMP_ACTIVE_LEVL=LOW|FLOWPUMP_ACTIVE_LEVEL|cmake -DFLOWPUMP_ACTIVE_LEVEL=LOW ..."
    "FLOWPUMP_PINN=25|FLOWPUMP_PIN|cmake -DFLOWPUMP_PIN=25 ..."
    "flowpump_active_level=LOW|FLOWPUMP_ACTIVE_LEVEL|cmake -DFLOWPUMP_ACTIVE_LEVEL=LOW ..."
    "FLOWPUMPACTIVE_LEVEL=LOW|FLOWPUMP_ACTIVE_LEVEL|cmake -DFLOWPUMP_ACTIVE_LEVEL=LOW ..."
    "FLOWPUMP_ACTIVELEVEL=LOW|FLOWPUMP_ACTIVE_LEVEL|cmake -DFLOWPUMP_ACTIVE_LEVEL=LOW ..."
    "FLOWPMUP_RUN_MS=5000|FLOWPUMP_RUN_MS|cmake -DFLOWPUMP_RUN_MS=5000 ..."
    "FLOWPUMP_REQUIRE_CONTAINR=1|FLOWPUMP_REQUIRE_CONTAINER|FLOWPUMP_REQUIRE_CONTAINER=1 cmake --workflow --preset test"
    "flowpump_services_cases=random-1|FLOWPUMP_SERVICES_CASES|FLOWPUMP_SERVICES_CASES=random-1 cmake --workflow --preset test"
)
index=0
for case in "${environment_unknown[@]}"; do
    IFS='|' read -r setting nearest advice <<<"$case"
    name=${setting%%=*} value=${setting#*=}
    index=$((index + 1))
    log=$work/environment$index.log
    if env "$setting" cmake -S "$source_dir" -B "$work/environment$index" \
        -DFLOWPUMP_GPIO=boardsim -DBUILD_TESTING=OFF >"$log" 2>&1; then
        fail "$setting in the environment: configure succeeded: $(grep 'Pump' "$log")"
        continue
    fi
    joined=$(tr -s ' \n' ' ' <"$log")
    for message in \
        "$name is in the environment, but it is not a setting of this project, so it would change nothing ($setting)." \
        "unset $name; $advice"; do
        grep -qF -- "$message" <<<"$joined" || fail "$setting in the environment: no message '$message' in: $(cat "$log")"
    done
    listed=$(sed -n 's/.*The settings, the nearest first: \([^.]*\)\..*/\1/p' <<<"$joined")
    [[ $nearest == FLOWPUMP_REQUIRE_* || $nearest == FLOWPUMP_SERVICES_* ]] ||
        [[ $listed == "$nearest, "* ]] || fail "$setting in the environment: $nearest is not named first: $listed"
    for own in FLOWPUMP_REQUIRE_CONTAINER FLOWPUMP_SERVICES_CASES FLOWPUMP_HOLD FLOWPUMP_DPKG FLOWPUMP_QEMU; do
        [[ " $listed," != *" $own,"* ]] || fail "$setting in the environment: the list of settings holds $own: $listed"
    done
done
log=$work/environment-pump.log
if env FLOWPUMP_ACTIVE_LEVEL=LOW cmake -S "$source_dir" -B "$work/environment-pump" \
    -DFLOWPUMP_GPIO=boardsim -DBUILD_TESTING=OFF >"$log" 2>&1; then
    fail "FLOWPUMP_ACTIVE_LEVEL=LOW in the environment of a build that takes -D: configure succeeded: $(grep 'Pump' "$log")"
elif ! tr -s ' \n' ' ' <"$log" | grep -qF "FLOWPUMP_ACTIVE_LEVEL=LOW is in the environment, but this build takes its settings with -D and builds FLOWPUMP_ACTIVE_LEVEL=HIGH. The package workflows (package, aarch64-package, armhf-package) read the environment. Give it as -DFLOWPUMP_ACTIVE_LEVEL=LOW"; then
    fail "FLOWPUMP_ACTIVE_LEVEL=LOW in the environment: no message saying so in: $(cat "$log")"
fi
# What the tests read, a pump setting the build takes as it stands, and
# names no edit of two makes one of the project's.
log=$work/environment-known.log
if ! env FLOWPUMP_REQUIRE_CONTAINER=1 FLOWPUMP_ROOTFS_CACHE="$work/cache" FLOWPUMP_PIN=25 \
    FLOWER_POT=1 FLOW=1 PUMP_PIN=25 FLOWPATH=/tmp \
    cmake -S "$source_dir" -B "$work/environment-known" -DFLOWPUMP_PIN=25 \
    -DFLOWPUMP_GPIO=boardsim -DBUILD_TESTING=OFF >"$log" 2>&1; then
    fail "the tests' own names in the environment were refused: $(cat "$log")"
fi

# Every FLOWPUMP_* name that the project's files give with -D or in a
# preset, that its CMake files keep in the cache (set with CACHE, option,
# find_*) or that a toolchain names, is one of the project's: all given at
# once (empty, so that the configure stops soon after), none is refused as
# no setting. This check's own -D cases are its own.
used=$(
    cd "$source_dir" || exit 1
    grep -rhoE --exclude=check_settings.sh -- '-DFLOWPUMP_[A-Z0-9_]+' \
        CMakePresets.json CMakeLists.txt README.md docs cmake tests tools bench .ci | cut -c3-
    grep -oE '"FLOWPUMP_[A-Z0-9_]+" *:' CMakePresets.json | grep -oE 'FLOWPUMP_[A-Z0-9_]+'
    # shellcheck disable=SC2016 # perl's own variables
    find . -name CMakeLists.txt -o -name '*.cmake' | grep -v '^\./build' | xargs perl -0777 -ne '
        while (/\b(set|option|find_program|find_path|find_library|find_file)\(\s*(FLOWPUMP_\w+)([^)]*)\)/g) {
            my ($command, $name, $rest) = ($1, $2, $3);
            print "$name\n" if $command ne "set" || $rest =~ /\bCACHE\b/;
        }'
    grep -hoE '^set\(FLOWPUMP_[A-Z0-9_]+' cmake/*-linux-*.cmake | cut -c5-
)
mapfile -t names < <(sort -u <<<"$used")
[ "${#names[@]}" -gt 10 ] || fail "the project's names were not found: ${names[*]}"
log=$work/used-names.log
given=()
for name in "${names[@]}"; do given+=("-D$name="); done
cmake -S "$source_dir" -B "$work/used-names" "${given[@]}" >"$log" 2>&1
refused=$(tr -s ' \n' ' ' <"$log" | grep -oE '[A-Za-z0-9_]+ is not a setting of this project' | cut -d' ' -f1)
[ -z "$refused" ] || fail "given or kept by the project, but refused as no setting: $refused"

# SETTINGS|PUMP LINE|ADVICE LINE|FIRMWARE LINE|LEVEL SENTENCE OF THE PAGES|
# FIRST LINE OF THEIR PULL PARAGRAPH
good=(
    "-DFLOWPUMP_PIN=0 -DFLOWPUMP_RUN_MS=86400000 -DFLOWPUMP_CYCLE_ON_MS=1 -DFLOWPUMP_CYCLE_OFF_MS=1500|\
-- Pump: wiringPi pin 0 (BCM GPIO 17, header pin 11), active high; flowburst runs 86400000 ms; flowcycle 1 ms on, 1500 ms off|\
-- Pump at power-on: the board pulls the pin down at power-on, which keeps the active-high pump off; a pull-down of about 10 kilohms from the driver input to ground keeps it off where the driver input floats; on a Raspberry Pi, gpio=17=op,dl in config.txt drives it LOW from the first second of boot|\
.B gpio=17=op,dl|The line is active high: HIGH (3.3 V) runs the pump, LOW stops it.|\
The pin is pulled down while the board boots, which keeps the pump off until"
    "-DFLOWPUMP_PIN=0 -DFLOWPUMP_ACTIVE_LEVEL=LOW -DFLOWPUMP_RUN_MS=86400000 -DFLOWPUMP_CYCLE_ON_MS=1 -DFLOWPUMP_CYCLE_OFF_MS=1500|\
-- Pump: wiringPi pin 0 (BCM GPIO 17, header pin 11), active low; flowburst runs 86400000 ms; flowcycle 1 ms on, 1500 ms off|\
-- Pump at power-on: the board pulls the pin down at power-on, which runs an active-low pump: fit a pull-up of about 10 kilohms from the driver input to 3.3 V; on a Raspberry Pi, gpio=17=op,dh in config.txt drives it HIGH from the first second of boot|\
.B gpio=17=op,dh|The line is active low, for a relay module that switches on at LOW: LOW (0 V)|\
The pin is pulled down while the board boots, so a pull\\-up of about 10 kilohms"
    "-DFLOWPUMP_PIN=21|\
-- Pump: wiringPi pin 21 (BCM GPIO 5, header pin 29), active high; flowburst runs 2000 ms; flowcycle 2000 ms on, 2000 ms off|\
-- Pump at power-on: the board pulls the pin up at power-on, which runs an active-high pump: fit a pull-down of about 10 kilohms from the driver input to ground; on a Raspberry Pi, gpio=5=op,dl in config.txt drives it LOW from the first second of boot|\
.B gpio=5=op,dl|The line is active high: HIGH (3.3 V) runs the pump, LOW stops it.|\
The pin is pulled up while the board boots, so a pull\\-down of about 10 kilohms"
    "-DFLOWPUMP_PIN=21 -DFLOWPUMP_ACTIVE_LEVEL=LOW|\
-- Pump: wiringPi pin 21 (BCM GPIO 5, header pin 29), active low; flowburst runs 2000 ms; flowcycle 2000 ms on, 2000 ms off|\
-- Pump at power-on: the board pulls the pin up at power-on, which keeps the active-low pump off; a pull-up of about 10 kilohms from the driver input to 3.3 V keeps it off where the driver input floats; on a Raspberry Pi, gpio=5=op,dh in config.txt drives it HIGH from the first second of boot|\
.B gpio=5=op,dh|The line is active low, for a relay module that switches on at LOW: LOW (0 V)|\
The pin is pulled up while the board boots, which keeps the pump off until"
    "-DFLOWPUMP_PIN=14|\
-- Pump: wiringPi pin 14 (BCM GPIO 11, header pin 23), active high; flowburst runs 2000 ms; flowcycle 2000 ms on, 2000 ms off|\
-- Pump at power-on: the board pulls the pin down at power-on, which keeps the active-high pump off; a pull-down of about 10 kilohms from the driver input to ground keeps it off where the driver input floats; on a Raspberry Pi, gpio=11=op,dl in config.txt drives it LOW from the first second of boot|\
.B gpio=11=op,dl|The line is active high: HIGH (3.3 V) runs the pump, LOW stops it.|\
The pin is pulled down while the board boots, which keeps the pump off until"
    "-DFLOWPUMP_PIN=8 -DFLOWPUMP_ACTIVE_LEVEL=LOW|\
-- Pump: wiringPi pin 8 (BCM GPIO 2, header pin 3), active low; flowburst runs 2000 ms; flowcycle 2000 ms on, 2000 ms off|\
-- Pump at power-on: the pin's fixed pull-up keeps the active-low pump off at power-on; on a Raspberry Pi, gpio=2=op,dh in config.txt drives it HIGH from the first second of boot|\
.B gpio=2=op,dh|The line is active low, for a relay module that switches on at LOW: LOW (0 V)|\
The pin has a fixed pull\\-up of 1.8 kilohms to 3.3 V, which keeps the pump off"
)
index=0
for case in "${good[@]}"; do
    IFS='|' read -r settings pump advice firmware level_sentence pull_paragraph <<<"$case"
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
        grep -qxF -- "$pull_paragraph" "$dir/man/$page.1" ||
            fail "$settings: $page(1) does not say '$pull_paragraph'"
        # One of each of the template's alternatives, and none of its marks.
        for start in 'The line is active' 'The pin ' 'A relay board|Many such modules'; do
            count=$(grep -cE "^($start)" "$dir/man/$page.1")
            [ "$count" = 1 ] || fail "$settings: $page(1) has $count lines starting '$start'"
        done
        if grep -qE '^\.\\" (when|end)' "$dir/man/$page.1"; then
            fail "$settings: $page(1) keeps the marks of its template's blocks"
        fi
    done
    active_low=false
    [[ $settings == *ACTIVE_LEVEL=LOW* ]] && active_low=true
    grep -qx "constexpr bool PUMP_ACTIVE_LOW = $active_low;" "$dir/pump_output/pump_settings.h" ||
        fail "$settings: the header does not hold the level"
done

# A configure again finds the project's own entries in the cache (what it
# found, its compiler checks'): none is taken for a mistyped setting. And
# the build's settings, given as the project's files give them, are taken.
dir=$work/good1
cmake "$dir" >"$dir.again.log" 2>&1 || fail "a configure again was refused: $(cat "$dir.again.log")"
dir=$work/build-settings
cmake -S "$source_dir" -B "$dir" -DFLOWPUMP_GPIO=boardsim -DBUILD_TESTING=OFF \
    -DFLOWPUMP_HARDENING=ON -DFLOWPUMP_SANITIZE=OFF -DFLOWPUMP_WIRINGPI_SOURCE= \
    -DFLOWPUMP_BOARD_MODEL_FILE="$work/no-model" -DFLOWPUMP_REAL_BOARDS="pi3;pi4" \
    -DFLOWPUMP_PACKAGE_MAINTAINER="A Maintainer <a@example.org>" \
    -DFLOWPUMP_SYSTEMD_UNIT_DIR=/usr/lib/systemd/system \
    -DFLOWPUMP_GTEST_SOURCE_DIR=/usr/src/googletest >"$dir.log" 2>&1 ||
    fail "the build's settings were refused: $(cat "$dir.log")"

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
