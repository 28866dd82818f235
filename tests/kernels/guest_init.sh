#!/bin/busybox sh
# shellcheck shell=dash
# The guest's init (run_guest.sh fills in the @...@): the file systems the
# tests read and write, the kernel it runs on, then each step; a step passes
# only if it ended with 0 and shows that it ran something, and skipped
# nothing. The last line is the verdict, which the host reads.
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
# /tmp is the initramfs's own, in memory already: a mount there would hide
# the test programs of a build that lies under /tmp.
chmod 1777 /tmp
export PATH=/bin:/sbin:/usr/bin:/usr/sbin HOME=/tmp TMPDIR=/tmp
# The programs run on this kernel, not under the build's emulator.
export FLOWPUMP_RUN_NATIVELY=1
cd /tmp || exit 1
echo "flowpump-guest: uname -r $(uname -r)"
echo "flowpump-guest: uname -m $(uname -m)"
echo "flowpump-guest: $(grep -c ^processor /proc/cpuinfo) processors"

failed=0
# Runs a step, its output to the console and to /tmp/step.out.
step() {
    echo "flowpump-guest: step $*"
    ("$@"; echo $? >/tmp/step.status) 2>&1 | tee /tmp/step.out
    status=$(cat /tmp/step.status)
    echo "flowpump-guest: step ended with $status"
    [ "$status" = 0 ]
}
refuse() {
    echo "flowpump-guest: FAIL: $*"
    failed=1
}

if step @TESTS@ --gtest_filter='@FILTER@' --gtest_color=no; then
    passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' /tmp/step.out)
    [ "${passed:-0}" -gt 0 ] || refuse "no test ran"
    ! grep -q '^\[  SKIPPED \]' /tmp/step.out || refuse "a test skipped"
    # Each pattern of the filter ran tests of its own.
    set -f
    for pattern in $(echo '@FILTER@' | tr ':' ' '); do
        suite=${pattern%\*}
        suite=${suite%.}
        grep -q "^\[----------\] [1-9][0-9]* tests\{0,1\} from $suite" /tmp/step.out ||
            refuse "no test of $pattern ran"
    done
    set +f
else
    refuse "the tests failed"
fi
for program in flowburst flowcycle; do
    if step @STRESS@ --program $program --runs @STRESS_RUNS@ --jobs 2; then
        grep -q '^runs: [1-9]' /tmp/step.out || refuse "the stress run of $program ran nothing"
        grep -q '^violations: 0 runs' /tmp/step.out || refuse "the stress run of $program gave no count of violations"
    else
        refuse "the stress run of $program failed"
    fi
done

if [ "$failed" = 0 ]; then
    echo "flowpump-guest: verdict pass"
else
    echo "flowpump-guest: verdict fail"
fi
sync
poweroff -f
