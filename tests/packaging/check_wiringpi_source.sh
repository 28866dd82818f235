#!/usr/bin/env bash
# The real library's source, FLOWPUMP_WIRINGPI_SOURCE: a path that is not a
# wiringPi 3.x source stops the configure with a message that names the
# setting and what is wrong, and nothing is built; a good source folder,
# given relative to the source folder, configures, and the target
# real_wiringpi builds its library for this machine, with the soname a board
# has, in the build folder alone and with none of the caller's flags, and a
# program linked against it is not linked again by a later build or
# configure. The
# good case needs the real source (the build's own FLOWPUMP_WIRINGPI_SOURCE,
# an archive or a folder): without it only the bad cases run, which is a
# failure with FLOWPUMP_REQUIRE_REAL_LIBRARY=1. Where the build's configure
# gave a reason why the tests against the library cannot run
# (REAL_LIBRARY_REASON, such as no qemu-user), no program is built against
# it: the rest runs, and the test is a skip with that reason (a failure with
# FLOWPUMP_REQUIRE_REAL_LIBRARY=1).
# Usage: check_wiringpi_source.sh SOURCE_DIR [WIRINGPI_SOURCE [REAL_LIBRARY_REASON]]
set -uo pipefail
source_dir=$1 wiringpi=${2:-} real_library_reason=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# On the simulated board by name, so that it runs on a board too.
configure() {
    cmake -S "$source_dir" -B "$1" -DBUILD_TESTING=ON -DFLOWPUMP_GPIO=boardsim \
        -DFLOWPUMP_WIRINGPI_SOURCE="$2" >"$1.log" 2>&1
}

# Sources that are not one: another project's archive, an old release, a
# folder without the library's sources, an archive that is none, a file.
files="VERSION, version.h, wiringPi/Makefile, wiringPi/wiringPi.c, wiringPi/wiringPi.h"
mkdir -p "$work/other-1.0" "$work/wiringpi-2.52/wiringPi" "$work/wiringpi-partial/wiringPi"
echo "other 1.0" >"$work/other-1.0/README"
: >"$work/other-1.0/Makefile"
tar -czf "$work/other-1.0.tar.gz" -C "$work" other-1.0
echo 2.52 >"$work/wiringpi-2.52/VERSION"
for file in version.h wiringPi/Makefile wiringPi/wiringPi.c wiringPi/wiringPi.h; do
    : >"$work/wiringpi-2.52/$file"
done
echo 3.14 >"$work/wiringpi-partial/VERSION"
: >"$work/wiringpi-partial/version.h"
: >"$work/wiringpi-partial/wiringPi/Makefile"
head -c 4096 /dev/urandom >"$work/wiringpi-broken.tar.gz"
echo "not a source" >"$work/notes.txt"

setting=FLOWPUMP_WIRINGPI_SOURCE
# name|value|message expected
cases=(
    "missing|$work/nowhere/wiringpi-3.14.tar.gz|$setting=$work/nowhere/wiringpi-3.14.tar.gz: $work/nowhere/wiringpi-3.14.tar.gz does not exist"
    "missing-relative|nowhere/wiringpi-3.14.tar.gz|$setting=nowhere/wiringpi-3.14.tar.gz ($source_dir/nowhere/wiringpi-3.14.tar.gz: a relative path is taken from the source folder $source_dir): $source_dir/nowhere/wiringpi-3.14.tar.gz does not exist"
    "other-archive|$work/other-1.0.tar.gz|$setting=$work/other-1.0.tar.gz: the archive $work/other-1.0.tar.gz is not a wiringPi source: it has no $files"
    "old-release|$work/wiringpi-2.52|$setting=$work/wiringpi-2.52: the folder $work/wiringpi-2.52 is wiringPi 2.52, and the tests need release 3.0 or later"
    "no-library-sources|$work/wiringpi-partial|the folder $work/wiringpi-partial is not a wiringPi source: it has no wiringPi/wiringPi.c, wiringPi/wiringPi.h"
    "broken-archive|$work/wiringpi-broken.tar.gz|$setting=$work/wiringpi-broken.tar.gz: the archive $work/wiringpi-broken.tar.gz cannot be unpacked"
    "plain-file|$work/notes.txt|$setting=$work/notes.txt: $work/notes.txt is neither a folder nor an archive (.tar.gz, .tgz, .tar.xz, .tar.bz2, .zip)"
)
# A configure takes a second or two: all at once.
for case in "${cases[@]}"; do
    IFS='|' read -r name value _ <<<"$case"
    configure "$work/$name" "$value" &
done
wait
for case in "${cases[@]}"; do
    IFS='|' read -r name value message <<<"$case"
    build=$work/$name
    if ! grep -q "^CMake Error" "$build.log"; then
        fail "$name: configure did not stop: $(grep 'Real wiringPi' "$build.log")"
    # CMake wraps long messages: compare with the line breaks taken out.
    elif ! tr -s ' \n' ' ' <"$build.log" | grep -qF -- "$message"; then
        fail "$name: no message '$message' in: $(cat "$build.log")"
    fi
    # Stopped: nothing generated to build, nothing unpacked or built.
    [ ! -e "$build/Makefile" ] || fail "$name: the build files were written"
    left=$(find "$build" \( -name 'libwiringPi*' -o -path '*/real-wiringpi/src' \
        -o -path '*/real-wiringpi/unpack' \) -print)
    [ -z "$left" ] || fail "$name: left behind: $left"
done

if [ -z "$wiringpi" ]; then
    [ $failed -eq 0 ] || exit 1
    if [ "${FLOWPUMP_REQUIRE_REAL_LIBRARY:-0}" = 1 ]; then
        echo "FAIL: FLOWPUMP_REQUIRE_REAL_LIBRARY=1, but no wiringPi source: set FLOWPUMP_WIRINGPI_SOURCE"
        exit 1
    fi
    echo "bad sources stop the configure; a good one not tried: no wiringPi source"
    exit 0
fi

# The good source as a user keeps it: an unpacked folder.
if [ -d "$wiringpi" ]; then
    tree=$work/wiringpi-source
    cp -a "$wiringpi" "$tree"
else
    mkdir "$work/unpacked"
    tar -xf "$wiringpi" -C "$work/unpacked" || { fail "cannot unpack $wiringpi"; exit 1; }
    tree=$(dirname "$(find "$work/unpacked" -maxdepth 2 -name VERSION | head -n 1)")
fi
version=$(cat "$tree/VERSION")
(cd "$tree" && find . | sort) >"$work/tree-before"
relative=$(realpath -s --relative-to="$source_dir" "$tree")
good=$work/good
if ! configure "$good" "$relative"; then
    fail "the source $tree was refused: $(cat "$good.log")"
    exit 1
fi
grep -qxF -- "-- Real wiringPi: $version from $tree, built in $good/real-wiringpi" "$good.log" ||
    fail "configure did not take $relative as $tree: $(grep 'Real wiringPi' "$good.log")"

# The caller's flags stay out of the library's own build: any of these would
# break it, make it loud or change its soname.
if ! CFLAGS="-include /nonexistent/flags.h" EXTRA_CFLAGS="-include /nonexistent/flags.h" \
    LIBS="-lnonexistent" LDFLAGS="-lnonexistent" V=1 WIRINGPI_SONAME_SUFFIX=.3 \
    cmake --build "$good" --target real_wiringpi >"$work/build.log" 2>&1; then
    fail "real_wiringpi did not build: $(cat "$work/build.log")"
    exit 1
fi
if grep -E '\[Compile\]|\[Link|-fPIC|warning' "$work/build.log"; then
    fail "the library's make was not quiet"
fi
lib=$good/real-wiringpi/lib
library=$lib/libwiringPi.so.$version
if [ ! -f "$library" ]; then
    fail "no $library: $(ls -l "$lib")"
else
    soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = libwiringPi.so ] || fail "soname '$soname', not libwiringPi.so"
    [ "$(readlink "$lib/libwiringPi.so")" = "libwiringPi.so.$version" ] ||
        fail "libwiringPi.so is not a link to libwiringPi.so.$version: $(ls -l "$lib")"
    machine() { readelf -h "$1" | sed -n 's/ *Machine: *//p'; }
    [ "$(machine "$library")" = "$(machine "$(command -v cmake)")" ] ||
        fail "the library is for $(machine "$library"), not this machine"
fi
cmp -s "$tree/wiringPi/wiringPi.h" "$good/real-wiringpi/include/wiringPi.h" ||
    fail "include/wiringPi.h is not the source's header"
(cd "$tree" && find . | sort) | diff "$work/tree-before" - >"$work/tree.diff" ||
    fail "the build wrote into the user's source: $(cat "$work/tree.diff")"

# Built once: another build leaves it be, and touches none of its files: a
# touched header would compile and link again what includes it, perhaps
# while a test runs it.
library_files() { stat -L -c '%.9Y %n' "$lib"/* "$good"/real-wiringpi/include/*.h; }
built_files=$(library_files)
cmake --build "$good" --target real_wiringpi >"$work/again.log" 2>&1
! grep -q "Building wiringPi" "$work/again.log" ||
    fail "a second build ran the library's make again"
[ "$(library_files)" = "$built_files" ] ||
    fail "a second build touched the library's files: $(diff <(echo "$built_files") <(library_files) | grep '^>')"

# A program built against it is not linked again by a later build or
# configure (which cpack runs too, perhaps while the tests run that
# program): not where a header the library's build left as it was is older
# than the library, as after a rebuild of the library alone.
program=$good/tests/real_library/bin/flowburst
header=$good/real-wiringpi/include/wiringPi.h
if [ -n "$real_library_reason" ]; then
    echo "no program built against it: $real_library_reason"
elif ! cmake --build "$good" --target flowburst_real >"$work/program.log" 2>&1; then
    fail "flowburst_real did not build: $(cat "$work/program.log")"
else
    touch -d "@$(($(stat -L -c %Y "$library") - 60))" "$header"
    built=$(stat -c %.9Y "$program" "$header")
    cmake --build "$good" --target flowburst_real >"$work/program-again.log" 2>&1
    [ "$(stat -c %.9Y "$program" "$header")" = "$built" ] ||
        fail "a second build touched wiringPi.h or linked flowburst again: $(grep -i -e linking -e building "$work/program-again.log")"
    cmake "$good" >"$work/reconfigure.log" 2>&1 || fail "the reconfigure failed: $(cat "$work/reconfigure.log")"
    cmake --build "$good" --target flowburst_real >"$work/program-again.log" 2>&1
    [ "$(stat -c %.9Y "$program" "$header")" = "$built" ] ||
        fail "a reconfigure linked flowburst again: $(grep -i linking "$work/program-again.log")"
fi

# A failing make is shown, and fails the build.
echo "#error broken on purpose" >>"$good/real-wiringpi/src/wiringPi/softPwm.c"
if cmake --build "$good" --target real_wiringpi >"$work/broken.log" 2>&1; then
    fail "real_wiringpi built from a broken source"
elif ! grep -q "softPwm.c.*broken on purpose" "$work/broken.log"; then
    fail "the failing make's output was not shown: $(cat "$work/broken.log")"
fi
if [ $failed -eq 0 ] && [ -n "$real_library_reason" ]; then
    if [ "${FLOWPUMP_REQUIRE_REAL_LIBRARY:-0}" = 1 ]; then
        echo "FAIL: FLOWPUMP_REQUIRE_REAL_LIBRARY=1, but the tests against the real library cannot run: $real_library_reason"
        exit 1
    fi
    # The last line, which the end of the run names the skip by.
    echo "$real_library_reason"
    exit 77
fi
exit $failed
