# Reads the pin table, pin_table.txt: its heading says what each column
# holds. Read by the configure and by the test that checks the table against
# the library's source.

if(NOT DEFINED flowpump_pin_table_file)
  set(flowpump_pin_table_file ${CMAKE_CURRENT_LIST_DIR}/pin_table.txt)
endif()
set(flowpump_pin_pulls up down fixed-up)
set(flowpump_pin_refusals active-high serial-console p5-header hat-eeprom)
# What holds a line of the 40-pin header at power-on, the same on the
# BCM2835, the BCM2711 and the RP1: the SoC pulls BCM GPIO 0 to 8 up and 9 to
# 27 down, and the board adds fixed pull-ups on BCM GPIO 2 and 3 (the I2C
# lines), which no pull of the SoC's undoes.
set(flowpump_soc_last_pulled_up 8)
set(flowpump_soc_last_header_gpio 27)
set(flowpump_board_fixed_pull_ups 2 3)
set(flowpump_fixed_pull_up_kilohms 1.8)
# What holds the pump off where the board's pull would run it, or where the
# driver input floats: a resistor of about this many kilohms to the off
# level, a pull-down to ground for an active-high pump, a pull-up to 3.3 V
# for an active-low one. The configure, the manual pages, the wiring picture
# and (checked) the README say it from here.
set(flowpump_hold_resistor_kilohms 10)

# The pull at power-on of BCM GPIO BCM, into OUT: up, down or fixed-up.
function(flowpump_power_on_pull bcm out)
  if(bcm IN_LIST flowpump_board_fixed_pull_ups)
    set(${out} fixed-up PARENT_SCOPE)
  elseif(bcm LESS_EQUAL flowpump_soc_last_pulled_up)
    set(${out} up PARENT_SCOPE)
  else()
    set(${out} down PARENT_SCOPE)
  endif()
endfunction()

# Into the caller's scope: flowpump_table_pins, the table's pins in its
# order, and for each pin N flowpump_pin_N_bcm, _header, _pull and _refused,
# each "-" where the table has none, and _line, its line in the file. A
# row that is not one stops with its line, so that no pin goes on with a
# value the table did not mean.
function(flowpump_read_pin_table)
  file(STRINGS ${flowpump_pin_table_file} lines)
  set(pins "")
  set(line_number 0)
  list(JOIN flowpump_pin_pulls "|" pulls)
  list(JOIN flowpump_pin_refusals "|" refusals)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    if(line MATCHES "^[ \t]*(#.*)?$")
      continue()
    endif()
    set(where "${flowpump_pin_table_file}:${line_number}: '${line}'")
    if(NOT line MATCHES "^[ \t]*(0|[1-9][0-9]*)[ \t]+(0|[1-9][0-9]*)[ \t]+([1-9][0-9]*|-)[ \t]+(${pulls}|-)[ \t]+(${refusals}|-)[ \t]*$")
      string(REPLACE "|" ", " pull_words "${pulls}")
      string(REPLACE "|" ", " refusal_words "${refusals}")
      message(FATAL_ERROR "${where} is no row of a pin, a BCM GPIO, a header pin or -, "
        "a pull (${pull_words} or -) and what refuses it (${refusal_words} or -)")
    endif()
    set(pin ${CMAKE_MATCH_1})
    set(bcm ${CMAKE_MATCH_2})
    set(header ${CMAKE_MATCH_3})
    set(pull ${CMAKE_MATCH_4})
    set(refused ${CMAKE_MATCH_5})
    if(pin IN_LIST pins)
      message(FATAL_ERROR "${where}: pin ${pin} has a row already")
    endif()
    # A pin that may be chosen needs the header pin and the pull that its
    # advice is made of.
    if(header STREQUAL "-" AND (refused STREQUAL "-" OR refused STREQUAL "active-high"))
      message(FATAL_ERROR "${where}: a pin off the 40-pin header must be refused")
    endif()
    if((header STREQUAL "-") AND NOT (pull STREQUAL "-"))
      message(FATAL_ERROR "${where}: a pin off the 40-pin header has no pull of the board's")
    endif()
    if(NOT (header STREQUAL "-") AND pull STREQUAL "-")
      message(FATAL_ERROR "${where}: a pin of the 40-pin header needs its pull")
    endif()
    if(NOT (header STREQUAL "-"))
      if(bcm GREATER flowpump_soc_last_header_gpio)
        message(FATAL_ERROR "${where}: the 40-pin header has BCM GPIO 0 to "
          "${flowpump_soc_last_header_gpio}")
      endif()
      flowpump_power_on_pull(${bcm} soc_pull)
      if(NOT pull STREQUAL soc_pull)
        message(FATAL_ERROR "${where}: BCM GPIO ${bcm} is pulled ${soc_pull} "
          "at power-on, not ${pull}: the SoCs pull BCM GPIO 0 to "
          "${flowpump_soc_last_pulled_up} up and the others down, and the "
          "board pulls BCM GPIO 2 and 3 up with fixed resistors")
      endif()
    endif()
    list(APPEND pins ${pin})
    foreach(column bcm header pull refused)
      set(flowpump_pin_${pin}_${column} ${${column}} PARENT_SCOPE)
    endforeach()
    set(flowpump_pin_${pin}_line ${line_number} PARENT_SCOPE)
  endforeach()
  set(flowpump_table_pins ${pins} PARENT_SCOPE)
endfunction()
