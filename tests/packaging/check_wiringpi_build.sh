#!/usr/bin/env bash
# A build against an installed GPIO library, found where a board keeps it
# (<prefix>/include/wiringPi.h, <prefix>/lib/libwiringPi.so): here the
# simulated board's own files, installed from this build. With
# -DBUILD_TESTING=OFF it builds only what goes onto a board.
# Usage: check_wiringpi_build.sh SOURCE_DIR BUILD_DIR PIN RUN_MS ON_MS OFF_MS
# (the pump settings of BUILD_DIR, which this build repeats)
set -euo pipefail
source_dir=$1 build=$2 pin=$3 run_ms=$4 on_ms=$5 off_ms=$6
failed=0
fail() { echo "FAIL: $*"; failed=1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --component boardsim --prefix "$work/stage" >/dev/null
board=$work/board/usr
mkdir -p "$board/include" "$board/lib"
cp "$work/stage/include/flowpump-boardsim/wiringPi.h" "$board/include/"
cp -P "$work/stage/lib/flowpump-boardsim/"libwiringPi.so* "$board/lib/"

configure() {
    cmake -S "$source_dir" -B "$1" -DFLOWPUMP_GPIO=wiringpi \
        -DBUILD_TESTING=OFF -DFLOWPUMP_PIN="$pin" -DFLOWPUMP_RUN_MS="$run_ms" \
        -DFLOWPUMP_CYCLE_ON_MS="$on_ms" -DFLOWPUMP_CYCLE_OFF_MS="$off_ms" \
        "${@:2}" >"$1.log" 2>&1
}
if configure "$work/build" -DCMAKE_PREFIX_PATH="$board"; then
    grep -qF "GPIO library: the board's wiringPi ($board/lib/libwiringPi.so)" \
        "$work/build.log" || fail "configure did not choose $board/lib/libwiringPi.so"
else
    cat "$work/build.log"
    fail "configure against $board failed"
fi
cmake --build "$work/build" -j "$(nproc)" >"$work/make.log" 2>&1 ||
    { cat "$work/make.log"; fail "build failed"; exit 1; }
for program in flowburst flowcycle; do
    [ -x "$work/build/$program/$program" ] || fail "$program not built"
    readelf -d "$work/build/$program/$program" | grep -q 'NEEDED.*\[libwiringPi.so' ||
        fail "$program does not load libwiringPi"
done
for helper in flowpump_tests flowpump_stress board_driver pump_floor bench_gpio; do
    [ -z "$(find "$work/build" -name "$helper" -type f)" ] ||
        fail "$helper built with BUILD_TESTING=OFF"
done

out=$(LD_LIBRARY_PATH="$board/lib" BOARDSIM_TIME_SCALE=0.01 \
    BOARDSIM_TRACE="$work/trace" "$work/build/flowburst/flowburst")
[ "$out" = $'Pump is turning ON...\nPump is now OFF. Exiting...' ] ||
    fail "flowburst printed: $out"
grep -q " pinMode $pin 1\$" "$work/trace" || fail "no pinMode $pin in the trace"
grep -q " delay begin $run_ms\$" "$work/trace" || fail "no wait of $run_ms ms in the trace"

# Asked for and not there: configure says so and stops.
if [ ! -e /usr/include/wiringPi.h ]; then
    mkdir -p "$work/empty"
    if configure "$work/missing" -DCMAKE_PREFIX_PATH="$work/empty"; then
        fail "configure succeeded without a GPIO library"
    fi
    grep -q "FLOWPUMP_GPIO=wiringpi, but wiringPi.h or libwiringPi.so was not found" \
        "$work/missing.log" || fail "no message for a missing library"
fi
exit $failed
