#!/usr/bin/env bash
# The README's Quick start, as a new user meets it on fresh Debian 12 and 13
# systems: in a copy of a minimal (minbase) root of each release, as root in
# a chroot, apt-get installs exactly the packages its apt-get line names,
# read from README.md, and its commands run in a copy of the sources. Any
# failure fails, and so does any skipped test but the services test, which
# boots no container inside a chroot, and the tests against the real
# library, whose source the Quick start does not give.
#
# The releases run at once. Each minbase root is built once per machine
# (tests/containers/debian_root.sh) and copied for every run; the packages
# and lists apt downloads are kept beside it in FLOWPUMP_ROOTFS_CACHE
# (default /var/cache/flowpump-tests) for the next run, and so is each
# release's log.
#
# Exits 77, with the reason, where no root can be had (not root, no
# debootstrap, no mirror).
# Usage: check_quickstart.sh [RELEASE...]   (default: bookworm trixie)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie)
cache_dir=${FLOWPUMP_ROOTFS_CACHE:-/var/cache/flowpump-tests}

[ "$(id -u)" -eq 0 ] || { echo "no Quick start check: needs root"; exit 77; }
for tool in unshare chroot git; do
    command -v "$tool" >/dev/null || { echo "no Quick start check: $tool is not installed"; exit 77; }
done
packages=$(bash "$source_dir/tools/quickstart.sh" packages "$source_dir/README.md")
commands=$(bash "$source_dir/tools/quickstart.sh" commands "$source_dir/README.md")
echo "Quick start packages: $(tr '\n' ' ' <<<"$packages")"

# The skips a chroot may show, as the end of the test run names them.
expected_skips="Skipped: RealLibrary.Tests: no wiringPi source: set FLOWPUMP_WIRINGPI_SOURCE
Skipped: Services.UnderSystemd: no container: running in a chroot"

# Runs inside the chroot, with nothing of the caller's environment.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
inside=$scratch/inside.sh
cat >"$inside" <<'INSIDE'
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
start=$SECONDS
apt-get update -q
# Recommended packages are left out: what the line names must be enough.
apt-get install -y -q --no-install-recommends $QUICKSTART_PACKAGES
echo "== packages installed in $((SECONDS - start)) s"
cd /root/flowpump
while IFS= read -r command; do
    start=$SECONDS
    echo "== $command"
    eval "$command"
    echo "== done in $((SECONDS - start)) s: $command"
done <<<"$QUICKSTART_COMMANDS"
INSIDE

# RELEASE: the Quick start in a fresh copy of its root; the log in the cache.
# In a subshell of its own, which removes the copy when it ends.
try_release() (
    trap - EXIT
    release=$1 status=0
    log=$cache_dir/quickstart-$release.log
    base=$(bash "$source_dir/tests/containers/debian_root.sh" "$release" "quickstart-$release") ||
        status=$?
    if [ $status -ne 0 ]; then
        echo "$release: no root file system" >"$log"
        exit $status
    fi
    work=$(mktemp -d "$cache_dir/quickstart-$release.run.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    root=$work/root apt_cache=$cache_dir/quickstart-$release.apt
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
    cp "$inside" "$root/inside.sh"

    # Mounts in a namespace of their own, gone when it ends. Its first
    # process stays outside the chroot, as a system's init would.
    # shellcheck disable=SC2016 # expanded by that shell
    unshare --mount --pid --fork --mount-proc="$root/proc" bash -c '
        root=$1 apt_cache=$2
        mount --rbind /dev "$root/dev"
        mount --rbind /sys "$root/sys"
        mount --bind "$apt_cache/archives" "$root/var/cache/apt/archives"
        mount --bind "$apt_cache/lists" "$root/var/lib/apt/lists"
        chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
            QUICKSTART_PACKAGES="$3" QUICKSTART_COMMANDS="$4" bash /inside.sh
        status=$?
        exit $status' quickstart "$root" "$apt_cache" "$packages" "$commands" \
        >"$log" 2>&1 || status=$?
    [ $status -eq 0 ] || { echo "FAIL: $release: the Quick start failed (status $status)" >>"$log"; exit 1; }

    # flowburst ran, and every test ran and passed but the one expected.
    failed=0
    for line in "Pump is turning ON..." "Pump is now OFF. Exiting..."; do
        grep -qxF "$line" "$log" || { echo "FAIL: $release: flowburst did not print '$line'" >>"$log"; failed=1; }
    done
    skips=$(grep '^Skipped: ' "$log" | sort || true)
    [ "$skips" = "$expected_skips" ] ||
        { echo "FAIL: $release: skips other than the expected two: ${skips:-none}" >>"$log"; failed=1; }
    report=$root/root/flowpump/build/Testing/results.xml
    if [ ! -f "$report" ]; then
        echo "FAIL: $release: no test report" >>"$log"
        failed=1
    else
        # The report's own counts, on the lines of its testsuite element.
        count() { grep -oE "^[[:space:]]*$1=\"[0-9]+\"" "$report" | head -n 1 | tr -dc 0-9; }
        tests=$(count tests) failures=$(count failures) skipped=$(count skipped)
        if [ "$failures" != 0 ] || [ "$skipped" != 2 ]; then
            echo "FAIL: $release: the report counts ${tests:-?} tests, ${failures:-?} failures, ${skipped:-?} skipped" >>"$log"
            failed=1
        else
            echo "== $tests tests, all passed but the two expected skips" >>"$log"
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
    log=$cache_dir/quickstart-$release.log
    case $status in
    0) grep -E '^(== |Skipped: )' "$log" | sed -E "s/^(== )?/$release: /" ;;
    77) echo "$release: skipped, no Debian $release root could be built"; cannot=1 ;;
    *) tail -n 80 "$log"; echo "FAIL: $release (log: $log)"; failed=1 ;;
    esac
done
[ $failed -eq 0 ] || exit 1
[ $cannot -eq 0 ] || exit 77
echo "Quick start: passed on ${releases[*]}"
