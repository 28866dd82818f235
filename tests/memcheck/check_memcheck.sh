#!/usr/bin/env bash
# Each program under valgrind's memcheck, run to its end and stopped with
# SIGINT in an on-phase and an off-phase: no memory error, no leak, and the
# stop still leaves the pump off.
# Usage: check_memcheck.sh FLOWBURST FLOWCYCLE BOARDSIM_DIR PIN RUN_MS ON_LEVEL
# (the pump pin, flowburst's run and the level that runs the pump, 1 or 0,
# as built)
set -uo pipefail
command -v valgrind >/dev/null || { echo "valgrind not installed"; exit 77; }
flowburst=$1 flowcycle=$2 boardsim_dir=$3 pin=$4 run_ms=$5 on=$6
off=$((1 - on))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# NAME PROGRAM EXPECTED_LAST_LINE [EVENT OCCURRENCE [TIME_SCALE]]: SIGINT
# once the trace holds EVENT for the OCCURRENCE-th time; the board's waits
# at TIME_SCALE of their time (by default 1/20).
check() {
    local name=$1 program=$2 last_line=$3 event=${4:-} occurrence=${5:-1} scale=${6:-0.05}
    local dir=$work/$name
    mkdir "$dir"
    env -u WIRINGPI_CODES BOARDSIM_TRACE="$dir/trace" BOARDSIM_TIME_SCALE="$scale" \
        LD_LIBRARY_PATH="$boardsim_dir" \
        valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
        --errors-for-leak-kinds=all --track-fds=no --log-file="$dir/memcheck" \
        "$program" >"$dir/out" 2>"$dir/err" &
    local pid=$!
    if [ -n "$event" ]; then
        local waited=0
        until [ "$(cat "$dir/trace" 2>/dev/null | grep -c " $event\$")" -ge "$occurrence" ]; do
            sleep 0.01
            waited=$((waited + 1))
            if [ $waited -gt 6000 ]; then
                kill -KILL $pid
                fail "$name: never saw '$event'"
                break
            fi
        done
        kill -INT $pid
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
    echo "$name: $(grep 'ERROR SUMMARY' "$dir/memcheck" | sed 's/^==[0-9]*== //')"
}

check flowburst-full "$flowburst" "Pump is now OFF. Exiting..."
# Its run must still be on when the SIGINT comes: in real time, as at 1/20
# its 100 ms were over before a busy machine's poll of the trace sent it.
check flowburst-stopped "$flowburst" "Process stopped by signal." "delay begin $run_ms" 1 1
check flowcycle-stopped-on "$flowcycle" "process stop" "digitalWrite $pin $on" 2
check flowcycle-stopped-off "$flowcycle" "process stop" "digitalWrite $pin $off" 3
exit $failed
