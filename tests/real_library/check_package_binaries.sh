#!/usr/bin/env bash
# The Debian package's own programs against the real library: the package is
# built as for a board, unpacked, and the tests against the real library run
# its flowburst, flowcycle and fail-safe in place of the build's, in shards
# side by side (the cases wait in real time).
# Usage: check_package_binaries.sh BUILD_DIR BINDIR FAILSAFE TEST_COMMAND...
set -euo pipefail
build=$1 bindir=$2 failsafe=$3
shift 3
shards=8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" >"$work/cpack.log" ||
    { cat "$work/cpack.log"; exit 1; }
debs=("$work"/deb/*.deb)
[ "${#debs[@]}" -eq 1 ] || { echo "FAIL: expected one package, got ${debs[*]}"; exit 1; }
root=$work/root
dpkg-deb -x "${debs[0]}" "$root"
for program in "$bindir/flowburst" "$bindir/flowcycle" "$failsafe"; do
    [ -x "$root$program" ] || { echo "FAIL: the package has no $program"; exit 1; }
done
echo "$(basename "${debs[0]}"): its programs under the real library"

# The cases that run the programs; the others run the test's own helpers.
filter='-*LibraryBehaviour*:*BoardFileView*'
pids=()
for ((shard = 0; shard < shards; shard++)); do
    FLOWPUMP_TEST_PROGRAMS_ROOT=$root GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
        "$@" --gtest_filter="$filter" >"$work/shard-$shard.log" 2>&1 &
    pids+=($!)
done
failed=0
for ((shard = 0; shard < shards; shard++)); do
    if ! wait "${pids[$shard]}"; then
        failed=1
        grep -E '^\[  FAILED  \]|Failure|Which is|Expected' "$work/shard-$shard.log" | head -40
    fi
done
ran=$(cat "$work"/shard-*.log | grep -c '^\[       OK \]' || true)
echo "$ran cases passed with the package's programs"
[ "$ran" -gt 0 ] || { echo "FAIL: no case ran"; exit 1; }
exit $failed
