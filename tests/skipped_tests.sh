#!/usr/bin/env bash
# After a test run: one line for each test that was skipped, with the last
# line it printed, its reason, so a skip is explained without ctest -V.
# Reads the run's JUnit report (the test presets ask ctest for one); prints
# nothing where there is none. Never fails the run itself.
# Usage: skipped_tests.sh JUNIT_REPORT
set -uo pipefail
report=$1
[ -f "$report" ] || exit 0

awk '
function unescape(text) {
    gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text)
    gsub(/&quot;/, "\"", text); gsub(/&apos;/, "\047", text)
    gsub(/&amp;/, "\\&", text)
    return text
}
/^[ \t]*<testcase / {
    name = $0; sub(/.* name="/, "", name); sub(/".*/, "", name)
    skipped = ($0 ~ / status="notrun"/); reason = ""; inside = 0
}
/<system-out>/ { inside = 1; sub(/.*<system-out>/, "") }
inside {
    line = $0
    if (line ~ /<\/system-out>/) { sub(/<\/system-out>.*/, "", line); inside = 0 }
    # GoogleTest frames its output in lines that start with "[": the reason
    # of a GTEST_SKIP is the last line outside them.
    if (line ~ /[^ \t]/ && line !~ /^\[/) reason = line
}
/<\/testcase>/ && skipped {
    if (reason == "") reason = "(printed no reason)"
    printf "Skipped: %s: %s\n", unescape(name), unescape(reason)
    skipped = 0
}
' "$report"
exit 0
