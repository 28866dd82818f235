#!/bin/sh
# The tests against the real library, where they cannot run: a skip with its
# reason, or a failure where they are required (FLOWPUMP_REQUIRE_REAL_LIBRARY=1).
# Usage: not_run.sh REASON
echo "$1"
if [ "${FLOWPUMP_REQUIRE_REAL_LIBRARY:-0}" = 1 ]; then
    echo "FAIL: FLOWPUMP_REQUIRE_REAL_LIBRARY=1, so the tests against the real library must run"
    exit 1
fi
exit 77
