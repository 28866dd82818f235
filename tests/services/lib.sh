# shellcheck shell=bash
# The services test's helpers, sourced by services_on_release.sh: the
# container and its board, the traces, the journal, the package, and the
# known state each case starts from (begin_case).
#
# Set by the caller: release, debs, version, pin, run_ms, on_ms, off_ms,
# long_run_ms, upgrade_on_ms, gpio_block, pin_call_trace, real_library, stand_in_only,
# work, root (the container's root), cache (the release's root as built).

# --- a case's verdict ----------------------------------------------------------
case_failed=0
fail() {
    echo "FAIL: $*"
    case_failed=1
}
step() { echo "== $*"; }
# STATUS COMMAND FUNCTION: a command that fails where no check of the case
# looks at it fails the case, as it would have ended the run, and the case
# goes on. Only in the case's own shell (a command substitution's failure is
# its caller's to judge), and not for the case function's own status, which
# its checks have already judged.
unchecked_failure() {
    [ "$BASH_SUBSHELL" = 0 ] && [ -n "$3" ] || return 0
    fail "'$2' failed (status $1) in $3"
}

# --- the traces and the board's drop-ins ----------------------------------------
# (Not the README's /var/lib/flowpump-trace, which its case makes and removes.)
trace_dir=/var/lib/flowpump-test-trace
# Each unit's trace: flowcycle and flowburst hold their program's calls and
# their fail-safes' (their own ExecStopPost='s, and flowpump-failsafe@'s
# after a failed end); flowpump-off the boot's fail-safe.
trace_units=(flowcycle flowburst flowpump-off)
# The drop-ins of the test's board, which every case keeps: any other one a
# case left is removed before the next.
board_dropins=(boardsim.conf real-board.conf)
trace_dropins() {
    local unit
    mkdir -p "$root$trace_dir"
    for unit in "${trace_units[@]}"; do
        install -m 0666 /dev/null "$root$trace_dir/$unit.trace"
        mkdir -p "$root/etc/systemd/system/$unit.service.d"
        cat >"$root/etc/systemd/system/$unit.service.d/boardsim.conf" <<EOF
[Service]
Environment=BOARDSIM_TRACE=$trace_dir/$unit.trace
ReadWritePaths=$trace_dir
EOF
    done
}
# The fail-safe after a program's failed end, and the program's guard,
# drive the same pin as the program and have the same access: each takes a
# copy of the program's drop-ins, its board and a failing set-up among
# them, each time they change. (systemd follows no link to a drop-in
# folder.)
share_dropins_with_failsafe() {
    local unit kind
    for unit in flowcycle flowburst; do
        for kind in failsafe guard; do
            rm -rf "$root/etc/systemd/system/flowpump-$kind@$unit.service.d"
            cp -r "$root/etc/systemd/system/$unit.service.d" "$root/etc/systemd/system/flowpump-$kind@$unit.service.d"
        done
    done
}

# The real library's board: a Raspberry Pi 4. Its identity is the revision
# in /proc/cpuinfo (or the device tree's, where the kernel has one); its
# GPIO block, a file that the library maps through /dev/gpiomem. The
# container has one as /dev/gpiomem, and each unit its own over it. Only the
# gpio group may write it, as on the board. The pin call trace
# (tests/board/pin_call_trace.cpp, built as pin_call_trace), preloaded into each
# unit's programs, writes every pin call into the unit's trace as the
# program makes it, in its order and at its time, with what the call wrote
# into the registers: the registers decide which pin and level a write
# reached, the program's order which came first.
board_dir=/var/lib/flowpump-board
board_model=pi4 board_revision=c03111
# The real library is run only where it finds neither /dev/mem (as root it
# maps that first, and it is the machine's own memory) nor a PCI device:
# none in the container, and no PCI device in its /sys.
board_args=()
new_board() {
    local unit
    for unit in container "${trace_units[@]}"; do
        "$gpio_block" make "$board_model" "$root$board_dir/$unit.gpiomem"
        chmod 0660 "$root$board_dir/$unit.gpiomem"
    done
    board_to_gpio_group
}
# The GPIO blocks to the gpio group, as the device is on the board, once the
# system has the group.
board_to_gpio_group() {
    local gid unit
    gid=$(chroot "$root" getent group gpio | cut -d: -f3) || return 0
    for unit in container "${trace_units[@]}"; do
        [ ! -e "$root$board_dir/$unit.gpiomem" ] || chgrp "$gid" "$root$board_dir/$unit.gpiomem"
    done
}
real_board() {
    local hidden unit
    mkdir -p "$root$board_dir"
    cat >"$root$board_dir/cpuinfo" <<EOF
processor	: 0
model name	: ARMv7 Processor rev 3 (v7l)
Features	: half thumb fastmult vfp edsp neon vfpv3 tls vfpv4 idiva idivt vfpd32 lpae evtstrm crc32
CPU implementer	: 0x41
CPU part	: 0xd08

Hardware	: BCM2835
Revision	: $board_revision
Serial		: 10000000c0ffee00
Model		: Raspberry Pi 4 Model B Rev 1.1
EOF
    # The device tree's: the same code, 4 bytes, big-endian.
    perl -e 'print pack("N", hex($ARGV[0]))' "$board_revision" >"$root$board_dir/linux,revision"
    new_board
    board_args=(--bind="$root$board_dir/container.gpiomem:/dev/gpiomem")
    local line
    line=$("$gpio_block" line "$board_model" "$pin" | cut -d' ' -f1)
    install -m 0644 "$pin_call_trace" "$root$board_dir/pin_call_trace.so"
    for hidden in /sys/bus/pci /sys/class/pci_bus /sys/devices/pci*; do
        [ -e "$hidden" ] && board_args+=("--tmpfs=${hidden//:/\\:}:mode=0555")
    done
    for unit in "${trace_units[@]}"; do
        {
            echo "[Service]"
            echo "# ProtectKernelTunables= gives the unit a /proc of its own: the board's"
            echo "# identity goes into it."
            echo "BindReadOnlyPaths=$board_dir/cpuinfo:/proc/cpuinfo"
            if [ -e /proc/device-tree/system/linux,revision ]; then
                echo "BindReadOnlyPaths=$board_dir/linux,revision:/proc/device-tree/system/linux,revision"
            fi
            echo "BindPaths=$board_dir/$unit.gpiomem:/dev/gpiomem"
            echo "Environment=LD_PRELOAD=$board_dir/pin_call_trace.so FLOWPUMP_PIN_TRACE=$trace_dir/$unit.trace"
            echo "Environment=FLOWPUMP_PIN_TRACE_PIN=$pin FLOWPUMP_PIN_TRACE_GPIO=$line"
        } >"$root/etc/systemd/system/$unit.service.d/real-board.conf"
    done
}
# The container has a GPIO memory device, as a board has: the real library's
# block, or an empty file for the stand-in, which opens none.
stand_in_board() {
    mkdir -p "$root$board_dir"
    : >"$root$board_dir/container.gpiomem"
    board_args=(--bind="$root$board_dir/container.gpiomem:/dev/gpiomem")
}

# --- an image build: the package in a chroot, no systemd running ------------------
# Links that enable the units, the user's or a package's, in ROOT (default
# the container's).
links_left() { (cd "${1:-$root}/etc/systemd/system" && find . -name 'flow*' -type l); }
# The chroot cases' root: a fresh copy of the release's, with the packages.
image=""
in_chroot() { chroot "$image" env DEBIAN_FRONTEND=noninteractive "$@" >>"$work/chroot.log" 2>&1; }
new_image() {
    image=$work/image
    rm -rf "$image"
    cp -a --reflink=auto "$cache" "$image"
    mkdir "$image/root/debs"
    cp "$debs"/*.deb "$image/root/debs/"
    : >"$work/chroot.log"
}

# --- the container ------------------------------------------------------------
container_nspawn_pid="" container_init_pid="" booted=0
# The container's cgroup, where the host has none for it (check_services.sh
# gives each release a group of its own on the unified hierarchy).
cgroup=flowpump-services-$release-$$
inside() { nsenter -t "$container_init_pid" -a "$@"; }
# Boots the container; fails, saying why, if it did not boot.
boot() {
    step "booting the container"
    # A name of its own: systemd-nspawn 257 keeps each container's sockets
    # under its name, by default the folder's, the same for every release.
    container_start "$cgroup" "" "$work/console.log" systemd-nspawn -D "$root" \
        --machine="flowpump-$release-$$" --boot --register=no --keep-unit --console=pipe "${board_args[@]}"
    if ! container_init 200; then
        cat "$work/console.log"
        echo "no container: it did not boot"
        return 77
    fi
    local state
    state=$(container_boot_state "$container_init_pid")
    case $state in
    running | degraded) echo "container: $state, $(inside systemctl --version | head -n 1)" ;;
    *)
        tail -n 30 "$work/console.log"
        echo "FAIL: the container's systemd is '$state'"
        return 1
        ;;
    esac
}
# The container booted, if it is not: the first boot, whose failure ends
# the run (77 where none boots), also looks at the real library's board.
# Afterwards (a case that cut the power and did not boot again), a boot
# that fails fails the case.
ensure_booted() {
    container_runs && return 0
    local status=0
    boot || status=$?
    if [ $booted = 0 ]; then
        [ $status = 0 ] || exit $status
        booted=1
        [ "$real_library" = 0 ] || probe_real_board
    elif [ $status != 0 ]; then
        fail "the container did not boot again"
        return 1
    fi
}
# A power cut: every process of the container ends at once, nothing runs
# its stop.
power_cut() {
    kill -KILL "$container_init_pid"
    wait "$container_nspawn_pid" 2>/dev/null || true
    container_nspawn_pid=""
}

# What the real library finds, in the container and in a unit's sandbox.
# Where it would find /dev/mem or a PCI device, it is not run at all, and
# every case runs on the stand-in. Its failures fail the run, not a case.
real_board_failed=0
probe_real_board() {
    local failed_before=$case_failed safe=1 pci view
    case_failed=0
    step "what the real library finds, in the container and in a unit's sandbox"
    put_library real && put_package installed || { real_board_failed=1; case_failed=$failed_before; return 0; }
    # (Opened to read, so that no file is made where there is none.)
    if inside sh -c ': </dev/mem' 2>/dev/null; then
        fail "/dev/mem can be opened in the container, even by root"
        safe=0
    else
        echo "/dev/mem in the container, as root: $(inside sh -c ': </dev/mem' 2>&1 | sed 's/.*: //')"
    fi
    pci=$(inside sh -c 'ls -A /sys/bus/pci/devices 2>/dev/null || true' | wc -l)
    [ "$pci" = 0 ] || { fail "the container sees $pci PCI devices"; safe=0; }
    # A unit as the fail-safe's, with its sandbox and its drop-in, but the
    # container's own GPIO block.
    sed -e 's|^ExecStart=.*|ExecStart=/bin/sh '"$board_dir"'/probe|' -e 's|^SyslogIdentifier=.*|SyslogIdentifier=flowpump-probe|' \
        -e '/^RemainAfterExit=/d' "$root/usr/lib/systemd/system/flowpump-off.service" \
        >"$root/etc/systemd/system/flowpump-probe.service"
    mkdir -p "$root/etc/systemd/system/flowpump-probe.service.d"
    grep -v '^BindPaths=' "$root/etc/systemd/system/flowpump-off.service.d/real-board.conf" \
        >"$root/etc/systemd/system/flowpump-probe.service.d/real-board.conf"
    cat >"$root$board_dir/probe" <<'EOF'
if true 2>/dev/null </dev/mem; then echo "/dev/mem: opened"; else echo "/dev/mem: not opened"; fi
if [ -e /dev/gpiomem ] && true 2>/dev/null <>/dev/gpiomem; then echo "/dev/gpiomem: opened"; else echo "/dev/gpiomem: not opened"; fi
echo "PCI devices: $(ls -A /sys/bus/pci/devices 2>/dev/null | wc -l)"
echo "revision: $(sed -n 's/^Revision[[:space:]]*: *//p' /proc/cpuinfo)"
EOF
    inside systemctl daemon-reload
    cursor=$(inside journalctl -n 0 --show-cursor -q | sed -n 's/^-- cursor: //p')
    inside systemctl start flowpump-probe.service ||
        fail "the probe did not run: $(inside journalctl -q -n 10 -u flowpump-probe.service)"
    view=$(printed flowpump-probe)
    sed 's/^/in a unit: /' <<<"$view"
    [ "$view" = "/dev/mem: not opened
/dev/gpiomem: opened
PCI devices: 0
revision: $board_revision" ] || { fail "a unit does not see the board as it should"; safe=0; }
    rm -r "$root/etc/systemd/system/flowpump-probe.service" "$root/etc/systemd/system/flowpump-probe.service.d"
    inside systemctl daemon-reload
    if [ $safe = 0 ]; then
        stand_in_only="the real library is not run where it could find /dev/mem, a PCI device or no board"
        echo "$stand_in_only"
        real_library=0
    fi
    [ $case_failed = 0 ] || real_board_failed=1
    case_failed=$failed_before
}

# --- traces and time -----------------------------------------------------------
now_ns() {
    perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC \
        -e 'printf "%d\n", clock_gettime(CLOCK_MONOTONIC) * 1e9'
}
trace_of() { cat "$root$trace_dir/$1.trace"; }
# The lines of a unit's trace from FROM to TO (ns, both included).
trace_between() { trace_of "$1" | awk -v from="$2" -v to="$3" '$1 >= from && $1 <= to'; }
# A unit's calls in order, one a line without its time, and without the
# simulated board's look at the board's identity, which only reads.
calls_of() { trace_of "$1" | awk '$2 != "piBoardId" && $2 != "wpiPinToGpio" { $1 = ""; print substr($0, 2) }'; }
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
clear_traces() {
    local unit
    for unit in "${trace_units[@]}"; do : >"$root$trace_dir/$unit.trace"; done
}

# --- the board of a case ---------------------------------------------------------
# The board of the case: the real library ("real") or the simulated board
# ("stand-in"); and the one whose package is installed now.
board=stand-in installed_board=""
# The mark of a set-up in a trace: the simulated board and the pin call
# trace both log the call.
setup_mark() { echo "wiringPiSetup begin"; }
board_deb() { [ "$board" = real ] && echo wiringpi-real.deb || echo wiringpi.deb; }
# Register writes that are none of the pin's, or none of a call's; pin calls
# that left no such write; and, in each unit's block, a write that no call
# made (none of the trace's looks took it) or one to another register.
expect_clean_registers() {
    local unit odd
    [ "$board" = real ] || return 0
    for unit in "${trace_units[@]}"; do
        odd=$(grep -e ' stray$' -e ' unseen$' "$root$trace_dir/$unit.trace" || true)
        [ -z "$odd" ] || fail "$unit: register writes off the pump pin's calls: $odd"
        odd=$("$gpio_block" check "$board_model" "$pin" "$root$board_dir/$unit.gpiomem" 2>&1 | tr '\n' ' ' || true)
        [ -z "$odd" ] || fail "$unit: its GPIO block holds writes no pin call made: $odd"
    done
}

# --- the package ---------------------------------------------------------------
deb() { inside env DEBIAN_FRONTEND=noninteractive "$@" >>"$work/dpkg.log" 2>&1; }
installed_version() { inside dpkg-query -W -f '${Status} ${Version}' flowpump 2>/dev/null || true; }
library_status() { inside dpkg-query -W -f '${Status}' wiringpi 2>/dev/null || true; }
enablement() { inside systemctl is-enabled "$1" 2>/dev/null || true; }
every_unit=(flowcycle-resume@enabled.service flowcycle-resume@started.service flowcycle.service flowburst.service
    flowpump-guard@flowcycle.service flowpump-guard@flowburst.service flowburst.timer flowpump-off.service)
# The cycle's return is queued: "enabled" or "started", as the cycle ran.
resume_queued() {
    inside systemctl list-jobs --no-legend 'flowcycle-resume@*' | awk -v how="${1:-*}" '
        $3 == "start" && (how == "*" || $2 == "flowcycle-resume@" how ".service") { found = 1 } END { exit !found }'
}
# The library of BOARD, installed unless it is.
put_library() {
    board=$1
    [ "$installed_board" != "$board" ] || [ "$(library_status)" != "install ok installed" ] || return 0
    deb dpkg -i "/root/debs/$(board_deb)" ||
        { fail "the $board library could not be installed: $(tail -n 20 "$work/dpkg.log")"; return 1; }
    installed_board=$board
}
# The package as STATE has it, beside the case's board's library:
#   absent     neither the package nor the library ever installed (purged)
#   installed  VERSION, as installed anew
#   upgraded   VERSION+1 (an on-phase of UPGRADE_ON_MS), as installed anew
#   long-run   VERSION+2 (a run and an on-phase of LONG_RUN_MS), as installed anew
#   removed    VERSION removed (apt-get remove) after the user had enabled
#              flowcycle.service and started flowburst.timer, which left
#              its stamp
# A package of another version, or removed, is purged first. Nothing is
# left enabled but what "removed" says.
put_package() {
    local file want
    case $1 in
    absent)
        [ -z "$(installed_version)" ] || deb dpkg --purge flowpump || { fail "flowpump could not be purged"; return 1; }
        [ -z "$(library_status)" ] || deb dpkg --purge wiringpi || { fail "wiringpi could not be purged"; return 1; }
        installed_board=""
        return 0
        ;;
    installed | removed) file=flowpump.deb want=$version ;;
    upgraded) file=flowpump-upgrade.deb want=$version+1 ;;
    long-run) file=flowpump-long-run.deb want=$version+2 ;;
    esac
    if [ "$(installed_version)" != "install ok installed $want" ]; then
        [ -z "$(installed_version)" ] || deb dpkg --purge flowpump || { fail "flowpump could not be purged"; return 1; }
    fi
    put_library "$board" || return 1
    if [ "$(installed_version)" != "install ok installed $want" ]; then
        deb dpkg -i "/root/debs/$file" || { fail "$file could not be installed: $(tail -n 20 "$work/dpkg.log")"; return 1; }
    fi
    board_to_gpio_group
    inside systemctl disable flowcycle.service flowburst.timer >/dev/null 2>&1 ||
        { fail "the units could not be disabled"; return 1; }
    [ "$1" = removed ] || return 0
    inside systemctl enable flowcycle.service >/dev/null 2>&1 &&
        inside systemctl enable --now flowburst.timer >/dev/null 2>&1 &&
        deb apt-get remove -y flowpump || { fail "the removal before the case failed: $(tail -n 20 "$work/dpkg.log")"; return 1; }
}

# --- the known state a case starts from -------------------------------------------
# Every unit stopped, its fail-safes ended, its failures forgotten.
stop_units() {
    local unit
    inside systemctl stop "${every_unit[@]}" 2>/dev/null || true
    # A fail-safe that the case started may still be on its way.
    for unit in flowcycle flowburst; do
        wait_ended "flowpump-failsafe@$unit.service" 20 || fail "flowpump-failsafe@$unit.service has not ended"
    done
    inside systemctl reset-failed 2>/dev/null || true
}
# The container's own GPIO memory device, where a case took it away.
gpiomem_back() {
    [ -z "$(inside awk '$5 == "/dev/gpiomem"' /proc/self/mountinfo)" ] || return 0
    inside sh -c ": >/dev/gpiomem && mount --bind $board_dir/container.gpiomem /dev/gpiomem"
}
# Only the board's drop-ins; and the daily run of the timer twelve hours
# away, so that no case meets it, whatever the time of day (the timer's own
# case takes that away).
board_dropins_only() {
    local unit file keep name timer_dropin=$root/etc/systemd/system/flowburst.timer.d/not-during-the-test.conf
    for unit in "${trace_units[@]}"; do
        for file in "$root/etc/systemd/system/$unit.service.d"/*; do
            keep=0
            for name in "${board_dropins[@]}"; do [ "${file##*/}" != "$name" ] || keep=1; done
            [ $keep = 1 ] || rm -f "$file"
        done
    done
    share_dropins_with_failsafe
    if [ ! -e "$timer_dropin" ]; then
        mkdir -p "${timer_dropin%/*}"
        cat >"$timer_dropin" <<EOF
[Timer]
OnCalendar=
OnCalendar=*-*-* $(inside date -d '+12 hours' +%H:%M):00
EOF
    fi
    inside systemctl daemon-reload
}
# Where a case puts a unit's file aside, and begin_case puts it back.
unit_aside=/root/unit-aside
# The cases on the real library, and those on the stand-in with the reason.
on_real=() on_stand_in=()
cursor=""
# begin_case STATE TITLE [WHY]: the case's known state, then its title. On
# the real library where it is given, unless WHY says why the case cannot
# run there. STATE is "image" for a case in a chroot of a fresh copy of the
# release's root, no systemd running; or the package's state (put_package)
# in the booted container, every unit stopped and disabled, only the board's
# drop-ins, the timer's stamp gone, the traces empty and the journal read
# from here.
begin_case() {
    local state=$1 title=$2 why=${3:-}
    if [ "$state" = image ]; then
        step "$title"
        new_image
        return
    fi
    ensure_booted || return 1
    # A unit a case left masked or without its file.
    inside systemctl unmask --quiet flowcycle.service flowburst.service 2>/dev/null || true
    inside sh -c "[ ! -d $unit_aside ] || { mv $unit_aside/* /usr/lib/systemd/system/ && rmdir $unit_aside; }" || true
    stop_units
    gpiomem_back || { fail "no GPIO memory device in the container"; return 1; }
    board_dropins_only
    rm -f "$root/var/lib/systemd/timers/stamp-flowburst.timer"
    if [ "$real_library" = 1 ] && [ -z "$why" ]; then
        step "$title [real wiringPi]"
        board=real
        on_real+=("$title")
    else
        step "$title [stand-in]"
        board=stand-in
        if [ "$real_library" = 1 ]; then
            echo "on the stand-in: $why"
            on_stand_in+=("$title: $why")
        fi
    fi
    put_package "$state" || return 1
    clear_traces
    cursor=$(inside journalctl -n 0 --show-cursor -q | sed -n 's/^-- cursor: //p')
}
# A stop ends a program inside a wait, which never ends: from that wait's
# begin to the next set-up (a fail-safe's, or the next program's) the
# program may only drive the pump off. A pump on write there, however soon
# the off write followed it, is a stop that let the pump on.
expect_stops_only_off() {
    local unit on
    for unit in "${trace_units[@]}"; do
        on=$(trace_of "$unit" | awk -v pin="$pin" -v mark="$(setup_mark)" '
            $2 == "delay" && $3 == "begin" { waiting = 1; next }
            $2 == "delay" && $3 == "end" { waiting = 0; next }
            $2 " " $3 == mark { waiting = 0; next }
            waiting && $2 == "digitalWrite" && $3 == pin && $4 == 1 { print $1 }')
        [ -z "$on" ] || fail "$unit: the pump driven on inside a wait that a stop cut, at $on: $(trace_of "$unit" | tr '\n' ';')"
    done
}
# After a case in the container: its units stopped and its fail-safes
# ended, then every stop and the registers clean.
end_case() {
    [ "$booted" = 1 ] && container_runs || return 0
    stop_units
    expect_stops_only_off
    expect_clean_registers
}

# --- the journal and systemd ---------------------------------------------------------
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
# The lines under IDENTIFIER of the process named COMM (the program, not its
# fail-safe, which logs under the same identifier) since the case began,
# with systemd's monotonic time of each (µs): "USEC\tMESSAGE".
printed_at() {
    inside journalctl -q --after-cursor="$cursor" -o export \
        --output-fields=SYSLOG_IDENTIFIER,_COMM,MESSAGE | awk -v ident="$1" -v comm="$2" '
        function flush() {
            if (id == ident && name == comm && message != "") print usec "\t" message
            id = name = message = usec = ""
        }
        /^__MONOTONIC_TIMESTAMP=/ { usec = substr($0, 23) }
        /^SYSLOG_IDENTIFIER=/ { id = substr($0, 19) }
        /^_COMM=/ { name = substr($0, 7) }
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
# Waits (up to SECONDS) until UNIT has ended, its ExecStopPost included:
# inactive or failed, neither activating nor deactivating.
wait_ended() {
    local deadline=$((SECONDS + $2))
    while :; do
        case $(property "$1" ActiveState) in
        inactive | failed) return 0 ;;
        esac
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.05
    done
}
# Waits (up to SECONDS) until systemd has done with UNIT's end: the unit
# ended or waiting for its restart, and its fail-safe of a unit of its own
# neither queued nor running.
wait_end_done() {
    local deadline=$((SECONDS + $2)) base=${1%.service}
    while :; do
        case $(property "flowpump-failsafe@$base.service" ActiveState)/$(inside systemctl list-jobs --no-legend "flowpump-failsafe@$base.service" | wc -l) in
        inactive/0 | failed/0)
            case $(property "$1" ActiveState)/$(property "$1" SubState) in
            inactive/* | failed/* | */auto-restart) return 0 ;;
            esac
            ;;
        esac
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.02
    done
}
# The timer, just started, never fired: once nothing is queued, systemd
# holds no trigger of it and the run's trace is empty. WHAT says when.
expect_timer_never_fired() {
    wait_no_jobs 30 || fail "$1: jobs still queued: $(inside systemctl list-jobs --no-legend 'flow*')"
    [ "$(property flowburst.timer LastTriggerUSecMonotonic)" = 0 ] ||
        fail "$1 fired it at once: $(property flowburst.timer LastTriggerUSec)"
    [ ! -s "$root$trace_dir/flowburst.trace" ] || fail "$1 ran the pump: $(trace_of flowburst)"
}
# A start that systemd refuses is a failure of the case, not of the script.
start_unit() { inside systemctl start "$@" || fail "systemctl start $* failed"; }
property() { inside systemctl show -p "$2" --value "$1"; }
# The programs and the fail-safe running in the container, one a line.
running_programs() {
    local ns proc
    ns=$(readlink "/proc/$container_init_pid/ns/pid")
    for proc in /proc/[0-9]*; do
        [ "$(readlink "$proc/ns/pid" 2>/dev/null)" = "$ns" ] || continue
        case $(cat "$proc/comm" 2>/dev/null) in
        flowcycle | flowburst | flowpump-off) echo "${proc#/proc/} $(tr '\0' ' ' <"$proc/cmdline" 2>/dev/null || true)" ;;
        esac
    done
}

# --- what the cases expect ---------------------------------------------------------
# The fail-safe's calls: set-up, output, LOW, after the program's end. (In
# the registers the output is seen only where the pin was not one yet.)
expect_failsafe_after() {
    local unit=$1 since=$2
    local setup_ns output_ns=0 low_ns
    setup_ns=$(time_after "$unit" "$since" "$(setup_mark)")
    [ -n "$setup_ns" ] || { fail "$unit: no fail-safe set-up after the end"; return; }
    [ "$board" = real ] || output_ns=$(time_after "$unit" "$setup_ns" "pinMode $pin 1")
    low_ns=$(time_after "$unit" "$setup_ns" "digitalWrite $pin 0")
    [ -n "$output_ns" ] && [ -n "$low_ns" ] || fail "$unit: the fail-safe did not drive the line LOW"
}
# The Nth on-phase (or run) in UNIT's registers (default the first):
# "HIGH_NS LOW_NS", the LOW left out while the pump is still on.
# From SINCE on, where given.
on_phase() {
    trace_of "$1" | awk -v pin="$pin" -v n="${2:-1}" -v since="${3:-0}" '
        $1 < since { next }
        $2 == "digitalWrite" && $3 == pin && $4 == 1 && high == "" && ++highs == n { high = $1 }
        $2 == "digitalWrite" && $3 == pin && $4 == 0 && high != "" { print high, $1; found = 1; exit }
        END { if (!found && high != "") print high }'
}
# Waits (up to SECONDS) until UNIT's first on-phase of MS has run its
# course: the wait's end on the simulated board; in the registers, the LOW
# that ends the Nth on-phase, no sooner than MS after the HIGH, each at the
# program's own time for its write. With SINCE, the first one from then on.
wait_on_phase_end() {
    local unit=$1 ms=$2 seconds=$3 n=${4:-1} since=${5:-} phase
    local deadline=$((SECONDS + seconds))
    if [ "$board" = stand-in ]; then
        if [ -z "$since" ]; then
            wait_trace "$unit" "delay end $ms" 1 "$seconds"
            return
        fi
        until [ -n "$(time_after "$unit" "$since" "delay end $ms")" ]; do
            [ $SECONDS -lt $deadline ] || return 1
            sleep 0.02
        done
        return
    fi
    while read -r -a phase < <(on_phase "$unit" "$n" "${since:-0}"); [ ${#phase[@]} -lt 2 ]; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.02
    done
    [ $((phase[1] - phase[0])) -ge $((ms * 1000000)) ] ||
        { echo "$unit: the on-phase of $ms ms lasted $(((phase[1] - phase[0]) / 1000000)) ms"; return 1; }
}
# When UNIT's run of MS ended with its LOW.
run_end_ns() {
    if [ "$board" = stand-in ]; then
        time_after "$1" 0 "delay end $2"
    else
        on_phase "$1" | awk '{ print $2 }'
    fi
}
# Waits (up to SECONDS) until systemd holds no job of the package's units:
# nothing more is on its way to start or stop them.
wait_no_jobs() {
    local deadline=$((SECONDS + $1)) jobs
    # (A list that could not be had is no empty one.)
    while jobs=$(inside systemctl list-jobs --no-legend 'flow*' 2>&1) || jobs="no list: $jobs"; [ -n "$jobs" ]; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.05
    done
}
# UNIT's last write of LEVEL before NS (default: of all), its time.
last_write() {
    writes_of "$1" | awk -v level="$2" -v before="${3:-}" '
        before != "" && $1 >= before { exit }
        $2 == level { last = $1 }
        END { print last }'
}
# The cycle back after a run of flowburst that began with its HIGH at
# SINCE: flowcycle set up anew only once flowburst's last LOW (the run's
# end, its fail-safes) was written, then drove the pump on, within SECONDS.
# The set-up's time in cycle_back_setup.
cycle_back_setup=""
expect_cycle_back() {
    local since=$1 seconds=$2 setup="" high="" run_low
    cycle_back_setup=""
    local deadline=$((SECONDS + seconds))
    until high=$(time_after flowcycle "${setup:-$since}" "digitalWrite $pin 1"); [ -n "$setup" ] && [ -n "$high" ]; do
        [ -n "$setup" ] || setup=$(time_after flowcycle "$since" "$(setup_mark)")
        [ $SECONDS -lt $deadline ] || break
        sleep 0.02
    done
    if [ -z "$setup" ] || [ -z "$high" ]; then
        fail "the cycle did not come back after the run: $(property flowcycle.service ActiveState); $(writes_of flowcycle | tr '\n' ';')"
        return 1
    fi
    run_low=$(last_write flowburst 0)
    [ -n "$run_low" ] && [ "$run_low" -lt "$setup" ] ||
        fail "the cycle set up before the run's last LOW (at ${run_low:-none}, the set-up at $setup)"
    echo "the cycle back: set up $(((setup - run_low) / 1000000)) ms after the run's last LOW"
    cycle_back_setup=$setup
}
# The cycle did not come back after the run that began at SINCE: once
# systemd holds no job of the units, the cycle is not running and has not
# set up since.
expect_cycle_stays_off() {
    local since=$1
    wait_no_jobs 30 || fail "jobs still queued: $(inside systemctl list-jobs --no-legend 'flow*')"
    [ "$(property flowcycle.service ActiveState)" = inactive ] ||
        fail "the cycle came back: flowcycle.service is $(property flowcycle.service ActiveState)"
    [ -z "$(time_after flowcycle "$since" "$(setup_mark)")" ] ||
        fail "the cycle set up again after the run: $(writes_of flowcycle | tr '\n' ';')"
}
expect_ends_low() {
    [ "$(last_level "$1")" = 0 ] || fail "$1: the pump line did not end LOW"
}
# At every set-up in UNIT's trace (a program or a fail-safe starting), the
# line was LOW: between one process and the next, the pump was off.
expect_low_between_processes() {
    local where
    where=$(trace_of "$1" | awk -v pin="$pin" -v mark="$(setup_mark)" '
        $2 == "digitalWrite" && $3 == pin { level = $4 }
        $2 " " $3 == mark && level == 1 { print $1 }')
    [ -z "$where" ] || fail "$1: the line was HIGH while no program ran, until the set-up at $where"
}
# UNIT's program on a clock SCALE times slower, so that a package operation
# surely lands inside one of its waits; and back to the test's clock.
slow_clock() {
    cat >"$root/etc/systemd/system/$1.service.d/slow-clock.conf" <<EOF
[Service]
Environment=BOARDSIM_TIME_SCALE=$2
EOF
    inside systemctl daemon-reload
}
normal_clock() {
    rm -f "$root/etc/systemd/system/$1.service.d/slow-clock.conf"
    inside systemctl daemon-reload
}
# On the real library the phases last their real time, which no drop-in can
# stretch: a package operation (dpkg or apt, several seconds on a slow or
# busy machine: more than a 2 s phase on 2 processors) is sure to land
# inside one only where it is a minute long. Why a phase of MS is not, if it
# is not.
real_phase_ms=60000
too_short() {
    [ "$1" -ge "$real_phase_ms" ] ||
        echo "its phase of $1 ms may end before the package operation reaches it, and the real library's clock cannot be slowed (it needs $real_phase_ms ms)"
}
# The first on-phase of ON_MS in UNIT's trace was cut by a LOW, not ended by
# its wait: a LOW inside the wait that began after the HIGH, which never
# ended. On the real library its length is printed too.
expect_on_phase_cut() {
    local how phase
    if [ "$board" = real ]; then
        read -r -a phase < <(on_phase "$1")
        [ ${#phase[@]} != 2 ] ||
            echo "$1: a LOW $(((phase[1] - phase[0]) / 1000000)) ms into the on-phase of $2 ms"
    fi
    how=$(trace_of "$1" | awk -v pin="$pin" -v on="$2" '
        $2 == "delay" && $3 == "begin" && $4 == on { inside = 1; next }
        inside && $2 == "delay" && $3 == "end" { print "ended"; exit }
        inside && $2 == "digitalWrite" && $3 == pin && $4 == 0 { print "cut"; exit }')
    [ "$how" = cut ] || fail "$1: the on-phase was not cut short by the stop ('$how'): $(trace_of "$1")"
}
