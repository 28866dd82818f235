#!/usr/bin/env bash
# One Debian release's container, booted with systemd-nspawn from a copy of
# its root file system, with the project's package installed by dpkg -i as
# a user would, and every case tried as a user would meet it. Each case is
# checked in the board's trace (one per unit) and in systemd's state and
# journal.
#
# The board is the real wiringPi library where it is given (GPIO_BLOCK and
# wiringpi-real.deb): the container is a Raspberry Pi 4 to it, whose GPIO
# block is a file on the host, one per unit, read by GPIO_BLOCK into the
# unit's trace. A case that cannot run on it says why, and runs on the
# stand-in package, the simulated board, instead.
#
# Drop-ins add only what the test's board needs, and are never shipped: the
# simulated board's trace file; the real library's board identity and GPIO
# block; and for the failed set-up case a failing set-up.
#
# Usage: services_on_release.sh RELEASE ROOT DEBS VERSION PIN RUN_MS ON_MS
#        OFF_MS LONG_RUN_MS UPGRADE_ON_MS [GPIO_BLOCK]
# DEBS holds wiringpi.deb (the stand-in) and wiringpi-old.deb (3.13),
# flowpump.deb (VERSION), flowpump-upgrade.deb (VERSION+1, an on-phase of
# UPGRADE_ON_MS) and flowpump-long-run.deb (VERSION+2, a run of
# LONG_RUN_MS); with GPIO_BLOCK, also wiringpi-real.deb, the real library.
set -euo pipefail
release=$1 cache=$2 debs=$3 version=$4
pin=$5 run_ms=$6 on_ms=$7 off_ms=$8 long_run_ms=$9 upgrade_on_ms=${10}
gpio_block=${11:-}
real_library=0 stand_in_only="no real wiringPi library given"
[ -n "$gpio_block" ] && [ -f "$debs/wiringpi-real.deb" ] && real_library=1

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
step() { echo "== $*"; }

work=$(mktemp -d "/var/tmp/flowpump-$release.XXXXXX")
root=$work/root
nspawn_pid="" init_pid=""
power_off() {
    [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null || return 0
    # systemd-nspawn powers the container off on SIGTERM.
    kill -TERM "$nspawn_pid" 2>/dev/null || true
    for _ in $(seq 150); do
        kill -0 "$nspawn_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
}
# The container's cgroup, where the host has none for it.
cgroup=flowpump-services-$release-$$
remove_cgroup() {
    [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ] && return 0
    unshare -m --propagation private sh -c '
        mount -t cgroup2 none /sys/fs/cgroup &&
        if [ -d "/sys/fs/cgroup/$1" ]; then
            find "/sys/fs/cgroup/$1" -depth -type d -exec rmdir {} +
        fi' sh "$cgroup" || true
}
watchers=()
stop_watchers() {
    local watcher
    for watcher in "${watchers[@]}"; do
        kill -TERM "$watcher" 2>/dev/null || true
        wait "$watcher" 2>/dev/null || true
    done
    watchers=()
}
cleanup() {
    power_off
    stop_watchers
    remove_cgroup
    [ -n "${FLOWPUMP_KEEP_WORK:-}" ] && { echo "kept $work"; return; }
    rm -rf "$work"
}
trap cleanup EXIT
cp -a --reflink=auto "$cache" "$root"
mkdir "$root/root/debs"
cp "$debs"/*.deb "$root/root/debs/"

# A bare Debian root has no gpio group, which Raspberry Pi OS has: the
# package makes it.
chroot "$root" getent group gpio >/dev/null && fail "the root has a gpio group before the package came"
trace_dir=/var/lib/flowpump-trace
mkdir -p "$root$trace_dir"
# Each unit's trace: flowcycle and flowburst hold their program's calls and
# their fail-safes' (their own ExecStopPost='s, and flowpump-failsafe@'s
# after a failed end); flowpump-off the boot's fail-safe.
trace_units=(flowcycle flowburst flowpump-off)
for unit in "${trace_units[@]}"; do
    install -m 0666 /dev/null "$root$trace_dir/$unit.trace"
    mkdir -p "$root/etc/systemd/system/$unit.service.d"
    cat >"$root/etc/systemd/system/$unit.service.d/boardsim.conf" <<EOF
[Service]
Environment=BOARDSIM_TRACE=$trace_dir/$unit.trace
ReadWritePaths=$trace_dir
EOF
done
# The fail-safe after a program's failed end drives the same pin as the
# program and has the same access: it takes a copy of the program's
# drop-ins, its board and a failing set-up among them, each time they
# change. (systemd follows no link to a drop-in folder.)
share_dropins_with_failsafe() {
    local unit
    for unit in flowcycle flowburst; do
        rm -rf "$root/etc/systemd/system/flowpump-failsafe@$unit.service.d"
        cp -r "$root/etc/systemd/system/$unit.service.d" "$root/etc/systemd/system/flowpump-failsafe@$unit.service.d"
    done
}

# The real library's board: a Raspberry Pi 4. Its identity is the revision
# in /proc/cpuinfo (or the device tree's, where the kernel has one); its
# GPIO block, a file that the library maps through /dev/gpiomem. The
# container has one as /dev/gpiomem, and each unit its own over it, so that
# each unit's registers are read into its own trace as the simulated
# board's are. Only the gpio group may write it, as on the board.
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
start_watchers() {
    local unit
    for unit in "${trace_units[@]}"; do
        "$gpio_block" watch "$board_model" "$pin" "$root$board_dir/$unit.gpiomem" \
            "$root$trace_dir/$unit.trace" &
        watchers+=("$!")
    done
}
if [ "$real_library" = 1 ]; then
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
        } >"$root/etc/systemd/system/$unit.service.d/real-board.conf"
    done
    start_watchers
fi
share_dropins_with_failsafe
# The container has a GPIO memory device, as a board has: the real library's
# block, or an empty file for the stand-in, which opens none.
if [ ${#board_args[@]} = 0 ]; then
    mkdir -p "$root$board_dir"
    : >"$root$board_dir/container.gpiomem"
    board_args=(--bind="$root$board_dir/container.gpiomem:/dev/gpiomem")
fi

# --- an image build: the package in a chroot, no systemd running ------------------
# Links that enable the units, the user's or a package's.
links_left() { (cd "$root/etc/systemd/system" && find . -name 'flow*' -type l); }
in_chroot() { chroot "$root" env DEBIAN_FRONTEND=noninteractive "$@" >>"$work/chroot.log" 2>&1; }

step "in a chroot: refused beside a wiringPi older than 3.14"
in_chroot dpkg -i /root/debs/wiringpi-old.deb || fail "the old stand-in did not install"
if in_chroot apt-get install -y /root/debs/flowpump.deb; then
    fail "apt installed the package beside wiringPi 3.13"
else
    grep -q "wiringpi (>= 3.14)" "$work/chroot.log" ||
        fail "apt did not say which wiringPi is needed: $(tail -n 10 "$work/chroot.log")"
fi
[ -z "$(chroot "$root" dpkg-query -W -f '${Status}' flowpump 2>/dev/null)" ] ||
    fail "the refused package was left on the system: $(chroot "$root" dpkg-query -W -f '${Status}' flowpump)"

step "in a chroot: install, enable, purge"
in_chroot dpkg -i /root/debs/wiringpi.deb /root/debs/flowpump.deb ||
    fail "dpkg -i in a chroot failed: $(tail -n 20 "$work/chroot.log")"
# What the services need and a bare Debian lacks: the gpio group (and a
# rule that gives it the GPIO device, checked in the container below).
gpio_group=$(chroot "$root" getent group gpio || true)
[ -n "$gpio_group" ] || fail "the package did not make the gpio group"
echo "gpio group: $gpio_group"
board_to_gpio_group
in_chroot systemctl enable flowcycle.service flowburst.timer || fail "systemctl enable in a chroot failed"
in_chroot dpkg --purge flowpump || fail "dpkg --purge in a chroot failed: $(tail -n 20 "$work/chroot.log")"
[ -z "$(links_left)" ] || fail "the purge in a chroot left links: $(links_left)"
in_chroot dpkg --purge wiringpi || fail "the stand-in's purge failed"

# --- the container ------------------------------------------------------------
inside() { nsenter -t "$init_pid" -a "$@"; }
boot() {
    step "booting the container"
    # A name of its own: systemd-nspawn 257 keeps each container's sockets
    # under its name, by default the folder's, the same for every release.
    local nspawn=(systemd-nspawn -D "$root" --machine="flowpump-$release-$$" --boot --register=no --keep-unit --console=pipe "${board_args[@]}")
    if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then
        "${nspawn[@]}" </dev/null >>"$work/console.log" 2>&1 &
    else
        # A host on the legacy cgroup hierarchy: the container gets the
        # unified one a board has, in a cgroup of its own, seen only from
        # its own mount namespace. (systemd 257 on the legacy one at times
        # fails to start a unit's ExecStopPost.)
        unshare -m --propagation private sh -c '
            mount -t cgroup2 none /sys/fs/cgroup &&
            mkdir -p "/sys/fs/cgroup/$1" &&
            echo $$ >"/sys/fs/cgroup/$1/cgroup.procs" &&
            shift && exec "$@"' sh "$cgroup" "${nspawn[@]}" </dev/null >>"$work/console.log" 2>&1 &
    fi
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
        echo "no container: it did not boot"
        exit 77
    fi
    # Until its bus is up, systemctl cannot even ask; then it waits for the
    # boot.
    local state=""
    for _ in $(seq 300); do
        state=$(timeout 90 nsenter -t "$init_pid" -a systemctl is-system-running --wait 2>&1 || true)
        case $state in
        running | degraded | stopping | offline | maintenance) break ;;
        esac
        sleep 0.1
    done
    case $state in
    running | degraded) echo "container: $state, $(inside systemctl --version | head -n 1)" ;;
    *)
        tail -n 30 "$work/console.log"
        echo "FAIL: the container's systemd is '$state'"
        exit 1
        ;;
    esac
}
# A power cut: every process of the container ends at once, nothing runs
# its stop.
power_cut() {
    kill -KILL "$init_pid"
    wait "$nspawn_pid" 2>/dev/null || true
    nspawn_pid=""
}

# --- helpers ---------------------------------------------------------------
now_ns() {
    perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC \
        -e 'printf "%d\n", clock_gettime(CLOCK_MONOTONIC) * 1e9'
}
trace_of() { cat "$root$trace_dir/$1.trace"; }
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
# The board of the case: the real library ("real") or the simulated board
# ("stand-in"); and the one whose package is installed now.
board=stand-in installed_board=""
# The mark of a set-up in a trace: the simulated board logs the call, the
# real library's set-up is seen in the timer register it writes.
setup_mark() { [ "$board" = real ] && echo "wiringPiSetup timer" || echo "wiringPiSetup begin"; }
board_deb() { [ "$board" = real ] && echo wiringpi-real.deb || echo wiringpi.deb; }
use_board() {
    board=$1
    [ -n "$installed_board" ] && [ "$installed_board" != "$board" ] || return 0
    deb dpkg -i "/root/debs/$(board_deb)" || fail "the $board library could not be installed: $(tail -n 20 "$work/dpkg.log")"
    installed_board=$board
}
# Register writes that are none of the pin's, or whose order is unknown.
expect_clean_registers() {
    local unit odd
    [ "$board" = real ] || return 0
    for unit in "${trace_units[@]}"; do
        odd=$(grep -e ' stray$' -e ' ambiguous$' "$root$trace_dir/$unit.trace" || true)
        [ -z "$odd" ] || fail "$unit: register writes off the pump pin: $odd"
    done
}
cursor=""
on_real=() on_stand_in=()
# new_case TITLE [WHY]: a case on the real library where it is given,
# unless WHY says why it cannot run there.
new_case() {
    expect_clean_registers
    inside systemctl stop flowcycle.service flowburst.service flowburst.timer 2>/dev/null || true
    # A fail-safe that the case before started may still be on its way.
    local unit
    for unit in flowcycle flowburst; do
        wait_ended "flowpump-failsafe@$unit.service" 20 || fail "flowpump-failsafe@$unit.service has not ended"
    done
    inside systemctl reset-failed 2>/dev/null || true
    if [ "$real_library" = 1 ] && [ -z "${2:-}" ]; then
        step "$1 [real wiringPi]"
        use_board real
        on_real+=("$1")
    else
        step "$1 [stand-in]"
        use_board stand-in
        if [ "$real_library" = 1 ]; then
            echo "on the stand-in: $2"
            on_stand_in+=("$1: $2")
        fi
    fi
    clear_traces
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
# A start that systemd refuses is a failure of the case, not of the script.
start_unit() { inside systemctl start "$@" || fail "systemctl start $* failed"; }
property() { inside systemctl show -p "$2" --value "$1"; }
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
on_phase() {
    trace_of "$1" | awk -v pin="$pin" -v n="${2:-1}" '
        $2 == "digitalWrite" && $3 == pin && $4 == 1 && high == "" && ++highs == n { high = $1 }
        $2 == "digitalWrite" && $3 == pin && $4 == 0 && high != "" { print high, $1; found = 1; exit }
        END { if (!found && high != "") print high }'
}
# A write's time in the registers is when the watcher read it: a poll after
# the write, and on a busy machine tens of milliseconds after it, so a span
# between two writes may look this much shorter.
register_slack_ms=100
# Waits (up to SECONDS) until UNIT's first on-phase of MS has run its
# course: the wait's end on the simulated board; in the registers, the LOW
# that ends the Nth on-phase, no sooner than MS after the HIGH (less the
# slack).
wait_on_phase_end() {
    local unit=$1 ms=$2 seconds=$3 n=${4:-1} phase
    if [ "$board" = stand-in ]; then
        wait_trace "$unit" "delay end $ms" 1 "$seconds"
        return
    fi
    local deadline=$((SECONDS + seconds))
    while read -r -a phase < <(on_phase "$unit" "$n"); [ ${#phase[@]} -lt 2 ]; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.02
    done
    [ $((phase[1] - phase[0])) -ge $(((ms - register_slack_ms) * 1000000)) ] ||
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
# The programs and the fail-safe running in the container, one a line.
running_programs() {
    local ns proc
    ns=$(readlink "/proc/$init_pid/ns/pid")
    for proc in /proc/[0-9]*; do
        [ "$(readlink "$proc/ns/pid" 2>/dev/null)" = "$ns" ] || continue
        case $(cat "$proc/comm" 2>/dev/null) in
        flowcycle | flowburst | flowpump-off) echo "${proc#/proc/} $(tr '\0' ' ' <"$proc/cmdline" 2>/dev/null || true)" ;;
        esac
    done
}
deb() { inside env DEBIAN_FRONTEND=noninteractive "$@" >>"$work/dpkg.log" 2>&1; }
installed_version() { inside dpkg-query -W -f '${Status} ${Version}' flowpump 2>/dev/null || true; }
enablement() { inside systemctl is-enabled "$1" 2>/dev/null || true; }
every_unit=(flowcycle.service flowburst.service flowburst.timer flowpump-off.service)

boot

# --- the package's install ----------------------------------------------------
new_case "dpkg -i: the package beside the GPIO library, nothing enabled"
deb dpkg -i "/root/debs/$(board_deb)" /root/debs/flowpump.deb ||
    { tail -n 30 "$work/dpkg.log"; fail "dpkg -i failed"; exit 1; }
installed_board=$board
[ "$(installed_version)" = "install ok installed $version" ] ||
    fail "flowpump is not installed: $(installed_version)"
# The rule that gives the gpio group the GPIO device: where udev can check
# it (udevadm verify, systemd 254 and later), it is sound.
rules=/usr/lib/udev/rules.d/60-flowpump-gpiomem.rules
inside test -f "$rules" || fail "no $rules"
if inside udevadm verify --help >/dev/null 2>&1; then
    inside udevadm verify --resolve-names=never "$rules" >/dev/null 2>&1 ||
        fail "udevadm verify: $(inside udevadm verify --resolve-names=never "$rules" 2>&1)"
fi
for unit in flowcycle.service flowburst.timer; do
    [ "$(enablement "$unit")" = disabled ] || fail "installing left $unit $(enablement "$unit")"
done
for unit in "${every_unit[@]}"; do
    [ "$(property "$unit" ActiveState)" = inactive ] || fail "installing started $unit"
done
sleep 0.5
for unit in "${trace_units[@]}"; do
    [ -s "$root$trace_dir/$unit.trace" ] && fail "installing touched the pin: $(trace_of "$unit")"
done

if [ "$real_library" = 1 ]; then
    step "what the real library finds, in the container and in a unit's sandbox"
    # Where it would find /dev/mem or a PCI device, it is not run at all.
    # (Opened to read, so that no file is made where there is none.)
    safe=1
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
fi

new_case "systemctl enable --now flowcycle.service"
inside systemctl enable --now flowcycle.service >/dev/null 2>&1 || fail "enable --now flowcycle.service failed"
wait_trace flowcycle "digitalWrite $pin 1" 1 10 || fail "flowcycle never switched the pump on"
[ "$(enablement flowcycle.service)" = enabled ] || fail "flowcycle.service is $(enablement flowcycle.service)"
boot_low=$(time_after flowpump-off 0 "digitalWrite $pin 0")
cycle_setup=$(time_after flowcycle 0 "$(setup_mark)")
[ -n "$boot_low" ] && [ -n "$cycle_setup" ] && [ "$boot_low" -lt "$cycle_setup" ] ||
    fail "the fail-safe did not drive the line LOW before the cycle set up"

# --- the services' every end ----------------------------------------------------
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
burst_setup=$(time_after flowburst 0 "$(setup_mark)")
[ -n "$burst_setup" ] && [ "$cycle_end" -lt "$burst_setup" ] ||
    fail "flowburst set up before flowcycle and its fail-safe had ended"
expect_failsafe_after flowcycle "$(time_after flowcycle 0 "digitalWrite $pin 1")"
[ "$(printed flowcycle | tail -n 1)" = "process stop" ] || fail "flowcycle was not stopped with SIGINT"
[ "$(printed flowburst)" = $'Pump is turning ON...\nPump is now OFF. Exiting...' ] ||
    fail "flowburst's run was not whole: $(printed flowburst)"
if [ "$board" = real ]; then
    # Its set-up, its run, its fail-safe.
    [ "$(trace_of flowburst | awk '$2 != "pinMode" { $1 = ""; print substr($0, 2) }' | tr '\n' ';')" = \
        "wiringPiSetup timer;digitalWrite $pin 1;digitalWrite $pin 0;wiringPiSetup timer;digitalWrite $pin 0;" ] &&
        wait_on_phase_end flowburst "$run_ms" 0 ||
        fail "flowburst's registers: $(trace_of flowburst)"
else
    [ "$(calls_of flowburst | head -n 7 | tr '\n' ';')" = \
        "wiringPiSetup begin;wiringPiSetup end 0;pinMode $pin 1;digitalWrite $pin 1;delay begin $run_ms;delay end $run_ms;digitalWrite $pin 0;" ] ||
        fail "flowburst's trace: $(trace_of flowburst)"
fi
said=$(systemd_said)
stopped_at=$(grep -n "^Stopped flowcycle.service" <<<"$said" | head -n 1 | cut -d: -f1)
starting_at=$(grep -n "^Starting flowburst.service" <<<"$said" | head -n 1 | cut -d: -f1)
[ -n "$stopped_at" ] && [ -n "$starting_at" ] && [ "$stopped_at" -lt "$starting_at" ] ||
    fail "systemd started flowburst before flowcycle had stopped: $said"

new_case "flowcycle started while flowburst runs"
start_unit --no-block flowburst.service
wait_trace flowburst "digitalWrite $pin 1" 1 10 || fail "flowburst never switched the pump on"
start_unit flowcycle.service
wait_on_phase_end flowcycle "$on_ms" $((on_ms / 1000 + 10)) || fail "flowcycle's first on-phase did not run its course"
burst_end=$(trace_of flowburst | tail -n 1 | awk '{ print $1 }')
cycle_setup=$(time_after flowcycle 0 "$(setup_mark)")
[ -n "$cycle_setup" ] && [ "$burst_end" -lt "$cycle_setup" ] ||
    fail "flowcycle set up before flowburst and its fail-safe had ended"
expect_ends_low flowburst
expect_failsafe_after flowburst "$(time_after flowburst 0 "digitalWrite $pin 1")"
[ "$(printed flowburst)" = $'Pump is turning ON...\nProcess stopped by signal.' ] ||
    fail "flowburst was not stopped with SIGINT: $(printed flowburst)"
[ "$(writes_of flowcycle | awk '{ print $2 }' | head -n 2 | tr '\n' ' ')" = "1 0 " ] ||
    fail "flowcycle's first cycle: $(writes_of flowcycle)"
[ "$(property flowcycle.service ActiveState)" = active ] || fail "flowcycle is not running"

new_case "no GPIO memory device"
inside umount /dev/gpiomem
inside rm /dev/gpiomem
inside systemctl start flowcycle.service 2>"$work/no-device.log" &&
    fail "flowcycle.service started without a GPIO memory device"
grep -q "Assertion failed" "$work/no-device.log" || fail "systemctl start did not say why: $(cat "$work/no-device.log")"
status=$(inside systemctl status flowcycle.service 2>&1 || true)
grep -q "Assert: start assertion failed" <<<"$status" || fail "systemctl status does not say why: $status"
said=$(systemd_said | grep -i "assert" || true)
[ -n "$said" ] || fail "the journal does not say why: $(systemd_said)"
echo "systemd said: $(tr '\n' ';' <<<"$said")"
[ -s "$root$trace_dir/flowcycle.trace" ] && fail "flowcycle ran without a GPIO memory device: $(trace_of flowcycle)"
inside sh -c ": >/dev/gpiomem && mount --bind $board_dir/container.gpiomem /dev/gpiomem"

new_case "a failed set-up"
for unit in flowcycle flowburst; do
    if [ "$board" = real ]; then
        # Outside the gpio group, as a user without access to the GPIO.
        printf '[Service]\nSupplementaryGroups=\n'
    else
        printf '[Service]\nEnvironment=BOARDSIM_SETUP_RESULT=-1 BOARDSIM_SETUP_ERRNO=13\n'
    fi >"$root/etc/systemd/system/$unit.service.d/setup-fails.conf"
done
share_dropins_with_failsafe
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
    grep -q -e pinMode -e digitalWrite -e "wiringPiSetup timer" "$root$trace_dir/$unit.trace" &&
        fail "$unit touched the pin after a failed set-up"
    rm "$root/etc/systemd/system/$unit.service.d/setup-fails.conf"
done
share_dropins_with_failsafe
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
# From here on the daily run is due twelve hours away, so that no run of the
# test meets it, whatever the time of day.
mkdir -p "$root/etc/systemd/system/flowburst.timer.d"
cat >"$root/etc/systemd/system/flowburst.timer.d/not-during-the-test.conf" <<EOF
[Timer]
OnCalendar=
OnCalendar=*-*-* $(inside date -d '+12 hours' +%H:%M):00
EOF
inside systemctl daemon-reload

# --- upgrade, removal, purge ------------------------------------------------------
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
# its wait. In the registers: a LOW sooner than ON_MS after the HIGH (the
# wait never ends sooner), by more than the slack.
expect_on_phase_cut() {
    local how phase
    if [ "$board" = real ]; then
        read -r -a phase < <(on_phase "$1")
        how="no LOW"
        if [ ${#phase[@]} = 2 ]; then
            how="a LOW $(((phase[1] - phase[0]) / 1000000)) ms into the on-phase of $2 ms"
            echo "$1: $how"
            [ $((phase[1] - phase[0])) -lt $((($2 - register_slack_ms) * 1000000)) ] && how="cut"
        fi
    else
        how=$(trace_of "$1" | awk -v pin="$pin" -v on="$2" '
            $2 == "delay" && $3 == "begin" && $4 == on { inside = 1; next }
            inside && $2 == "delay" && $3 == "end" { print "ended"; exit }
            inside && $2 == "digitalWrite" && $3 == pin && $4 == 0 { print "cut"; exit }')
    fi
    [ "$how" = cut ] || fail "$1: the on-phase was not cut short by the stop ('$how'): $(trace_of "$1")"
}

new_case "an upgrade during an on-phase" "$(too_short "$on_ms")"
# The upgrade and the removal both land in an on-phase.
[ "$board" = real ] || slow_clock flowcycle 30
start_unit flowcycle.service
wait_trace flowcycle "digitalWrite $pin 1" 1 10 || fail "flowcycle never switched the pump on"
old_pid=$(property flowcycle.service MainPID)
old_description=$(property flowcycle.service Description)
deb dpkg -i /root/debs/flowpump-upgrade.deb || fail "the upgrade failed: $(tail -n 20 "$work/dpkg.log")"
[ "$(installed_version)" = "install ok installed $version+1" ] || fail "after the upgrade: $(installed_version)"
expect_on_phase_cut flowcycle "$on_ms"
new_pid=$(property flowcycle.service MainPID)
[ "$(property flowcycle.service ActiveState)" = active ] && [ "$new_pid" != 0 ] ||
    fail "flowcycle.service does not run after the upgrade"
[ "$new_pid" != "$old_pid" ] || fail "flowcycle.service was not restarted by the upgrade"
exe=$(inside readlink "/proc/$new_pid/exe" || true)
[ "$exe" = /usr/bin/flowcycle ] || fail "flowcycle.service runs '$exe', not the new /usr/bin/flowcycle"
# The new package's cycle has another on-phase: its unit says so, and its
# program runs it.
new_description=$(sed -n 's/^Description=//p' "$root/usr/lib/systemd/system/flowcycle.service")
[ "$new_description" != "$old_description" ] || fail "the upgrade's unit does not differ: $new_description"
[ "$(property flowcycle.service Description)" = "$new_description" ] ||
    fail "systemd holds the old definition: '$(property flowcycle.service Description)'"
for unit in "${every_unit[@]}"; do
    [ "$(property "$unit" NeedDaemonReload)" = no ] || fail "systemd holds the old definition of $unit"
done
if [ "$board" = real ]; then
    # Its first on-phase, the second in the registers, of the new length.
    wait_on_phase_end flowcycle "$upgrade_on_ms" $((upgrade_on_ms / 1000 + 10)) 2 ||
        fail "the new program did not run its cycle: $(trace_of flowcycle)"
else
    wait_trace flowcycle "delay begin $upgrade_on_ms" 1 10 || fail "the new program did not run its cycle: $(trace_of flowcycle)"
fi
[ "$(printed flowcycle | grep -cx "process stop")" = 1 ] || fail "the old program was not stopped with SIGINT"
expect_low_between_processes flowcycle
normal_clock flowcycle

new_case "apt-get remove during an on-phase" "$(too_short "$upgrade_on_ms")"
[ "$board" = real ] || slow_clock flowcycle 30
inside systemctl enable --now flowburst.timer >/dev/null 2>&1
start_unit flowcycle.service
wait_trace flowcycle "digitalWrite $pin 1" 1 10 || fail "flowcycle never switched the pump on"
remove_ns=$(now_ns)
deb apt-get remove -y flowpump || fail "apt-get remove failed: $(tail -n 20 "$work/dpkg.log")"
[ "$(installed_version)" = "deinstall ok config-files $version+1" ] || fail "after the removal: $(installed_version)"
expect_on_phase_cut flowcycle "$upgrade_on_ms"
[ -z "$(running_programs)" ] || fail "still running after the removal: $(running_programs)"
expect_ends_low flowcycle
expect_failsafe_after flowcycle "$remove_ns"
[ "$(printed flowcycle | tail -n 1)" = "process stop" ] || fail "flowcycle was not stopped with SIGINT"
expect_low_between_processes flowcycle
# The package's own reload: systemd no longer knows the units.
[ "$(property flowcycle.service LoadState)" = not-found ] ||
    fail "systemd still holds flowcycle.service after the removal: $(property flowcycle.service LoadState)"
writes=$(writes_of flowcycle | wc -l)
inside systemctl daemon-reload
sleep 1
[ -z "$(running_programs)" ] || fail "running after a daemon-reload: $(running_programs)"
[ "$(writes_of flowcycle | wc -l)" = "$writes" ] || fail "the pin moved after the removal: $(trace_of flowcycle)"
for unit in "${every_unit[@]}"; do
    [ "$(property "$unit" ActiveState)" = inactive ] || fail "$unit is $(property "$unit" ActiveState) after the removal"
done
normal_clock flowcycle

new_case "apt-get purge, then a new install"
[ -n "$(links_left)" ] || fail "the removal forgot that the user had enabled the units"
# A timer whose last run lies days back makes up a missed one as soon as it
# starts: a purge must forget that too.
stamp=$root/var/lib/systemd/timers/stamp-flowburst.timer
[ -e "$stamp" ] || fail "the timer left no stamp of its last run"
touch -d '3 days ago' "$stamp"
deb apt-get purge -y flowpump || fail "apt-get purge failed: $(tail -n 20 "$work/dpkg.log")"
[ -z "$(installed_version)" ] || fail "after the purge: $(installed_version)"
[ -z "$(links_left)" ] || fail "the purge left links: $(links_left)"
[ ! -e "$stamp" ] || fail "the purge left the timer's stamp"
deb dpkg -i /root/debs/flowpump.deb || fail "the new install failed: $(tail -n 20 "$work/dpkg.log")"
for unit in flowcycle.service flowburst.timer; do
    [ "$(enablement "$unit")" = disabled ] || fail "after a purge and a new install, $unit is $(enablement "$unit")"
done
[ -z "$(running_programs)" ] || fail "the new install started: $(running_programs)"
inside systemctl enable --now flowburst.timer >/dev/null 2>&1
sleep 1
[ ! -s "$root$trace_dir/flowburst.trace" ] || fail "enabling the timer after a purge ran the pump: $(trace_of flowburst)"
inside systemctl disable --now flowburst.timer >/dev/null 2>&1

new_case "an upgrade during a run of flowburst, the cycle and the timer enabled but stopped" "$(too_short "$run_ms")"
inside systemctl enable flowcycle.service flowburst.timer >/dev/null 2>&1
# The run goes on for the whole upgrade.
[ "$board" = real ] || slow_clock flowburst 5
start_unit --no-block flowburst.service
wait_trace flowburst "digitalWrite $pin 1" 1 10 || fail "flowburst never switched the pump on"
: >"$root$trace_dir/flowpump-off.trace"
deb dpkg -i /root/debs/flowpump-upgrade.deb || fail "the upgrade failed: $(tail -n 20 "$work/dpkg.log")"
upgraded_ns=$(now_ns)
[ "$board" = stand-in ] ||
    echo "the upgrade ended $(((upgraded_ns - $(time_after flowburst 0 "digitalWrite $pin 1")) / 1000000)) ms into the run of $run_ms ms"
[ -z "$(run_end_ns flowburst "$run_ms")" ] || fail "the run ended before the upgrade did"
wait_on_phase_end flowburst "$run_ms" $((run_ms * 5 / 1000 + 10)) || fail "the run did not end: $(trace_of flowburst)"
wait_ended flowburst.service 10 || fail "flowburst.service has not ended: $(property flowburst.service ActiveState)"
[ "$(count_in_trace flowburst "digitalWrite $pin 1")" = 1 ] || fail "the upgrade ran the pump a second time: $(writes_of flowburst)"
[ "$(printed flowburst)" = $'Pump is turning ON...\nPump is now OFF. Exiting...' ] ||
    fail "the run was not whole across the upgrade: $(printed flowburst)"
[ "$(property flowburst.service Result)" = success ] || fail "the run ended as $(property flowburst.service Result)"
expect_failsafe_after flowburst "$(run_end_ns flowburst "$run_ms")"
expect_ends_low flowburst
for unit in flowcycle.service flowburst.timer; do
    [ "$(property "$unit" ActiveState)" = inactive ] || fail "the upgrade started $unit"
done
[ ! -s "$root$trace_dir/flowcycle.trace" ] && [ ! -s "$root$trace_dir/flowpump-off.trace" ] ||
    fail "the upgrade touched the pin outside the run: $(trace_of flowcycle) $(trace_of flowpump-off)"
inside systemctl disable flowcycle.service flowburst.timer >/dev/null 2>&1
normal_clock flowburst

# --- a power cut and a boot ---------------------------------------------------------
new_case "a power cut in an on-phase, then a boot with only the timer enabled"
inside systemctl enable flowburst.timer >/dev/null 2>&1
start_unit flowcycle.service
wait_trace flowcycle "digitalWrite $pin 1" 1 10 || fail "flowcycle never switched the pump on"
power_cut
[ "$(last_level flowcycle)" = 1 ] || fail "the power cut did not leave the line HIGH: $(trace_of flowcycle)"
if [ "$real_library" = 1 ]; then
    # The board's power was cut too: its registers start from zero, the pin
    # an input.
    stop_watchers
    new_board
    start_watchers
fi
clear_traces
boot
boot_trace=$(calls_of flowpump-off | tr '\n' ';')
if [ "$board" = real ]; then
    expected_boot="wiringPiSetup timer;pinMode $pin 1;digitalWrite $pin 0;"
else
    expected_boot="wiringPiSetup begin;wiringPiSetup end 0;pinMode $pin 1;digitalWrite $pin 0;"
fi
[ "$boot_trace" = "$expected_boot" ] || fail "the boot did not drive the line LOW: '$boot_trace'"
low_done=$(property flowpump-off.service ExecMainExitTimestampMonotonic)
multi_user=$(property multi-user.target ActiveEnterTimestampMonotonic)
[ "${low_done:-0}" -gt 0 ] && [ "$low_done" -lt "$multi_user" ] ||
    fail "the line was not LOW before multi-user.target ($low_done, $multi_user)"
for unit in "${trace_units[@]}"; do
    grep -q "digitalWrite $pin 1" "$root$trace_dir/$unit.trace" && fail "$unit drove the line HIGH during the boot"
done
[ "$(property flowburst.timer ActiveState)" = active ] || fail "the timer is not armed after the boot"
[ "$(property flowcycle.service ActiveState)" = inactive ] || fail "the boot started flowcycle"
inside systemctl disable flowburst.timer >/dev/null 2>&1

# --- a run longer than a minute --------------------------------------------------------
new_case "a run of $long_run_ms ms under flowburst.service"
deb dpkg -i /root/debs/flowpump-long-run.deb || fail "the long-run package failed: $(tail -n 20 "$work/dpkg.log")"
timeout_us=$(property flowburst.service TimeoutStartUSec)
echo "start time-out: $timeout_us"
start_unit --no-block flowburst.service
wait_on_phase_end flowburst "$long_run_ms" $((long_run_ms / 1000 + 20)) ||
    fail "the run did not last its $long_run_ms ms: $(trace_of flowburst)"
wait_ended flowburst.service 10 || fail "flowburst.service has not ended: $(property flowburst.service ActiveState)"
[ "$(property flowburst.service Result)" = success ] &&
    [ "$(property flowburst.service ExecMainStatus)" = 0 ] ||
    fail "the long run ended as $(property flowburst.service Result), status $(property flowburst.service ExecMainStatus)"
[ "$(printed flowburst)" = $'Pump is turning ON...\nPump is now OFF. Exiting...' ] ||
    fail "the long run's lines: $(printed flowburst)"
expect_ends_low flowburst

# --- the journal as the lines are printed ----------------------------------------
# flowburst.service runs its program line-buffered, as flowcycle.service
# does: its first line is in the journal while the long run is still on, and
# a run killed then keeps it.
journal_while_running() {
    new_case "the journal during a run of $long_run_ms ms, then a kill"
    start_unit --no-block flowburst.service
    wait_trace flowburst "digitalWrite $pin 1" 1 20 || { fail "flowburst never switched the pump on"; return; }
    local deadline=$((SECONDS + 10))
    until [ "$(printed flowburst)" = "Pump is turning ON..." ]; do
        [ $SECONDS -lt $deadline ] || { fail "no 'Pump is turning ON...' in the journal during the run: $(printed flowburst)"; break; }
        sleep 0.1
    done
    [ "$(count_in_trace flowburst "delay end $long_run_ms")" = 0 ] ||
        fail "the run was over before its line reached the journal"
    inside systemctl kill --kill-who=main -s KILL flowburst.service
    wait_ended flowburst.service 10 || fail "flowburst.service has not ended after the kill"
    [ "$(printed flowburst)" = "Pump is turning ON..." ] || fail "the killed run's lines: $(printed flowburst)"
    wait_trace flowburst "digitalWrite $pin 0" 1 10 ||
        fail "no fail-safe after the killed run: $(trace_of flowburst | tail -n 5 | tr '\n' ';') $(systemd_said | tail -n 5 | tr '\n' ';')"
    expect_ends_low flowburst
}
journal_while_running

# --- a failed end: the whole unit killed, a stop past its time-out ---------
# Ends that leave the pump on for the fail-safes alone to mend: a
# whole-unit SIGKILL, which systemd 257 carries out through the unit's
# cgroup.kill, so that on a kernel since 6.14 whatever starts in that cgroup
# afterwards dies at once, the unit's own ExecStopPost= among them; and a
# stop past its time-out, ended by systemd's final SIGKILL. Each on the
# long-run package, whose run and on-phase (LONG_RUN_MS) outlast the case,
# so that the end lands in the on-phase on any machine.
# UNIT OTHER HOW: end UNIT's on-phase HOW ("kill" or "stop past its
# time-out"); after a kill, start OTHER at once, which must wait until the
# pump is off.
failed_end() {
    local unit=$1 other=$2 how=$3 end_ns first="" low_ns="" result
    if [ "$how" = kill ]; then
        new_case "a whole-unit systemctl kill -s KILL of $unit.service in its on-phase, then $other.service started"
        # A fail-safe slower than OTHER's start, so that a start not
        # ordered after it would set up first.
        printf '[Service]\nExecStartPre=/bin/sleep 2\n' \
            >"$root/etc/systemd/system/flowpump-failsafe@$unit.service.d/slow.conf"
        inside systemctl daemon-reload
    else
        new_case "a systemctl stop of $unit.service past its time-out, in its on-phase"
        # A stop signal the program ignores: only systemd's final SIGKILL,
        # a second later, ends it.
        printf '[Service]\nKillSignal=SIGWINCH\nTimeoutStopSec=1s\n' \
            >"$root/etc/systemd/system/$unit.service.d/stop-ignored.conf"
        inside systemctl daemon-reload
    fi
    start_unit --no-block "$unit.service"
    wait_trace "$unit" "digitalWrite $pin 1" 1 20 || { fail "$unit never switched the pump on"; return; }
    end_ns=$(now_ns)
    if [ "$how" = kill ]; then
        inside systemctl kill -s KILL "$unit.service"
        start_unit --no-block "$other.service"
    else
        inside systemctl stop "$unit.service"
    fi
    # The first write after the end is the off level, a fail-safe's: not
    # none, and not the on level of flowcycle's restart 10 s later.
    local deadline=$((SECONDS + 30))
    while first=$(writes_of "$unit" | awk -v since="$end_ns" '$1 >= since { print; exit }'); [ -z "$first" ]; do
        [ $SECONDS -lt $deadline ] || break
        sleep 0.02
    done
    if [ -z "$first" ]; then
        fail "$unit: the pump stayed on, no write in 30 s after the $how; systemd said: $(systemd_said | tail -n 8 | tr '\n' ';')"
    elif [ "${first#* }" != 0 ]; then
        fail "$unit: the pump stayed on until the program ran again; systemd said: $(systemd_said | tail -n 8 | tr '\n' ';')"
    else
        low_ns=${first%% *}
        echo "$unit: LOW $(((low_ns - end_ns) / 1000000)) ms after the $how"
        expect_failsafe_after "$unit" "$end_ns"
    fi
    expect_on_phase_cut "$unit" "$long_run_ms"
    wait_ended "$unit.service" 20 || fail "$unit.service has not ended: $(property "$unit.service" ActiveState)"
    wait_ended "flowpump-failsafe@$unit.service" 20 || fail "flowpump-failsafe@$unit.service has not ended"
    # The end was the one the case names.
    result=$(property "$unit.service" Result)
    case $how in
    kill) [ "$result" = signal ] || fail "$unit.service's result after the kill: $result" ;;
    *) [ "$result" = timeout ] || fail "$unit.service's result after the stop: $result" ;;
    esac
    echo "systemd: $(systemd_said | grep -E 'Control process|Failed with result|OnFailure|timed out' | tr '\n' ';')"
    # The fail-safe of a unit of its own ran after the end, and set up.
    local failsafe_unit=flowpump-failsafe@$unit.service
    [ "$(property "$failsafe_unit" ExecMainExitTimestampMonotonic)" -gt $((end_ns / 1000)) ] &&
        [ "$(property "$failsafe_unit" ExecMainStatus)" = 0 ] ||
        fail "$failsafe_unit did not run after the $how: $(property "$failsafe_unit" Result), status $(property "$failsafe_unit" ExecMainStatus)"
    if [ "$how" = kill ]; then
        # OTHER set up only once every fail-safe of UNIT had run: a later
        # one would switch OTHER's pump off.
        local other_setup last_low
        wait_trace "$other" "$(setup_mark)" 1 20 || fail "$other.service did not start after the kill"
        other_setup=$(time_after "$other" 0 "$(setup_mark)")
        last_low=$(writes_of "$unit" | awk '$2 == 0 { last = $1 } END { print last }')
        [ -n "$last_low" ] && [ -n "$other_setup" ] && [ "$last_low" -lt "$other_setup" ] ||
            fail "$other set up before $unit's fail-safe had run (its last LOW at ${last_low:-none}, the set-up at ${other_setup:-none})"
        inside systemctl stop "$other.service"
        rm "$root/etc/systemd/system/flowpump-failsafe@$unit.service.d/slow.conf"
        inside systemctl daemon-reload
    else
        rm "$root/etc/systemd/system/$unit.service.d/stop-ignored.conf"
        inside systemctl daemon-reload
    fi
    expect_ends_low "$unit"
}
for programs in flowcycle:flowburst flowburst:flowcycle; do
    failed_end "${programs%%:*}" "${programs#*:}" kill
    failed_end "${programs%%:*}" "${programs#*:}" "stop past its time-out"
done

expect_clean_registers
if [ "$real_library" = 1 ]; then
    echo "on the real wiringPi library, a Raspberry Pi 4's GPIO block read from its registers (${#on_real[@]} cases):"
    printf '  %s\n' "${on_real[@]}"
    if [ ${#on_stand_in[@]} = 0 ]; then
        echo "on the stand-in: none"
    else
        echo "on the stand-in, the simulated board (${#on_stand_in[@]} cases):"
        printf '  %s\n' "${on_stand_in[@]}"
    fi
else
    echo "every case on the stand-in: $stand_in_only"
fi
[ $failed -eq 0 ] && echo "Debian $release: every case passed"
exit $failed
