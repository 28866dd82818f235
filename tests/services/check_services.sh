#!/usr/bin/env bash
# The package and its services under a real systemd, on both current Debian
# releases: Debian 12 (systemd 252) and Debian 13 (systemd 257, the base of
# today's Raspberry Pi OS). The project's own Debian package, built here for
# this machine's architecture, is installed with dpkg -i into a container
# booted with systemd-nspawn, beside the GPIO library, and taken through its
# whole life: install, the services' every end, upgrade, removal, purge,
# reinstall, a power cut and a boot, and a run longer than a minute
# (services_on_release.sh).
#
# The library is the real wiringPi, built here from its source archive into
# a package laid out as its own release package (/usr/lib/libwiringPi.so*,
# /usr/include/*.h), on a Raspberry Pi 4 whose GPIO block is a file: each
# case is then judged from the registers the library wrote. Without the
# archive, or for a case the real library cannot be given, a stand-in takes
# its place: the simulated board's wiringpi package, as the README's
# commands make it for a PC (the boardsim-package workflow), and the case
# is judged from the simulated board's trace. The output names the board
# of every case. One case follows the README's commands for a PC as they
# are written, with the packages they made.
#
# The packages, the stand-in and the real library are built in a copy of
# the oldest release's root with the build tools added (cmake, g++, make),
# not on this machine: a library or program built with a newer release's
# toolchain may need symbols that the older release's C library lacks
# (GLIBC_2.38 from Debian 13's), and what the oldest release builds loads on
# every later one. Only the tool that reads the real library's registers,
# which runs here beside the containers, is built on this machine.
#
# Skips (77) where no container can be had (not root, inside a chroot, no
# debootstrap or systemd-nspawn, no Debian root file system could be built,
# for a container or to build in); with FLOWPUMP_REQUIRE_CONTAINER=1 that is
# a failure.
# Each root file system is built once per machine, with the mirror of the
# machine's own apt sources, and kept in FLOWPUMP_ROOTFS_CACHE (default
# /var/cache/flowpump-tests). FLOWPUMP_RELEASES picks the releases, oldest
# first (default "bookworm trixie"), the first one's root builds the
# packages; each release's cases run in three containers, all side by side.
# FLOWPUMP_SERVICES_CASES picks the cases by name (commas between;
# services_on_release.sh --names lists them), each from a known state of
# its own (docs/containers.md); by default every one.
#
# Usage: check_services.sh SOURCE_DIR PIN RUN_MS ON_MS OFF_MS [WIRINGPI_SOURCE]
# (the pump settings of the build under test, which the packages repeat;
# WIRINGPI_SOURCE is the library's source, an archive of a release such as
# wiringpi-3.14.tar.gz or its unpacked folder, as FLOWPUMP_WIRINGPI_SOURCE
# takes it: empty or left out, every case runs on the stand-in)
set -euo pipefail
source_dir=$(cd "$1" && pwd)
pin=$2 run_ms=$3 on_ms=$4 off_ms=$5 wiringpi_source=${6:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
releases=${FLOWPUMP_RELEASES:-bookworm trixie}
# A case named wrong is said before anything is built.
if [ -n "${FLOWPUMP_SERVICES_CASES:-}" ]; then
    names=" $(bash "$here/services_on_release.sh" --names | tr '\n' ' ')"
    for name in $(tr ',' ' ' <<<"$FLOWPUMP_SERVICES_CASES"); do
        [[ $names == *" $name "* ]] || { echo "FAIL: no case named '$name'; the cases:$names"; exit 1; }
    done
fi
# Longer than a minute, the start time-out flowburst.service once had.
long_run_ms=61000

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
for tool in debootstrap systemd-nspawn nsenter unshare perl dpkg-deb; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
if [ -n "$wiringpi_source" ] && [ ! -e "$wiringpi_source" ]; then
    echo "FAIL: no wiringPi source at $wiringpi_source"
    exit 1
fi

work=$(mktemp -d /var/tmp/flowpump-packages.XXXXXX)
own_groups=()
cleanup() {
    local group
    for group in "${own_groups[@]}"; do
        find "$group" -depth -type d -exec rmdir {} + 2>/dev/null || true
    done
    [ -n "${FLOWPUMP_KEEP_WORK:-}" ] && { echo "kept $work"; return; }
    rm -rf "$work"
}
trap cleanup EXIT

# The containers' roots build while the packages do; the packages wait for
# the root they are built in.
for release in $releases; do
    bash "$source_dir/tests/containers/debian_root.sh" "$release" "services-$release" \
        systemd,systemd-sysv,dbus >"$work/root-$release.path" 2>"$work/root-$release.log" &
done
build_release=${releases%% *}
status=0
build_base=$(bash "$source_dir/tests/containers/debian_root.sh" "$build_release" \
    "build-$build_release" cmake,g++,make 2>"$work/build-root.log") || status=$?
if [ $status -ne 0 ]; then
    cat "$work/build-root.log"
    [ $status -eq 77 ] || { echo "FAIL: the Debian $build_release root to build in could not be had"; exit 1; }
    skip "no Debian $build_release root to build the packages in"
fi
# A copy, which the builds may write; the sources and this run's folder at
# their own paths in it, so that the build folders hold the same paths in
# it and here.
build_root=$work/build-root
cp -a --reflink=auto "$build_base" "$build_root"
mkdir -p "$build_root$source_dir" "$build_root$work"
# COMMAND...: run in the build root, in a mount namespace of its own, whose
# mounts go with it. Of this machine's environment only the build flags go
# in (CI's -Werror among them).
in_build_root() {
    # shellcheck disable=SC2016 # expanded by that shell
    unshare --mount --propagation private sh -c '
        root=$1 source=$2 work=$3
        shift 3
        mount --bind "$source" "$root$source" &&
            mount -o remount,bind,ro "$root$source" &&
            mount --bind "$work" "$root$work" &&
            mount --rbind /dev "$root/dev" &&
            mount -t proc proc "$root/proc" &&
            exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
                CFLAGS="${CFLAGS:-}" CXXFLAGS="${CXXFLAGS:-}" LDFLAGS="${LDFLAGS:-}" "$@"' \
        in-build-root "$build_root" "$source_dir" "$work" "$@"
}

# --- the packages -----------------------------------------------------------
# BUILD RUN_MS ON_MS: the project for /usr on the simulated board, packaged.
package() {
    local build=$work/build-$1
    in_build_root cmake -S "$source_dir" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr \
        -DFLOWPUMP_GPIO=boardsim -DBUILD_TESTING=OFF -DFLOWPUMP_PIN="$pin" \
        -DFLOWPUMP_RUN_MS="$2" -DFLOWPUMP_CYCLE_ON_MS="$3" \
        -DFLOWPUMP_CYCLE_OFF_MS="$off_ms" >"$build.log" 2>&1 &&
        in_build_root cmake --build "$build" -j "$(nproc)" >>"$build.log" 2>&1 &&
        in_build_root cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build" >>"$build.log" 2>&1 ||
        { cat "$build.log"; return 1; }
}
debs=$work/debs
mkdir "$debs"
arch=$(dpkg --print-architecture)
# The real library, from its source, as its own release package lays it
# out, built in the build root with the pin call trace preloaded into the
# programs that run it; and the tool that makes and checks the GPIO blocks,
# built here, where it runs.
real_library() {
    local unpacked=$work/wiringpi-source staged=$work/wiringpi-staged log=$work/wiringpi.log
    local source library_version
    if [ -d "$wiringpi_source" ]; then
        cp -a "$wiringpi_source" "$unpacked"
    else
        mkdir "$unpacked"
        (cd "$unpacked" && cmake -E tar xf "$wiringpi_source") >"$log" 2>&1 ||
            { cat "$log"; return 1; }
    fi
    # The source at the top, or in the one folder there.
    for source in "$unpacked" "$unpacked"/*/ ""; do
        [ -f "$source/VERSION" ] && [ -f "$source/wiringPi/Makefile" ] && break
    done
    [ -n "$source" ] || { echo "$wiringpi_source holds no wiringPi source"; return 1; }
    library_version=$(cat "$source/VERSION")
    in_build_root make -C "$source/wiringPi" -j "$(nproc)" >>"$log" 2>&1 &&
        in_build_root make -C "$source/wiringPi" install-deb DEB_DESTDIR="$staged" >>"$log" 2>&1 ||
        { cat "$log"; return 1; }
    # Its install points the link into the staging folder; on the board it
    # names the library beside it.
    ln -sfn "libwiringPi.so.$library_version" "$staged/usr/lib/libwiringPi.so"
    mkdir -p "$staged/DEBIAN"
    cat >"$staged/DEBIAN/control" <<EOF
Package: wiringpi
Version: $library_version
Architecture: $arch
Maintainer: flowpump developers <flowpump@example.org>
Depends: libc6, libcrypt1
Description: GPIO library for the Raspberry Pi (wiringPi)
 The library built from its own source, for the package's tests.
EOF
    dpkg-deb --root-owner-group -b "$staged" "$debs/wiringpi-real.deb" >>"$log" 2>&1 &&
        cmake -S "$source_dir" -B "$work/build-board" -DFLOWPUMP_GPIO=boardsim \
            -DFLOWPUMP_PIN="$pin" >>"$log" 2>&1 &&
        cmake --build "$work/build-board" --target gpio_block >>"$log" 2>&1 &&
        in_build_root sh -c 'g++ -shared -fPIC -O2 -Wall -Wextra $CXXFLAGS -I "$1/tests/board" \
            -o "$2" "$1/tests/board/pin_call_trace.cpp" -ldl' sh "$source_dir" "$work/pin_call_trace.so" >>"$log" 2>&1 ||
        { cat "$log"; return 1; }
}
# The README's packages for a PC, made by its own build commands (those of
# "The package and its services on a PC" that run cmake) in a copy of the
# sources, as a user makes them in a clone: the programs' package for the
# defaults, and the simulated board's, which is also the stand-in of every
# case. The README's case (readme_on_a_pc) runs its other commands.
readme=$debs/readme
readme_packages() {
    local command source=$work/readme-source log=$work/readme-build.log
    mkdir -p "$source" "$readme/build-boardsim-package" "$readme/build-package"
    tar -C "$source_dir" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$source" -xf - &&
        bash "$source_dir/tools/quickstart.sh" commands "$source_dir/README.md" \
            "### The package and its services on a PC" >"$readme/commands" || return 1
    while IFS= read -r command; do
        [[ $command == "cmake "* ]] || continue
        echo "== $command" >>"$log"
        # shellcheck disable=SC2016 # expanded by that shell
        in_build_root sh -c 'cd "$1" && eval "$2"' sh "$source" "$command" </dev/null >>"$log" 2>&1 ||
            { cat "$log"; return 1; }
    done <"$readme/commands"
    cp "$source"/build-boardsim-package/wiringpi_*.deb "$readme/build-boardsim-package/" &&
        cp "$source"/build-package/flowpump_*.deb "$readme/build-package/"
}
# The upgrade's cycle differs, so that its units and its program can be
# told from the old ones.
upgrade_on_ms=$((on_ms * 2))
readme_packages &
jobs=("$!:README's packages for a PC")
for build in "main $run_ms $on_ms" "upgrade $run_ms $upgrade_on_ms" "long $long_run_ms $long_run_ms"; do
    # shellcheck disable=SC2086 # three words
    package $build &
    jobs+=("$!:${build%% *} package")
done
gpio_block="" pin_call_trace=""
if [ -n "$wiringpi_source" ]; then
    real_library &
    jobs+=("$!:real wiringPi package")
    gpio_block=$work/build-board/tests/gpio_block
    pin_call_trace=$work/pin_call_trace.so
fi
for job in "${jobs[@]}"; do
    wait "${job%%:*}" || { echo "FAIL: the ${job#*:} could not be built"; exit 1; }
done
main_deb=$(echo "$work"/build-main/flowpump_*.deb)
version=$(dpkg-deb --field "$main_deb" Version)
cp "$main_deb" "$debs/flowpump.deb"
# The same package under later versions: the upgrade, and then the long run.
relabel() {
    local unpacked=$work/relabel-${3##*/}
    dpkg-deb -R "$1" "$unpacked"
    sed -i "s/^Version: .*/Version: $2/" "$unpacked/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$unpacked" "$3" >/dev/null
}
relabel "$(echo "$work"/build-upgrade/flowpump_*.deb)" "$version+1" "$debs/flowpump-upgrade.deb"
relabel "$(echo "$work"/build-long/flowpump_*.deb)" "$version+2" "$debs/flowpump-long-run.deb"

# What a board has installed from the library's own release: here the
# simulated board's package, where the real package puts the library; and
# the same as a release too old for the package, the last before the one
# that knows every board the package is for.
boardsim_deb=$(echo "$readme"/build-boardsim-package/wiringpi_*.deb)
cp "$boardsim_deb" "$debs/wiringpi.deb"
relabel "$boardsim_deb" "3.13+boardsim" "$debs/wiringpi-old.deb"

# --- the containers, side by side ---------------------------------------------
wait
# On the unified cgroup hierarchy systemd-nspawn puts the container and
# itself into groups it makes in the group it starts in (payload and
# supervisor): two containers started in one group would share them, and
# each one's systemd would take the other's units for its own. So there
# each container runs in a group of its own, under this script's. (On the
# legacy hierarchy, services_on_release.sh gives its container a unified
# hierarchy and a group of its own.)
parent_cgroup=""
if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then
    parent_cgroup=/sys/fs/cgroup$(sed -n 's/^0:://p' /proc/self/cgroup)
fi
# The cases chosen, in the table's order, in three containers a release
# that run side by side: the long run (over a minute, its pump on and
# nothing else happening) and half the random sequences in one, the other
# half in a second, the others in the third. Every case begins from a
# known state of its own, so any of them runs in any container.
chosen=()
wanted=" $(tr ',' ' ' <<<"${FLOWPUMP_SERVICES_CASES:-}") "
for name in $(bash "$here/services_on_release.sh" --names); do
    [ -z "${FLOWPUMP_SERVICES_CASES:-}" ] || [[ $wanted == *" $name "* ]] && chosen+=("$name")
done
shards=("" "" "")
for name in "${chosen[@]}"; do
    case $name in
    long-run | random-*[13579]) shards[0]+="$name " ;;
    random-*) shards[2]+="$name " ;;
    *) shards[1]+="$name " ;;
    esac
done
ran=()
for release in $releases; do
    if ! root=$(cat "$work/root-$release.path") || [ -z "$root" ]; then
        cat "$work/root-$release.log"
        skip "no Debian $release root file system"
    fi
    for shard in "${!shards[@]}"; do
        cases=${shards[$shard]% }
        [ -n "$cases" ] || continue
        in_group=()
        if [ -n "$parent_cgroup" ]; then
            group=$parent_cgroup/flowpump-services-$release-$shard-$$
            mkdir "$group" || { echo "FAIL: no cgroup of its own for a Debian $release container"; exit 1; }
            own_groups+=("$group")
            # shellcheck disable=SC2016 # expanded by that shell
            in_group=(sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' in-group "$group")
        fi
        FLOWPUMP_SERVICES_CASES=$cases "${in_group[@]}" bash "$here/services_on_release.sh" \
            "$release" "$root" "$debs" "$version" "$pin" "$run_ms" "$on_ms" "$off_ms" \
            "$long_run_ms" "$upgrade_on_ms" "$gpio_block" "$pin_call_trace" >"$work/$release-$shard.log" 2>&1 &
        ran+=("$release:$shard:$!")
    done
done
failed=0 skipped=""
for entry in "${ran[@]}"; do
    IFS=: read -r release shard pid <<<"$entry"
    status=0
    wait "$pid" || status=$?
    count=$(wc -w <<<"${shards[$shard]}")
    echo "=== Debian $release, container $((shard + 1)) of ${#shards[@]}: $count case$([ "$count" = 1 ] || echo s)"
    cat "$work/$release-$shard.log"
    case $status in
    0) ;;
    77) [[ $skipped == *" $release"* ]] || skipped="$skipped $release" ;;
    *) failed=1 ;;
    esac
done
[ $failed -eq 0 ] || exit 1
[ -z "$skipped" ] || skip "no container booted for:$skipped"
if [ -n "${FLOWPUMP_SERVICES_CASES:-}" ]; then
    echo "services and package: the cases chosen ($FLOWPUMP_SERVICES_CASES) passed on $releases"
else
    echo "services and package: every case passed on $releases"
fi
