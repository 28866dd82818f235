#!/usr/bin/env bash
# The package workflows, as a user runs them, on a copy of the sources with
# build folders of its own: each builds for the pump settings in the
# environment, and for the defaults where none is given, whatever the test
# build's configure or an earlier package build cached; a package of other
# settings says them in its version and file name. A refused setting's
# advice, and a near miss of a setting's name, give the settings in the
# workflow's environment, the one form it takes. The package build builds
# no test, says which library the package is for, and leaves the test
# build's folder as it was. The native workflow always; aarch64-package and
# armhf-package where their cross compiler is installed.
# Usage: check_package_workflows.sh SOURCE_DIR VERSION
set -uo pipefail
source_dir=$1 version=$2
command -v dpkg-deb >/dev/null || { echo "dpkg-deb not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

source=$work/source
mkdir "$source"
tar -C "$source_dir" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$source" -xf - ||
    { echo "FAIL: the sources could not be copied"; exit 1; }
cd "$source" || exit 1
# Only what a case gives: none of the caller's settings, nor the real
# library's source, which a test build's configure would unpack.
unset FLOWPUMP_PIN FLOWPUMP_ACTIVE_LEVEL FLOWPUMP_RUN_MS FLOWPUMP_CYCLE_ON_MS \
    FLOWPUMP_CYCLE_OFF_MS FLOWPUMP_WIRINGPI_SOURCE

# NAME COMMAND...: runs it, its output in NAME.log.
run() {
    local name=$1
    shift
    "$@" >"$work/$name.log" 2>&1 || { cat "$work/$name.log"; echo "FAIL: $name: $*"; exit 1; }
}

# NAME FOLDER FILE VERSION PIN LEVEL OFF_LEVEL: the package that the run NAME
# made, its file, its version and the settings in its description and in
# the boot's fail-safe unit, and what its configure said of the library.
check() {
    local name=$1 expected=$source/$2/$3 version=$4 pin=$5 level=$6 off=$7
    local log=$work/$1.log deb description unit
    deb=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$log")
    [ -f "$deb" ] || { fail "$name: no package made: $(grep '^CPack' "$log")"; return; }
    [ "$deb" = "$expected" ] || fail "$name: the package is $deb, not $expected"
    [ "$(dpkg-deb --field "$deb" Version)" = "$version" ] ||
        fail "$name: Version $(dpkg-deb --field "$deb" Version), not $version"
    description=$(dpkg-deb --field "$deb" Description | tr -s ' \n' ' ')
    grep -qF "wiringPi pin $pin (" <<<"$description" || fail "$name: the package does not say pin $pin: $description"
    grep -qF "), $level. " <<<"$description" || fail "$name: the package does not say $level: $description"
    unit=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/lib/systemd/system/flowpump-off.service)
    grep -qxF "Description=Water pump off at boot, wiringPi pin $pin $off (flowpump-off)" <<<"$unit" ||
        fail "$name: the boot's fail-safe is not for pin $pin $off: $(grep '^Description=' <<<"$unit")"
    grep -q "^-- GPIO library: the board's wiringPi (" "$log" ||
        fail "$name: the package build does not say it is for the board's wiringPi: $(grep 'GPIO library' "$log")"
    grep -qF "simulated board" "$log" && fail "$name: the package build says it is for the simulated board"
    grep -qF "GoogleTest" "$log" && fail "$name: the package build looked for GoogleTest"
}

# TEST_PRESET TEST_FOLDER PACKAGE_PRESET PACKAGE_FOLDER ARCHITECTURE [-D...]:
# a test build configured with pin 25, then the package workflow with pin 8
# (refused at the default level), with pin 8 active low in the environment
# as the refusal advised, and then with no setting.
workflows() {
    local test_preset=$1 test_build=$2 preset=$3 package_build=$4 arch=$5
    shift 5
    run "$test_preset" cmake --preset "$test_preset" -DFLOWPUMP_PIN=25 "$@"
    cp "$test_build/CMakeCache.txt" "$work/$test_preset.cache"
    if [ $# -gt 0 ]; then
        run "$preset-configure" cmake --preset "$preset" "$@"
    fi
    # A pin refused at the default level: the advice is the workflow's own
    # form, the settings in its environment, and taken as it stands, works.
    rm -f "$package_build"/*.deb
    if env FLOWPUMP_PIN=8 cmake --workflow --preset "$preset" >"$work/$preset-refused.log" 2>&1; then
        fail "$preset: FLOWPUMP_PIN=8 at the default level: the workflow succeeded"
    fi
    local advised
    advised=$(tr -s ' \n' ' ' <"$work/$preset-refused.log" |
        sed -n 's/.*keep the pin and give FLOWPUMP_ACTIVE_LEVEL=LOW in the workflow.s environment (\([^)]*\)).*/\1/p')
    [ "$advised" = "FLOWPUMP_PIN=8 FLOWPUMP_ACTIVE_LEVEL=LOW cmake --workflow --preset $preset" ] ||
        fail "$preset: FLOWPUMP_PIN=8: not the workflow's advice: $(cat "$work/$preset-refused.log")"
    grep -q -- '-DFLOWPUMP_' "$work/$preset-refused.log" &&
        fail "$preset: FLOWPUMP_PIN=8: advice of -D, which a workflow does not take: $(grep -- '-DFLOWPUMP_' "$work/$preset-refused.log")"
    # shellcheck disable=SC2086 # the command as the message gives it
    run "$preset-settings" env $advised
    check "$preset-settings" "$package_build" "flowpump_${version}+pin8.low_$arch.deb" \
        "$version+pin8.low" 8 "active low" HIGH
    # No settings: the defaults, though both folders cached pin 25.
    run "$preset-defaults" cmake --workflow --preset "$preset"
    check "$preset-defaults" "$package_build" "flowpump_${version}_$arch.deb" \
        "$version" 21 "active high" LOW
    # A near miss of a setting (its case, an underscore, a letter) stops
    # the workflow before any package is made, naming the one meant in the
    # workflow's own form.
    local mistyped name
    for mistyped in FLOWPUMP_ACTIVE_LEVL flowpump_active_level FLOWPUMPACTIVE_LEVEL FLOWPUMP_ACTIVELEVEL Flowpump_Active_Level; do
        rm -f "$package_build"/*.deb
        name=$preset-$mistyped
        if env "$mistyped=LOW" FLOWPUMP_PIN=25 cmake --workflow --preset "$preset" >"$work/$name.log" 2>&1; then
            fail "$preset: $mistyped=LOW in the environment: the workflow succeeded"
        fi
        tr -s ' \n' ' ' <"$work/$name.log" | grep -qF "$mistyped is in the environment, but it is not a setting" &&
            tr -s ' \n' ' ' <"$work/$name.log" | grep -qF "unset $mistyped; FLOWPUMP_PIN=25 FLOWPUMP_ACTIVE_LEVEL=LOW cmake --workflow --preset $preset" ||
            fail "$preset: $mistyped=LOW: not named with the setting meant: $(cat "$work/$name.log")"
        compgen -G "$package_build/*.deb" >/dev/null && fail "$preset: $mistyped=LOW: a package was made: $(ls "$package_build"/*.deb)"
    done
    for built in googletest tests bench; do
        [ ! -e "$package_build/$built" ] || fail "$preset: the package build built $built"
    done
    cmp -s "$test_build/CMakeCache.txt" "$work/$test_preset.cache" ||
        fail "$preset: the workflow changed the cache of $test_build: $(diff "$work/$test_preset.cache" "$test_build/CMakeCache.txt")"
}

# Natively on the simulated board by name, so that it also runs on a board
# without wiringPi, where auto would stop; the package folder keeps it.
workflows default build package build-package "$(dpkg --print-architecture)" -DFLOWPUMP_GPIO=boardsim
for cross in aarch64:arm64:aarch64-linux-gnu armhf:armhf:arm-linux-gnueabihf; do
    IFS=: read -r preset arch triple <<<"$cross"
    if command -v "$triple-g++" >/dev/null; then
        workflows "$preset" "build-$preset" "$preset-package" "build-$preset-package" "$arch"
    else
        echo "$triple-g++ not installed: $preset-package not tried"
    fi
done
exit $failed
