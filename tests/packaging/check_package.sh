#!/usr/bin/env bash
# The Debian package holds the two programs, their manual pages and unit
# files and the wiring picture of its settings, depends on the board's
# wiringPi and the C library, and never carries a libwiringPi of its own.
# Its description names the pin and the level that runs the pump. Where
# lintian is installed, Debian's checker finds nothing in it: a build for
# /usr/local is for its machine alone, so for that the same sources and
# settings are built once more for /usr and that package is checked.
# Usage: check_package.sh BUILD_DIR ARCHITECTURE BINDIR UNITDIR MANDIR FAILSAFE DOCDIR
#        SOURCE_DIR ACTIVE_LEVEL PIN RUN_MS ON_MS OFF_MS
set -euo pipefail
command -v dpkg-deb >/dev/null || { echo "dpkg-deb not installed"; exit 77; }
build=$1 arch=$2 bindir=$3 unitdir=$4 mandir=$5 failsafe=$6 docdir=$7
source_dir=$8 level=$9 pin=${10} run_ms=${11} on_ms=${12} off_ms=${13}
failed=0
fail() { echo "FAIL: $*"; failed=1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" ||
    { cat "$out/cpack.log"; exit 1; }
debs=("$out"/*.deb)
[ "${#debs[@]}" -eq 1 ] || { echo "FAIL: expected one package, got ${debs[*]}"; exit 1; }
deb=${debs[0]}

info=$(dpkg-deb --info "$deb")
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = flowpump ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), not $arch"
depends=$(field Depends)
# Only wiringPi 3.14 and later know the Pi 500 and the Compute Module 5.
grep -qE '(^|, )wiringpi \(>= 3\.14\)($|,)' <<<"$depends" || fail "Depends lacks wiringpi (>= 3.14): $depends"
grep -qE '(^|, )libc6( |,|$)' <<<"$depends" || fail "Depends lacks libc6: $depends"
# What makes the gpio group from the package's sysusers.d entry.
grep -qE '(^|, )systemd \| systemd-standalone-sysusers \| systemd-sysusers($|,)' <<<"$depends" ||
    fail "Depends lacks systemd-sysusers: $depends"
grep -q '^ Description: ' <<<"$info" || fail "no description"
description=$(field Description | tr -s ' \n' ' ')
if [ "$level" = LOW ]; then active="active low" on=LOW off=HIGH; else active="active high" on=HIGH off=LOW; fi
grep -qF "wiringPi pin $pin " <<<"$description" || fail "the description does not name pin $pin: $description"
grep -qF "), $active. " <<<"$description" || fail "the description does not say $active: $description"
grep -qF "with the pump line driven $off." <<<"$description" ||
    fail "the description does not say the stop drives the line $off: $description"
grep -qE "(driven|line) $on([ .,]|$)" <<<"$description" &&
    fail "the description gives the on level, $on, as the off one: $description"

contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|')
for path in "$bindir/flowburst" "$bindir/flowcycle" \
    "$mandir/man1/flowburst.1.gz" "$mandir/man1/flowcycle.1.gz" \
    "$unitdir/flowcycle.service" "$unitdir/flowburst.service" \
    "$unitdir/flowburst.timer" "$unitdir/flowpump-off.service" \
    "$unitdir/flowpump-failsafe@.service" "$unitdir/flowcycle-resume@.service" \
    "$unitdir/flowpump-guard@.service" "${failsafe%/*}/flowpump-handover" \
    "${unitdir%/systemd/system}/sysusers.d/flowpump.conf" \
    "${unitdir%/systemd/system}/udev/rules.d/60-flowpump-gpiomem.rules" \
    "$failsafe" "$docdir/copyright" \
    "$docdir/changelog.gz" "$docdir/wiring.svg"; do
    grep -qxF "$path" <<<"$contents" || fail "package lacks $path"
done
if grep -i 'wiringpi' <<<"$contents" | grep -q '\.so'; then
    fail "package carries a GPIO library: $(grep -i wiringpi <<<"$contents")"
fi
# Nothing is enabled by installing: no links into .wants.
grep -q '\.wants/' <<<"$contents" && fail "package enables a unit"

# The maintainer scripts, in the form dpkg runs; what they do to a running
# system is tried under a real systemd by the services test. An armhf
# package of ARMv7 code, by its programs' build attributes, refuses an
# ARMv6 processor before it is unpacked (check_preinst.sh runs that
# script); no other package has a preinst.
dpkg-deb -x "$deb" "$out/root"
control=$out/control
dpkg-deb --control "$deb" "$control"
scripts=(postinst prerm postrm)
cpu=$(readelf -A "$out/root$bindir/flowburst" | sed -n 's/^ *Tag_CPU_arch: //p')
if [ "$arch" = armhf ] && [[ $cpu =~ ^v([7-9]|[1-9][0-9]) ]]; then
    scripts+=(preinst)
    cmp -s "$control/preinst" "$source_dir/packaging/maintainer/preinst" ||
        fail "the armhf package of $cpu code has not the preinst that refuses an ARMv6 processor"
else
    [ ! -e "$control/preinst" ] || fail "the $arch package of ${cpu:-non-Arm} code has a preinst script"
fi
# The wiring picture of the package's own settings, as its build drew it.
picture=$out/root$docdir/wiring.svg
if [ -f "$picture" ]; then
    cmp -s "$picture" "$build/wiring.svg" || fail "the package's wiring.svg is not its build's"
    grep -qF "wiringPi pin $pin = BCM GPIO " "$picture" || fail "the package's wiring picture is not of pin $pin"
    grep -qF ", $active</title>" "$picture" || fail "the package's wiring picture does not say $active"
fi
for script in "${scripts[@]}"; do
    file=$control/$script
    [ -f "$file" ] || { fail "package has no $script script"; continue; }
    [ "$(stat -c %a "$file")" = 755 ] || fail "$script is not mode 755"
    [ "$(head -n 1 "$file")" = "#!/bin/sh" ] || fail "$script does not start with #!/bin/sh"
    grep -qx "set -e" "$file" || fail "$script does not stop at its first error"
    sh -n "$file" || fail "$script does not parse"
done
grep -q 'deb-systemd-invoke stop flowburst.timer flowcycle.service flowburst.service flowpump-guard@flowcycle.service flowpump-guard@flowburst.service flowpump-off.service' "$control/prerm" ||
    fail "prerm does not stop the timer and every service, the cycle before the run, and the guards after them"
grep -q '"$1" = remove' "$control/prerm" || fail "prerm does not stop on a removal only"
grep -q 'deb-systemd-invoke try-restart flowcycle.service' "$control/postinst" ||
    fail "postinst does not restart a running cycle after an upgrade"
grep -q 'deb-systemd-helper update-state "$unit"' "$control/postinst" ||
    fail "postinst does not record the units' links for a purge"
grep -q 'deb-systemd-helper purge flowcycle.service flowburst.timer' "$control/postrm" ||
    fail "postrm does not forget the enablement on a purge"
grep -q 'rm -f "${DPKG_ROOT:-}/var/lib/systemd/timers/stamp-flowburst.timer"' "$control/postrm" ||
    fail "postrm does not forget the timer's last run on a purge"
for script in postinst postrm; do
    grep -q 'systemctl --system daemon-reload' "$control/$script" || fail "$script does not reload systemd"
done

# The programs load the board's library by its name, from the system's path.
for program in "$bindir/flowburst" "$bindir/flowcycle" "$failsafe"; do
    dynamic=$(readelf -d "$out/root$program")
    grep -q 'NEEDED.*\[libwiringPi.so' <<<"$dynamic" || fail "$program does not load libwiringPi"
    grep -qE 'R(UN)?PATH' <<<"$dynamic" && fail "$program carries a library path: $(grep -E 'R(UN)?PATH' <<<"$dynamic")"
done

if command -v lintian >/dev/null && [ "${bindir#/usr/local/}" != "$bindir" ]; then
    # The same package for /usr, as a board is given it.
    echo "built for /usr/local: lintian checks the same sources and settings built for /usr"
    usr_build=$out/usr-build
    if ! cmake -S "$source_dir" -B "$usr_build" -DCMAKE_INSTALL_PREFIX=/usr \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DFLOWPUMP_GPIO=boardsim \
        -DFLOWPUMP_ACTIVE_LEVEL="$level" -DFLOWPUMP_PIN="$pin" -DFLOWPUMP_RUN_MS="$run_ms" \
        -DFLOWPUMP_CYCLE_ON_MS="$on_ms" -DFLOWPUMP_CYCLE_OFF_MS="$off_ms" >"$out/usr-build.log" 2>&1 ||
        ! cmake --build "$usr_build" >>"$out/usr-build.log" 2>&1 ||
        ! cpack --config "$usr_build/CPackConfig.cmake" -G DEB -B "$out/usr" >>"$out/usr-build.log" 2>&1; then
        cat "$out/usr-build.log"
        fail "the build for /usr failed"
    fi
    usr_debs=("$out"/usr/*.deb)
    deb=${usr_debs[0]}
fi
if [ ! -f "$deb" ]; then
    fail "no package for lintian"
elif command -v lintian >/dev/null; then
    # Info and pedantic tags are advice; errors and warnings are findings,
    # and so is every hardening tag, whatever its level: the programs are
    # built with Debian's hardening flags.
    tags=$(lintian --tag-display-limit 0 --display-info "$deb" 2>&1 || true)
    findings=$(grep -E '^[EW]: ' <<<"$tags" || true)
    [ -z "$findings" ] || fail "lintian: $findings"
    hardening=$(grep -E '^[EWIPX]: [^ ]+: hardening-' <<<"$tags" || true)
    [ -z "$hardening" ] || fail "lintian, not hardened: $hardening"
else
    echo "lintian not installed: the package was not checked by it"
fi
exit $failed
