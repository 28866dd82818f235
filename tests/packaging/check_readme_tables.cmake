# What the README says of the boards and the pulls is the tables': each row
# of its table of the boards each build serves names, for its package, the
# boards the programs drive that the package serves, as the manual pages
# name them; and its pull at power-on is the SoCs' and the default pin's,
# and the resistor that holds the pump off the size pin_table.cmake gives.
# Usage: cmake -DREADME=<source>/README.md -DDEFAULT_PIN=N
#              -P check_readme_tables.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/board_table.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/pin_table.cmake)
flowpump_read_board_table()
flowpump_read_pin_table()

file(STRINGS ${README} lines)
set(failed FALSE)
# PACKAGE|what the row says after the boards
set(rows
  "arm64| | 64-bit Raspberry Pi OS (arm64) | the arm64 package |"
  "armhf| | 32-bit Raspberry Pi OS (armhf) | the armhf package |"
  "armv6| (`uname -m` says `armv6l`) | 32-bit Raspberry Pi OS | no package")
foreach(row IN LISTS rows)
  string(FIND "${row}" "|" bar)
  string(SUBSTRING "${row}" 0 ${bar} package)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${row}" ${bar} -1 rest)
  flowpump_board_words(boards any ${package})
  set(expected "| ${boards}${rest}")
  set(found FALSE)
  foreach(line IN LISTS lines)
    string(FIND "${line}" "${rest}" at)
    if(at GREATER 0)
      set(found TRUE)
      string(FIND "${line}" "${expected}" whole)
      if(NOT whole EQUAL 0)
        message("FAIL: ${README}: the ${package} row is '${line}', "
          "not the board table's '${expected} ...'")
        set(failed TRUE)
      endif()
    endif()
  endforeach()
  if(NOT found)
    message("FAIL: ${README} has no row for the ${package} builds ('${rest}')")
    set(failed TRUE)
  endif()
endforeach()
# The pulls, in the README's words (a fixed pull-up is a pull-up), its
# lines joined.
file(READ ${README} text)
string(REGEX REPLACE "[ \n]+" " " text "${text}")
set(bcm ${flowpump_pin_${DEFAULT_PIN}_bcm})
flowpump_power_on_pull(${bcm} pull)
string(REPLACE "fixed-up" "up" pull "${pull}")
foreach(sentence
    "up on BCM GPIO 0 to ${flowpump_soc_last_pulled_up}, down on the others."
    "Pin ${DEFAULT_PIN} (BCM GPIO ${bcm}) is pulled ${pull},"
    "a pull-down of about ${flowpump_hold_resistor_kilohms} kΩ from the module's IN to ground."
    "a pull-up of about ${flowpump_hold_resistor_kilohms} kΩ to 3.3 V.")
  string(FIND "${text}" "${sentence}" at)
  if(at LESS 0)
    message("FAIL: ${README} does not say '${sentence}'")
    set(failed TRUE)
  endif()
endforeach()

if(failed)
  message(FATAL_ERROR "the README is not what ${flowpump_board_table_file} "
    "and ${flowpump_pin_table_file} say")
endif()
message(STATUS "the README's boards and pulls are the tables'")
