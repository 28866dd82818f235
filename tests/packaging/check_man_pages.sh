#!/usr/bin/env bash
# The manual pages render without a single groff warning, in every output
# encoding, have the sections a user looks for, and quote each line the
# programs print exactly as they print it.
# Usage: check_man_pages.sh PAGE_DIR
set -euo pipefail
command -v groff >/dev/null || { echo "groff not installed"; exit 77; }
dir=$1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

declare -A lines=(
    [flowburst]="Pump is turning ON...|Pump is now OFF. Exiting...|Process stopped by signal.|Unable to start wiringPi: reason"
    [flowcycle]="here - pump on|process stop|Unable to start wiringPi: reason"
)
sections="NAME|SYNOPSIS|DESCRIPTION|OUTPUT|EXIT STATUS|SIGNALS|WIRING|SEE ALSO"

for program in flowburst flowcycle; do
    page=$dir/$program.1
    for device in ascii utf8 latin1; do
        warnings=$(groff -man -T"$device" -ww -z "$page" 2>&1)
        [ -z "$warnings" ] || fail "$page ($device): $warnings"
    done
    text=$(groff -man -Tascii -P-cbou "$page")
    IFS='|' read -ra wanted <<<"$sections"
    for section in "${wanted[@]}"; do
        grep -qx "$section" <<<"$text" || fail "$page: no $section section"
    done
    IFS='|' read -ra wanted <<<"${lines[$program]}"
    for line in "${wanted[@]}"; do
        grep -qxF "       $line" <<<"$text" || fail "$page: does not show \"$line\""
    done
done
exit $failed
