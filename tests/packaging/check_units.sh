#!/usr/bin/env bash
# The unit files pass systemd-analyze verify, start the installed programs,
# and stop them with SIGINT, the one signal that leaves the pump line LOW.
# Usage: check_units.sh BUILD_DIR BINDIR UNITDIR MANDIR
set -euo pipefail
command -v systemd-analyze >/dev/null || { echo "systemd-analyze not installed"; exit 77; }
build=$1 bindir=$2 unitdir=$3 mandir=$4
failed=0
fail() { echo "FAIL: $*"; failed=1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --component programs >/dev/null

units=(flowcycle.service flowburst.service flowburst.timer)
for unit in "${units[@]}"; do
    [ -f "$stage$unitdir/$unit" ] || fail "$unit is not installed in $unitdir"
done
grep -qx "ExecStart=.* $bindir/flowcycle" "$stage$unitdir/flowcycle.service" ||
    fail "flowcycle.service does not start $bindir/flowcycle"
grep -qx "ExecStart=$bindir/flowburst" "$stage$unitdir/flowburst.service" ||
    fail "flowburst.service does not start $bindir/flowburst"
for unit in flowcycle.service flowburst.service; do
    grep -qx "KillSignal=SIGINT" "$stage$unitdir/$unit" || fail "$unit is not stopped with SIGINT"
    if grep -qE "^(ExecStop=|SendSIGHUP=yes)" "$stage$unitdir/$unit"; then
        fail "$unit sends something other than SIGINT first"
    fi
done
grep -qx "Type=oneshot" "$stage$unitdir/flowburst.service" || fail "flowburst.service is not oneshot"
grep -qx "WantedBy=timers.target" "$stage$unitdir/flowburst.timer" || fail "flowburst.timer has no install target"

# systemd-analyze checks that the programs exist; they are staged, not
# installed, so verify copies that point at the staged ones.
mkdir "$stage/verify"
for unit in "${units[@]}"; do
    sed "s|\(ExecStart=.*\)$bindir/flow|\1$stage$bindir/flow|" "$stage$unitdir/$unit" >"$stage/verify/$unit"
done
if ! report=$(cd "$stage/verify" && MANPATH=$stage$mandir \
    systemd-analyze verify "${units[@]}" 2>&1); then
    fail "systemd-analyze verify: $report"
elif [ -n "$report" ]; then
    fail "systemd-analyze verify: $report"
fi
exit $failed
