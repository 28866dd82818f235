#!/usr/bin/env bash
# On a Raspberry Pi (its device tree says so) without wiringPi, the configure
# stops and says how to install the library, unless the simulated board is
# asked for by name; elsewhere auto still builds on the simulated board.
# Each case points the configure at a model file of its own.
# Usage: check_board_model.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# A board's library where the configure can find it: only the two files it
# looks for, which is all a configure needs.
mkdir -p "$work/board/include" "$work/board/lib" "$work/empty"
: >"$work/board/include/wiringPi.h"
: >"$work/board/lib/libwiringPi.so"

pi5="Raspberry Pi 5 Model B Rev 1.0"
stop="This is a $pi5, but wiringPi is not installed"
install_step="Installing on a board"
simulated="-- GPIO library: the simulated board (boardsim)"
board="-- GPIO library: the board's wiringPi ($work/board/lib/libwiringPi.so)"

# name|model (none: no model file)|library (board or none)|FLOWPUMP_GPIO|ok or stop|expected text
cases=(
    "pi-without-library|$pi5|none|auto|stop|$stop"
    "pi-without-library-says-how|$pi5|none|auto|stop|\"$install_step\""
    "pi-without-library-names-the-way-out|$pi5|none|auto|stop|-DFLOWPUMP_GPIO=boardsim"
    "compute-module-without-library|Raspberry Pi Compute Module 4 Rev 1.0|none|auto|stop|This is a Raspberry Pi Compute Module 4 Rev 1.0, but"
    "pi-simulated-by-name|$pi5|none|boardsim|ok|$simulated"
    "pi-with-library|$pi5|board|auto|ok|$board"
    "other-board-without-library|Pine64 RockPro64 v2.1|none|auto|ok|$simulated"
    "no-device-tree|none|none|auto|ok|$simulated"
)
for case in "${cases[@]}"; do
    IFS='|' read -r name model library gpio outcome expected <<<"$case"
    model_file=$work/$name.model
    # As the kernel gives it: NUL-terminated.
    [ "$model" = none ] || printf '%s\0' "$model" >"$model_file"
    prefix=$work/empty
    [ "$library" = board ] && prefix=$work/board
    # The machine's own prefixes are ignored, so that a library installed
    # here does not count.
    cmake -S "$source_dir" -B "$work/$name" -DBUILD_TESTING=OFF \
        -DFLOWPUMP_BOARD_MODEL_FILE="$model_file" -DFLOWPUMP_GPIO="$gpio" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_IGNORE_PREFIX_PATH="/usr;/usr/local;/" \
        >"$work/$name.log" 2>&1
    status=$?
    if [ "$outcome" = ok ] && [ $status -ne 0 ]; then
        fail "$name: configure failed: $(cat "$work/$name.log")"
    elif [ "$outcome" = stop ] && [ $status -eq 0 ]; then
        fail "$name: configure succeeded: $(grep 'GPIO library' "$work/$name.log")"
    # CMake wraps long messages: compare with the line breaks taken out.
    elif ! tr -s ' \n' ' ' <"$work/$name.log" | grep -qF -- "$expected"; then
        fail "$name: no '$expected' in: $(cat "$work/$name.log")"
    fi
done

# The message sends the reader to a section that is there.
grep -qxF "## $install_step" "$source_dir/README.md" ||
    fail "the README has no section \"$install_step\""
exit $failed
