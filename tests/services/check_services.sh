#!/usr/bin/env bash
# The services under a real systemd: a Debian 12 container booted with
# systemd-nspawn, the project installed into it by its own install rules
# (prefix /usr, with the simulated board's component), and each way a
# service can end tried as a user would meet it. Every case is checked in
# the board's trace (one per service) and in the journal.
#
# A drop-in adds only what the simulated board needs: its library path, its
# trace file, and for the failed set-up case a failing set-up.
#
# Skips (77) where no container can be had (not root, no debootstrap or
# systemd-nspawn); with FLOWPUMP_REQUIRE_CONTAINER=1 that is a failure.
# The Debian root file system is built once per machine, with the mirror of
# the machine's own apt sources, and kept in FLOWPUMP_ROOTFS_CACHE
# (default /var/cache/flowpump-tests).
#
# Usage: check_services.sh SOURCE_DIR PIN RUN_MS ON_MS OFF_MS
# (the pump settings of the build under test, which the installed build
# repeats)
set -euo pipefail
source_dir=$(cd "$1" && pwd)
pin=$2 run_ms=$3 on_ms=$4 off_ms=$5
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

skip() {
    echo "no container: $*"
    if [ "${FLOWPUMP_REQUIRE_CONTAINER:-0}" = 1 ]; then
        echo "FAIL: FLOWPUMP_REQUIRE_CONTAINER=1, so the services test must run"
        exit 1
    fi
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root"
# No container boots inside a chroot: say so before building a root for it.
# There / is no mount point, or not the root of the first process.
if [ -z "$(awk '$5 == "/"' /proc/self/mountinfo 2>/dev/null)" ] ||
    { [ -r /proc/1/root ] && [ "$(stat -Lc %d:%i /)" != "$(stat -Lc %d:%i /proc/1/root/)" ]; }; then
    skip "running in a chroot"
fi
for tool in debootstrap systemd-nspawn nsenter perl; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
step() { echo "== $*"; }

# --- the root file system, built once -------------------------------------
status=0
cache=$(bash "$source_dir/tests/containers/debian_root.sh" bookworm services-bookworm \
    systemd,systemd-sysv,dbus) || status=$?
[ $status -eq 0 ] || skip "no Debian 12 root file system"

work=$(mktemp -d /var/tmp/flowpump-services.XXXXXX)
root=$work/root
nspawn_pid=""
cleanup() {
    if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
        # systemd-nspawn powers the container off on SIGTERM.
        kill -TERM "$nspawn_pid" 2>/dev/null || true
        for _ in $(seq 100); do
            kill -0 "$nspawn_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$nspawn_pid" 2>/dev/null || true
        wait "$nspawn_pid" 2>/dev/null || true
    fi
    [ -n "${FLOWPUMP_KEEP_WORK:-}" ] && { echo "kept $work"; return; }
    rm -rf "$work"
}
trap cleanup EXIT
cp -a --reflink=auto "$cache" "$root"

# --- the project, installed by its own rules --------------------------------
step "building and installing with prefix /usr"
cmake -S "$source_dir" -B "$work/build" -DCMAKE_INSTALL_PREFIX=/usr \
    -DFLOWPUMP_GPIO=boardsim -DBUILD_TESTING=OFF -DFLOWPUMP_PIN="$pin" \
    -DFLOWPUMP_RUN_MS="$run_ms" -DFLOWPUMP_CYCLE_ON_MS="$on_ms" \
    -DFLOWPUMP_CYCLE_OFF_MS="$off_ms" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j "$(nproc)" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; exit 1; }
DESTDIR=$root cmake --install "$work/build" >/dev/null
DESTDIR=$root cmake --install "$work/build" --component boardsim >/dev/null
board_lib=$(cd "$root" && find usr -name libwiringPi.so -path '*flowpump-boardsim*' | head -n 1)
[ -n "$board_lib" ] || { echo "FAIL: the simulated board was not installed"; exit 1; }
board_lib_dir=/$(dirname "$board_lib")

# What a Raspberry Pi OS board has and a bare Debian lacks: the gpio group.
chroot "$root" groupadd --system gpio
trace_dir=/var/lib/flowpump-trace
mkdir -p "$root$trace_dir"
for unit in flowcycle flowburst; do
    install -m 0666 /dev/null "$root$trace_dir/$unit.trace"
    mkdir -p "$root/etc/systemd/system/$unit.service.d"
    cat >"$root/etc/systemd/system/$unit.service.d/boardsim.conf" <<EOF
[Service]
Environment=LD_LIBRARY_PATH=$board_lib_dir
Environment=BOARDSIM_TRACE=$trace_dir/$unit.trace
ReadWritePaths=$trace_dir
EOF
done

# --- the container ------------------------------------------------------------
step "booting the container"
systemd-nspawn -D "$root" --boot --register=no --keep-unit --console=pipe \
    </dev/null >"$work/console.log" 2>&1 &
nspawn_pid=$!
init_pid=""
for _ in $(seq 200); do
    for child in $(pgrep -P "$nspawn_pid" || true); do
        [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ] && init_pid=$child
    done
    [ -n "$init_pid" ] && break
    kill -0 "$nspawn_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$init_pid" ]; then
    cat "$work/console.log"
    skip "the container did not boot"
fi
inside() { nsenter -t "$init_pid" -a "$@"; }
# Until its bus is up, systemctl cannot even ask; then it waits for the boot.
state=""
for _ in $(seq 300); do
    state=$(timeout 90 nsenter -t "$init_pid" -a systemctl is-system-running --wait 2>&1 || true)
    case $state in
    running | degraded | stopping | offline | maintenance) break ;;
    esac
    sleep 0.1
done
case $state in
running | degraded) echo "container: $state" ;;
*)
    tail -n 30 "$work/console.log"
    echo "FAIL: the container's systemd is '$state'"
    exit 1
    ;;
esac

# --- helpers ---------------------------------------------------------------
now_ns() {
    perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC \
        -e 'printf "%d\n", clock_gettime(CLOCK_MONOTONIC) * 1e9'
}
trace_of() { cat "$root$trace_dir/$1.trace"; }
# The pump writes of a unit's trace: "NS LEVEL" per line.
writes_of() { trace_of "$1" | awk -v pin="$pin" '$2 == "digitalWrite" && $3 == pin { print $1, $4 }'; }
last_level() { writes_of "$1" | tail -n 1 | awk '{ print $2 }'; }
count_in_trace() { trace_of "$1" | grep -c -- " $2\$" || true; }
# Waits (up to SECONDS) until the trace of UNIT holds COUNT lines ending in
# EVENT.
wait_trace() {
    local unit=$1 event=$2 count=$3 seconds=$4
    local deadline=$((SECONDS + seconds))
    while [ "$(count_in_trace "$unit" "$event")" -lt "$count" ]; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.02
    done
}
# The time of the first trace line of UNIT ending in EVENT after NS.
time_after() { trace_of "$1" | awk -v since="$2" -v event="$3" '
    $1 >= since { line = $0; sub(/^[0-9]+ /, "", line); if (line == event) { print $1; exit } }'; }
cursor=""
new_case() {
    step "$1"
    inside systemctl stop flowcycle.service flowburst.service flowburst.timer 2>/dev/null || true
    inside systemctl reset-failed 2>/dev/null || true
    : >"$root$trace_dir/flowcycle.trace"
    : >"$root$trace_dir/flowburst.trace"
    cursor=$(inside journalctl -n 0 --show-cursor -q | sed -n 's/^-- cursor: //p')
}
# The journal since the case began, one entry a line: IDENTIFIER, UNIT and
# MESSAGE, tab-separated. Read whole and filtered here: journalctl with a
# match after a cursor skips the first entry that matches.
journal_since() {
    inside journalctl -q --after-cursor="$cursor" -o export \
        --output-fields=SYSLOG_IDENTIFIER,UNIT,MESSAGE | awk '
        function flush() { if (message != "") print ident "\t" unit "\t" message; ident = unit = message = "" }
        /^SYSLOG_IDENTIFIER=/ { ident = substr($0, 19) }
        /^UNIT=/ { unit = substr($0, 6) }
        /^MESSAGE=/ { message = substr($0, 9) }
        /^$/ { flush() }
        END { flush() }'
}
# What a program printed since the case began, under its own identifier.
printed() { journal_since | awk -F '\t' -v ident="$1" '$1 == ident { print $3 }'; }
# systemd's own lines about the two services.
systemd_said() {
    journal_since | awk -F '\t' '$1 == "systemd" && ($2 == "flowcycle.service" || $2 == "flowburst.service") { print $3 }'
}
# A start that systemd refuses is a failure of the case, not of the script.
start_unit() { inside systemctl start "$@" || fail "systemctl start $* failed"; }
property() { inside systemctl show -p "$2" --value "$1"; }
# The fail-safe's calls: set-up, output, LOW, after the program's end.
expect_failsafe_after() {
    local unit=$1 since=$2
    local setup_ns output_ns low_ns
    setup_ns=$(time_after "$unit" "$since" "wiringPiSetup begin")
    [ -n "$setup_ns" ] || { fail "$unit: no fail-safe set-up after the end"; return; }
    output_ns=$(time_after "$unit" "$setup_ns" "pinMode $pin 1")
    low_ns=$(time_after "$unit" "$setup_ns" "digitalWrite $pin 0")
    [ -n "$output_ns" ] && [ -n "$low_ns" ] || fail "$unit: the fail-safe did not drive the line LOW"
}
expect_ends_low() {
    [ "$(last_level "$1")" = 0 ] || fail "$1: the pump line did not end LOW"
}

# --- the cases --------------------------------------------------------------
new_case "systemctl stop in an on-phase"
start_unit flowcycle.service
wait_trace flowcycle "digitalWrite $pin 1" 1 10 || fail "flowcycle never switched the pump on"
stop_ns=$(now_ns)
inside systemctl stop flowcycle.service
expect_ends_low flowcycle
[ "$(printed flowcycle | tail -n 1)" = "process stop" ] ||
    fail "flowcycle's journal does not end with its stop line: $(printed flowcycle | tail -n 3)"
[ "$(printed flowcycle | head -n 1)" = "here - pump on" ] ||
    fail "flowcycle's lines are not in the journal under its own name: $(printed flowcycle | head -n 3)"
[ -z "$(printed stdbuf)" ] || fail "lines logged under stdbuf: $(printed stdbuf)"
expect_failsafe_after flowcycle "$stop_ns"
[ "$(property flowcycle.service Result)" = success ] ||
    fail "flowcycle.service result: $(property flowcycle.service Result)"

for how in "TERM:systemctl kill" "KILL:systemctl kill -s KILL" "SEGV:a crash (SIGSEGV to the main process)"; do
    signal=${how%%:*}
    new_case "${how#*:} in an on-phase"
    start_unit flowcycle.service
    wait_trace flowcycle "digitalWrite $pin 1" 1 10 || fail "flowcycle never switched the pump on"
    high_writes=$(count_in_trace flowcycle "digitalWrite $pin 1")
    kill_ns=$(now_ns)
    inside systemctl kill --kill-who=main -s "$signal" flowcycle.service
    # The LOW within a second, and nothing switching the pump on again.
    deadline=$((kill_ns + 1000000000))
    low_ns=""
    while [ "$(now_ns)" -lt "$deadline" ]; do
        low_ns=$(time_after flowcycle "$kill_ns" "digitalWrite $pin 0")
        [ -n "$low_ns" ] && break
        sleep 0.02
    done
    if [ -z "$low_ns" ] || [ "$low_ns" -gt "$deadline" ]; then
        fail "SIG$signal: no LOW within a second of the kill"
    else
        echo "SIG$signal: LOW $(((low_ns - kill_ns) / 1000000)) ms after the kill"
    fi
    expect_failsafe_after flowcycle "$kill_ns"
    sleep 0.5
    [ "$(count_in_trace flowcycle "digitalWrite $pin 1")" -eq "$high_writes" ] ||
        fail "SIG$signal: the pump went on again"
    expect_ends_low flowcycle
    printed flowcycle | grep -qx "process stop" &&
        fail "SIG$signal: flowcycle printed a stop line it could not have"
done

new_case "flowburst started while flowcycle runs"
start_unit flowcycle.service
wait_trace flowcycle "digitalWrite $pin 1" 1 10 || fail "flowcycle never switched the pump on"
start_unit flowburst.service
expect_ends_low flowcycle
expect_ends_low flowburst
cycle_end=$(trace_of flowcycle | tail -n 1 | awk '{ print $1 }')
burst_setup=$(time_after flowburst 0 "wiringPiSetup begin")
[ -n "$burst_setup" ] && [ "$cycle_end" -lt "$burst_setup" ] ||
    fail "flowburst set up before flowcycle and its fail-safe had ended"
expect_failsafe_after flowcycle "$(time_after flowcycle 0 "digitalWrite $pin 1")"
[ "$(printed flowcycle | tail -n 1)" = "process stop" ] || fail "flowcycle was not stopped with SIGINT"
[ "$(printed flowburst)" = $'Pump is turning ON...\nPump is now OFF. Exiting...' ] ||
    fail "flowburst's run was not whole: $(printed flowburst)"
[ "$(trace_of flowburst | awk '{ $1 = ""; print substr($0, 2) }' | head -n 7 | tr '\n' ';')" = \
    "wiringPiSetup begin;wiringPiSetup end 0;pinMode $pin 1;digitalWrite $pin 1;delay begin $run_ms;delay end $run_ms;digitalWrite $pin 0;" ] ||
    fail "flowburst's trace: $(trace_of flowburst)"
said=$(systemd_said)
stopped_at=$(grep -n "^Stopped flowcycle.service" <<<"$said" | head -n 1 | cut -d: -f1)
starting_at=$(grep -n "^Starting flowburst.service" <<<"$said" | head -n 1 | cut -d: -f1)
[ -n "$stopped_at" ] && [ -n "$starting_at" ] && [ "$stopped_at" -lt "$starting_at" ] ||
    fail "systemd started flowburst before flowcycle had stopped: $said"

new_case "flowcycle started while flowburst runs"
start_unit --no-block flowburst.service
wait_trace flowburst "digitalWrite $pin 1" 1 10 || fail "flowburst never switched the pump on"
start_unit flowcycle.service
wait_trace flowcycle "delay end $on_ms" 1 $((on_ms / 1000 + 10)) || fail "flowcycle's first on-phase did not run its course"
burst_end=$(trace_of flowburst | tail -n 1 | awk '{ print $1 }')
cycle_setup=$(time_after flowcycle 0 "wiringPiSetup begin")
[ -n "$cycle_setup" ] && [ "$burst_end" -lt "$cycle_setup" ] ||
    fail "flowcycle set up before flowburst and its fail-safe had ended"
expect_ends_low flowburst
expect_failsafe_after flowburst "$(time_after flowburst 0 "digitalWrite $pin 1")"
[ "$(printed flowburst)" = $'Pump is turning ON...\nProcess stopped by signal.' ] ||
    fail "flowburst was not stopped with SIGINT: $(printed flowburst)"
[ "$(writes_of flowcycle | awk '{ print $2 }' | head -n 2 | tr '\n' ' ')" = "1 0 " ] ||
    fail "flowcycle's first cycle: $(writes_of flowcycle)"
[ "$(property flowcycle.service ActiveState)" = active ] || fail "flowcycle is not running"

new_case "a failed set-up"
for unit in flowcycle flowburst; do
    cat >"$root/etc/systemd/system/$unit.service.d/setup-fails.conf" <<EOF
[Service]
Environment=BOARDSIM_SETUP_RESULT=-1 BOARDSIM_SETUP_ERRNO=13
EOF
done
inside systemctl daemon-reload
failure="Unable to start wiringPi: Permission denied"
inside systemctl start flowburst.service 2>/dev/null && fail "flowburst.service started although set-up failed"
[ "$(property flowburst.service ActiveState)" = failed ] || fail "flowburst.service is not failed"
printed flowburst | grep -qxF "$failure" || fail "no failure line from flowburst in the journal"
[ "$(property flowburst.service NRestarts)" = 0 ] || fail "flowburst.service restarted"
start_unit flowcycle.service
# It restarts 10 s after each failure: in 13 s, one restart and no more.
sleep 13
restarts=$(property flowcycle.service NRestarts)
[ "$restarts" = 1 ] || fail "flowcycle.service restarted $restarts times in 13 s, not once"
[ "$(printed flowcycle | grep -cxF "$failure")" -ge 2 ] || fail "no failure line for each start in the journal"
[ "$(property flowcycle.service StartLimitBurst)" = 5 ] &&
    [ "$(property flowcycle.service StartLimitIntervalUSec)" = 5min ] ||
    fail "flowcycle.service has no start limit"
inside systemctl is-failed --quiet flowcycle.service ||
    [ "$(property flowcycle.service SubState)" = auto-restart ] ||
    fail "flowcycle.service: $(property flowcycle.service SubState) after failed set-ups"
for unit in flowcycle flowburst; do
    grep -q -e pinMode -e digitalWrite "$root$trace_dir/$unit.trace" &&
        fail "$unit touched the pin after a failed set-up"
    rm "$root/etc/systemd/system/$unit.service.d/setup-fails.conf"
done
inside systemctl daemon-reload

new_case "the timer"
inside systemctl enable --now flowburst.timer >/dev/null 2>&1
next=$(property flowburst.timer NextElapseUSecRealtime)
next_s=$(inside date -d "$next" +%s)
now_s=$(inside date +%s)
today_7=$(inside date -d "today 07:00" +%s)
expected=$today_7
[ "$now_s" -lt "$today_7" ] || expected=$(inside date -d "tomorrow 07:00" +%s)
[ "$next_s" = "$expected" ] ||
    fail "the timer's next run is '$next', not $(inside date -d "@$expected")"
echo "next run: $next"
sleep 1
[ ! -s "$root$trace_dir/flowburst.trace" ] || fail "enabling the timer ran flowburst at once"
inside systemctl disable --now flowburst.timer >/dev/null 2>&1

[ $failed -eq 0 ] && echo "services: every case passed"
exit $failed
