#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The README's Quick start, as a new user meets it on fresh Debian 12 and 13
# systems: a copy of a minimal (minbase) root of each release with systemd
# added, booted with systemd-nspawn; as root there, apt-get installs exactly
# the packages its apt-get line names, read from README.md, and its commands
# run in a copy of the sources. The services test then boots its own
# containers inside, and builds its own roots there as on any fresh machine.
# Any failure fails, and so does any skipped test but the tests against the
# real library, whose source the Quick start does not give.
#
# The releases run at once; a second check of a release on the same
# machine waits for the first. Each root is built once per machine
# (tests/containers/debian_root.sh) and copied for every run; the packages
# and lists apt downloads are kept beside it in FLOWPUMP_ROOTFS_CACHE
# (default /var/cache/flowpump-tests) for the next run, and so is each
# release's log, with the test run's own log beside it (.tests.log).
#
# Exits 77, with the reason, where no root can be had (not root, no
# debootstrap, no mirror).
# Usage: check_quickstart.sh [RELEASE...]   (default: bookworm trixie)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
# shellcheck source=../containers/boot.sh
source "$source_dir/tests/containers/boot.sh"
releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie)
cache_dir=${FLOWPUMP_ROOTFS_CACHE:-/var/cache/flowpump-tests}

[ "$(id -u)" -eq 0 ] || { echo "no Quick start check: needs root"; exit 77; }
for tool in systemd-nspawn nsenter unshare git; do
    command -v "$tool" >/dev/null || { echo "no Quick start check: $tool is not installed"; exit 77; }
done
mkdir -p "$cache_dir"
packages=$(bash "$source_dir/tools/quickstart.sh" packages "$source_dir/README.md")
commands=$(bash "$source_dir/tools/quickstart.sh" commands "$source_dir/README.md")
echo "Quick start packages: $(tr '\n' ' ' <<<"$packages")"

# The skips a booted system shows, as the end of the test run names them
# (sorted): those that need the library's source, and the kernels' runs,
# which need qemu-system: the Quick start gives neither.
expected_skips="Skipped: Build.BoardTable: no wiringPi source: set FLOWPUMP_WIRINGPI_SOURCE
Skipped: Build.PinTable: no wiringPi source: set FLOWPUMP_WIRINGPI_SOURCE
Skipped: Kernels.Debian12_x86_64: kernel not run: no qemu-system-x86_64 (install qemu-system-x86)
Skipped: Kernels.Debian13_x86_64: kernel not run: no qemu-system-x86_64 (install qemu-system-x86)
Skipped: RealLibrary.Tests: no wiringPi source: set FLOWPUMP_WIRINGPI_SOURCE"
expected_skip_count=$(wc -l <<<"$expected_skips")

# Runs inside the container, with nothing of the caller's environment: the
# packages and commands are in files beside it.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
inside=$scratch/inside.sh
cat >"$inside" <<'INSIDE'
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
start=$SECONDS
apt-get update -q
# Recommended packages are left out: what the line names must be enough.
# shellcheck disable=SC2046 # one package a word
apt-get install -y -q --no-install-recommends $(cat /root/quickstart.packages)
echo "== packages installed in $((SECONDS - start)) s"
cd /root/flowpump
while IFS= read -r command; do
    start=$SECONDS
    echo "== $command"
    eval "$command"
    echo "== done in $((SECONDS - start)) s: $command"
done </root/quickstart.commands
INSIDE

# RELEASE: the Quick start in a fresh copy of its root, booted; the log in
# the cache. In a subshell of its own, which powers the container off and
# removes the copy when it ends.
try_release() (
    trap - EXIT
    release=$1 status=0
    # One check of a release at a time on this machine: another waits here,
    # so that neither writes over the other's log nor takes apt's cache.
    exec 8>"$cache_dir/quickstart-$release.check.lock"
    flock 8
    log=$cache_dir/quickstart-$release.log
    : >"$log"
    # The caller reads a copy made while the lock is still held: the next
    # check of this release may begin the log anew as soon as it is free.
    keep_log() { cp "$log" "$scratch/quickstart-$release.log"; }
    trap keep_log EXIT
    base=$(bash "$source_dir/tests/containers/debian_root.sh" "$release" "quickstart-systemd-$release" systemd) ||
        status=$?
    if [ $status -ne 0 ]; then
        echo "$release: no root file system" >"$log"
        exit $status
    fi
    work=$(mktemp -d "$cache_dir/quickstart-$release.run.XXXXXX")
    root=$work/root apt_cache=$cache_dir/quickstart-$release.apt
    container_nspawn_pid="" container_init_pid=""
    # The container's cgroup: on the unified hierarchy a group of its own
    # under this script's, as the services test gives its containers, so
    # that the releases side by side do not share the groups systemd-nspawn
    # makes where it starts; on the legacy one, the same in a unified
    # hierarchy of its own (tests/containers/boot.sh).
    cgroup=flowpump-quickstart-$release-$BASHPID group=""
    if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then
        group=/sys/fs/cgroup$(sed -n 's/^0:://p' /proc/self/cgroup)/$cgroup
    fi
    end() {
        container_power_off 300
        container_remove_groups "$cgroup" "$group"
        rm -rf "$work"
        keep_log
    }
    trap end EXIT
    cp -a --reflink=auto "$base" "$root"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # The copy is thrown away after the run: dpkg need not sync every file.
    echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/quickstart-unsafe-io"
    mkdir -p "$apt_cache/archives/partial" "$apt_cache/lists/partial" "$root/root/flowpump"
    # The sources as a clone has them: the tracked files (and new ones not
    # ignored), as they are in the work tree.
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
        tar --null -T - --ignore-failed-read -cf - 2>/dev/null) |
        tar -xf - -C "$root/root/flowpump"
    cp "$inside" "$root/root/quickstart.sh"
    echo "$packages" >"$root/root/quickstart.packages"
    echo "$commands" >"$root/root/quickstart.commands"
    # Run by the container's own systemd, as a user's command would run
    # there, with its cgroup given to it: the services test's containers
    # boot in it. (A unit of its own: systemd-run needs a D-Bus, which the
    # Quick start does not install.)
    cat >"$root/etc/systemd/system/flowpump-quickstart.service" <<EOF
[Unit]
Description=The README's Quick start

[Service]
Type=oneshot
ExecStart=/bin/bash /root/quickstart.sh
StandardOutput=append:/root/quickstart.log
StandardError=inherit
TimeoutStartSec=infinity
Delegate=yes
EOF

    # The tests in it may run the real library (where its source is given)
    # only where it finds neither /dev/mem (as root it maps that first, and
    # it is this machine's memory) nor a PCI device: systemd-nspawn makes no
    # /dev/mem, and the PCI devices are hidden from its /sys.
    nspawn=(systemd-nspawn -D "$root" --boot --register=no --keep-unit --console=pipe
        --machine="flowpump-quickstart-$release"
        --bind="$apt_cache/archives:/var/cache/apt/archives"
        --bind="$apt_cache/lists:/var/lib/apt/lists")
    for hidden in /sys/bus/pci /sys/class/pci_bus /sys/devices/pci*; do
        [ -e "$hidden" ] && nspawn+=("--tmpfs=${hidden//:/\\:}:mode=0555")
    done
    echo "== booting Debian $release" >>"$log"
    container_start "$cgroup" "$group" "$work/console.log" "${nspawn[@]}"
    inside() { nsenter -t "$container_init_pid" -a "$@"; }
    state=""
    if container_init 300; then
        state=$(container_boot_state "$container_init_pid")
    fi
    case $state in
    running | degraded) echo "== booted: $state, $(inside systemctl --version | head -n 1)" >>"$log" ;;
    *)
        cat "$work/console.log" >>"$log"
        echo "FAIL: $release: the container did not boot ('$state')" >>"$log"
        exit 1
        ;;
    esac
    if inside sh -c ': </dev/mem' 2>/dev/null; then
        echo "FAIL: $release: /dev/mem can be opened in the container" >>"$log"
        exit 1
    fi

    inside systemctl start flowpump-quickstart.service >"$work/start.log" 2>&1 || status=$?
    cat "$root/root/quickstart.log" "$work/start.log" >>"$log"
    cp "$root/root/flowpump/build/Testing/Temporary/LastTest.log" "$cache_dir/quickstart-$release.tests.log" 2>/dev/null || true
    [ $status -eq 0 ] || { echo "FAIL: $release: the Quick start failed (status $status)" >>"$log"; exit 1; }

    # flowburst ran, and every test ran and passed but those expected.
    failed=0
    for line in "Pump is turning ON..." "Pump is now OFF. Exiting..."; do
        grep -qxF "$line" "$log" || { echo "FAIL: $release: flowburst did not print '$line'" >>"$log"; failed=1; }
    done
    skips=$(grep '^Skipped: ' "$log" | sort || true)
    [ "$skips" = "$expected_skips" ] ||
        { echo "FAIL: $release: skips other than those expected: ${skips:-none}" >>"$log"; failed=1; }
    report=$root/root/flowpump/build/Testing/results.xml
    if [ ! -f "$report" ]; then
        echo "FAIL: $release: no test report" >>"$log"
        failed=1
    else
        # The report's own counts, on the lines of its testsuite element.
        count() { grep -oE "^[[:space:]]*$1=\"[0-9]+\"" "$report" | head -n 1 | tr -dc 0-9; }
        tests=$(count tests) failures=$(count failures) skipped=$(count skipped)
        if [ "$failures" != 0 ] || [ "$skipped" != "$expected_skip_count" ]; then
            echo "FAIL: $release: the report counts ${tests:-?} tests, ${failures:-?} failures, ${skipped:-?} skipped" >>"$log"
            failed=1
        else
            echo "== $tests tests, all passed but the expected skips" >>"$log"
        fi
        # The services test ran and passed in this booted system.
        services=$(grep -E '<testcase [^>]*name="Services.UnderSystemd"' "$report" | grep -oE ' status="[a-z]+"' || true)
        if [ "$services" = ' status="run"' ]; then
            echo "== Services.UnderSystemd: $(grep -E '^services and package: ' "$cache_dir/quickstart-$release.tests.log" | tail -n 1)" >>"$log"
        else
            echo "FAIL: $release: Services.UnderSystemd did not run" >>"$log"
            failed=1
        fi
    fi
    exit $failed
)

pids=()
for release in "${releases[@]}"; do
    try_release "$release" &
    pids+=($!)
done
failed=0 cannot=0
for index in "${!releases[@]}"; do
    release=${releases[$index]} status=0
    wait "${pids[$index]}" || status=$?
    log=$cache_dir/quickstart-$release.log kept=$scratch/quickstart-$release.log
    case $status in
    0) grep -E '^(== |Skipped: )' "$kept" | sed -E "s/^(== )?/$release: /" ;;
    77) echo "$release: skipped, no Debian $release root could be built"; cannot=1 ;;
    *) tail -n 80 "$kept"; echo "FAIL: $release (log: $log)"; failed=1 ;;
    esac
done
[ $failed -eq 0 ] || exit 1
[ $cannot -eq 0 ] || exit 77
echo "Quick start: passed on ${releases[*]}"
