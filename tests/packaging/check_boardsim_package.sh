#!/usr/bin/env bash
# The simulated board's package (the boardsim-package workflow's), made from
# the build's CPackBoardsimConfig.cmake: a wiringpi package that satisfies
# the programs' package's dependency, named and described as the simulated
# board, holding libwiringPi.so where the library's own package puts it
# (under the soname the programs load), the example drop-in for the units,
# its licence and change log, and the preinst that refuses a board. Where
# lintian is installed, Debian's checker finds nothing in it. As root, it
# is installed with dpkg --root into two machines laid out in folders: on a
# Raspberry Pi with the board's own wiringpi installed, dpkg stops before
# unpacking anything, the board's package and library as they were; on a
# machine that is not a board, it installs.
# Usage: check_boardsim_package.sh BUILD_DIR ARCHITECTURE SOURCE_DIR
set -euo pipefail
command -v dpkg-deb >/dev/null || { echo "dpkg-deb not installed"; exit 77; }
build=$1 arch=$2 source_dir=$3
failed=0
fail() { echo "FAIL: $*"; failed=1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackBoardsimConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" ||
    { cat "$out/cpack.log"; exit 1; }
debs=("$out"/*.deb)
[ "${#debs[@]}" -eq 1 ] || { echo "FAIL: expected one package, got ${debs[*]}"; exit 1; }
deb=${debs[0]}
field() { dpkg-deb --field "$deb" "$1"; }
version=$(field Version)
[ "$(field Package)" = wiringpi ] || fail "Package: $(field Package), not wiringpi"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), not $arch"
[[ $version == *+boardsim* ]] || fail "the version does not say it is the simulated board: $version"
[ "${deb##*/}" = "wiringpi_${version}_$arch.deb" ] || fail "the file is ${deb##*/}"
# What the programs' package asks for, and so do the README's commands.
dpkg --compare-versions "$version" ge 3.14 || fail "Version $version does not satisfy wiringpi (>= 3.14)"
grep -qE '(^|, )libc6( |,|$)' <<<"$(field Depends)" || fail "Depends lacks libc6: $(field Depends)"
description=$(field Description | tr -s ' \n' ' ')
grep -qF "simulated board" <<<"$description" || fail "the description does not say simulated board: $description"
grep -qF "refuses to install on a Raspberry Pi" <<<"$description" ||
    fail "the description does not say it refuses a board: $description"

contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./|/|' | sort)
expected="/usr/lib/libwiringPi.so
/usr/share/doc/wiringpi/changelog.gz
/usr/share/doc/wiringpi/copyright
/usr/share/doc/wiringpi/examples/boardsim.conf
/usr/share/lintian/overrides/wiringpi"
[ "$contents" = "$expected" ] || fail "the package holds: $contents"
dpkg-deb -x "$deb" "$out/root"
dpkg-deb --control "$deb" "$out/control"
dynamic=$(readelf -d "$out/root/usr/lib/libwiringPi.so")
grep -qF 'Library soname: [libwiringPi.so]' <<<"$dynamic" || fail "not the soname the programs load: $dynamic"
readelf -Ws --dyn-syms "$out/root/usr/lib/libwiringPi.so" | grep -qw digitalWrite ||
    fail "libwiringPi.so has no digitalWrite"
cmp -s "$out/root/usr/share/doc/wiringpi/examples/boardsim.conf" "$source_dir/packaging/boardsim/boardsim.conf" ||
    fail "the example drop-in is not packaging/boardsim/boardsim.conf"
cmp -s "$out/control/preinst" "$source_dir/packaging/boardsim/preinst" ||
    fail "the package has not the preinst that refuses a board"
[ "$(stat -c %a "$out/control/preinst")" = 755 ] || fail "preinst is not mode 755"
grep -qx 'activate-noawait ldconfig' "$out/control/triggers" || fail "no ldconfig trigger"
for script in postinst prerm postrm; do
    [ ! -e "$out/control/$script" ] || fail "the package has a $script"
done

if command -v lintian >/dev/null; then
    # As for the programs' package: errors and warnings are findings, and so
    # is every hardening tag, whatever its level.
    tags=$(lintian --tag-display-limit 0 --display-info "$deb" 2>&1 || true)
    findings=$(grep -E '^[EW]: ' <<<"$tags" || true)
    [ -z "$findings" ] || fail "lintian: $findings"
    hardening=$(grep -E '^[EWIPX]: [^ ]+: hardening-' <<<"$tags" || true)
    [ -z "$hardening" ] || fail "lintian, not hardened: $hardening"
else
    echo "lintian not installed: the package was not checked by it"
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "not root: the package was not installed with dpkg --root"
    exit $failed
fi
# ROOT: an empty machine's dpkg database; its maintainer scripts run here,
# with DPKG_ROOT naming it.
new_machine() {
    mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates" "$1/proc" "$1/dev"
    : >"$1/var/lib/dpkg/status"
    : >"$1/var/lib/dpkg/available"
}
# (Its dependencies, the C library among them, are not in the folder, and
# a cross build's package is of another architecture than this machine.)
in_machine() { dpkg --root="$1" --force-script-chrootless --force-depends \
    --force-architecture "${@:2}"; }
status_of() { dpkg-query --root="$1" -W -f '${Status} ${Version}' wiringpi 2>/dev/null || true; }
# The board's own library, as its release package installs it.
board_package=$out/board-wiringpi
mkdir -p "$board_package/DEBIAN" "$board_package/usr/lib"
echo "the board's own GPIO library" >"$board_package/usr/lib/libwiringPi.so.3.14"
ln -s libwiringPi.so.3.14 "$board_package/usr/lib/libwiringPi.so"
cat >"$board_package/DEBIAN/control" <<CONTROL
Package: wiringpi
Version: 3.14
Architecture: $arch
Maintainer: flowpump developers <flowpump@example.org>
Description: the board's own GPIO library, for the test
 A stand-in for the library's release package.
CONTROL
dpkg-deb --root-owner-group -b "$board_package" "$out/board-wiringpi.deb" >/dev/null

pi=$out/pi
new_machine "$pi"
mkdir -p "$pi/proc/device-tree"
printf 'Raspberry Pi 4 Model B Rev 1.1\0' >"$pi/proc/device-tree/model"
in_machine "$pi" -i "$out/board-wiringpi.deb" >"$out/pi.log" 2>&1 || { cat "$out/pi.log"; fail "the board's library did not install"; }
if in_machine "$pi" -i "$deb" >"$out/pi-boardsim.log" 2>&1; then
    fail "the simulated board installed on a Raspberry Pi: $(cat "$out/pi-boardsim.log")"
fi
grep -qF "wiringpi: not installed: this machine is a board (its device tree names it a Raspberry Pi 4" "$out/pi-boardsim.log" ||
    fail "dpkg did not say why: $(cat "$out/pi-boardsim.log")"
[ "$(status_of "$pi")" = "install ok installed 3.14" ] || fail "on the Pi, the board's wiringpi is now: $(status_of "$pi")"
[ "$(cat "$pi/usr/lib/libwiringPi.so")" = "the board's own GPIO library" ] ||
    fail "on the Pi, libwiringPi.so is no longer the board's"
[ ! -e "$pi/usr/share/doc/wiringpi/examples/boardsim.conf" ] || fail "on the Pi, the simulated board was unpacked"

pc=$out/pc
new_machine "$pc"
in_machine "$pc" -i "$deb" >"$out/pc.log" 2>&1 || fail "the simulated board did not install on a PC: $(cat "$out/pc.log")"
[ "$(status_of "$pc")" = "install ok installed $version" ] || fail "on the PC, wiringpi is: $(status_of "$pc")"
cmp -s "$pc/usr/lib/libwiringPi.so" "$out/root/usr/lib/libwiringPi.so" || fail "on the PC, libwiringPi.so is not the simulated board"
exit $failed
