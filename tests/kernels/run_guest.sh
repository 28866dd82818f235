#!/usr/bin/env bash
# Boots a Debian kernel under qemu-system with a minimal guest made here (an
# initramfs: busybox, the test programs at their build paths, their
# libraries, an init) and runs there, natively, the tests that depend on how
# a kernel delivers signals, blocks and shows a process in /proc. The guest's
# init prints the kernel it runs on, runs each step, checks that it ran
# something and skipped nothing, and ends with its verdict line; the verdict
# is that line, read from the serial console. A guest that ends without one
# fails, and so does one still running after the time-out, which says so.
#
# Skips (77) where the emulator is missing or the kernel cannot be fetched;
# with FLOWPUMP_REQUIRE_KERNELS=1 (CI) that is a failure.
#
# Usage: run_guest.sh MACHINE RELEASE WORK STRIP LIBRARY_DIRS TESTS FILTER
#                     STRESS STRESS_RUNS FILE...
#   MACHINE       pc (x86_64), raspi3b (aarch64) or raspi2b (armhf)
#   RELEASE       the Debian release whose kernel boots (bookworm, trixie)
#   WORK          a folder of this run's own (the fetched kernel stays there)
#   STRIP         the build's strip, for a small initramfs
#   LIBRARY_DIRS  where the build's libraries are, colons between
#   TESTS         the GoogleTest program, run with --gtest_filter=FILTER
#   STRESS        the stress harness, run for each program STRESS_RUNS times
#   FILE...       what the tests start (programs, board, its library)
set -euo pipefail
machine=$1 release=$2 work=$3 strip=$4 library_dirs=$5 tests=$6 filter=$7
stress=$8 stress_runs=$9
shift 9
files=("$tests" "$stress" "$@")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The last resort, far beyond what a guest takes (docs/testing.md has the
# times): a guest held up for good, not one that is slow.
time_out_s=2400

skip() {
    echo "kernel not run: $*"
    if [ "${FLOWPUMP_REQUIRE_KERNELS:-0}" = 1 ]; then
        echo "FAIL: FLOWPUMP_REQUIRE_KERNELS=1, so the kernel's run must happen"
        exit 1
    fi
    exit 77
}

# The machine's emulator, its Debian architecture and kernel flavour, its
# serial console and what the kernel boots with.
case $machine in
pc)
    qemu=qemu-system-x86_64 package=qemu-system-x86 arch=amd64 flavour=amd64
    console=ttyS0 dtb=""
    machine_options=(-M pc -cpu max -smp 2 -m 1024)
    ;;
raspi3b)
    qemu=qemu-system-aarch64 package=qemu-system-arm arch=arm64 flavour=arm64
    console=ttyAMA0 dtb=broadcom/bcm2837-rpi-3-b.dtb
    machine_options=(-M raspi3b)
    ;;
raspi2b)
    qemu=qemu-system-arm package=qemu-system-arm arch=armhf flavour=armmp
    console=ttyAMA0 dtb=bcm2836-rpi-2-b.dtb
    machine_options=(-M raspi2b)
    ;;
*)
    echo "FAIL: no machine '$machine' (pc, raspi3b, raspi2b)"
    exit 1
    ;;
esac
command -v "$qemu" >/dev/null || skip "no $qemu (install $package)"
for tool in cpio gzip readelf "$strip"; do
    command -v "$tool" >/dev/null || skip "no $tool to make the guest's initramfs"
done

kernel_work=$work/$release-$arch
if ! why=$(bash "$here/fetch_guest_packages.sh" "$release" "$arch" "$flavour" "$kernel_work" 2>&1); then
    echo "$why"
    skip "Debian's $release kernel for $arch not fetched: ${why##*$'\n'}"
fi
packages=$kernel_work/root
# The first of the paths given that exists, or nothing.
first() {
    local path
    for path in "$@"; do
        [ -e "$path" ] && { echo "$path"; return; }
    done
    return 0
}
kernel=$(first "$packages"/boot/vmlinuz-*)
# Debian 13's has /bin in /usr.
busybox=$(first "$packages"/bin/busybox "$packages"/usr/bin/busybox)
if [ -z "$kernel" ] || [ -z "$busybox" ]; then
    echo "FAIL: no vmlinuz and busybox in $packages"
    exit 1
fi
if [ -n "$dtb" ]; then
    dtb=$(first "$packages"/usr/lib/linux-image-*/"$dtb")
    [ -n "$dtb" ] || { echo "FAIL: the kernel package holds no device tree for $machine"; exit 1; }
fi

# The guest's files: the test programs at their build paths, so that the
# paths built into the runner hold; every library they need, found in
# LIBRARY_DIRS or beside them, in /lib (which every loader path leads to).
guest=$work/guest
rm -rf "$guest"
mkdir -p "$guest"/{bin,sbin,lib,proc,sys,dev,tmp,root} "$guest/usr/bin" "$guest/usr/sbin"
ln -s lib "$guest/lib64"
ln -s ../lib "$guest/usr/lib"
cp "$busybox" "$guest/bin/busybox"
IFS=: read -r -a search <<<"$library_dirs"
for file in "${files[@]}"; do search+=("$(dirname "$file")"); done
declare -A copied=()
add_libraries() {
    local needed dir found
    for needed in $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        [ -z "${copied[$needed]:-}" ] || continue
        found=""
        for dir in "${search[@]}"; do
            if [ -f "$dir/$needed" ]; then
                found=$(readlink -f "$dir/$needed")
                break
            fi
        done
        [ -n "$found" ] || { echo "FAIL: $needed, which $1 needs, is in none of $library_dirs"; exit 1; }
        copied[$needed]=1
        "$strip" --strip-debug -o "$guest/lib/$needed" "$found"
        add_libraries "$found"
    done
}
for file in "${files[@]}"; do
    mkdir -p "$guest$(dirname "$file")"
    "$strip" --strip-debug -o "$guest$file" "$file"
    chmod +x "$guest$file"
    add_libraries "$file"
    interpreter=$(readelf -l "$file" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
    if [ -n "$interpreter" ] && [ ! -e "$guest$interpreter" ]; then
        for dir in "${search[@]}"; do
            if [ -f "$dir/$(basename "$interpreter")" ]; then
                mkdir -p "$guest$(dirname "$interpreter")"
                cp -L "$dir/$(basename "$interpreter")" "$guest$interpreter"
                break
            fi
        done
        [ -e "$guest$interpreter" ] || { echo "FAIL: no $interpreter in $library_dirs"; exit 1; }
    fi
done
# A library the loader looks for under the multiarch folder finds it too.
for dir in "${search[@]}"; do
    case $dir in */lib/*-linux-gnu*) ln -sfn . "$guest/lib/$(basename "$dir")" ;; esac
done

sed -e "s|@TESTS@|$tests|" -e "s|@FILTER@|$filter|" -e "s|@STRESS@|$stress|" \
    -e "s|@STRESS_RUNS@|$stress_runs|" "$here/guest_init.sh" >"$guest/init"
chmod +x "$guest/init"
(cd "$guest" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"

log=$work/console.log
rm -f "$log"
# The guest's verdict line, once it is there.
verdict_in_log() {
    sed -n 's/^flowpump-guest: verdict \([a-z]*\).*/\1/p' "$log" 2>/dev/null | head -n 1 || true
}
# The kernel's own crypto self-tests are not what is tested here. One of
# them once held a CI guest's CPU for its whole time-out, before init.
qemu_command=("$qemu" "${machine_options[@]}" -kernel "$kernel" -initrd "$work/initramfs.gz"
    -append "console=$console rdinit=/init quiet loglevel=3 panic=-1 cryptomgr.notests=1"
    -display none -monitor none -serial "file:$log" -no-reboot)
[ -z "$dtb" ] || qemu_command+=(-dtb "$dtb")
# A kernel that reports a CPU held (a soft lockup) twice before the init
# has printed its first line is stuck in the emulated boot, where nothing
# of the project has run yet: that boot is made again, at most twice. One
# report may be a host too busy for a while, and the boot goes on; once
# the init has spoken, such reports are only kept in the log.
held_before_init() {
    ! grep -q '^flowpump-guest: ' "$log" 2>/dev/null &&
        [ "$(grep -c 'soft lockup' "$log" 2>/dev/null)" -ge 2 ]
}
start=$SECONDS
boots=0
while :; do
    boots=$((boots + 1))
    rm -f "$log"
    echo "booting: ${qemu_command[*]}"
    "${qemu_command[@]}" </dev/null &
    qemu_pid=$!
    trap 'kill "$qemu_pid" 2>/dev/null || true' EXIT
    verdict=""
    timed_out=0
    held=0
    while kill -0 "$qemu_pid" 2>/dev/null; do
        verdict=$(verdict_in_log)
        [ -z "$verdict" ] || break
        # A Raspberry Pi's kernel halts where it cannot reset the machine: its
        # end is its last words.
        if grep -qE 'Kernel panic|reboot: (System halted|Power down)|System halted' "$log" 2>/dev/null; then
            sleep 1
            break
        fi
        if held_before_init; then
            held=1
            break
        fi
        if [ $((SECONDS - start)) -ge $time_out_s ]; then
            timed_out=1
            break
        fi
        sleep 1
    done
    verdict=$(verdict_in_log)
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
    trap - EXIT
    [ "$held" = 1 ] && [ "$boots" -lt 3 ] || break
    echo "boot $boots: the kernel reported a CPU held twice before the init started; its log:"
    tr -d '\r' <"$log"
    echo "booting again"
done
tr -d '\r' <"$log"
echo "the guest ran $((SECONDS - start)) s"
echo "kernel: $(sed -n 's/^flowpump-guest: uname -r //p' "$log" | tr -d '\r')" \
    "$(sed -n 's/^flowpump-guest: uname -m //p' "$log" | tr -d '\r') (Debian $release on $machine)"
if [ "$held" = 1 ]; then
    echo "FAIL: in each of $boots boots the kernel held a CPU before the init started"
    exit 1
fi
if [ "$timed_out" = 1 ] && [ -z "$verdict" ]; then
    echo "FAIL: the guest gave no verdict within the time-out of $time_out_s s"
    exit 1
fi
if ! grep -q '^flowpump-guest: uname -r ' "$log" || ! grep -q '^flowpump-guest: uname -m ' "$log"; then
    echo "FAIL: the guest never said which kernel it ran"
    exit 1
fi
case $verdict in
pass) exit 0 ;;
fail) echo "FAIL: a step failed in the guest (above)"; exit 1 ;;
*) echo "FAIL: the guest ended without its verdict"; exit 1 ;;
esac
