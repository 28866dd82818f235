# The pump's pin and times: build settings, fixed in the built programs.
# They are checked here, written into one generated header
# (pump_output/pump_settings.h) and into the words of the manual pages, the
# units and the package, so that what a board says about itself is true.

include(${CMAKE_CURRENT_LIST_DIR}/pin_table.cmake)
flowpump_read_pin_table()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${flowpump_pin_table_file})

# NUMBERS as a list in words, into OUT: a run of three or more as "A to B",
# the items joined with commas and the last with CONJUNCTION, so that
# 0 1 2 3 10 11 reads "0 to 3, 10 or 11", and 30 31 "30 and 31".
function(flowpump_number_words out conjunction)
  set(runs "")
  set(first "")
  foreach(number IN LISTS ARGN)
    if(NOT first STREQUAL "")
      math(EXPR next "${last} + 1")
      if(number EQUAL next)
        set(last ${number})
        continue()
      endif()
      list(APPEND runs "${first}-${last}")
    endif()
    set(first ${number})
    set(last ${number})
  endforeach()
  list(APPEND runs "${first}-${last}")
  set(items "")
  foreach(run IN LISTS runs)
    string(REGEX MATCH "^([0-9]+)-([0-9]+)$" run "${run}")
    math(EXPR span "${CMAKE_MATCH_2} - ${CMAKE_MATCH_1}")
    if(span GREATER_EQUAL 2)
      list(APPEND items "${CMAKE_MATCH_1} to ${CMAKE_MATCH_2}")
    else()
      list(APPEND items ${CMAKE_MATCH_1})
      if(span EQUAL 1)
        list(APPEND items ${CMAKE_MATCH_2})
      endif()
    endif()
  endforeach()
  list(POP_BACK items final)
  set(text "${final}")
  list(LENGTH items before_final)
  if(before_final GREATER 0)
    list(JOIN items ", " text)
    string(APPEND text " ${conjunction} ${final}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# What the table says of all its pins: each refusal's pins and their BCM
# GPIOs in words, the pins allowed at either level and those allowed only
# for an active-low pump, and the BCM GPIO and header pin of each wiringPi
# pin as lists (item N for wiringPi pin N, -1 where it is off the 40-pin
# header), for the tests' model of a board.
set(flowpump_wiringpi_to_bcm "")
set(flowpump_wiringpi_to_header "")
set(flowpump_pins_allowed "")
foreach(refusal IN LISTS flowpump_pin_refusals)
  set(flowpump_pins_${refusal} "")
  set(flowpump_bcm_${refusal} "")
endforeach()
foreach(pin IN LISTS flowpump_table_pins)
  set(refusal ${flowpump_pin_${pin}_refused})
  if(refusal STREQUAL "-")
    list(APPEND flowpump_pins_allowed ${pin})
  else()
    list(APPEND flowpump_pins_${refusal} ${pin})
    list(APPEND flowpump_bcm_${refusal} ${flowpump_pin_${pin}_bcm})
  endif()
endforeach()
set(flowpump_pins_in_order ${flowpump_table_pins})
list(SORT flowpump_pins_in_order COMPARE NATURAL)
list(GET flowpump_pins_in_order -1 flowpump_last_pin)
foreach(pin RANGE ${flowpump_last_pin})
  if(pin IN_LIST flowpump_table_pins AND NOT flowpump_pin_${pin}_header STREQUAL "-")
    list(APPEND flowpump_wiringpi_to_bcm ${flowpump_pin_${pin}_bcm})
    list(APPEND flowpump_wiringpi_to_header ${flowpump_pin_${pin}_header})
  else()
    list(APPEND flowpump_wiringpi_to_bcm -1)
    list(APPEND flowpump_wiringpi_to_header -1)
  endif()
endforeach()
flowpump_number_words(flowpump_allowed_words or ${flowpump_pins_allowed})
flowpump_number_words(flowpump_active_low_only_words and ${flowpump_pins_active-high})
foreach(refusal IN LISTS flowpump_pin_refusals)
  flowpump_number_words(flowpump_pins_${refusal}_words and ${flowpump_pins_${refusal}})
  flowpump_number_words(flowpump_bcm_${refusal}_words and ${flowpump_bcm_${refusal}})
endforeach()

set(flowpump_default_pin 21)
set(FLOWPUMP_PIN ${flowpump_default_pin} CACHE STRING
    "The pump pin, in wiringPi's numbering (${flowpump_allowed_words}; ${flowpump_active_low_only_words} with an active-low pump)")
set(FLOWPUMP_ACTIVE_LEVEL HIGH CACHE STRING
    "The level that runs the pump: HIGH (a driver or relay input that switches on at HIGH) or LOW (an active-low relay module)")
set_property(CACHE FLOWPUMP_ACTIVE_LEVEL PROPERTY STRINGS HIGH LOW)
set(FLOWPUMP_RUN_MS 2000 CACHE STRING
    "flowburst's run, in milliseconds (1 to 86400000)")
set(FLOWPUMP_CYCLE_ON_MS 2000 CACHE STRING
    "flowcycle's on-phase, in milliseconds (1 to 86400000)")
set(FLOWPUMP_CYCLE_OFF_MS 2000 CACHE STRING
    "flowcycle's off-phase, in milliseconds (1 to 86400000)")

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
  set(FLOWPUMP_ACTIVE_LOW_VALUE false)
  set(flowpump_firmware_drive dl)
  set(flowpump_level_fact active-high)
else()
  set(FLOWPUMP_ON_LEVEL LOW)
  set(FLOWPUMP_OFF_LEVEL HIGH)
  set(FLOWPUMP_ACTIVE_WORDS "active low")
  set(FLOWPUMP_ACTIVE_LOW_VALUE true)
  set(flowpump_firmware_drive dh)
  set(flowpump_level_fact active-low)
endif()

# The pin: a row of the table, and not one that it refuses at this level.
set(flowpump_pin_range "${flowpump_allowed_words} (${flowpump_active_low_only_words} \
with FLOWPUMP_ACTIVE_LEVEL=LOW)")
set(flowpump_not_header_pin "FLOWPUMP_PIN must be a wiringPi pin number of \
the 40-pin header, ${flowpump_pin_range}, not '${FLOWPUMP_PIN}'")
if(NOT FLOWPUMP_PIN MATCHES "^(0|[1-9][0-9]?)$"
   OR NOT FLOWPUMP_PIN IN_LIST flowpump_table_pins)
  flowpump_refuse(FLOWPUMP_PIN "${flowpump_not_header_pin}")
endif()
set(FLOWPUMP_PIN_BCM ${flowpump_pin_${FLOWPUMP_PIN}_bcm})
set(FLOWPUMP_PIN_HEADER ${flowpump_pin_${FLOWPUMP_PIN}_header})
set(flowpump_pin_refused ${flowpump_pin_${FLOWPUMP_PIN}_refused})
set(flowpump_pin_pull ${flowpump_pin_${FLOWPUMP_PIN}_pull})
set(flowpump_pin_named "FLOWPUMP_PIN ${FLOWPUMP_PIN} (BCM GPIO \
${FLOWPUMP_PIN_BCM}, header pin ${FLOWPUMP_PIN_HEADER})")
set(flowpump_default_named "the default ${flowpump_default_pin} (BCM GPIO \
${flowpump_pin_${flowpump_default_pin}_bcm}, header pin \
${flowpump_pin_${flowpump_default_pin}_header})")
# A pin is judged by what it does before a program runs: while the board
# boots, the pump must stay off.
if(flowpump_pin_refused STREQUAL "p5-header")
  flowpump_refuse(FLOWPUMP_PIN "${flowpump_not_header_pin}: wiringPi pins "
    "${flowpump_pins_p5-header_words} are on the P5 header of the first "
    "boards only")
elseif(flowpump_pin_refused STREQUAL "hat-eeprom")
  flowpump_refuse(FLOWPUMP_PIN
    "${flowpump_pin_named} cannot drive a pump: wiringPi pins "
    "${flowpump_pins_hat-eeprom_words} (BCM GPIO ${flowpump_bcm_hat-eeprom_words}) "
    "are the lines of the HAT identification EEPROM, which the firmware "
    "drives while the board boots. Choose another pin: "
    "${flowpump_pin_range}, for example ${flowpump_default_named}")
elseif(flowpump_pin_refused STREQUAL "serial-console")
  # Where the serial port is on, its driver holds the pins, whatever the
  # firmware's gpio= line set.
  flowpump_refuse(FLOWPUMP_PIN
    "${flowpump_pin_named} cannot drive a pump: wiringPi pins "
    "${flowpump_pins_serial-console_words} (BCM GPIO "
    "${flowpump_bcm_serial-console_words}) are the serial port's TXD and RXD. "
    "On the Pi 1, Pi 2 and Zero the serial port is on by default, and "
    "Raspberry Pi OS's kernel command line names console=serial0: TXD idles "
    "HIGH and toggles with every line of the boot log, so an active-high "
    "pump runs while the board boots and an active-low relay chatters, and "
    "the firmware's gpio= line in config.txt cannot hold a pin that the "
    "serial driver takes over. Choose another pin: ${flowpump_pin_range}, "
    "for example ${flowpump_default_named}")
elseif(flowpump_pin_refused STREQUAL "active-high"
       AND FLOWPUMP_ACTIVE_LEVEL STREQUAL "HIGH")
  flowpump_setting_form(FLOWPUMP_ACTIVE_LEVEL LOW flowpump_active_low_form)
  flowpump_refuse(FLOWPUMP_PIN
    "${flowpump_pin_named} cannot drive an active-high pump: wiringPi pins "
    "${flowpump_pins_active-high_words} (BCM GPIO "
    "${flowpump_bcm_active-high_words}) have fixed ${flowpump_fixed_pull_up_kilohms} kilohm pull-ups to "
    "3.3 V on every board, so the pump would run from power-on until the "
    "program starts, and no pull-down resistor can hold the line against "
    "them. Choose another pin (${flowpump_pin_range}, for example the "
    "default ${flowpump_default_pin}), or, for a relay module that switches "
    "on at LOW, keep the pin and give ${flowpump_active_low_form}")
endif()

# The Raspberry Pi firmware can drive the off level before Linux starts,
# whatever the pin.
set(FLOWPUMP_PIN_FIRMWARE_LINE
  "gpio=${FLOWPUMP_PIN_BCM}=op,${flowpump_firmware_drive}")

# The facts that choose the manual pages' words: the level and what holds
# the line while the board boots, before a program makes it an output.
set(flowpump_page_facts ${flowpump_level_fact} pull-${flowpump_pin_pull})

# The pull that holds the line while the board boots (a fixed one is a
# pull-up too) and the one that would run the pump: where they are the same,
# a resistor must hold the pump off. For what draws the wiring.
set(flowpump_boot_pull ${flowpump_pin_pull})
if(flowpump_boot_pull STREQUAL "fixed-up")
  set(flowpump_boot_pull up)
endif()
if(FLOWPUMP_ACTIVE_LEVEL STREQUAL "HIGH")
  set(flowpump_on_pull up)
else()
  set(flowpump_on_pull down)
endif()
set(flowpump_page_facts_known
  active-high active-low pull-up pull-down pull-fixed-up)

# What the configure says of the pin at power-on, for each level and pull:
# where the board's pull is the pump's on level, a resistor must hold it
# off.
set(flowpump_advice_HIGH_up "the board pulls the pin up at power-on, which \
runs an active-high pump: fit a pull-down of about ${flowpump_hold_resistor_kilohms} kilohms from the \
driver input to ground")
set(flowpump_advice_HIGH_down "the board pulls the pin down at power-on, \
which keeps the active-high pump off; a pull-down of about ${flowpump_hold_resistor_kilohms} kilohms from \
the driver input to ground keeps it off where the driver input floats")
set(flowpump_advice_LOW_up "the board pulls the pin up at power-on, which \
keeps the active-low pump off; a pull-up of about ${flowpump_hold_resistor_kilohms} kilohms from the \
driver input to 3.3 V keeps it off where the driver input floats")
set(flowpump_advice_LOW_down "the board pulls the pin down at power-on, \
which runs an active-low pump: fit a pull-up of about ${flowpump_hold_resistor_kilohms} kilohms from the \
driver input to 3.3 V")
set(flowpump_advice_LOW_fixed-up "the pin's fixed pull-up keeps the \
active-low pump off at power-on")
set(FLOWPUMP_PIN_ADVICE
  "${flowpump_advice_${FLOWPUMP_ACTIVE_LEVEL}_${flowpump_pin_pull}}")
if(FLOWPUMP_PIN_ADVICE STREQUAL "")
  message(FATAL_ERROR "${flowpump_pin_table_file}: pin ${FLOWPUMP_PIN}'s pull "
    "(${flowpump_pin_pull}) has no advice for an ${FLOWPUMP_ACTIVE_WORDS} "
    "pump: refuse the pin for it")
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
