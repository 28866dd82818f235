#!/usr/bin/env bash
# The Debian package holds the two programs, their manual pages and unit
# files, depends on the board's wiringPi and the C library, and never carries
# a libwiringPi of its own.
# Usage: check_package.sh BUILD_DIR ARCHITECTURE BINDIR UNITDIR MANDIR
set -euo pipefail
command -v dpkg-deb >/dev/null || { echo "dpkg-deb not installed"; exit 77; }
build=$1 arch=$2 bindir=$3 unitdir=$4 mandir=$5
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
grep -qE '(^|, )wiringpi($|,| )' <<<"$depends" || fail "Depends lacks wiringpi: $depends"
grep -qE '(^|, )libc6( |,|$)' <<<"$depends" || fail "Depends lacks libc6: $depends"
grep -q '^ Description: ' <<<"$info" || fail "no description"

contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|')
for path in "$bindir/flowburst" "$bindir/flowcycle" \
    "$mandir/man1/flowburst.1.gz" "$mandir/man1/flowcycle.1.gz" \
    "$unitdir/flowcycle.service" "$unitdir/flowburst.service" \
    "$unitdir/flowburst.timer"; do
    grep -qxF "$path" <<<"$contents" || fail "package lacks $path"
done
if grep -i 'wiringpi' <<<"$contents" | grep -q '\.so'; then
    fail "package carries a GPIO library: $(grep -i wiringpi <<<"$contents")"
fi
# Nothing is enabled by installing: no links into .wants, no scripts.
grep -q '\.wants/' <<<"$contents" && fail "package enables a unit"
for script in preinst postinst prerm postrm; do
    grep -qE "^ +[0-9]+ bytes.* $script( |$)" <<<"$info" && fail "package has a $script script"
done

# The programs load the board's library by its name, from the system's path.
dpkg-deb -x "$deb" "$out/root"
for program in flowburst flowcycle; do
    dynamic=$(readelf -d "$out/root$bindir/$program")
    grep -q 'NEEDED.*\[libwiringPi.so' <<<"$dynamic" || fail "$program does not load libwiringPi"
    grep -qE 'R(UN)?PATH' <<<"$dynamic" && fail "$program carries a library path: $(grep -E 'R(UN)?PATH' <<<"$dynamic")"
done
exit $failed
