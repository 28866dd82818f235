# shellcheck shell=bash
# The services test's cases, sourced by services_on_release.sh over lib.sh:
# one function a case, each beginning with the known state it starts from
# (begin_case), and the table that names them, in the order they run.
# shellcheck source=sequences.sh
source "$here/sequences.sh"

# --- an image build: the package in a chroot, no systemd running ------------------
chroot_refused_beside_old_library() {
    begin_case image "in a chroot: refused beside a wiringPi older than 3.14"
    in_chroot dpkg -i /root/debs/wiringpi-old.deb || fail "the old stand-in did not install"
    if in_chroot apt-get install -y /root/debs/flowpump.deb; then
        fail "apt installed the package beside wiringPi 3.13"
    else
        grep -q "wiringpi (>= 3.14)" "$work/chroot.log" ||
            fail "apt did not say which wiringPi is needed: $(tail -n 10 "$work/chroot.log")"
    fi
    [ -z "$(chroot "$image" dpkg-query -W -f '${Status}' flowpump 2>/dev/null)" ] ||
        fail "the refused package was left on the system: $(chroot "$image" dpkg-query -W -f '${Status}' flowpump)"
}

chroot_install_enable_purge() {
    begin_case image "in a chroot: install, enable, purge"
    # A bare Debian root has no gpio group, which Raspberry Pi OS has: the
    # package makes it.
    chroot "$image" getent group gpio >/dev/null && fail "the root has a gpio group before the package came"
    in_chroot dpkg -i /root/debs/wiringpi.deb /root/debs/flowpump.deb ||
        fail "dpkg -i in a chroot failed: $(tail -n 20 "$work/chroot.log")"
    # What the services need and a bare Debian lacks: the gpio group (and a
    # rule that gives it the GPIO device, checked in the container).
    local gpio_group
    gpio_group=$(chroot "$image" getent group gpio || true)
    [ -n "$gpio_group" ] || fail "the package did not make the gpio group"
    echo "gpio group: $gpio_group"
    in_chroot systemctl enable flowcycle.service flowburst.timer || fail "systemctl enable in a chroot failed"
    in_chroot dpkg --purge flowpump || fail "dpkg --purge in a chroot failed: $(tail -n 20 "$work/chroot.log")"
    [ -z "$(links_left "$image")" ] || fail "the purge in a chroot left links: $(links_left "$image")"
    in_chroot dpkg --purge wiringpi || fail "the stand-in's purge failed"
}

# --- the package's install ----------------------------------------------------
install_nothing_enabled() {
    begin_case absent "dpkg -i: the package beside the GPIO library, nothing enabled" || return
    deb dpkg -i "/root/debs/$(board_deb)" /root/debs/flowpump.deb ||
        { tail -n 30 "$work/dpkg.log"; fail "dpkg -i failed"; return; }
    installed_board=$board
    board_to_gpio_group
    [ "$(installed_version)" = "install ok installed $version" ] ||
        fail "flowpump is not installed: $(installed_version)"
    # The rule that gives the gpio group the GPIO device: where udev can check
    # it (udevadm verify, systemd 254 and later), it is sound.
    local rules=/usr/lib/udev/rules.d/60-flowpump-gpiomem.rules unit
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
    # Once nothing is queued, nothing the install did is still on its way.
    wait_no_jobs 30 || fail "jobs still queued after the install: $(inside systemctl list-jobs --no-legend 'flow*')"
    for unit in "${trace_units[@]}"; do
        [ -s "$root$trace_dir/$unit.trace" ] && fail "installing touched the pin: $(trace_of "$unit")"
    done
}

enable_now() {
    begin_case installed "systemctl enable --now flowcycle.service" || return
    inside systemctl enable --now flowcycle.service >/dev/null 2>&1 || fail "enable --now flowcycle.service failed"
    wait_trace flowcycle "digitalWrite $pin 1" 1 10 || fail "flowcycle never switched the pump on"
    [ "$(enablement flowcycle.service)" = enabled ] || fail "flowcycle.service is $(enablement flowcycle.service)"
    local boot_low cycle_setup
    boot_low=$(time_after flowpump-off 0 "digitalWrite $pin 0")
    cycle_setup=$(time_after flowcycle 0 "$(setup_mark)")
    [ -n "$boot_low" ] && [ -n "$cycle_setup" ] && [ "$boot_low" -lt "$cycle_setup" ] ||
        fail "the fail-safe did not drive the line LOW before the cycle set up"
}

# --- the services' every end ----------------------------------------------------
stop_in_on_phase() {
    begin_case installed "systemctl stop in an on-phase" || return
    start_unit flowcycle.service
    wait_trace flowcycle "digitalWrite $pin 1" 1 10 || fail "flowcycle never switched the pump on"
    local stop_ns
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
}

# SIGNAL HOW: flowcycle's main process sent SIGNAL in an on-phase.
kill_in_on_phase() {
    local signal=$1 high_writes kill_ns deadline low_ns
    begin_case installed "$2 in an on-phase" || return
    start_unit flowcycle.service
    wait_trace flowcycle "digitalWrite $pin 1" 1 10 || fail "flowcycle never switched the pump on"
    high_writes=$(count_in_trace flowcycle "digitalWrite $pin 1")
    kill_ns=$(now_ns)
    inside systemctl kill --kill-who=main -s "$signal" flowcycle.service
    # A LOW after the kill, and nothing switching the pump on again. How
    # soon is printed, not judged: a busy machine takes longer to run the
    # fail-safe, and the wait only ends a run that would hang.
    deadline=$((SECONDS + 30))
    low_ns=""
    until low_ns=$(time_after flowcycle "$kill_ns" "digitalWrite $pin 0"); [ -n "$low_ns" ]; do
        [ $SECONDS -lt $deadline ] || break
        sleep 0.02
    done
    if [ -z "$low_ns" ]; then
        fail "SIG$signal: no LOW after the kill"
    else
        echo "SIG$signal: LOW $(((low_ns - kill_ns) / 1000000)) ms after the kill"
    fi
    expect_failsafe_after flowcycle "$kill_ns"
    # Up to where systemd has done with the end (the fail-safes run, the
    # unit ended or waiting for its restart, 10 s away), nothing drove the
    # pump on.
    wait_end_done flowcycle.service 30 || fail "SIG$signal: flowcycle.service's end is not done: $(property flowcycle.service SubState)"
    [ "$(count_in_trace flowcycle "digitalWrite $pin 1")" -eq "$high_writes" ] ||
        fail "SIG$signal: the pump went on again"
    expect_ends_low flowcycle
    printed flowcycle | grep -qx "process stop" &&
        fail "SIG$signal: flowcycle printed a stop line it could not have"
}

# The run stops the cycle, and the cycle comes back once the run has ended.
flowburst_while_flowcycle_runs() {
    begin_case installed "flowburst started while flowcycle runs, and the cycle back after the run" || return
    start_unit flowcycle.service
    wait_trace flowcycle "digitalWrite $pin 1" 1 10 || fail "flowcycle never switched the pump on"
    start_unit flowburst.service
    expect_ends_low flowburst
    local burst_setup burst_end between
    burst_setup=$(time_after flowburst 0 "$(setup_mark)")
    burst_end=$(trace_of flowburst | tail -n 1 | awk '{ print $1 }')
    # The cycle's stop, fail-safe and guard all before the run's set-up,
    # nothing of the cycle during the run and its fail-safes.
    between=$(trace_between flowcycle "${burst_setup:-0}" "$burst_end")
    [ -n "$burst_setup" ] && [ -z "$between" ] ||
        fail "flowcycle's trace while flowburst ran (its set-up at ${burst_setup:-none}): $between"
    [ "$(writes_of flowcycle | awk -v before="${burst_setup:-0}" '$1 < before { level = $2 } END { print level }')" = 0 ] ||
        fail "flowcycle did not end LOW before flowburst set up"
    expect_failsafe_after flowcycle "$(time_after flowcycle 0 "digitalWrite $pin 1")"
    printed flowcycle | grep -qx "process stop" || fail "flowcycle was not stopped with SIGINT"
    [ "$(printed flowburst)" = $'Pump is turning ON...\nPump is now OFF. Exiting...' ] ||
        fail "flowburst's run was not whole: $(printed flowburst)"
    if [ "$board" = real ]; then
        # Its set-up, its run, then its fail-safe's and its guard's, which
        # may run at once: two set-ups and two LOWs, nothing else.
        [ "$(trace_of flowburst | awk '$2 != "pinMode" { $1 = ""; print substr($0, 2) }' | head -n 6 | tr '\n' ';')" = \
            "$(printf '%s;' "wiringPiSetup begin" "wiringPiSetup end 0" "digitalWrite $pin 1" \
                "delay begin $run_ms" "delay end $run_ms" "digitalWrite $pin 0")" ] &&
            [ "$(trace_of flowburst | awk '$2 != "pinMode" { $1 = ""; print substr($0, 2) }' | tail -n +7 | sort | uniq -c |
                awk '{ $1 = $1; print }' | tr '\n' ';')" = \
                "$(printf '%s;' "2 digitalWrite $pin 0" "2 wiringPiSetup begin" "2 wiringPiSetup end 0")" ] &&
            wait_on_phase_end flowburst "$run_ms" 0 ||
            fail "flowburst's registers: $(trace_of flowburst)"
    else
        [ "$(calls_of flowburst | head -n 7 | tr '\n' ';')" = \
            "wiringPiSetup begin;wiringPiSetup end 0;pinMode $pin 1;digitalWrite $pin 1;delay begin $run_ms;delay end $run_ms;digitalWrite $pin 0;" ] ||
            fail "flowburst's trace: $(trace_of flowburst)"
    fi
    # Back: its set-up after the run's last LOW, and a whole first on-phase.
    expect_cycle_back "$(time_after flowburst 0 "digitalWrite $pin 1")" 30 &&
        { wait_on_phase_end flowcycle "$on_ms" $((on_ms / 1000 + 10)) 1 "$cycle_back_setup" ||
            fail "the cycle back did not run its first on-phase: $(writes_of flowcycle | tr '\n' ';')"; }
    [ "$(printed flowcycle | tail -n 1)" = "here - pump on" ] ||
        fail "the cycle back printed no line of its own: $(printed flowcycle | tail -n 3)"
    [ "$(property flowcycle.service ActiveState)" = active ] || fail "flowcycle is not running after the run"
}

# HOW the run that stopped a running cycle ends, on the long-run package,
# whose run and on-phase outlast the case: "failed" (the whole unit killed,
# its fail-safe of a unit of its own made slow, so that a cycle not ordered
# after it would set up first), "stopped" (systemctl stop), or, with the
# cycle stopped by hand during the run, "stopped, the cycle stopped before".
# The cycle comes back after the first two, once every fail-safe of the run
# has run; after the last it stays off.
cycle_after_run() {
    local how=$1 high result
    begin_case long-run "the cycle running, then a run of flowburst $how" || return
    if [ "$how" = failed ]; then
        printf '[Service]\nExecStartPre=/bin/sleep 2\n' \
            >"$root/etc/systemd/system/flowpump-failsafe@flowburst.service.d/slow.conf"
        inside systemctl daemon-reload
    fi
    start_unit flowcycle.service
    wait_trace flowcycle "digitalWrite $pin 1" 1 20 || { fail "flowcycle never switched the pump on"; return; }
    start_unit --no-block flowburst.service
    wait_trace flowburst "digitalWrite $pin 1" 1 20 || { fail "flowburst never switched the pump on"; return; }
    high=$(time_after flowburst 0 "digitalWrite $pin 1")
    # The cycle's return waits in systemd's queue for the run's end.
    resume_queued ||
        fail "no return of the cycle queued during the run: $(inside systemctl list-jobs --no-legend)"
    case $how in
    failed) inside systemctl kill -s KILL flowburst.service ;;
    stopped) inside systemctl stop flowburst.service ;;
    *)
        inside systemctl stop flowcycle.service
        inside systemctl stop flowburst.service
        ;;
    esac
    wait_ended flowburst.service 20 || fail "flowburst.service has not ended: $(property flowburst.service ActiveState)"
    result=$(property flowburst.service Result)
    if [ "$how" = failed ]; then
        [ "$result" = signal ] || fail "the killed run's result: $result"
        # Judged once the fail-safe of a unit of its own has written the
        # run's last LOW.
        wait_ended flowpump-failsafe@flowburst.service 20 || fail "flowpump-failsafe@flowburst.service has not ended"
        [ "$(property flowpump-failsafe@flowburst.service ExecMainExitTimestampMonotonic)" -gt $((high / 1000)) ] ||
            fail "flowpump-failsafe@flowburst.service did not run after the kill"
        expect_cycle_back "$high" 40 || return
    else
        [ "$result" = success ] || fail "the stopped run's result: $result"
        [ "$(printed flowburst | tail -n 1)" = "Process stopped by signal." ] || fail "the run was not stopped with SIGINT"
        if [ "$how" = stopped ]; then
            expect_cycle_back "$high" 30 || return
        else
            expect_cycle_stays_off "$high"
            return
        fi
    fi
    expect_ends_low flowburst
    [ "$(property flowcycle.service ActiveState)" = active ] || fail "flowcycle is not running after the run"
}

# A run with the cycle never started, and one with the cycle enabled but
# stopped: the cycle stays off after each.
cycle_off_stays_off() {
    local high
    begin_case installed "runs of flowburst with the cycle never started, then enabled and stopped" || return
    start_unit flowburst.service
    expect_cycle_stays_off 0
    [ ! -s "$root$trace_dir/flowcycle.trace" ] || fail "the run touched the cycle's pin: $(trace_of flowcycle)"
    inside systemctl enable --now flowcycle.service >/dev/null 2>&1
    wait_trace flowcycle "digitalWrite $pin 1" 1 10 || fail "flowcycle never switched the pump on"
    inside systemctl stop flowcycle.service
    : >"$root$trace_dir/flowburst.trace"
    start_unit flowburst.service
    high=$(time_after flowburst 0 "digitalWrite $pin 1")
    [ -n "$high" ] || fail "the second run did not switch the pump on"
    expect_cycle_stays_off "${high:-0}"
    [ "$(enablement flowcycle.service)" = enabled ] || fail "flowcycle.service is $(enablement flowcycle.service)"
}

# Both enabled, and the daily run missed while the board was off: at boot
# the timer makes the run up, and it goes first: the cycle writes no on
# level before the run's, and comes back after it.
reboot_both_enabled() {
    local high cycle_high
    begin_case installed "a reboot with the cycle and the timer enabled, the missed run made up at boot" || return
    inside systemctl enable flowcycle.service flowburst.timer >/dev/null 2>&1
    step "powering the container off"
    container_power_off 150
    # The last run three days back: the timer makes one up when it starts.
    touch -d '3 days ago' "$root/var/lib/systemd/timers/stamp-flowburst.timer"
    [ "$real_library" = 0 ] || new_board
    clear_traces
    boot || { fail "the container did not boot again"; return; }
    wait_trace flowburst "digitalWrite $pin 1" 1 30 || { fail "the timer made no run up at boot: $(property flowburst.timer LastTriggerUSec)"; return; }
    high=$(time_after flowburst 0 "digitalWrite $pin 1")
    wait_ended flowburst.service 30 || fail "the run at boot has not ended"
    cycle_high=$(time_after flowcycle 0 "digitalWrite $pin 1")
    [ -z "$cycle_high" ] || [ "$cycle_high" -gt "$high" ] ||
        fail "the cycle switched the pump on at boot before the run: $(writes_of flowcycle | tr '\n' ';')"
    printed flowcycle | grep -qx "A run of flowburst is queued: the cycle starts once it has ended." ||
        fail "the cycle did not say it starts after the run: $(printed flowcycle)"
    expect_cycle_back "$high" 30 || return
    wait_on_phase_end flowcycle "$on_ms" $((on_ms / 1000 + 10)) 1 "$cycle_back_setup" ||
        fail "the cycle back did not run its first on-phase: $(writes_of flowcycle | tr '\n' ';')"
    [ "$(property flowburst.timer ActiveState)" = active ] || fail "the timer is not armed after the boot"
    inside systemctl disable flowcycle.service flowburst.timer >/dev/null 2>&1
}

# A removal during a run that stopped the cycle starts nothing afterwards.
remove_in_run_after_cycle() {
    local high
    begin_case long-run "apt-get remove during a run that stopped the cycle" || return
    start_unit flowcycle.service
    wait_trace flowcycle "digitalWrite $pin 1" 1 20 || { fail "flowcycle never switched the pump on"; return; }
    start_unit --no-block flowburst.service
    wait_trace flowburst "digitalWrite $pin 1" 1 20 || { fail "flowburst never switched the pump on"; return; }
    high=$(time_after flowburst 0 "digitalWrite $pin 1")
    resume_queued ||
        fail "no return of the cycle queued during the run: $(inside systemctl list-jobs --no-legend)"
    deb apt-get remove -y flowpump || fail "apt-get remove failed: $(tail -n 20 "$work/dpkg.log")"
    expect_on_phase_cut flowburst "$long_run_ms"
    expect_ends_low flowburst
    expect_cycle_stays_off "$high"
    [ -z "$(running_programs)" ] || fail "running after the removal: $(running_programs)"
}

flowcycle_while_flowburst_runs() {
    begin_case installed "flowcycle started while flowburst runs" || return
    start_unit --no-block flowburst.service
    wait_trace flowburst "digitalWrite $pin 1" 1 10 || fail "flowburst never switched the pump on"
    start_unit flowcycle.service
    wait_on_phase_end flowcycle "$on_ms" $((on_ms / 1000 + 10)) || fail "flowcycle's first on-phase did not run its course"
    local burst_end cycle_setup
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
}

# The container's GPIO memory device comes back in the next case's
# begin_case.
no_gpio_memory_device() {
    begin_case installed "no GPIO memory device" || return
    # Enabled, as a user has it: systemd unloads a unit that nothing
    # holds once its start has failed, and systemctl status then knows
    # nothing of the assertion.
    inside systemctl enable flowcycle.service >/dev/null 2>&1
    # The boot's fail-safe done first, as once a boot: started later, the
    # test board's drop-in of its unit (BindPaths=, which no board's unit
    # has) would make the device's file anew in the container's /dev.
    inside systemctl start flowpump-off.service
    inside umount /dev/gpiomem
    inside rm /dev/gpiomem
    inside systemctl start flowcycle.service 2>"$work/no-device.log" &&
        fail "flowcycle.service started without a GPIO memory device"
    grep -q "Assertion failed" "$work/no-device.log" || fail "systemctl start did not say why: $(cat "$work/no-device.log")"
    local status said
    status=$(inside systemctl status flowcycle.service 2>&1 || true)
    grep -q "Assert: start assertion failed" <<<"$status" || fail "systemctl status does not say why: $status"
    said=$(systemd_said | grep -i "assert" || true)
    [ -n "$said" ] || fail "the journal does not say why: $(systemd_said)"
    echo "systemd said: $(tr '\n' ';' <<<"$said")"
    [ -s "$root$trace_dir/flowcycle.trace" ] && fail "flowcycle ran without a GPIO memory device: $(trace_of flowcycle)"
}

# Its drop-ins go with the next case's begin_case.
failed_setup() {
    begin_case installed "a failed set-up" || return
    local unit failure="Unable to start wiringPi: Permission denied" restarts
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
    inside systemctl start flowburst.service 2>/dev/null && fail "flowburst.service started although set-up failed"
    [ "$(property flowburst.service ActiveState)" = failed ] || fail "flowburst.service is not failed"
    printed flowburst | grep -qxF "$failure" || fail "no failure line from flowburst in the journal"
    [ "$(property flowburst.service NRestarts)" = 0 ] || fail "flowburst.service restarted"
    # Not waited for: the set-up fails at once, and whether the start job sees
    # the program running first depends on how soon it fails.
    start_unit --no-block flowcycle.service
    # It restarts after each failure, no sooner than RestartSec= (10 s)
    # after the end before: a failure line for each start, each at least
    # 10 s after the one before, as systemd stamped them.
    local deadline=$((SECONDS + 60)) starts short
    until [ "$(printed_at flowcycle flowcycle | grep -cF "$failure")" -ge 2 ]; do
        [ $SECONDS -lt $deadline ] || break
        sleep 0.1
    done
    starts=$(printed_at flowcycle flowcycle | awk -F '\t' -v line="$failure" '$2 == line { print $1 }')
    [ "$(wc -l <<<"$starts")" -ge 2 ] || fail "no failure line for each start in the journal: $(printed flowcycle)"
    short=$(awk 'NR > 1 && $1 - last < 10000000 { print ($1 - last) / 1000000 " s" } { last = $1 }' <<<"$starts")
    [ -z "$short" ] || fail "flowcycle.service restarted sooner than 10 s after a failure: $short"
    restarts=$(property flowcycle.service NRestarts)
    [ "$restarts" -ge 1 ] || fail "flowcycle.service did not restart: $restarts"
    [ "$(property flowcycle.service StartLimitBurst)" = 5 ] &&
        [ "$(property flowcycle.service StartLimitIntervalUSec)" = 5min ] ||
        fail "flowcycle.service has no start limit"
    # Once systemd has done with the last failed start (its fail-safe run):
    # failed, or waiting for the next restart.
    local state
    deadline=$((SECONDS + 30))
    until state=$(property flowcycle.service ActiveState)/$(property flowcycle.service SubState)
        [ "$state" = failed/failed ] || [ "${state#*/}" = auto-restart ]; do
        [ $SECONDS -lt $deadline ] || { fail "flowcycle.service: $state after failed set-ups"; break; }
        sleep 0.05
    done
    for unit in flowcycle flowburst; do
        grep -q -e pinMode -e digitalWrite "$root$trace_dir/$unit.trace" &&
            fail "$unit touched the pin after a failed set-up"
    done
}

# The package's own calendar: the drop-in that keeps the daily run away
# from the other cases is taken away here, and back in the next begin_case.
the_timer() {
    begin_case installed "the timer" || return
    rm "$root/etc/systemd/system/flowburst.timer.d/not-during-the-test.conf"
    inside systemctl daemon-reload
    local next next_s now_s today_7 expected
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
    expect_timer_never_fired "enabling the timer"
    inside systemctl disable --now flowburst.timer >/dev/null 2>&1
}

# --- upgrade, removal, purge ------------------------------------------------------
upgrade_in_on_phase() {
    begin_case installed "an upgrade during an on-phase" "$(too_short "$on_ms")" || return
    local old_pid old_description new_pid exe new_description unit
    # The upgrade lands in an on-phase.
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
}

remove_in_on_phase() {
    begin_case upgraded "apt-get remove during an on-phase" "$(too_short "$upgrade_on_ms")" || return
    local remove_ns writes unit
    # The removal lands in an on-phase.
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
    wait_no_jobs 30 || fail "jobs still queued after a daemon-reload: $(inside systemctl list-jobs --no-legend)"
    [ -z "$(running_programs)" ] || fail "running after a daemon-reload: $(running_programs)"
    [ "$(writes_of flowcycle | wc -l)" = "$writes" ] || fail "the pin moved after the removal: $(trace_of flowcycle)"
    for unit in "${every_unit[@]}"; do
        [ "$(property "$unit" ActiveState)" = inactive ] || fail "$unit is $(property "$unit" ActiveState) after the removal"
    done
    normal_clock flowcycle
}

purge_then_install() {
    begin_case removed "apt-get purge, then a new install" || return
    local stamp unit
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
    expect_timer_never_fired "enabling the timer after a purge"
    inside systemctl disable --now flowburst.timer >/dev/null 2>&1
}

upgrade_in_flowburst_run() {
    begin_case installed "an upgrade during a run of flowburst, the cycle and the timer enabled but stopped" \
        "$(too_short "$run_ms")" || return
    local upgraded_ns unit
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
}

# An upgrade during a run that stopped the cycle: the cycle back after the
# run, on the new program. (The run's clock slowed, so that the upgrade
# lands in it.)
upgrade_in_run_after_cycle() {
    local high
    begin_case installed "an upgrade during a run that stopped the cycle" "$(too_short "$run_ms")" || return
    [ "$board" = real ] || slow_clock flowburst 5
    start_unit flowcycle.service
    wait_trace flowcycle "digitalWrite $pin 1" 1 10 || { fail "flowcycle never switched the pump on"; return; }
    start_unit --no-block flowburst.service
    wait_trace flowburst "digitalWrite $pin 1" 1 10 || { fail "flowburst never switched the pump on"; return; }
    high=$(time_after flowburst 0 "digitalWrite $pin 1")
    resume_queued ||
        fail "no return of the cycle queued during the run: $(inside systemctl list-jobs --no-legend)"
    deb dpkg -i /root/debs/flowpump-upgrade.deb || fail "the upgrade failed: $(tail -n 20 "$work/dpkg.log")"
    [ -z "$(run_end_ns flowburst "$run_ms")" ] || fail "the run ended before the upgrade did"
    expect_cycle_back "$high" $((run_ms * 5 / 1000 + 30)) || return
    # The new program: the new package's on-phase.
    if [ "$board" = real ]; then
        wait_on_phase_end flowcycle "$upgrade_on_ms" $((upgrade_on_ms / 1000 + 10)) 1 "$cycle_back_setup" ||
            fail "the cycle back is not the new program: $(writes_of flowcycle | tr '\n' ';')"
    else
        local deadline=$((SECONDS + 10))
        until [ -n "$(time_after flowcycle "$cycle_back_setup" "delay begin $upgrade_on_ms")" ]; do
            [ $SECONDS -lt $deadline ] || { fail "the cycle back is not the new program: $(calls_of flowcycle | tail -n 5 | tr '\n' ';')"; break; }
            sleep 0.02
        done
    fi
    [ "$(printed flowburst)" = $'Pump is turning ON...\nPump is now OFF. Exiting...' ] ||
        fail "the run was not whole across the upgrade: $(printed flowburst)"
    normal_clock flowburst
}

# --- a power cut and a boot ---------------------------------------------------------
power_cut_then_boot() {
    begin_case installed "a power cut in an on-phase, then a boot with only the timer enabled" || return
    local boot_trace expected_boot low_done multi_user unit
    inside systemctl enable flowburst.timer >/dev/null 2>&1
    start_unit flowcycle.service
    wait_trace flowcycle "digitalWrite $pin 1" 1 10 || fail "flowcycle never switched the pump on"
    power_cut
    [ "$(last_level flowcycle)" = 1 ] || fail "the power cut did not leave the line HIGH: $(trace_of flowcycle)"
    if [ "$real_library" = 1 ]; then
        # The board's power was cut too: its registers start from zero, the pin
        # an input.
        new_board
    fi
    clear_traces
    boot || { fail "the container did not boot again"; return; }
    boot_trace=$(calls_of flowpump-off | tr '\n' ';')
    # In the registers too the pin starts as an input.
    expected_boot="wiringPiSetup begin;wiringPiSetup end 0;pinMode $pin 1;digitalWrite $pin 0;"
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
}

# --- a run longer than a minute --------------------------------------------------------
long_run() {
    begin_case installed "a run of $long_run_ms ms under flowburst.service" || return
    local timeout_us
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
}

# --- the journal as the lines are printed ----------------------------------------
# flowburst.service runs its program line-buffered, as flowcycle.service
# does: its first line is in the journal while the long run is still on, and
# a run killed then keeps it.
journal_while_running() {
    begin_case long-run "the journal during a run of $long_run_ms ms, then a kill" || return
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
# pump is off. The drop-ins of the case go with the next case's begin_case.
failed_end() {
    local unit=$1 other=$2 how=$3 end_ns first="" low_ns="" result
    if [ "$how" = kill ]; then
        begin_case long-run "a whole-unit systemctl kill -s KILL of $unit.service in its on-phase, then $other.service started" || return
        # A fail-safe slower than OTHER's start, so that a start not
        # ordered after it would set up first.
        printf '[Service]\nExecStartPre=/bin/sleep 2\n' \
            >"$root/etc/systemd/system/flowpump-failsafe@$unit.service.d/slow.conf"
        inside systemctl daemon-reload
    else
        begin_case long-run "a systemctl stop of $unit.service past its time-out, in its on-phase" || return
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
    if [ "$how" = kill ]; then
        # OTHER's guard has taken the line: UNIT's end is done, its
        # fail-safe of a unit of its own run, where systemd skipped it too.
        deadline=$((SECONDS + 30))
        until [ "$(property "flowpump-guard@$other.service" ActiveState)" = active ]; do
            [ $SECONDS -lt $deadline ] || { fail "flowpump-guard@$other.service did not take the line"; break; }
            sleep 0.02
        done
    fi
    # Its fail-safe of a unit of its own neither queued nor running.
    wait_end_done "$unit.service" 20 || fail "flowpump-failsafe@$unit.service has not ended"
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
    fi
    expect_ends_low "$unit"
}

# --- the services as the user left them -------------------------------------------
# UNIT's program stopped after its unit was left HOW while it ran: "mask"
# (systemctl mask, which reloads systemd) or "remove" (its file taken away,
# then systemctl daemon-reload). The unit then keeps none of its file's
# settings: the stop sends SIGTERM, which the program does not handle, and
# runs no ExecStopPost=. The line must still end off with the stop: the
# guard's own file binds it to the unit, and its stop, in the same
# transaction, drives the line off once the program has ended.
left_then_stopped() {
    local unit=$1 how=$2 file last
    begin_case long-run "$unit.service left ($how) while it runs, then stopped in its on-phase" || return
    file=/usr/lib/systemd/system/$unit.service
    start_unit --no-block "$unit.service"
    wait_trace "$unit" "digitalWrite $pin 1" 1 20 || { fail "$unit never switched the pump on"; return; }
    case $how in
    mask) inside systemctl mask "$unit.service" >/dev/null 2>&1 || fail "systemctl mask $unit.service failed" ;;
    remove)
        inside mkdir -p "$unit_aside"
        inside mv "$file" "$unit_aside/"
        inside systemctl daemon-reload
        ;;
    esac
    [ "$(property "$unit.service" KillSignal)" = 15 ] ||
        fail "$unit.service keeps its file's stop signal after the $how: $(property "$unit.service" KillSignal)"
    inside systemctl stop "$unit.service"
    wait_ended "flowpump-guard@$unit.service" 20 || fail "flowpump-guard@$unit.service has not ended"
    [ -z "$(running_programs)" ] || fail "running after the stop: $(running_programs)"
    # The program's last call is its on-phase's wait, which the SIGTERM
    # ended; after it, a set-up of the guard's fail-safe and the off level.
    last=$(trace_of "$unit" | awk -v pin="$pin" -v mark="$(setup_mark)" '
        $2 == "delay" && $3 == "begin" { waiting = 1; setup = 0; next }
        $2 " " $3 == mark { setup = waiting }
        $2 == "digitalWrite" && $3 == pin { level = $4; by_setup = setup }
        END { print level "/" by_setup }')
    [ "$last" = 0/1 ] || fail "$unit: the stop of the unit left $how did not end with a fail-safe's LOW: $(trace_of "$unit" | tr '\n' ';')"
    printed "$unit" | grep -q -e "process stop" -e "Process stopped by signal." &&
        fail "$unit: the program had SIGINT, not the SIGTERM of a unit left $how"
    case $how in
    mask) inside systemctl unmask "$unit.service" >/dev/null 2>&1 ;;
    remove) inside mv "$unit_aside/$unit.service" "$file" && inside rmdir "$unit_aside" ;;
    esac
    inside systemctl daemon-reload
}

# The cycle enabled and running, an on-phase, then HOW the user stops it
# while a run of flowburst begins; the cycle stays off after the run:
#   stop-then-run     systemctl stop --no-block, then start --no-block of the run
#   run-then-stop     start --no-block of the run, then systemctl stop
#   stop-in-its-stop  the user's stop inside the run's own stop of the cycle,
#                     held there by a slow ExecStopPost=
#   stop-then-timer   systemctl stop --no-block, then the timer's made-up run
#   disable           systemctl disable during the run
#   mask              systemctl mask during the run
user_stops_cycle() {
    local how=$1 high
    begin_case installed "the cycle stopped by the user ($how) as a run of flowburst begins: it stays off" || return
    if [ "$how" = stop-in-its-stop ]; then
        printf '[Service]\nExecStopPost=/bin/sleep 2\n' >"$root/etc/systemd/system/flowcycle.service.d/slow-stop.conf"
        inside systemctl daemon-reload
    fi
    inside systemctl enable --now flowcycle.service >/dev/null 2>&1 || fail "enable --now flowcycle.service failed"
    wait_trace flowcycle "digitalWrite $pin 1" 1 10 || { fail "flowcycle never switched the pump on"; return; }
    case $how in
    stop-then-run)
        inside systemctl stop --no-block flowcycle.service
        inside systemctl start --no-block flowburst.service
        ;;
    run-then-stop)
        inside systemctl start --no-block flowburst.service
        inside systemctl stop flowcycle.service
        ;;
    stop-in-its-stop)
        inside systemctl start --no-block flowburst.service
        # The return is queued, and the run's stop of the cycle is held in
        # the slow ExecStopPost=.
        local deadline=$((SECONDS + 20))
        until resume_queued enabled && [ "$(property flowcycle.service ActiveState)" = deactivating ]; do
            [ $SECONDS -lt $deadline ] || { fail "no return queued while the run stops the cycle"; break; }
            sleep 0.02
        done
        inside systemctl stop flowcycle.service
        ;;
    stop-then-timer)
        inside systemctl stop --no-block flowcycle.service
        touch -d '3 days ago' "$root/var/lib/systemd/timers/stamp-flowburst.timer"
        rm -f "$root/etc/systemd/system/flowburst.timer.d/not-during-the-test.conf"
        inside systemctl daemon-reload
        inside systemctl start flowburst.timer
        ;;
    disable | mask)
        inside systemctl start --no-block flowburst.service
        wait_trace flowburst "digitalWrite $pin 1" 1 20 || { fail "flowburst never switched the pump on"; return; }
        resume_queued enabled || fail "no return of the enabled cycle queued during the run"
        inside systemctl "$how" flowcycle.service >/dev/null 2>&1 || fail "systemctl $how flowcycle.service failed"
        ;;
    esac
    wait_trace flowburst "digitalWrite $pin 1" 1 20 || { fail "flowburst never switched the pump on"; return; }
    high=$(time_after flowburst 0 "digitalWrite $pin 1")
    wait_ended flowburst.service 30 || fail "the run has not ended"
    expect_ends_low flowburst
    expect_cycle_stays_off "$high"
    [ "$how" != mask ] || inside systemctl unmask flowcycle.service >/dev/null 2>&1
    [ "$how" != stop-then-timer ] || inside systemctl stop flowburst.timer
    inside systemctl disable flowcycle.service >/dev/null 2>&1
}

# The cycle enabled, crashed (SIGSEGV to its program) and waiting for its
# restart when a run begins: it comes back after the run. With LIMIT
# "limit", its start limit is one start: the return is refused, and the
# cycle stays off.
crashed_cycle_then_run() {
    local limit=${1:-} high
    begin_case installed "the cycle crashed and waiting for its restart as a run begins${limit:+, its start limit hit}" || return
    if [ -n "$limit" ]; then
        printf '[Unit]\nStartLimitBurst=1\n' >"$root/etc/systemd/system/flowcycle.service.d/limit.conf"
        inside systemctl daemon-reload
    fi
    inside systemctl enable --now flowcycle.service >/dev/null 2>&1 || fail "enable --now flowcycle.service failed"
    wait_trace flowcycle "digitalWrite $pin 1" 1 10 || { fail "flowcycle never switched the pump on"; return; }
    inside systemctl kill --kill-who=main -s SEGV flowcycle.service
    wait_end_done flowcycle.service 30 || fail "the crash's end is not done: $(property flowcycle.service SubState)"
    [ "$(property flowcycle.service SubState)" = auto-restart ] ||
        fail "the crashed cycle does not wait for its restart: $(property flowcycle.service SubState)"
    start_unit flowburst.service
    high=$(time_after flowburst 0 "digitalWrite $pin 1")
    [ -n "$high" ] || { fail "the run did not switch the pump on"; return; }
    expect_ends_low flowburst
    if [ -z "$limit" ]; then
        expect_cycle_back "$high" 30
    else
        # Refused: the unit failed, and its fail-safe ran once more.
        wait_no_jobs 30 || fail "jobs still queued: $(inside systemctl list-jobs --no-legend 'flow*')"
        [ "$(property flowcycle.service ActiveState)" = failed ] ||
            fail "flowcycle.service after its refused return: $(property flowcycle.service ActiveState)"
        systemd_said | grep -q "^flowcycle.service: Start request repeated too quickly" ||
            fail "the return was not refused by the start limit: $(systemd_said | tail -n 5 | tr '\n' ';')"
        [ -z "$(time_after flowcycle "$high" "digitalWrite $pin 1")" ] ||
            fail "the cycle drove the pump on after the run: $(writes_of flowcycle | tr '\n' ';')"
    fi
    inside systemctl disable flowcycle.service >/dev/null 2>&1
}

# The package's prerm, run by hand as dpkg runs it before a removal, during
# a run that stopped the cycle: nothing starts afterwards, though every file
# is still there (dpkg removes them only after it, and how soon decides
# nothing here).
prerm_in_run() {
    local high
    begin_case installed "the package's prerm during a run that stopped the cycle" || return
    start_unit flowcycle.service
    wait_trace flowcycle "digitalWrite $pin 1" 1 20 || { fail "flowcycle never switched the pump on"; return; }
    start_unit --no-block flowburst.service
    wait_trace flowburst "digitalWrite $pin 1" 1 20 || { fail "flowburst never switched the pump on"; return; }
    high=$(time_after flowburst 0 "digitalWrite $pin 1")
    resume_queued || fail "no return of the cycle queued during the run: $(inside systemctl list-jobs --no-legend)"
    inside sh /var/lib/dpkg/info/flowpump.prerm remove || fail "prerm remove failed"
    expect_ends_low flowburst
    expect_cycle_stays_off "$high"
    [ -z "$(running_programs)" ] || fail "running after prerm: $(running_programs)"
}

# The cycle running as a run's guard takes the line, and HOW that meets it:
# "start queued", a start of the cycle asked for then (a script's, or a
# user's), which waits for the guard, held in a slow start; or "line
# refused", the cycle's unit refusing the stop (RefuseManualStop=). The
# cycle's program never runs beside the run's: with the start queued the
# run goes first and the cycle comes back after it; refused, the run's start
# is cancelled, and nothing of the run, not even a fail-safe, touches the
# line while the cycle runs on.
run_meets_cycle() {
    local how=$1 high cycle_high
    begin_case installed "the cycle running as a run takes the line, and $how" || return
    if [ "$how" = "line refused" ]; then
        printf '[Unit]\nRefuseManualStop=yes\n' >"$root/etc/systemd/system/flowcycle.service.d/refuse-stop.conf"
    else
        printf '[Service]\nExecStartPre=/bin/sleep 2\n' >"$root/etc/systemd/system/flowpump-guard@flowburst.service.d/slow.conf"
    fi
    inside systemctl daemon-reload
    start_unit flowcycle.service
    wait_trace flowcycle "digitalWrite $pin 1" 1 20 || { fail "flowcycle never switched the pump on"; return; }
    if [ "$how" = "line refused" ]; then
        inside systemctl start flowburst.service 2>/dev/null && fail "the run started, though the cycle's stop was refused"
        cycle_high=$(time_after flowcycle 0 "digitalWrite $pin 1")
        printed flowpump-guard | grep -qx "The pump line could not be taken from the other program: flowburst does not start." ||
            fail "the guard did not say why the run does not start: $(printed flowpump-guard | tail -n 5 | tr '\n' ';')"
        wait_no_jobs 30 || fail "jobs still queued: $(inside systemctl list-jobs --no-legend 'flow*')"
        [ ! -s "$root$trace_dir/flowburst.trace" ] || fail "the run touched the line while the cycle ran: $(trace_of flowburst)"
        [ "$(property flowcycle.service SubState)" = running ] ||
            fail "the cycle does not run on: $(property flowcycle.service SubState)"
        # It runs on: another on write of its own after the refusal.
        local deadline=$((SECONDS + on_ms / 1000 + off_ms / 1000 + 10))
        until [ -n "$(time_after flowcycle $((cycle_high + 1)) "digitalWrite $pin 1")" ]; do
            [ $SECONDS -lt $deadline ] || { fail "the cycle's next on-phase did not come: $(writes_of flowcycle | tr '\n' ';')"; break; }
            sleep 0.05
        done
        rm "$root/etc/systemd/system/flowcycle.service.d/refuse-stop.conf"
        inside systemctl daemon-reload
        return
    fi
    inside systemctl start --no-block flowburst.service
    local deadline=$((SECONDS + 20))
    until [ "$(property flowpump-guard@flowburst.service ActiveState)" = activating ]; do
        [ $SECONDS -lt $deadline ] || { fail "the run's guard never began its start"; return; }
        sleep 0.02
    done
    inside systemctl start --no-block flowcycle.service
    inside systemctl list-jobs --no-legend flowcycle.service | grep -q " start  *waiting" ||
        fail "the cycle's start is not waiting for the run's guard: $(inside systemctl list-jobs --no-legend)"
    wait_trace flowburst "digitalWrite $pin 1" 1 20 || { fail "flowburst never switched the pump on"; return; }
    high=$(time_after flowburst 0 "digitalWrite $pin 1")
    wait_ended flowburst.service 30 || fail "the run has not ended"
    expect_ends_low flowburst
    local burst_setup burst_end between
    burst_setup=$(time_after flowburst 0 "$(setup_mark)")
    burst_end=$(last_write flowburst 0)
    between=$(trace_between flowcycle "$burst_setup" "$burst_end")
    [ -z "$between" ] || fail "flowcycle's trace while flowburst ran (its set-up at $burst_setup): $between"
    expect_cycle_back "$high" 30 || :
}

# A run and a start of the cycle asked for at once, the cycle's start
# refused by its start limit (one start, spent, and the cycle failed by a
# refusal already) once its guard has taken the line for it: that guard's stop, and with it its fail-safe, comes after the
# refusal, held in a slow stop here. The run's program waits for it: no
# write of the cycle's units falls inside the run's on-phase.
cycle_refused_beside_run() {
    local failsafe high burst_end between
    begin_case installed "a run and the cycle started at once, the cycle's start refused by its start limit" || return
    printf '[Unit]\nStartLimitBurst=1\n' >"$root/etc/systemd/system/flowcycle.service.d/limit.conf"
    failsafe=$(sed -n 's/^ExecStop=//p' "$root/usr/lib/systemd/system/flowpump-guard@.service")
    printf '[Service]\nExecStop=\nExecStop=/bin/sleep 1\nExecStop=%s\n' "$failsafe" \
        >"$root/etc/systemd/system/flowpump-guard@flowcycle.service.d/slow-stop.conf"
    inside systemctl daemon-reload
    # Its one start spent, and one more refused: failed already, a refusal
    # triggers no OnFailure= again, whose fail-safe the run would wait for.
    local tries=0
    start_unit flowcycle.service
    until [ "$(property flowcycle.service Result)" = start-limit-hit ]; do
        [ $tries -lt 3 ] || { fail "the cycle's starts were never refused: $(property flowcycle.service Result)"; return; }
        tries=$((tries + 1))
        inside systemctl restart flowcycle.service 2>/dev/null || :
    done
    wait_no_jobs 30 || fail "jobs still queued: $(inside systemctl list-jobs --no-legend 'flow*')"
    inside systemctl start --no-block flowburst.service
    inside systemctl start --no-block flowcycle.service
    # Judged once systemd is done with both starts, however slow the
    # machine: the run's start lasts its whole run.
    wait_no_jobs 180 || fail "jobs still queued: $(inside systemctl list-jobs --no-legend 'flow*')"
    high=$(time_after flowburst 0 "digitalWrite $pin 1")
    if [ -z "$high" ]; then
        fail "the run never switched the pump on (its result: $(property flowburst.service Result)): $(journal_since |
            awk -F '\t' '$2 ~ /^(flowburst|flowcycle|flowpump-guard@)/ || $1 == "flowpump-guard" { print $2 ": " $3 }' | tail -n 30 | tr '\n' ';')"
        return
    fi
    expect_ends_low flowburst
    [ "$(property flowburst.service Result)" = success ] || fail "the run's result: $(property flowburst.service Result)"
    [ "$(property flowcycle.service Result)" = start-limit-hit ] ||
        fail "the cycle's start was not refused by its limit: $(property flowcycle.service Result)"
    burst_end=$(last_write flowburst 0)
    between=$(trace_between flowcycle "$high" "$burst_end")
    [ -z "$between" ] || fail "the cycle's units wrote during the run's on-phase (from $high): $between"
    [ -z "$(time_after flowcycle "$high" "digitalWrite $pin 1")" ] || fail "the refused cycle drove the pump on"
    inside systemctl reset-failed flowcycle.service
}

# Both enabled and the timer's stamp fresh: no run is due, and the cycle
# starts at boot as it would alone.
reboot_no_missed_run() {
    begin_case installed "a reboot with the cycle and the timer enabled, no run missed" || return
    inside systemctl enable flowcycle.service flowburst.timer >/dev/null 2>&1
    step "powering the container off"
    container_power_off 150
    touch "$root/var/lib/systemd/timers/stamp-flowburst.timer"
    [ "$real_library" = 0 ] || new_board
    clear_traces
    boot || { fail "the container did not boot again"; return; }
    wait_trace flowcycle "digitalWrite $pin 1" 1 30 || fail "the cycle did not start at boot: $(property flowcycle.service ActiveState)"
    expect_timer_never_fired "the boot"
    inside systemctl disable flowcycle.service flowburst.timer >/dev/null 2>&1
}

# --- the README's commands on a PC ------------------------------------------------
# "The package and its services on a PC", its commands as the README writes
# them (check_services.sh read them, and ran those that build), in the
# container with no GPIO memory device and none of the test board's
# drop-ins: only the README's. Each runs as root in a folder that holds the
# packages where the README's builds put them, "sudo" being root's own
# there (the container has none) and apt's question answered yes, as a
# user answers it. Each must succeed, and leave what the README says.
# The README's programs' package is for the defaults.
readme_pin=21 readme_version=""
readme_trace=/var/lib/flowpump-trace/pin.trace
readme_on_a_pc() {
    begin_case absent "the README's commands on a PC" "the README installs the simulated board's package" || return
    local aside=$work/readme-dropins folder command status step n=0
    readme_steps=""
    rm -rf "$aside" "$root/root/readme"
    mkdir "$aside"
    for folder in "$root"/etc/systemd/system/flow*.service.d; do
        [ ! -d "$folder" ] || mv "$folder" "$aside/"
    done
    inside systemctl daemon-reload
    cp -r "$debs/readme" "$root/root/readme"
    readme_version=$(dpkg-deb --field "$(echo "$debs"/readme/build-package/flowpump_*.deb)" Version)
    if ! inside umount /dev/gpiomem || ! inside rm /dev/gpiomem; then
        fail "the container's GPIO memory device could not be taken away"
        readme_done "$aside"
        return
    fi
    while IFS= read -r command; do
        [[ $command != "cmake "* ]] || continue
        n=$((n + 1))
        echo "\$ $command"
        status=0
        # shellcheck disable=SC2016 # expanded by that shell
        inside bash -c 'sudo() { "$@"; }; cd /root/readme && yes | eval "$1"' bash "$command" \
            >"$work/readme-$n.out" 2>&1 || status=$?
        if [ $status != 0 ]; then
            fail "'$command' failed (status $status): $(tail -n 20 "$work/readme-$n.out")"
            break
        fi
        readme_step "$command" "$work/readme-$n.out"
    done <"$root/root/readme/commands"
    # Every step the README owes a user, in its commands, and nothing left.
    [ $status = 0 ] || { readme_done "$aside"; return; }
    for step in install enable journal trace stop remove; do
        [[ " $readme_steps " == *" $step "* ]] || fail "the README's commands for a PC have no $step step"
    done
    [[ $(installed_version) != "install ok "* && $(library_status) != "install ok "* ]] ||
        fail "the packages are installed after the README's commands"
    [ -z "$(cd "$root/etc/systemd/system" && find . -name boardsim.conf)" ] ||
        fail "the README's drop-ins are left: $(cd "$root/etc/systemd/system" && find . -name boardsim.conf)"
    [ ! -e "$root${readme_trace%/*}" ] || fail "the README's trace folder is left"
    # The test's own drop-in folders are aside: any left are the README's.
    [ -z "$(cd "$root/etc/systemd/system" && find . -maxdepth 1 -name 'flow*.service.d')" ] ||
        fail "the README's drop-in folders are left: $(cd "$root/etc/systemd/system" && find . -maxdepth 1 -name 'flow*.service.d' | tr '\n' ' ')"
    readme_done "$aside"
}
# COMMAND OUTPUT: what the README's COMMAND left, by what it does; the
# step it is, in readme_steps.
readme_steps=""
readme_step() {
    local trace=$root$readme_trace last
    case $1 in
    *"apt install "*)
        readme_steps="$readme_steps install"
        [ "$(installed_version)" = "install ok installed $readme_version" ] || fail "flowpump is not installed: $(installed_version)"
        [ "$(library_status)" = "install ok installed" ] || fail "wiringpi is not installed: $(library_status)"
        inside dpkg-query -W -f '${Version}' wiringpi | grep -q '+boardsim' ||
            fail "the wiringpi installed is not the simulated board's"
        ;;
    *"enable --now flowcycle.service"*)
        readme_steps="$readme_steps enable"
        [ "$(enablement flowcycle.service)" = enabled ] || fail "flowcycle.service is $(enablement flowcycle.service)"
        [ "$(property flowcycle.service ActiveState)" = active ] ||
            fail "flowcycle.service is $(property flowcycle.service ActiveState): $(inside systemctl status flowcycle.service 2>&1 | tail -n 5)"
        ;;
    *"journalctl -t flowcycle"*)
        readme_steps="$readme_steps journal"
        grep -qxF "here - pump on" <(sed 's/^.*flowcycle\[[0-9]*\]: //' "$2") ||
            fail "the journal has no 'here - pump on': $(cat "$2")"
        ;;
    *"systemctl stop flowcycle.service"*)
        readme_steps="$readme_steps stop"
        [ "$(property flowcycle.service ActiveState)" = inactive ] || fail "flowcycle.service is $(property flowcycle.service ActiveState)"
        # The boot's fail-safe, the cycle's on-phases, then its stop and the
        # fail-safe after it, each from its set-up: the pin LOW at the end.
        last=$(awk -v pin="$readme_pin" '
            $2 == "wiringPiSetup" && $3 == "begin" { setups++ }
            $2 == "digitalWrite" && $3 == pin { if ($4 == 1 && !high) { high = 1; before = setups } level = $4; after = setups }
            END { print setups + 0, before + 0, after + 0, level }' "$trace")
        read -r -a last <<<"$last"
        [ "${last[1]}" -ge 2 ] || fail "no HIGH after the boot's fail-safe and the cycle's set-up: $(cat "$trace")"
        [ "${last[2]}" -ge 3 ] && [ "${last[2]}" = "${last[0]}" ] && [ "${last[3]:-}" = 0 ] ||
            fail "the trace does not end with the fail-safe's LOW: $(cat "$trace")"
        ;;
    *"cat $readme_trace"*)
        readme_steps="$readme_steps trace"
        grep -qE "^[0-9]+ digitalWrite $readme_pin 1$" "$2" || fail "the trace shows no 'digitalWrite $readme_pin 1': $(cat "$2")"
        ;;
    *"apt remove "*)
        readme_steps="$readme_steps remove"
        [[ $(installed_version) != "install ok "* ]] || fail "flowpump is still installed: $(installed_version)"
        [[ $(library_status) != "install ok "* ]] || fail "wiringpi is still installed: $(library_status)"
        inside test ! -e /usr/lib/libwiringPi.so || fail "libwiringPi.so is left"
        ;;
    esac
}
# ASIDE: the test board's drop-ins back, and the README's folders gone.
readme_done() {
    local folder
    for folder in "$root"/etc/systemd/system/flow*.service.d; do
        [ ! -d "$folder" ] || rm -rf "$folder"
    done
    for folder in "$1"/*; do
        [ ! -d "$folder" ] || mv "$folder" "$root/etc/systemd/system/"
    done
    rm -rf "$root/root/readme" "$root${readme_trace%/*}"
    installed_board=""
    inside systemctl daemon-reload
}

# --- the table ------------------------------------------------------------------
# NAME|FUNCTION[|ARGUMENT...], in the order they run. NAME is what
# FLOWPUMP_SERVICES_CASES picks.
services_cases=(
    "chroot-old-library|chroot_refused_beside_old_library"
    "chroot-install-purge|chroot_install_enable_purge"
    "install|install_nothing_enabled"
    "enable-now|enable_now"
    "stop|stop_in_on_phase"
    "kill-term|kill_in_on_phase|TERM|systemctl kill"
    "kill-kill|kill_in_on_phase|KILL|systemctl kill -s KILL"
    "kill-segv|kill_in_on_phase|SEGV|a crash (SIGSEGV to the main process)"
    "burst-over-cycle|flowburst_while_flowcycle_runs"
    "cycle-back-failed|cycle_after_run|failed"
    "cycle-back-stopped|cycle_after_run|stopped"
    "cycle-stopped-in-run|cycle_after_run|stopped, the cycle stopped before"
    "cycle-off-stays-off|cycle_off_stays_off"
    "cycle-over-burst|flowcycle_while_flowburst_runs"
    "no-gpiomem|no_gpio_memory_device"
    "failed-setup|failed_setup"
    "timer|the_timer"
    "upgrade-in-on-phase|upgrade_in_on_phase"
    "remove-in-on-phase|remove_in_on_phase"
    "remove-in-run|remove_in_run_after_cycle"
    "purge-reinstall|purge_then_install"
    "upgrade-in-run|upgrade_in_flowburst_run"
    "upgrade-in-run-after-cycle|upgrade_in_run_after_cycle"
    "power-cut|power_cut_then_boot"
    "reboot-both-enabled|reboot_both_enabled"
    "long-run|long_run"
    "journal-while-running|journal_while_running"
    "cycle-killed|failed_end|flowcycle|flowburst|kill"
    "cycle-stop-timeout|failed_end|flowcycle|flowburst|stop past its time-out"
    "burst-killed|failed_end|flowburst|flowcycle|kill"
    "burst-stop-timeout|failed_end|flowburst|flowcycle|stop past its time-out"
    "masked-cycle-stop|left_then_stopped|flowcycle|mask"
    "masked-run-stop|left_then_stopped|flowburst|mask"
    "removed-cycle-stop|left_then_stopped|flowcycle|remove"
    "user-stop-then-run|user_stops_cycle|stop-then-run"
    "run-then-user-stop|user_stops_cycle|run-then-stop"
    "user-stop-in-its-stop|user_stops_cycle|stop-in-its-stop"
    "user-stop-then-timer|user_stops_cycle|stop-then-timer"
    "disabled-in-run|user_stops_cycle|disable"
    "masked-in-run|user_stops_cycle|mask"
    "crashed-cycle-back|crashed_cycle_then_run"
    "crashed-cycle-limit|crashed_cycle_then_run|limit"
    "reboot-no-missed-run|reboot_no_missed_run"
    "prerm-in-run|prerm_in_run"
    "cycle-start-in-run-start|run_meets_cycle|start queued"
    "run-line-refused|run_meets_cycle|line refused"
    "cycle-refused-beside-run|cycle_refused_beside_run"
    "readme-pc|readme_on_a_pc"
    "random-1|random_sequence|1"
    "random-2|random_sequence|2"
    "random-3|random_sequence|3"
    "random-4|random_sequence|4"
    "random-5|random_sequence|5"
    "random-6|random_sequence|6"
    "random-7|random_sequence|7"
    "random-8|random_sequence|8"
    "random-9|random_sequence|9"
    "random-10|random_sequence|10"
    "random-11|random_sequence|11"
    "random-12|random_sequence|12"
    "random-13|random_sequence|13"
    "random-14|random_sequence|14"
    "random-15|random_sequence|15"
    "random-16|random_sequence|16"
)
