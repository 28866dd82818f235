#!/usr/bin/env bash
# A row of the board or pin table that is no row, a duplicate, a new-style
# code of another type, a pull the SoCs do not give at power-on, or (with the
# library's source) a row the library contradicts: reading the table stops,
# naming the file and the row's line. The tables as they are read whole.
# Usage: check_table_rows.sh SOURCE_DIR [WIRINGPI_SOURCE_DIR]
set -uo pipefail
source_dir=$1
wiringpi=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Reads TABLE as the configure reads a table of KIND (board or pin).
cat >"$work/read.cmake" <<'READ'
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/${KIND}_table.cmake)
cmake_language(CALL flowpump_read_${KIND}_table)
READ

# KIND|the row's first words|sed on the table|the message expected. The line
# named is the last whose words begin so, after the edit; with no words,
# what is missing is no row's, and the file alone is named.
cases=(
    "board|pi3 |s/^  pi3 .*/&\n&/|board pi3 has a row already"
    "board|pi1b |s/^  pi1b      1     000e,/  pi1b      1     0007,/|code 0007 is another row's already"
    "board|pi4 |s/^\(  pi4 .*\) yes  /\1/|is no row of a name, a model number"
    "board|pi3 |s/a02082/a02092/|a02092 is no new-style code of type 8"
    "board|pi3 |s/a02082/202082/|202082 is no new-style code of type 8"
    "board|zero |s/^\(  zero .*\)40      gpiomem/\1-       gpiomem/|a board the programs drive needs its header"
    "board|pi5 |s/^\(  pi5 .*\)arm64        yes/\1-            yes/|a board the programs drive needs its header"
    "pin|10 |s/^  10   8    24      up  /  10   8    24      down/|BCM GPIO 8 is pulled up at power-on, not down"
    "pin|12 |s/^  12   10   19      down/  12   10   19      up  /|BCM GPIO 10 is pulled down at power-on, not up"
    "pin|8 |s/^  8    2    3       fixed-up/  8    2    3       up      /|BCM GPIO 2 is pulled fixed-up at power-on, not up"
    "pin|7 |s/^  7    4    7       up        -/  7    4    7       up/|is no row of a pin"
    "pin|3 |s/^  3 .*/&\n&/|pin 3 has a row already"
)
# Rows the library's source contradicts, where it is given.
library_cases=(
    "board|cm4s |s/^\(  cm4s .*\)yes           /\1bcm-numbering /|the library numbers its pins by BCM GPIO: FALSE"
    "board|pi1b |s/^  pi1b      1     000e,0004/  pi1b      1     000e,0003/;s/^  pi1brev1  1     0002,0003/  pi1brev1  1     0002     /|the library's layout for code 0003 is not the header's"
    "board|pi5 |s/^\(  pi5 .*\)gpiomem0/\1gpiomem /|the library's RP1 model: TRUE"
    "board|pi3 |s/^  pi3       8 /  pi3       7 /;s/a02082/a02072/|the library has no board of that model"
    "board|pi1a |s/^  pi1a      0 /  pi1a      2 /|the library reads code 0007 as model 0"
    "board||/^  unknown22 /d|Unknown22\", model 22, has no unknown row"
    "board||/^  pi2/d|\"Pi 2\", model 4, has no row"
    "board||s/0007,0008,0009 /0007,0008      /|the library's old-style code 0009 is no row's"
)

# Runs the case; $1 the reader's command, the rest the case's fields.
run_case() {
    local reader=$1 kind=$2 words=$3 edit=$4 expected=$5
    local table=$work/${kind}_table.txt
    sed -e "$edit" "$source_dir/cmake/${kind}_table.txt" >"$table"
    if cmp -s "$table" "$source_dir/cmake/${kind}_table.txt"; then
        fail "$kind table: the edit $edit changed nothing"
        return
    fi
    local named=$table
    if [ -n "$words" ]; then
        named=$table:$(grep -n "^ *$words" "$table" | tail -n 1 | cut -d: -f1):
    fi
    local output
    if output=$($reader "$kind" "$table" 2>&1); then
        fail "$kind table edited with $edit was read"
        return
    fi
    # One line, as CMake wraps its messages.
    output=$(tr -s ' \n' '  ' <<<"$output")
    grep -qF -- "$named" <<<"$output" ||
        fail "$kind table edited with $edit: no $named in: $output"
    grep -qF -- "$expected" <<<"$output" ||
        fail "$kind table edited with $edit: no '$expected' in: $output"
}
read_table() {
    cmake -DSOURCE_DIR="$source_dir" -DKIND="$1" \
        -Dflowpump_"$1"_table_file="$2" -P "$work/read.cmake"
}
check_against_library() {
    cmake -DWIRINGPI_C="$wiringpi/wiringPi/wiringPi.c" \
        -DWIRINGPI_H="$wiringpi/wiringPi/wiringPi.h" \
        -Dflowpump_board_table_file="$2" \
        -P "$source_dir/tests/packaging/check_board_table.cmake"
}

for kind in board pin; do
    read_table "$kind" "$source_dir/cmake/${kind}_table.txt" >/dev/null ||
        fail "the $kind table as it is was not read"
done
for case in "${cases[@]}"; do
    IFS='|' read -r kind words edit expected <<<"$case"
    run_case read_table "$kind" "$words" "$edit" "$expected"
done
if [ -n "$wiringpi" ]; then
    for case in "${library_cases[@]}"; do
        IFS='|' read -r kind words edit expected <<<"$case"
        run_case check_against_library "$kind" "$words" "$edit" "$expected"
    done
else
    echo "no wiringPi source: the rows the library contradicts are not checked"
fi

[ $failed -eq 0 ] && echo "every bad row stopped the reading at its line"
exit $failed
