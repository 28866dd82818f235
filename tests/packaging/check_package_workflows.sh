#!/usr/bin/env bash
# The package workflows, as a user runs them, on a copy of the sources with
# build folders of its own: aarch64-package builds for the pump settings in
# the environment, and for the defaults where none is given, whatever the
# test build's configure or an earlier package build cached; a package of
# other settings says them in its version and file name. The package build
# builds no test, says which library the package is for, and leaves the
# test build's folder as it was.
# Skips (77) without the aarch64 cross compiler or dpkg-deb.
# Usage: check_package_workflows.sh SOURCE_DIR VERSION
set -uo pipefail
source_dir=$1 version=$2
command -v aarch64-linux-gnu-g++ >/dev/null ||
    { echo "g++-aarch64-linux-gnu not installed: the package workflows are not tried"; exit 77; }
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
# library's source, which the test build's configure would unpack.
unset FLOWPUMP_PIN FLOWPUMP_ACTIVE_LEVEL FLOWPUMP_RUN_MS FLOWPUMP_CYCLE_ON_MS \
    FLOWPUMP_CYCLE_OFF_MS FLOWPUMP_WIRINGPI_SOURCE

# NAME COMMAND...: runs it, its output in NAME.log.
run() {
    local name=$1
    shift
    "$@" >"$work/$name.log" 2>&1 || { cat "$work/$name.log"; echo "FAIL: $name: $*"; exit 1; }
}

# A user's earlier configure of the test build, with a pin of their own.
run test-build cmake --preset aarch64 -DFLOWPUMP_PIN=25
cp build-aarch64/CMakeCache.txt "$work/test-build.cache"

# PACKAGE VERSION PIN LEVEL OFF_LEVEL LOG: the package the workflow made,
# its file, its version and the settings in its description and in the
# boot's fail-safe unit.
check() {
    local expected=$source/build-aarch64-package/$1 version=$2 pin=$3 level=$4 off=$5 log=$work/$6.log
    local deb description unit
    deb=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$log")
    [ -f "$deb" ] || { fail "$6: no package made: $(grep '^CPack' "$log")"; return; }
    [ "$deb" = "$expected" ] || fail "$6: the package is $deb, not $expected"
    [ "$(dpkg-deb --field "$deb" Version)" = "$version" ] ||
        fail "$deb: Version $(dpkg-deb --field "$deb" Version), not $version"
    description=$(dpkg-deb --field "$deb" Description | tr -s ' \n' ' ')
    grep -qF "wiringPi pin $pin (" <<<"$description" || fail "$deb does not say pin $pin: $description"
    grep -qF "), $level. " <<<"$description" || fail "$deb does not say $level: $description"
    unit=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/lib/systemd/system/flowpump-off.service)
    grep -qxF "Description=Water pump off at boot, wiringPi pin $pin $off (flowpump-off)" <<<"$unit" ||
        fail "$deb: the boot's fail-safe is not for pin $pin $off: $(grep '^Description=' <<<"$unit")"
    grep -qF -- "-- GPIO library: the board's wiringPi (>= 3.14)" "$log" ||
        fail "the package build does not say it is for the board's wiringPi: $(grep 'GPIO library' "$log")"
    grep -qF "simulated board" "$log" && fail "the package build says it is for the simulated board"
}

run settings env FLOWPUMP_PIN=25 FLOWPUMP_ACTIVE_LEVEL=LOW cmake --workflow --preset aarch64-package
check "flowpump_${version}+pin25.low_arm64.deb" "$version+pin25.low" 25 "active low" HIGH settings

# No settings: the defaults, though both folders cached pin 25.
run defaults cmake --workflow --preset aarch64-package
check "flowpump_${version}_arm64.deb" "$version" 21 "active high" LOW defaults

# What the package holds, and no test.
for built in googletest tests bench; do
    [ ! -e "build-aarch64-package/$built" ] || fail "the package build built $built"
done
grep -q 'gtest' "$work/defaults.log" "$work/settings.log" && fail "the package build built GoogleTest"
cmp -s build-aarch64/CMakeCache.txt "$work/test-build.cache" ||
    fail "the package workflow changed the test build's cache: $(diff "$work/test-build.cache" build-aarch64/CMakeCache.txt)"
exit $failed
