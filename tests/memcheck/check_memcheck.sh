#!/usr/bin/env bash
# Each program under valgrind's memcheck, run to its end and stopped with
# SIGINT in an on-phase and an off-phase: no memory error, no leak, and the
# stop still leaves the pump off. The wait a stop is aimed at is held until
# the signal (BOARDSIM_HOLD), so that the signal lands there however slow
# valgrind runs, and the trace shows it did: that wait never ended.
# Usage: check_memcheck.sh FLOWBURST FLOWCYCLE BOARDSIM_DIR PIN RUN_MS ON_MS
#        OFF_MS ON_LEVEL
# (the pump pin, flowburst's run, flowcycle's phases and the level that runs
# the pump, 1 or 0, as built)
set -uo pipefail
command -v valgrind >/dev/null || { echo "valgrind not installed"; exit 77; }
flowburst=$1 flowcycle=$2 boardsim_dir=$3 pin=$4 run_ms=$5 on_ms=$6 off_ms=$7 on=$8
off=$((1 - on))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# NAME PROGRAM EXPECTED_LAST_LINE [WAIT MS]: SIGINT in the program's WAIT-th
# wait (from 1), of MS milliseconds, held until then.
check() {
    local name=$1 program=$2 last_line=$3 wait=${4:-} ms=${5:-}
    local dir=$work/$name
    mkdir "$dir"
    env -u WIRINGPI_CODES BOARDSIM_TRACE="$dir/trace" BOARDSIM_TIME_SCALE=0.05 \
        ${wait:+BOARDSIM_HOLD=delay:$wait} LD_LIBRARY_PATH="$boardsim_dir" \
        valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
        --errors-for-leak-kinds=all --track-fds=no --log-file="$dir/memcheck" \
        "$program" >"$dir/out" 2>"$dir/err" &
    local pid=$!
    if [ -n "$wait" ]; then
        # Until the hold begins, or the program is gone without it.
        until grep -q " held delay $ms\$" "$dir/trace" 2>/dev/null; do
            kill -0 $pid 2>/dev/null || break
            sleep 0.01
        done
        if grep -q " held delay $ms\$" "$dir/trace" 2>/dev/null; then
            kill -INT $pid
        else
            fail "$name: the program ended before its wait $wait was held"
        fi
    fi
    wait $pid
    local status=$?
    [ $status -eq 0 ] || fail "$name: status $status (99: memcheck found errors)"
    grep -q "ERROR SUMMARY: 0 errors" "$dir/memcheck" ||
        fail "$name: $(grep 'ERROR SUMMARY' "$dir/memcheck")"
    [ "$(tail -n 1 "$dir/out")" = "$last_line" ] ||
        fail "$name: last line '$(tail -n 1 "$dir/out")', not '$last_line'"
    [ ! -s "$dir/err" ] || fail "$name: standard error: $(cat "$dir/err")"
    [ "$(grep " digitalWrite $pin " "$dir/trace" | tail -n 1 | awk '{print $4}')" = "$off" ] ||
        fail "$name: the pump line did not end at its off level, $off"
    if [ -n "$wait" ]; then
        # The stop came in that wait: it is the last the trace shows, it never
        # ended, and the stop's off write follows it.
        local waits
        waits=$(grep -c " delay begin " "$dir/trace")
        [ "$waits" -eq "$wait" ] ||
            fail "$name: stopped in wait $waits, not in wait $wait"
        [ "$(grep " delay \| held delay " "$dir/trace" | tail -n 1 | cut -d' ' -f2-)" = "held delay $ms" ] ||
            fail "$name: wait $wait ended before the stop: $(grep " delay " "$dir/trace" | tail -n 1)"
        [ "$(tail -n 1 "$dir/trace" | cut -d' ' -f2-)" = "digitalWrite $pin $off" ] ||
            fail "$name: the trace does not end with the stop's off write"
    fi
    echo "$name: $(grep 'ERROR SUMMARY' "$dir/memcheck" | sed 's/^==[0-9]*== //')"
}

check flowburst-full "$flowburst" "Pump is now OFF. Exiting..."
check flowburst-stopped "$flowburst" "Process stopped by signal." 1 "$run_ms"
check flowcycle-stopped-on "$flowcycle" "process stop" 3 "$on_ms"
check flowcycle-stopped-off "$flowcycle" "process stop" 4 "$off_ms"
exit $failed
