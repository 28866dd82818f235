#!/usr/bin/env bash
# The unit files pass systemd-analyze verify, name manual pages that are
# installed with them, start the installed programs, and stop them with
# SIGINT, the one signal that leaves the pump off. Both programs' output is
# line-buffered, so that each line reaches the journal when it is printed.
# The boot's fail-safe runs before multi-user.target wherever the cycle or
# the timer is enabled, and says the level it leaves the pin at; after a
# failed end of either program the fail-safe runs once more in a unit of its
# own, which a start of either waits for; a guard bound to each program's
# unit drives the line off once more whenever that unit stops, by its own
# file; flowburst's start outlasts its run, and each program's end is what
# the pump's stop is built on. The two hand the line over before each
# starts; a cycle that a run stopped comes back after the run, and the
# cycle's start at boot comes after the timer's, so that a run it makes up
# goes first.
# Usage: check_units.sh BUILD_DIR BINDIR UNITDIR MANDIR FAILSAFE RUN_MS PIN ACTIVE_LEVEL
set -euo pipefail
command -v systemd-analyze >/dev/null || { echo "systemd-analyze not installed"; exit 77; }
build=$1 bindir=$2 unitdir=$3 mandir=$4 failsafe=$5 run_ms=$6 pin=$7 level=$8
failed=0
fail() { echo "FAIL: $*"; failed=1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --component programs >/dev/null

services=(flowcycle.service flowburst.service flowpump-off.service flowpump-failsafe@.service
    flowpump-guard@.service flowcycle-resume@.service)
units=("${services[@]}" flowburst.timer)
for unit in "${units[@]}"; do
    [ -f "$stage$unitdir/$unit" ] || fail "$unit is not installed in $unitdir"
done
for program in flowcycle flowburst; do
    grep -qx "ExecStart=/usr/bin/stdbuf -oL $bindir/$program" "$stage$unitdir/$program.service" ||
        fail "$program.service does not start $bindir/$program line-buffered: $(grep '^ExecStart=' "$stage$unitdir/$program.service")"
done
for unit in flowcycle.service flowburst.service; do
    grep -qx "KillSignal=SIGINT" "$stage$unitdir/$unit" || fail "$unit is not stopped with SIGINT"
    if grep -qE "^(ExecStop=|SendSIGHUP=yes)" "$stage$unitdir/$unit"; then
        fail "$unit sends something other than SIGINT first"
    fi
done
# What each program's end depends on: how systemd knows it has started and
# ended, what it signals and how long it waits before SIGKILL.
for pair in flowcycle.service:exec flowburst.service:oneshot; do
    unit=${pair%%:*} file=$stage$unitdir/${pair%%:*}
    grep -qx "Type=${pair#*:}" "$file" || fail "$unit is not Type=${pair#*:}: $(grep '^Type=' "$file")"
    # SIGINT to the program alone, SIGKILL to whatever is left.
    grep -qx "KillMode=mixed" "$file" || fail "$unit: $(grep '^KillMode=' "$file" || echo 'no KillMode=mixed')"
    grep -qx "TimeoutStopSec=5s" "$file" || fail "$unit's stop time-out is not 5 s: $(grep '^TimeoutStopSec=' "$file")"
    [ "$(grep -c '^TimeoutStopSec=\|^TimeoutSec=' "$file")" = 1 ] || fail "$unit sets its stop time-out more than once"
    # No start without a GPIO memory device, and the reason said.
    [ "$(grep '^AssertPathExists=' "$file" | sort | tr '\n' ' ')" = \
        "AssertPathExists=|/dev/gpiomem AssertPathExists=|/dev/gpiomem0 " ] ||
        fail "$unit does not refuse to start without a GPIO memory device: $(grep '^AssertPathExists=' "$file" | tr '\n' ' ')"
    grep -qx "OnFailure=flowpump-failsafe@%N.service" "$file" ||
        fail "$unit does not run the fail-safe in a unit of its own after a failed end"
    for program in flowcycle flowburst; do
        grep '^After=' "$file" | tr ' =' '\n\n' | grep -qx "flowpump-failsafe@$program.service" ||
            fail "$unit may start before the fail-safe after $program's failed end has run"
    done
done
handover=${failsafe%/*}/flowpump-handover
[ -x "$stage$handover" ] || fail "$handover is not installed"
for pair in flowcycle:flowburst flowburst:flowcycle; do
    unit=${pair%%:*}.service other=${pair#*:}.service
    file=$stage$unitdir/$unit
    grep -qx "ExecStopPost=$failsafe" "$file" || fail "$unit does not run the fail-safe $failsafe after its end"
    [ -x "$stage$failsafe" ] || fail "the fail-safe $failsafe is not installed"
    # The run's own stop of the cycle must not reach the cycle's return.
    grep -q "^Conflicts=" "$file" && fail "$unit conflicts with a unit: $(grep '^Conflicts=' "$file")"
    grep -qxE "(After|Before)=$other" "$file" || fail "$unit is not ordered against $other"
    grep -qx "Wants=flowpump-guard@%N.service" "$file" || fail "$unit does not start its guard, which takes the line"
    for program in flowcycle flowburst; do
        grep '^After=' "$file" | tr ' =' '\n\n' | grep -qx "flowpump-guard@$program.service" ||
            fail "$unit may start before the guard of $program has driven the line off"
    done
    grep -qx "SyslogIdentifier=${unit%.service}" "$file" || fail "$unit logs under another name"
    grep -qx "SystemCallErrorNumber=EPERM" "$file" || fail "$unit kills the program on a filtered call"
    [ "$(grep '^DeviceAllow=' "$file" | sort | tr '\n' ' ')" = \
        "DeviceAllow=/dev/gpiomem rw DeviceAllow=/dev/gpiomem0 rw " ] ||
        fail "$unit: devices $(grep '^DeviceAllow=' "$file" | tr '\n' ' ')"
done
grep -qx "WantedBy=timers.target" "$stage$unitdir/flowburst.timer" || fail "flowburst.timer has no install target"

# The hand-over before each program starts, by its guard's start and the
# cycle's condition, outside the sandbox (only root may read and queue
# systemd's jobs).
cycle=$stage$unitdir/flowcycle.service resume=$stage$unitdir/flowcycle-resume@.service
for pair in "flowcycle.service:ExecCondition=+$handover cycle-may-start" \
    "flowpump-guard@.service:ExecStart=+$handover takes-line %i" \
    "flowcycle-resume@.service:ExecStart=+$handover cycle-returns %i"; do
    grep -qxF "${pair#*:}" "$stage$unitdir/${pair%%:*}" || fail "${pair%%:*} lacks ${pair#*:}"
done
grep -q '^ExecStopPost=.*flowcycle-resume' "$cycle" && fail "flowcycle.service queues its return at its stop"
# The return waits for the run, and a stop of the cycle cancels it.
for line in Type=oneshot After=flowburst.service StopPropagatedFrom=flowcycle.service; do
    grep -qx "$line" "$resume" || fail "flowcycle-resume@.service lacks $line"
done
grep -q -e '^\[Install\]' -e '^RemainAfterExit=yes' -e '^Wants=' -e '^Requires=' "$resume" &&
    fail "flowcycle-resume@.service can be enabled, stays active or pulls a unit in"
# The cycle after the timer, and so after a run it makes up at boot; the
# two services ordered one way, so that no ordering loops.
grep -qx "After=flowburst.timer" "$cycle" || fail "flowcycle.service is not ordered after flowburst.timer"
grep -q "^After=.*flowcycle" "$stage$unitdir/flowburst.timer" && fail "flowburst.timer is ordered after the cycle"
if ! grep -qx "Before=flowburst.service" "$cycle" || ! grep -qx "After=flowcycle.service" "$stage$unitdir/flowburst.service"; then
    fail "flowcycle.service is not ordered before flowburst.service"
fi
# The guard: bound to its program's unit by its own file, ordered before it
# so that it stops after it, and driving the line off at its stop.
guard=$stage$unitdir/flowpump-guard@.service
for line in Type=oneshot RemainAfterExit=yes BindsTo=%i.service Before=%i.service "ExecStop=$failsafe" StartLimitIntervalSec=0; do
    grep -qx "$line" "$guard" || fail "flowpump-guard@.service lacks $line"
done
grep -q '^\[Install\]' "$guard" && fail "flowpump-guard@.service can be enabled"

# The boot's fail-safe: once a boot, before multi-user.target, pulled in by
# whatever can be enabled, and ordered before both programs.
boot_off=$stage$unitdir/flowpump-off.service
if [ "$level" = LOW ]; then off=HIGH; else off=LOW; fi
for line in Type=oneshot RemainAfterExit=yes "ExecStart=$failsafe" Before=multi-user.target \
    "Description=Water pump off at boot, wiringPi pin $pin $off (flowpump-off)"; do
    grep -qx "$line" "$boot_off" || fail "flowpump-off.service lacks $line"
done
grep -q '^\[Install\]' "$boot_off" && fail "flowpump-off.service can be enabled on its own"
for unit in flowcycle.service flowburst.service flowburst.timer; do
    grep -qx "Wants=flowpump-off.service" "$stage$unitdir/$unit" || fail "$unit does not pull in the boot's fail-safe"
done
for unit in flowcycle.service flowburst.service; do
    grep -qx "After=flowpump-off.service" "$stage$unitdir/$unit" || fail "$unit may start before the boot's fail-safe"
done
# The fail-safe after a failed end: a oneshot that runs anew each time it is
# started, never refused by a start limit, and only ever started by a
# program's end.
after_failure=$stage$unitdir/flowpump-failsafe@.service
for line in Type=oneshot "ExecStart=$failsafe" StartLimitIntervalSec=0; do
    grep -qx "$line" "$after_failure" || fail "flowpump-failsafe@.service lacks $line"
done
grep -q -e '^\[Install\]' -e '^RemainAfterExit=yes' "$after_failure" &&
    fail "flowpump-failsafe@.service can be enabled or stays active"
# The same access and hardening for every unit that drives the line.
sandbox() { grep -E '^(DynamicUser|SupplementaryGroups|Device|Protect|Restrict|SystemCall|NoNewPrivileges|CapabilityBoundingSet|PrivateNetwork)' "$stage$unitdir/$1" | sort; }
for unit in flowburst.service flowpump-off.service flowpump-failsafe@.service flowpump-guard@.service; do
    [ "$(sandbox "$unit")" = "$(sandbox flowcycle.service)" ] || fail "$unit is not sandboxed like flowcycle.service"
done
# The cycle's return drives nothing: the same hardening, no device at all.
hardening() { sandbox "$1" | grep -vE '^(DynamicUser|SupplementaryGroups|Device|PrivateDevices)'; }
[ "$(hardening flowcycle-resume@.service)" = "$(hardening flowcycle.service)" ] ||
    fail "flowcycle-resume@.service is not hardened like flowcycle.service"
if ! grep -qx PrivateDevices=yes "$resume" || grep -qE '^(DeviceAllow|SupplementaryGroups)=' "$resume"; then
    fail "flowcycle-resume@.service has access to a device"
fi

# flowburst's start lasts its whole run: the time-out is the run, rounded up
# to seconds, plus a minute.
timeout_s=$(((run_ms + 999) / 1000 + 60))
grep -qx "TimeoutStartSec=${timeout_s}s" "$stage$unitdir/flowburst.service" ||
    fail "flowburst.service's start time-out for a run of $run_ms ms: $(grep '^TimeoutStartSec=' "$stage$unitdir/flowburst.service")"

# At boot the units that open the GPIO memory device wait for udev to set
# it up: for the device unit the package's udev rule names. That wait is
# skipped where no Raspberry Pi's device tree is, as on this machine when
# it has none: a device that never comes must hold no start for 90 s.
device=sys-subsystem-flowpump-gpiomem.device
for unit in flowpump-off.service flowpump-guard@.service; do
    grep -qx "Wants=$device" "$stage$unitdir/$unit" && grep -qx "After=$device" "$stage$unitdir/$unit" ||
        fail "$unit does not wait for $device"
done
find "$stage" -path '*/udev/rules.d/*.rules' -exec cat {} + |
    grep -q 'TAG+="systemd", ENV{SYSTEMD_ALIAS}+="/sys/subsystem/flowpump/gpiomem"' ||
    fail "no udev rule names the device $device"
wait_dropin=$stage$unitdir/$device.d/flowpump.conf
if [ ! -f "$wait_dropin" ]; then
    fail "no drop-in $unitdir/$device.d/flowpump.conf"
elif [ ! -e /proc/device-tree ]; then
    mapfile -t conditions < <(grep '^Condition' "$wait_dropin")
    said=""
    [ ${#conditions[@]} -eq 0 ] || said=$(systemd-analyze condition "${conditions[@]}" 2>&1 || true)
    grep -qx "Conditions failed." <<<"$said" ||
        fail "the wait for $device is not skipped on a machine without a device tree: ${said:-no condition}"
fi

# systemd-analyze checks that the programs exist; they are staged, not
# installed, so verify copies that point at the staged ones.
mkdir "$stage/verify"
for unit in "${units[@]}"; do
    sed -e "s|\(ExecStart=.*\)$bindir/flow|\1$stage$bindir/flow|" \
        -e "s#^\(Exec[A-Za-z]*=+\?\)${failsafe%/*}/#\1$stage${failsafe%/*}/#" \
        "$stage$unitdir/$unit" >"$stage/verify/$unit"
done
# Without man installed, verify cannot look the pages up: it is told not to,
# and each page a unit names must be among those installed with it.
for unit in "${units[@]}"; do
    pages=$(sed -n 's/^Documentation=//p' "$stage$unitdir/$unit" | tr ' ' '\n' | grep '^man:' || true)
    [ -n "$pages" ] || fail "$unit names no manual page"
    for page in $pages; do
        name=${page#man:} name=${name%%(*} section=${page##*(} section=${section%)}
        [ -f "$stage$mandir/man$section/$name.$section.gz" ] ||
            fail "$unit names $page, which is not installed in $mandir/man$section"
    done
done
# Its manager needs /run/systemd: where no systemd runs (a container or a
# chroot that was not booted) only root may make it, and for anyone else
# this check and the exposure's below are skipped, once the others have
# run.
verify_skipped=""
# The guard binds to its instance's unit, which verify must find: it is
# verified as the cycle's guard.
cp "$stage/verify/flowpump-guard@.service" "$stage/verify/flowpump-guard@flowcycle.service"
verified=("${units[@]/flowpump-guard@.service/flowpump-guard@flowcycle.service}")
if ! report=$(cd "$stage/verify" && systemd-analyze verify --man=no "${verified[@]}" 2>&1); then
    if [ "$(id -u)" != 0 ] && [ ! -d /run/systemd ] &&
        grep -q "Failed to create directory '/run/systemd/': Permission denied" <<<"$report"; then
        verify_skipped="systemd-analyze verify and security need /run/systemd, which only root may make where no systemd runs"
    else
        fail "systemd-analyze verify: $report"
    fi
elif [ -n "$report" ]; then
    fail "systemd-analyze verify: $report"
fi

# The exposure systemd rates each service at, 0 (locked down) to 10.
[ -z "$verify_skipped" ] || services=()
for unit in "${services[@]}"; do
    exposure=$(cd "$stage/verify" && systemd-analyze security --offline=yes "$unit" 2>/dev/null |
        sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
    if [ -z "$exposure" ]; then
        fail "$unit: systemd-analyze security gave no exposure level"
    elif ! awk -v level="$exposure" 'BEGIN { exit !(level <= 1.5) }'; then
        fail "$unit: exposure $exposure, above 1.5"
    else
        echo "$unit: exposure $exposure"
    fi
done
[ $failed = 0 ] || exit 1
if [ -n "$verify_skipped" ]; then
    echo "$verify_skipped"
    exit 77
fi
exit 0
