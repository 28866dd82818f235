#!/bin/bash
# The usual alternative: a shell script with a trap on INT and sleep, driving
# the pin through a command in the style of the gpio utility (bench_gpio).
# "burst": one run; "cycle": until SIGINT.
trap 'bench_gpio write 21 0; echo "Process stopped by signal."; exit 0' INT
bench_gpio mode 21 out
if [ "${1:-burst}" = cycle ]; then
    while true; do
        echo "here - pump on"
        bench_gpio write 21 1
        sleep 2
        bench_gpio write 21 0
        sleep 2
    done
fi
echo "Pump is turning ON..."
bench_gpio write 21 1
sleep 2
bench_gpio write 21 0
echo "Pump is now OFF. Exiting..."
