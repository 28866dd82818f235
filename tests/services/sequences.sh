# shellcheck shell=bash
# Random sequences of what users and boards do, each checked against a small
# model of what the README promises. A sequence is a few steps drawn from a
# seed: starts, stops, restarts, enables, disables, masks and kills of either
# unit, blocking or not; a run by hand or the timer's; an upgrade, a
# reinstall, a removal and a new install; a reboot or a power cut. After a
# step the test waits until systemd has nothing queued, unless the step was
# drawn to be followed at once by the next (so that two users' actions meet
# in systemd's queue), and then checks the pins and the units against the
# model; at the end the pin's whole history across the three traces.
#
# Sourced by cases.sh; the helpers are lib.sh's. FLOWPUMP_SERVICES_SEED
# replays one seed: every sequence case then draws its steps from it;
# FLOWPUMP_SERVICES_RACES=1 lets a step drawn so meet the next in
# systemd's queue.

# How many steps a sequence has.
sequence_steps=12
# What a step may be, drawn one in turn: what starts a program, masks the
# cycle or reboots more often, so that most sequences have a program running
# to act on, a mask to meet a stop, and a boot to meet an enabled timer.
sequence_vocabulary=(cycle-start cycle-start cycle-enable-now cycle-enable-now cycle-enable-now
    run-start run-start run-start run-start timer-run timer-run timer-run
    cycle-stop cycle-stop cycle-stop cycle-restart cycle-disable cycle-disable cycle-disable-now
    cycle-mask cycle-mask cycle-unmask cycle-kill cycle-kill cycle-kill run-stop run-kill
    upgrade reinstall remove-install reboot reboot power-cut)
# The model: what the user asked of the cycle ("on", "off", or "unknown"
# where two actions met in systemd's queue and either order is right),
# whether it is
# enabled and masked, whether a run is under way (a step since its start
# that was not waited for), whether the cycle's start limit may be spent
# (then whether it runs is not judged), and whether the timer is enabled.
model_cycle="off" model_enabled=0 model_masked=0 model_run=0 model_starts=0 model_timer=0 model_settled=1
# The cycle started once more: after 5 starts in a sequence (5 in 5 minutes
# is the limit) the model no longer knows whether it runs.
model_cycle_start() {
    [ $model_masked = 0 ] || return 0
    model_cycle=on
    model_starts=$((model_starts + 1))
}
# A run begins: a cycle that the user wants back comes back after it, one
# more start.
model_run_start() {
    model_run=1
    # A masked cycle is stopped for the run, and cannot come back.
    [ $model_masked = 0 ] || model_cycle=off
    # Its return, and maybe a start that let the run go first.
    [ $model_cycle = off ] || [ $model_masked = 1 ] || model_starts=$((model_starts + 2))
}
# When the power was cut: a board's registers start afresh, the line undriven.
power_cuts=() last_power_cut=0

# The line's last write across every unit's trace, as "NS UNIT LEVEL",
# since the last power cut.
line_last_write() {
    local unit
    for unit in "${trace_units[@]}"; do
        writes_of "$unit" | tail -n 1 | awk -v unit="$unit" -v since="$last_power_cut" '$1 > since { print $1, unit, $2 }'
    done | sort -n | tail -n 1
}
# The programs running, by name, one a line.
running_names() { running_programs | awk '{ print $2 }' | sed 's|.*/||' | sort; }

# Once systemd has settled, the pins and the units as the model says.
expect_model() {
    local what=$1 last programs state
    wait_no_jobs 60 || { fail "$what: jobs still queued: $(inside systemctl list-jobs --no-legend)"; return; }
    model_run=0
    programs=$(running_names | grep -v flowpump-off || true)
    [ "$(wc -w <<<"$programs")" -le 1 ] || fail "$what: two programs drive the line: $programs"
    # The line on only while a program's on-phase runs, and that program's.
    read -r -a last <<<"$(line_last_write)"
    if [ "${last[2]:-0}" = 1 ]; then
        grep -qx "${last[1]}" <<<"$programs" ||
            fail "$what: the pump on (${last[1]}'s write) with no such program running: ${programs:-none}"
    fi
    state=$(property flowcycle.service ActiveState)/$(property flowcycle.service SubState)
    case $model_cycle/$model_masked in
    off/*)
        case $state in
        inactive/* | failed/*) ;;
        *) fail "$what: the cycle runs ($state), though the user stopped it" ;;
        esac
        ;;
    on/0)
        if [ $model_starts -lt 5 ]; then
            case $state in
            active/* | */auto-restart) ;;
            *) fail "$what: the cycle the user started is $state" ;;
            esac
        fi
        ;;
    esac
}

# Every on-phase of one unit, from its HIGH to the LOW that ended it (its own,
# or the boot's after a power cut), holds no line of another unit's trace:
# one program drove the line at a time, and no other's fail-safe cut in.
expect_one_driver() {
    local unit overlaps history=$work/line-history
    {
        for unit in "${trace_units[@]}"; do trace_of "$unit" | awk -v unit="$unit" '{ print $1, unit, $0 }'; done
        for unit in "${power_cuts[@]}"; do echo "$unit power-cut $unit power-cut"; done
    } | sort -n >"$history"
    overlaps=$(awk -v pin="$pin" '
        { ns = $1; unit = $2; call = $4; a = $5; b = $6 }
        unit == "power-cut" { on = ""; next }
        on != "" && unit != on && unit != "flowpump-off" { print "at " ns ": " unit " " call " " a " " b " in " on "'"'"'s on-phase from " since; on = "" }
        call == "digitalWrite" && a == pin && b == 1 && unit != "flowpump-off" { on = unit; since = ns; next }
        call == "digitalWrite" && a == pin && b == 0 && (unit == on || unit == "flowpump-off") { on = "" }' "$history")
    [ -n "$overlaps" ] || return 0
    local at=${overlaps#at }
    at=${at%%:*}
    fail "two units drove the line at once: $overlaps; around it: $(grep -B 8 -A 3 "^$at " "$history" | cut -d' ' -f2- | tr '\n' ';')"
}

# What meets a run under way: the user's actions on the cycle, or on the
# run; and what meets a cycle waiting for its restart: a run.
during_run_vocabulary=(cycle-stop cycle-disable-now cycle-disable cycle-mask cycle-start cycle-restart
    cycle-kill run-stop run-kill)
after_crash_vocabulary=(run-start timer-run)
# The step after LAST, into next_name (in this shell: a subshell would not
# move RANDOM on): at times one that meets what LAST left under way (two in
# three after a run left running, one in two after a crash), else any.
next_name=""
next_step() {
    case $1 in
    *"during the run"*)
        if [ $((RANDOM % 3)) != 0 ]; then
            next_name=${during_run_vocabulary[$((RANDOM % ${#during_run_vocabulary[@]}))]}
            return
        fi
        ;;
    cycle-kill*KILL* | cycle-kill*SEGV*)
        if [ $((RANDOM % 2)) != 0 ]; then
            next_name=${after_crash_vocabulary[$((RANDOM % ${#after_crash_vocabulary[@]}))]}
            return
        fi
        ;;
    esac
    next_name=${sequence_vocabulary[$((RANDOM % ${#sequence_vocabulary[@]}))]}
}

# Whether step NAME can act on what the model says runs: a kill or a stop of
# a run with none under way, an unmask of an unmasked cycle, acts on nothing.
step_can_act() {
    case $1 in
    cycle-kill) [ $model_cycle = on ] ;;
    cycle-mask) [ $model_masked = 0 ] ;;
    cycle-unmask) [ $model_masked = 1 ] ;;
    run-stop | run-kill) [ $model_run = 1 ] ;;
    *) true ;;
    esac
}

# The run just asked for has switched the pump on (or ended): the next step
# then meets the run in progress.
wait_run_under_way() {
    local deadline=$((SECONDS + 20))
    until [ -n "$(time_after flowburst "$1" "digitalWrite $pin 1")" ] ||
        [ -z "$(inside systemctl list-jobs --no-legend flowburst.service)" ]; do
        [ $SECONDS -lt $deadline ] || return 0
        sleep 0.02
    done
}

# One step, its name and then what it did, as the sequence's line. Waited
# for (systemd settled, then the model checked), or not: the next step then
# comes at once, or, after a run's start, once the run has the pump on.
sequence_step() {
    local number=$1 name=$2 nb="" during=0 signal who asked
    [ $((RANDOM % 2)) = 0 ] || nb=--no-block
    asked=$(now_ns)
    case $name in
    cycle-start) inside systemctl start $nb flowcycle.service 2>/dev/null || : && model_cycle_start ;;
    cycle-stop) inside systemctl stop $nb flowcycle.service || : && model_cycle=off ;;
    cycle-restart)
        # Masked, systemd refuses the whole restart.
        inside systemctl restart $nb flowcycle.service 2>/dev/null || :
        model_cycle_start
        ;;
    cycle-enable-now)
        if [ $model_masked = 0 ]; then
            inside systemctl enable --now $nb flowcycle.service >/dev/null 2>&1 || :
            model_enabled=1
            model_cycle_start
        else
            nb=""
        fi
        ;;
    cycle-disable)
        inside systemctl disable flowcycle.service >/dev/null 2>&1 || :
        # Masked, systemd ignores the disable ("is masked, ignoring"): the
        # cycle stays enabled for when it is unmasked. Disabled while a run
        # has it paused, it stays off after the run; as the run begins,
        # either may come first.
        if [ $model_masked = 0 ]; then
            [ $model_enabled = 0 ] || [ $model_run = 0 ] || [ $model_cycle = off ] || model_cycle=unknown
            model_enabled=0
        fi
        nb=""
        ;;
    cycle-disable-now)
        inside systemctl disable --now $nb flowcycle.service >/dev/null 2>&1 || :
        # Masked, only the stop is done (above).
        [ $model_masked = 1 ] || model_enabled=0
        model_cycle=off
        ;;
    cycle-mask)
        inside systemctl mask flowcycle.service >/dev/null 2>&1 || :
        # A masked cycle runs on while it runs, and never starts again; a
        # start in progress may fail.
        [ $model_run = 0 ] || model_cycle=off
        [ $model_cycle = off ] || [ $model_settled = 1 ] || model_cycle=unknown
        model_masked=1 nb=""
        ;;
    cycle-unmask)
        inside systemctl unmask flowcycle.service >/dev/null 2>&1 || :
        model_masked=0 nb=""
        ;;
    cycle-kill | run-kill)
        signal=$(printf '%s\n' TERM KILL SEGV | sed -n "$((RANDOM % 3 + 1))p")
        who=$(printf '%s\n' main all | sed -n "$((RANDOM % 2 + 1))p")
        name="$name -s $signal --kill-who=$who" nb=""
        if [ "${name%%-*}" = cycle ]; then
            local running
            running=$(property flowcycle.service SubState)/$(inside systemctl list-jobs --no-legend flowcycle.service | wc -l)
            inside systemctl kill -s "$signal" --kill-who="$who" flowcycle.service 2>/dev/null || :
            # SIGTERM to the program is a clean end, with no restart; after
            # the others a restart follows, unmasked. In its start, any kill
            # fails the start, which is then restarted.
            if [ $model_masked = 1 ]; then
                model_cycle=off
            elif [ "$running" != running/0 ] || [ $model_run = 1 ]; then
                # (A run under way may have queued its return already.)
                [ $model_cycle = off ] || model_cycle=unknown
            elif [ "$signal" = TERM ]; then
                model_cycle=off
            elif [ $model_cycle = on ]; then
                model_starts=$((model_starts + 1))
            fi
        else
            inside systemctl kill -s "$signal" --kill-who="$who" flowburst.service 2>/dev/null || :
        fi
        ;;
    run-start) inside systemctl start $nb flowburst.service 2>/dev/null || : && model_run_start ;;
    run-stop) inside systemctl stop $nb flowburst.service || : ;;
    timer-run)
        # Enabled, its last run days back: it makes one up at once.
        touch -d '3 days ago' "$root/var/lib/systemd/timers/stamp-flowburst.timer"
        inside systemctl enable flowburst.timer >/dev/null 2>&1 || :
        inside systemctl restart $nb flowburst.timer || :
        model_timer=1
        model_run_start
        ;;
    upgrade | reinstall)
        [ "$name" = upgrade ] && file=flowpump-upgrade.deb || file=flowpump.deb
        deb dpkg -i "/root/debs/$file" || fail "$name: dpkg -i $file failed: $(tail -n 10 "$work/dpkg.log")"
        # A running cycle starts again on the new program (systemd refuses
        # it for a masked one).
        [ "$(property flowcycle.service ActiveState)" != active ] || model_starts=$((model_starts + 1))
        nb=""
        ;;
    remove-install)
        deb apt-get remove -y flowpump || fail "$name: apt-get remove failed: $(tail -n 10 "$work/dpkg.log")"
        [ -z "$(running_programs)" ] || fail "$name: running after the removal: $(running_programs)"
        deb dpkg -i /root/debs/flowpump.deb || fail "$name: dpkg -i failed: $(tail -n 10 "$work/dpkg.log")"
        board_to_gpio_group
        model_cycle=off model_run=0 nb=""
        ;;
    reboot | power-cut)
        if [ "$name" = reboot ]; then
            container_power_off 150
        else
            power_cut
            last_power_cut=$(now_ns)
            power_cuts+=("$last_power_cut")
        fi
        # The board off for three days: an enabled timer makes a run up.
        touch -d '3 days ago' "$root/var/lib/systemd/timers/stamp-flowburst.timer"
        [ "$real_library" = 0 ] || new_board
        boot_ns=$(now_ns)
        boot || { fail "$name: the container did not boot again"; return; }
        model_run=0 model_starts=0 model_cycle=off nb=""
        if [ $model_enabled = 1 ] && [ $model_masked = 0 ]; then
            model_cycle_start
            [ $model_timer = 0 ] || model_starts=$((model_starts + 1))
        fi
        ;;
    esac
    case $name in
    run-start | timer-run)
        if [ -n "$nb" ] && { [ $((RANDOM % 3)) != 0 ] || [ "${FLOWPUMP_SERVICES_RACES:-0}" != 1 ]; }; then
            wait_run_under_way "$asked"
            during=1
        fi
        ;;
    *)
        # The next step at once only with FLOWPUMP_SERVICES_RACES=1: on a
        # machine of two processors such meetings still find rare
        # interleavings (docs/containers.md).
        [ "${FLOWPUMP_SERVICES_RACES:-0}" = 1 ] || nb=""
        ;;
    esac
    if [ $during = 1 ]; then
        last_step="$name (the next step during the run)"
    else
        last_step="$name${nb:+ (not waited for)}"
    fi
    echo "step $number: $last_step"
    model_settled=0
    [ -n "$nb" ] || { expect_model "after $name"; model_settled=1; }
    case $name in
    reboot | power-cut) [ $model_timer = 0 ] || expect_run_first "after $name" ;;
    esac
}
# At a boot with the timer enabled and its run missed: the first on write
# since the boot is the run's.
boot_ns=0
expect_run_first() {
    local first
    first=$(for unit in flowcycle flowburst; do
        writes_of "$unit" | awk -v unit="$unit" -v since="$boot_ns" '$1 > since && $2 == 1 { print $1, unit; exit }'
    done | sort -n | head -n 1)
    [ -z "$first" ] || [ "${first#* }" = flowburst ] ||
        fail "$1: the cycle switched the pump on before the run the boot made up: $(writes_of flowcycle | tail -n 4 | tr '\n' ';')"
}

# Sequence N of this run: its seed (FLOWPUMP_SERVICES_SEED, or one of its
# own), its steps, the model after each, and the line's history at the end.
random_sequence() {
    local n=$1 seed step
    seed=${FLOWPUMP_SERVICES_SEED:-$((($(date +%s%N) / 1000 + n * 7919) % 1000000))}
    begin_case installed "random sequence $n, seed $seed" || return
    echo "replay: FLOWPUMP_SERVICES_SEED=$seed FLOWPUMP_SERVICES_CASES=random-$n FLOWPUMP_RELEASES=$release"
    RANDOM=$seed
    model_cycle=off model_enabled=0 model_masked=0 model_run=0 model_starts=0 model_timer=0
    power_cuts=() last_power_cut=0 model_settled=1 last_step=""
    for step in $(seq "$sequence_steps"); do
        until next_step "$last_step"; step_can_act "$next_name"; do last_step=""; done
        sequence_step "$step" "$next_name"
    done
    expect_model "at the end"
    expect_one_driver
    inside systemctl unmask flowcycle.service >/dev/null 2>&1 || :
    inside systemctl disable flowcycle.service flowburst.timer >/dev/null 2>&1 || :
}
