# The pump's pin and times: build settings, fixed in the built programs.
# They are checked here, written into one generated header
# (pump_output/pump_settings.h) and into the words of the manual pages, the
# units and the package, so that what a board says about itself is true.

set(FLOWPUMP_PIN 21 CACHE STRING
    "The pump pin, in wiringPi's numbering (0 to 16 or 21 to 31)")
set(FLOWPUMP_RUN_MS 2000 CACHE STRING
    "flowburst's run, in milliseconds (1 to 86400000)")
set(FLOWPUMP_CYCLE_ON_MS 2000 CACHE STRING
    "flowcycle's on-phase, in milliseconds (1 to 86400000)")
set(FLOWPUMP_CYCLE_OFF_MS 2000 CACHE STRING
    "flowcycle's off-phase, in milliseconds (1 to 86400000)")

# wiringPi pin N is BCM GPIO and header pin item N of these lists; -1: not
# on the 40-pin header (17 to 20 were the first boards' P5 header).
set(flowpump_wiringpi_to_bcm
    17 18 27 22 23 24 25 4 2 3 8 7 10 9 11 14 15 -1 -1 -1 -1
    5 6 13 19 26 12 16 20 21 0 1)
set(flowpump_wiringpi_to_header
    11 12 13 15 16 18 22 7 3 5 24 26 19 21 23 8 10 -1 -1 -1 -1
    29 31 33 35 37 32 36 38 40 27 28)

if(NOT FLOWPUMP_PIN MATCHES "^(0|[1-9][0-9]?)$" OR FLOWPUMP_PIN GREATER 31)
  message(FATAL_ERROR
    "FLOWPUMP_PIN must be a wiringPi pin number of the 40-pin header, "
    "0 to 16 or 21 to 31, not '${FLOWPUMP_PIN}'")
endif()
list(GET flowpump_wiringpi_to_bcm ${FLOWPUMP_PIN} FLOWPUMP_PIN_BCM)
list(GET flowpump_wiringpi_to_header ${FLOWPUMP_PIN} FLOWPUMP_PIN_HEADER)
if(FLOWPUMP_PIN_BCM EQUAL -1)
  message(FATAL_ERROR
    "FLOWPUMP_PIN must be a wiringPi pin number of the 40-pin header, "
    "0 to 16 or 21 to 31, not '${FLOWPUMP_PIN}': wiringPi pins 17 to 20 are "
    "on the P5 header of the first boards only")
endif()

# While the board boots, before a program makes the pin an output, the
# board's own pull resistor holds it: up on BCM GPIO 0 to 8, down on the
# others. The Raspberry Pi firmware can drive it LOW before Linux starts.
set(FLOWPUMP_PIN_FIRMWARE_LINE "gpio=${FLOWPUMP_PIN_BCM}=op,dl")
if(FLOWPUMP_PIN_BCM LESS_EQUAL 8)
  set(flowpump_pin_boot_pull "The pin is pulled up while the board boots, so a \
pull\\-down of about 10 kilohms\nfrom the driver input to ground keeps the \
pump off until the program runs.")
else()
  set(flowpump_pin_boot_pull "The pin is pulled down while the board boots, which \
keeps the pump off until the\nprogram runs; a pull\\-down of about 10 \
kilohms from the driver input to ground keeps it\noff also where the driver \
input floats.")
endif()
set(FLOWPUMP_PIN_BOOT_MAN "${flowpump_pin_boot_pull}\n\
On a Raspberry Pi, the line\n.RS\n.B ${FLOWPUMP_PIN_FIRMWARE_LINE}\n.RE\n\
in the boot partition's\n.I config.txt\n\
.RI ( /boot/firmware/config.txt )\n\
makes the firmware drive the pin LOW from the first second of boot, before\n\
Linux starts.")

# Seconds as people write them: 2000 -> "2", 1500 -> "1.5", 700 -> "0.7".
function(flowpump_seconds ms out)
  math(EXPR whole "${ms} / 1000")
  math(EXPR rest "${ms} % 1000")
  if(rest EQUAL 0)
    set(${out} ${whole} PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "${rest}" digits)
  while(digits LESS 3)
    string(PREPEND rest 0)
    math(EXPR digits "${digits} + 1")
  endwhile()
  string(REGEX REPLACE "0+$" "" rest "${rest}")
  set(${out} "${whole}.${rest}" PARENT_SCOPE)
endfunction()

foreach(setting RUN_MS CYCLE_ON_MS CYCLE_OFF_MS)
  set(value ${FLOWPUMP_${setting}})
  # Whole digits, no leading zero, at most 8 of them before any comparison,
  # so that no number wraps and none reads as octal.
  string(LENGTH "${value}" length)
  if(NOT value MATCHES "^[1-9][0-9]*$" OR length GREATER 8
     OR value GREATER 86400000)
    message(FATAL_ERROR
      "FLOWPUMP_${setting} must be a whole number of milliseconds from 1 to "
      "86400000 (one day), not '${value}'")
  endif()
  flowpump_seconds(${value} seconds)
  set(FLOWPUMP_${setting}_SECONDS ${seconds})
  set(FLOWPUMP_${setting}_S "${seconds} s")
  if(seconds STREQUAL "1")
    set(FLOWPUMP_${setting}_WORDS "1 second")
  else()
    set(FLOWPUMP_${setting}_WORDS "${seconds} seconds")
  endif()
endforeach()

# flowburst.service's start lasts the whole run: its time-out is the run
# rounded up to seconds, plus a minute for set-up and a loaded board.
math(EXPR FLOWPUMP_BURST_START_TIMEOUT_S
  "(${FLOWPUMP_RUN_MS} + 999) / 1000 + 60")

message(STATUS "Pump: wiringPi pin ${FLOWPUMP_PIN} (BCM GPIO "
  "${FLOWPUMP_PIN_BCM}, header pin ${FLOWPUMP_PIN_HEADER}); flowburst runs "
  "${FLOWPUMP_RUN_MS} ms; flowcycle ${FLOWPUMP_CYCLE_ON_MS} ms on, "
  "${FLOWPUMP_CYCLE_OFF_MS} ms off")
