#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# One Debian release's container, booted with systemd-nspawn from a copy of
# its root file system, with the project's package installed by dpkg -i as
# a user would, and every case tried as a user would meet it. Each case is
# checked in the board's trace (one per unit) and in systemd's state and
# journal. The cases are in cases.sh, each from a known state of the package
# and the container (begin_case, in lib.sh); a case that fails is named, and
# the run goes on to the next.
#
# The board is the real wiringPi library where it is given (GPIO_BLOCK and
# wiringpi-real.deb): the container is a Raspberry Pi 4 to it, whose GPIO
# block is a file on the host, one per unit, made and checked by GPIO_BLOCK;
# PIN_CALL_TRACE, preloaded into the unit's programs, writes each pin call
# into the unit's trace, in its order, with what it wrote into the block. A case that cannot run on it says why, and runs on the
# stand-in package, the simulated board, instead.
#
# Drop-ins add only what the test's board needs, and are never shipped: the
# simulated board's trace file; the real library's board identity and GPIO
# block; and those of a case (a failing set-up, a slowed clock).
#
# Usage: services_on_release.sh RELEASE ROOT DEBS VERSION PIN RUN_MS ON_MS
#        OFF_MS LONG_RUN_MS UPGRADE_ON_MS [GPIO_BLOCK PIN_CALL_TRACE]
#        services_on_release.sh --names   (the cases' names, one a line)
# DEBS holds wiringpi.deb (the stand-in, the simulated board's package) and
# wiringpi-old.deb (3.13+boardsim), readme/ (the README's commands for a PC and the
# packages its builds made, where they put them),
# flowpump.deb (VERSION), flowpump-upgrade.deb (VERSION+1, an on-phase of
# UPGRADE_ON_MS) and flowpump-long-run.deb (VERSION+2, a run of
# LONG_RUN_MS); with GPIO_BLOCK, also wiringpi-real.deb, the real library.
# FLOWPUMP_SERVICES_CASES, where set, names the cases to run (commas or
# spaces between), which run in the table's order; by default every one.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=cases.sh
source "$here/cases.sh"
if [ "${1:-}" = --names ]; then
    for entry in "${services_cases[@]}"; do echo "${entry%%|*}"; done
    exit 0
fi
release=$1 cache=$2 debs=$3 version=$4
pin=$5 run_ms=$6 on_ms=$7 off_ms=$8 long_run_ms=$9 upgrade_on_ms=${10}
gpio_block=${11:-} pin_call_trace=${12:-}
real_library=0 stand_in_only="no real wiringPi library given"
[ -n "$gpio_block" ] && [ -f "$pin_call_trace" ] && [ -f "$debs/wiringpi-real.deb" ] && real_library=1
# shellcheck source=../containers/boot.sh
source "$here/../containers/boot.sh"
# shellcheck source=lib.sh
source "$here/lib.sh"

# The cases chosen, in the table's order.
chosen=()
wanted=" $(tr ',' ' ' <<<"${FLOWPUMP_SERVICES_CASES:-}") "
for name in $wanted; do
    known=0
    for entry in "${services_cases[@]}"; do [ "${entry%%|*}" != "$name" ] || known=1; done
    [ $known = 1 ] || { echo "FAIL: no case named '$name'; the cases: $(bash "$0" --names | tr '\n' ' ')"; exit 1; }
done
for entry in "${services_cases[@]}"; do
    [ -z "${FLOWPUMP_SERVICES_CASES:-}" ] || [[ $wanted == *" ${entry%%|*} "* ]] && chosen+=("$entry")
done

work=$(mktemp -d "/var/tmp/flowpump-$release.XXXXXX")
root=$work/root
cleanup() {
    container_power_off 150
    container_remove_groups "$cgroup" ""
    [ -n "${FLOWPUMP_KEEP_WORK:-}" ] && { echo "kept $work"; return; }
    rm -rf "$work"
}
trap cleanup EXIT
cp -a --reflink=auto "$cache" "$root"
mkdir "$root/root/debs"
cp "$debs"/*.deb "$root/root/debs/"
trace_dropins
if [ "$real_library" = 1 ]; then real_board; else stand_in_board; fi
share_dropins_with_failsafe

# Each case in turn; one that fails is named, and the next one runs. A
# command of a case that fails unchecked fails the case (unchecked_failure)
# rather than ending the run.
failed_cases=()
for entry in "${chosen[@]}"; do
    IFS='|' read -r -a run <<<"$entry"
    case_failed=0 case_start=$SECONDS
    set +e -E
    trap 'unchecked_failure $? "$BASH_COMMAND" "${FUNCNAME[0]:-}"' ERR
    "${run[@]:1}"
    end_case
    trap - ERR
    set -e +E
    if [ $case_failed = 0 ]; then
        echo "-- ${run[0]}: passed ($((SECONDS - case_start)) s)"
    else
        echo "-- ${run[0]}: FAILED ($((SECONDS - case_start)) s)"
        failed_cases+=("${run[0]}")
    fi
done
[ $real_board_failed = 0 ] || failed_cases+=("(the real library's board)")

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
if [ ${#failed_cases[@]} -gt 0 ]; then
    echo "FAIL: Debian $release: ${#failed_cases[@]} of the ${#chosen[@]} cases run failed: ${failed_cases[*]}"
    exit 1
fi
if [ -n "${FLOWPUMP_SERVICES_CASES:-}" ]; then
    echo "Debian $release: the cases chosen passed (${#chosen[@]} of ${#services_cases[@]})"
else
    echo "Debian $release: every case passed"
fi
