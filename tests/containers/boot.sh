# shellcheck shell=bash
# Booting a container with systemd-nspawn, sourced by the services test and
# the Quick start check: the container's cgroup, the wait for its systemd,
# and the wait for its boot.

# container_start NAME GROUP LOG NSPAWN_COMMAND...: runs the command in the
# background, its output in LOG, and sets container_nspawn_pid.
# systemd in a container wants the unified cgroup hierarchy, as a board
# has. On the unified hierarchy GROUP, where given, is a group of its own for
# the container (under the caller's, made here), so that containers side by
# side do not share the groups systemd-nspawn makes where it starts; left
# empty, the container starts in the caller's group. On the legacy (or
# hybrid) one, the container gets a unified hierarchy and a group of its own
# there, NAME, seen only from its own mount namespace. (systemd 257 on the
# legacy one at times fails to start a unit's ExecStopPost.)
container_start() {
    local name=$1 group=$2 log=$3
    shift 3
    if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then
        if [ -n "$group" ]; then
            mkdir -p "$group"
            # shellcheck disable=SC2016 # expanded by that shell
            sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' sh "$group" "$@" </dev/null >>"$log" 2>&1 &
        else
            "$@" </dev/null >>"$log" 2>&1 &
        fi
    else
        # shellcheck disable=SC2016 # expanded by that shell
        unshare -m --propagation private sh -c '
            mount -t cgroup2 none /sys/fs/cgroup &&
            mkdir -p "/sys/fs/cgroup/$1" &&
            echo $$ >"/sys/fs/cgroup/$1/cgroup.procs" &&
            shift && exec "$@"' sh "$name" "$@" </dev/null >>"$log" 2>&1 &
    fi
    container_nspawn_pid=$!
}

# Whether systemd-nspawn still runs: asked of this shell's jobs, not of its
# process number, which another process may have by the time it has ended
# (a signal sent to that number would hit it).
container_runs() { [ -n "${container_nspawn_pid:-}" ] && jobs -pr | grep -qx "$container_nspawn_pid"; }

# container_init TRIES: waits (TRIES tenths of a second) for the container's
# systemd, and sets container_init_pid to its process number; fails if none
# came. (In this shell, whose jobs container_runs asks.)
container_init() {
    local child
    container_init_pid=""
    for _ in $(seq "$1"); do
        for child in $(pgrep -P "$container_nspawn_pid" || true); do
            [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ] && container_init_pid=$child
        done
        [ -n "$container_init_pid" ] && break
        container_runs || break
        sleep 0.1
    done
    [ -n "$container_init_pid" ]
}

# container_boot_state INIT_PID: waits for the boot, and prints the system's
# state ("running" or "degraded" once booted). Until its bus is up,
# systemctl cannot even ask; then it waits for the boot.
container_boot_state() {
    local state=""
    for _ in $(seq 300); do
        state=$(timeout 90 nsenter -t "$1" -a systemctl is-system-running --wait 2>&1 || true)
        case $state in
        running | degraded | stopping | offline | maintenance) break ;;
        esac
        sleep 0.1
    done
    echo "$state"
}

# container_power_off TRIES: systemd-nspawn powers the container off on
# SIGTERM; after TRIES tenths of a second, it is killed.
container_power_off() {
    container_runs || return 0
    kill -TERM "$container_nspawn_pid" 2>/dev/null || true
    for _ in $(seq "$1"); do
        container_runs || break
        sleep 0.1
    done
    if container_runs; then kill -KILL "$container_nspawn_pid" 2>/dev/null || true; fi
    wait "$container_nspawn_pid" 2>/dev/null || true
}

# container_remove_groups NAME GROUP: the groups container_start made, and
# those the container made in them.
container_remove_groups() {
    if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then
        [ -z "$2" ] || [ ! -d "$2" ] || find "$2" -depth -type d -exec rmdir {} + 2>/dev/null || true
    else
        # shellcheck disable=SC2016 # expanded by that shell
        unshare -m --propagation private sh -c '
            mount -t cgroup2 none /sys/fs/cgroup &&
            if [ -d "/sys/fs/cgroup/$1" ]; then
                find "/sys/fs/cgroup/$1" -depth -type d -exec rmdir {} +
            fi' sh "$1" || true
    fi
}
