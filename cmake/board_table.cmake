# Reads the board table, board_table.txt: its heading says what each column
# holds. Read by the configure, which writes the boards into a header, and
# by the test that checks the table against the library's source.

if(NOT DEFINED flowpump_board_table_file)
  set(flowpump_board_table_file ${CMAKE_CURRENT_LIST_DIR}/board_table.txt)
endif()
set(flowpump_board_headers 40 26 26-rev1)
set(flowpump_board_devices gpiomem gpiomem0)
set(flowpump_board_packages arm64 armhf armv6)
set(flowpump_board_drives yes bcm-numbering prototype unknown)

# Into the caller's scope: flowpump_board_names, the table's boards in its
# order, and for each name N flowpump_board_N_model, _codes (a list, empty
# for none), _new, _header, _device, _packages (a list), _drive and _title,
# each "-" where the table has none, and _line, its line in the file. A
# row that is not one stops with its line, so that no board goes on with a
# value the table did not mean.
function(flowpump_read_board_table)
  file(STRINGS ${flowpump_board_table_file} lines)
  set(names "")
  set(all_codes "")
  set(line_number 0)
  list(JOIN flowpump_board_headers "|" headers)
  list(JOIN flowpump_board_devices "|" devices)
  list(JOIN flowpump_board_packages "|" packages)
  list(JOIN flowpump_board_drives "|" drives)
  set(code "[0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
  set(space "[ \t]+")
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    if(line MATCHES "^[ \t]*(#.*)?$")
      continue()
    endif()
    set(where "${flowpump_board_table_file}:${line_number}: '${line}'")
    set(field "([^ \t]+)${space}")
    set(row_ok FALSE)
    if(line MATCHES "^[ \t]*${field}${field}${field}${field}${field}${field}${field}${field}([^ \t].*[^ \t])[ \t]*$")
      set(name ${CMAKE_MATCH_1})
      set(model ${CMAKE_MATCH_2})
      set(codes ${CMAKE_MATCH_3})
      set(new ${CMAKE_MATCH_4})
      set(header ${CMAKE_MATCH_5})
      set(device ${CMAKE_MATCH_6})
      set(board_packages ${CMAKE_MATCH_7})
      set(drive ${CMAKE_MATCH_8})
      set(title "${CMAKE_MATCH_9}")
      if(name MATCHES "^[a-z][a-z0-9]*$"
         AND model MATCHES "^(0|[1-9][0-9]*)$"
         AND codes MATCHES "^(${code}(,${code})*|-)$"
         AND new MATCHES "^([0-9a-f]+|-)$"
         AND header MATCHES "^(${headers}|-)$"
         AND device MATCHES "^(${devices})$"
         AND board_packages MATCHES "^((${packages})(,(${packages}))*|-)$"
         AND drive MATCHES "^(${drives})$")
        set(row_ok TRUE)
      endif()
    endif()
    if(NOT row_ok)
      foreach(words headers devices packages drives)
        string(REPLACE "|" ", " ${words} "${${words}}")
      endforeach()
      message(FATAL_ERROR "${where} is no row of a name, a model number, "
        "old-style codes (four hex digits, joined by commas) or -, a new-style "
        "code or -, a header (${headers} or -), a device (${devices}), "
        "packages (${packages}, joined by commas) or -, whether the programs "
        "drive it (${drives}) and a title")
    endif()
    string(REPLACE "," ";" codes "${codes}")
    string(REPLACE "," ";" board_packages "${board_packages}")
    if(codes STREQUAL "-")
      set(codes "")
    endif()
    if(name IN_LIST names)
      message(FATAL_ERROR "${where}: board ${name} has a row already")
    endif()
    foreach(old IN LISTS codes)
      if(old IN_LIST all_codes)
        message(FATAL_ERROR "${where}: code ${old} is another row's already")
      endif()
      list(APPEND all_codes ${old})
    endforeach()
    if(NOT new STREQUAL "-")
      math(EXPR new_style "(0x${new} >> 23) & 1")
      math(EXPR new_type "(0x${new} >> 4) & 0xff")
      if(NOT new_style EQUAL 1 OR NOT new_type EQUAL model)
        message(FATAL_ERROR "${where}: ${new} is no new-style code of type "
          "${model} (bit 23 set, the type in bits 4 to 11)")
      endif()
    endif()
    if("${codes}" STREQUAL "" AND new STREQUAL "-")
      message(FATAL_ERROR "${where}: a board needs a code, old-style or new")
    endif()
    # What the programs drive needs the header its pins are judged by and a
    # build that serves it.
    if(drive STREQUAL "yes" AND (header STREQUAL "-" OR board_packages STREQUAL "-"))
      message(FATAL_ERROR "${where}: a board the programs drive needs its "
        "header and the packages that serve it")
    endif()
    list(APPEND names ${name})
    foreach(column model codes new header device drive title)
      set(flowpump_board_${name}_${column} "${${column}}" PARENT_SCOPE)
    endforeach()
    set(flowpump_board_${name}_packages "${board_packages}" PARENT_SCOPE)
    set(flowpump_board_${name}_line ${line_number} PARENT_SCOPE)
  endforeach()
  set(flowpump_board_names ${names} PARENT_SCOPE)
endfunction()

# The table as C++ X-macros, into the file OUT: FLOWPUMP_BOARDS calls
# FLOWPUMP_BOARD(name, test name, model, code, first revision, header pins,
# bcm numbering, drives, RP1, title) for each row, the test name the name
# in capitals where its words begin ("Pi1BRev1" for pi1brev1), the code the one the tests
# give; FLOWPUMP_OLD_STYLE_CODES calls FLOWPUMP_OLD_STYLE_CODE(code, model,
# first revision) for each old-style code.
function(flowpump_write_board_header out)
  set(boards "")
  set(olds "")
  foreach(name IN LISTS flowpump_board_names)
    set(model ${flowpump_board_${name}_model})
    set(codes ${flowpump_board_${name}_codes})
    set(header ${flowpump_board_${name}_header})
    set(first_revision false)
    if(header STREQUAL "26-rev1")
      set(first_revision true)
    endif()
    set(header_pins 0)
    if(header MATCHES "^([0-9]+)")
      set(header_pins ${CMAKE_MATCH_1})
    endif()
    set(bcm_numbering false)
    if(flowpump_board_${name}_drive STREQUAL "bcm-numbering")
      set(bcm_numbering true)
    endif()
    set(drives false)
    if(flowpump_board_${name}_drive STREQUAL "yes")
      set(drives true)
    endif()
    set(rp1 false)
    if(flowpump_board_${name}_device STREQUAL "gpiomem0")
      set(rp1 true)
    endif()
    if("${codes}" STREQUAL "")
      set(code 0x${flowpump_board_${name}_new})
    else()
      list(GET codes 0 code)
      set(code 0x${code})
    endif()
    string(REGEX REPLACE "(plus|rev|lite|zero)" ";\\1;" words "${name}")
    string(REGEX REPLACE "([0-9])([a-z])" "\\1;\\2" words "${words}")
    set(test_name "")
    list(REMOVE_ITEM words "")
    foreach(word IN LISTS words)
      string(SUBSTRING "${word}" 0 1 first)
      string(SUBSTRING "${word}" 1 -1 rest)
      string(TOUPPER "${first}" first)
      string(APPEND test_name "${first}${rest}")
    endforeach()
    string(APPEND boards " \\\n  FLOWPUMP_BOARD(${name}, \"${test_name}\", ${model}, ${code}, "
      "${first_revision}, ${header_pins}, ${bcm_numbering}, ${drives}, "
      "${rp1}, \"${flowpump_board_${name}_title}\")")
    # A code the library does not know is no board's: it falls back to a
    # model of its own, which the simulated board does as well.
    if(NOT flowpump_board_${name}_drive STREQUAL "unknown")
      foreach(old IN LISTS codes)
        string(APPEND olds " \\\n  FLOWPUMP_OLD_STYLE_CODE(0x${old}, ${model}, ${first_revision})")
      endforeach()
    endif()
  endforeach()
  set(text "// Generated by CMake from ${flowpump_board_table_file}: change that.
#ifndef FLOWPUMP_BOARD_TABLE_H
#define FLOWPUMP_BOARD_TABLE_H

#define FLOWPUMP_BOARDS${boards}

#define FLOWPUMP_OLD_STYLE_CODES${olds}

#endif
")
  file(CONFIGURE OUTPUT ${out} CONTENT "${text}" @ONLY)
endfunction()

# The names (the titles less "Raspberry ", and less "Raspberry Pi " before
# "Compute Module") of the boards the programs
# drive with the GPIO device DEVICE (any: whichever) that a build among the
# packages after it serves, each once, in the table's order, joined with
# commas and the last with "and", into OUT.
function(flowpump_board_words out device)
  set(words "")
  foreach(name IN LISTS flowpump_board_names)
    if(NOT flowpump_board_${name}_drive STREQUAL "yes"
       OR NOT (device STREQUAL "any" OR flowpump_board_${name}_device STREQUAL device))
      continue()
    endif()
    set(served FALSE)
    foreach(package IN LISTS ARGN)
      if(package IN_LIST flowpump_board_${name}_packages)
        set(served TRUE)
      endif()
    endforeach()
    string(REGEX REPLACE "^Raspberry (Pi (Compute Module))?" "" word
      "${flowpump_board_${name}_title}")
    if(word MATCHES "^ ")
      set(word "Compute Module${word}")
    endif()
    if(served AND NOT word IN_LIST words)
      list(APPEND words "${word}")
    endif()
  endforeach()
  list(POP_BACK words last)
  list(JOIN words ", " text)
  if(NOT text STREQUAL "")
    string(APPEND text " and ")
  endif()
  set(${out} "${text}${last}" PARENT_SCOPE)
endfunction()
