# The pump's pin and times: build settings, fixed in the built programs.
# They are checked here, written into one generated header
# (pump_output/pump_settings.h) and into the words of the manual pages, the
# units and the package, so that what a board says about itself is true.

set(FLOWPUMP_PIN 21 CACHE STRING
    "The pump pin, in wiringPi's numbering (0 to 7, 10 to 14 or 21 to 29; 8 and 9 with an active-low pump)")
set(FLOWPUMP_ACTIVE_LEVEL HIGH CACHE STRING
    "The level that runs the pump: HIGH (a driver or relay input that switches on at HIGH) or LOW (an active-low relay module)")
set_property(CACHE FLOWPUMP_ACTIVE_LEVEL PROPERTY STRINGS HIGH LOW)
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

if(NOT FLOWPUMP_ACTIVE_LEVEL MATCHES "^(HIGH|LOW)$")
  flowpump_refuse(FLOWPUMP_ACTIVE_LEVEL
    "FLOWPUMP_ACTIVE_LEVEL must be HIGH (the pump runs while the line is "
    "HIGH) or LOW (it runs while the line is LOW, as on an active-low relay "
    "module), not '${FLOWPUMP_ACTIVE_LEVEL}'")
endif()
if(FLOWPUMP_ACTIVE_LEVEL STREQUAL "HIGH")
  set(FLOWPUMP_ON_LEVEL HIGH)
  set(FLOWPUMP_OFF_LEVEL LOW)
  set(FLOWPUMP_ACTIVE_WORDS "active high")
  set(flowpump_active_pump "active-high pump")
  set(FLOWPUMP_ACTIVE_LOW_VALUE false)
  set(flowpump_firmware_drive dl)
else()
  set(FLOWPUMP_ON_LEVEL LOW)
  set(FLOWPUMP_OFF_LEVEL HIGH)
  set(FLOWPUMP_ACTIVE_WORDS "active low")
  set(flowpump_active_pump "active-low pump")
  set(FLOWPUMP_ACTIVE_LOW_VALUE true)
  set(flowpump_firmware_drive dh)
endif()

set(flowpump_pin_range "0 to 7, 10 to 14 or 21 to 29 (8 and 9 with \
FLOWPUMP_ACTIVE_LEVEL=LOW)")
if(NOT FLOWPUMP_PIN MATCHES "^(0|[1-9][0-9]?)$" OR FLOWPUMP_PIN GREATER 31)
  flowpump_refuse(FLOWPUMP_PIN
    "FLOWPUMP_PIN must be a wiringPi pin number of the 40-pin header, "
    "${flowpump_pin_range}, not '${FLOWPUMP_PIN}'")
endif()
list(GET flowpump_wiringpi_to_bcm ${FLOWPUMP_PIN} FLOWPUMP_PIN_BCM)
list(GET flowpump_wiringpi_to_header ${FLOWPUMP_PIN} FLOWPUMP_PIN_HEADER)
if(FLOWPUMP_PIN_BCM EQUAL -1)
  flowpump_refuse(FLOWPUMP_PIN
    "FLOWPUMP_PIN must be a wiringPi pin number of the 40-pin header, "
    "${flowpump_pin_range}, not '${FLOWPUMP_PIN}': wiringPi pins 17 to 20 are "
    "on the P5 header of the first boards only")
endif()
# A pin is judged by what it does before a program runs: while the board
# boots, the pump must stay off.
if(FLOWPUMP_PIN_BCM LESS_EQUAL 1)
  flowpump_refuse(FLOWPUMP_PIN
    "FLOWPUMP_PIN ${FLOWPUMP_PIN} (BCM GPIO ${FLOWPUMP_PIN_BCM}, header pin "
    "${FLOWPUMP_PIN_HEADER}) cannot drive a pump: wiringPi pins 30 and 31 "
    "(BCM GPIO 0 and 1) are the lines of the HAT identification EEPROM, "
    "which the firmware drives while the board boots. Choose another pin: "
    "${flowpump_pin_range}, for example the default 21 (BCM GPIO 5, header "
    "pin 29)")
endif()
# The serial port's pins: where it is on, its driver holds them, whatever
# the firmware's gpio= line set.
if(FLOWPUMP_PIN_BCM EQUAL 14 OR FLOWPUMP_PIN_BCM EQUAL 15)
  flowpump_refuse(FLOWPUMP_PIN
    "FLOWPUMP_PIN ${FLOWPUMP_PIN} (BCM GPIO ${FLOWPUMP_PIN_BCM}, header pin "
    "${FLOWPUMP_PIN_HEADER}) cannot drive a pump: wiringPi pins 15 and 16 "
    "(BCM GPIO 14 and 15) are the serial port's TXD and RXD. On the Pi 1, "
    "Pi 2 and Zero the serial port is on by default, and Raspberry Pi OS's "
    "kernel command line names console=serial0: TXD idles HIGH and toggles "
    "with every line of the boot log, so an active-high pump runs while the "
    "board boots and an active-low relay chatters, and the firmware's gpio= "
    "line in config.txt cannot hold a pin that the serial driver takes "
    "over. Choose another pin: ${flowpump_pin_range}, for example the "
    "default 21 (BCM GPIO 5, header pin 29)")
endif()
if(FLOWPUMP_PIN_BCM LESS_EQUAL 3 AND FLOWPUMP_ACTIVE_LEVEL STREQUAL "HIGH")
  flowpump_refuse(FLOWPUMP_PIN
    "FLOWPUMP_PIN ${FLOWPUMP_PIN} (BCM GPIO ${FLOWPUMP_PIN_BCM}, header pin "
    "${FLOWPUMP_PIN_HEADER}) cannot drive an active-high pump: wiringPi pins "
    "8 and 9 (BCM GPIO 2 and 3) have fixed 1.8 kilohm pull-ups to 3.3 V on "
    "every board, so the pump would run from power-on until the program "
    "starts, and no pull-down resistor can hold the line against them. "
    "Choose another pin (${flowpump_pin_range}, for example the default 21), "
    "or, for a relay module that switches on at LOW, keep the pin and set "
    "-DFLOWPUMP_ACTIVE_LEVEL=LOW")
endif()

# While the board boots, before a program makes the pin an output, the
# board's own pull resistor holds it: up on BCM GPIO 0 to 8 (on 2 and 3 a
# fixed 1.8 kilohm one), down on the others. The pump runs at power-on where
# that pull is its on level; the Raspberry Pi firmware can drive the off
# level before Linux starts, whatever the pin.
set(FLOWPUMP_PIN_FIRMWARE_LINE
  "gpio=${FLOWPUMP_PIN_BCM}=op,${flowpump_firmware_drive}")
if(FLOWPUMP_PIN_BCM LESS_EQUAL 3)
  set(flowpump_boot_pull up)
  set(flowpump_pull_words "has a fixed pull\\-up of 1.8 kilohms to 3.3 V")
elseif(FLOWPUMP_PIN_BCM LESS_EQUAL 8)
  set(flowpump_boot_pull up)
  set(flowpump_pull_words "is pulled up while the board boots")
else()
  set(flowpump_boot_pull down)
  set(flowpump_pull_words "is pulled down while the board boots")
endif()
if(FLOWPUMP_ACTIVE_LEVEL STREQUAL "HIGH")
  set(flowpump_resistor "pull\\-down of about 10 kilohms\nfrom the driver input to ground")
  set(flowpump_on_pull up)
else()
  set(flowpump_resistor "pull\\-up of about 10 kilohms\nfrom the driver input to 3.3 V")
  set(flowpump_on_pull down)
endif()
if(flowpump_boot_pull STREQUAL flowpump_on_pull)
  # The board's pull runs the pump: a resistor must hold it off.
  set(flowpump_pin_boot_pull "The pin ${flowpump_pull_words}, so a \
${flowpump_resistor} keeps the pump off until the program runs.")
  set(FLOWPUMP_PIN_ADVICE "the board pulls the pin ${flowpump_boot_pull} at \
power-on, which runs an ${flowpump_active_pump}: fit a ${flowpump_resistor}")
elseif(FLOWPUMP_PIN_BCM LESS_EQUAL 3)
  set(flowpump_pin_boot_pull "The pin ${flowpump_pull_words}, which keeps the \
pump off\nuntil the program runs.")
  set(FLOWPUMP_PIN_ADVICE "the pin's fixed pull-up keeps the \
${flowpump_active_pump} off at power-on")
else()
  set(flowpump_pin_boot_pull "The pin ${flowpump_pull_words}, which \
keeps the pump off until the\nprogram runs; a ${flowpump_resistor} keeps it\n\
off also where the driver input floats.")
  set(FLOWPUMP_PIN_ADVICE "the board pulls the pin ${flowpump_boot_pull} at \
power-on, which keeps the ${flowpump_active_pump} off; a \
${flowpump_resistor} keeps it off where the driver input floats")
endif()
string(REPLACE "\n" " " FLOWPUMP_PIN_ADVICE "${FLOWPUMP_PIN_ADVICE}")
string(REPLACE "\\-" "-" FLOWPUMP_PIN_ADVICE "${FLOWPUMP_PIN_ADVICE}")
set(FLOWPUMP_PIN_BOOT_MAN "${flowpump_pin_boot_pull}\n\
On a Raspberry Pi, the line\n.RS\n.B ${FLOWPUMP_PIN_FIRMWARE_LINE}\n.RE\n\
in the boot partition's\n.I config.txt\n\
.RI ( /boot/firmware/config.txt )\n\
makes the firmware drive the pin ${FLOWPUMP_OFF_LEVEL} from the first second of boot, before\n\
Linux starts.")

# The level, and what a relay module needs, in the manual pages' words.
if(FLOWPUMP_ACTIVE_LEVEL STREQUAL "HIGH")
  set(FLOWPUMP_LEVEL_MAN "The line is active high: HIGH (3.3 V) runs the pump, LOW stops it.")
  set(FLOWPUMP_RELAY_MAN "A relay board that switches on at LOW inverts the pump: use one that switches\n\
on at HIGH, or programs built for it, with the build setting\n\
.BR \\%FLOWPUMP_ACTIVE_LEVEL=LOW .")
else()
  set(FLOWPUMP_LEVEL_MAN "The line is active low, for a relay module that switches on at LOW: LOW (0 V)\n\
runs the pump, HIGH (3.3 V) stops it.")
  set(FLOWPUMP_RELAY_MAN "Many such modules, with their input side powered at 5 V, are not switched off\n\
by a HIGH of 3.3 V: power the input side at 3.3 V (on a module with a\n\
JD\\-VCC jumper: the jumper off, VCC from 3.3 V, JD\\-VCC from 5 V), or use a\n\
module that switches off at 3.3 V.")
endif()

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
    flowpump_refuse(FLOWPUMP_${setting}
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
  "${FLOWPUMP_PIN_BCM}, header pin ${FLOWPUMP_PIN_HEADER}), "
  "${FLOWPUMP_ACTIVE_WORDS}; flowburst runs "
  "${FLOWPUMP_RUN_MS} ms; flowcycle ${FLOWPUMP_CYCLE_ON_MS} ms on, "
  "${FLOWPUMP_CYCLE_OFF_MS} ms off")
message(STATUS "Pump at power-on: ${FLOWPUMP_PIN_ADVICE}; on a Raspberry Pi, "
  "${FLOWPUMP_PIN_FIRMWARE_LINE} in config.txt drives it ${FLOWPUMP_OFF_LEVEL} "
  "from the first second of boot")
