#!/bin/bash
# The usual alternative: a shell script with a trap on INT and sleep, driving
# the pin through the gpio command. "burst": one run; "cycle": until SIGINT.
trap 'gpio write 21 0; echo "Process stopped by signal."; exit 0' INT
gpio mode 21 out
if [ "${1:-burst}" = cycle ]; then
    while true; do
        echo "here - pump on"
        gpio write 21 1
        sleep 2
        gpio write 21 0
        sleep 2
    done
fi
echo "Pump is turning ON..."
gpio write 21 1
sleep 2
gpio write 21 0
echo "Pump is now OFF. Exiting..."
