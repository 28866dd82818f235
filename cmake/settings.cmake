# The build's FLOWPUMP_* settings: which names exist, so that a mistyped one
# stops the configure instead of leaving the default in force, and how a
# value that cannot be used is refused.

# The package workflow this configure is, by its build folder's name
# (build-<preset>), into OUT; "<name>" where that is not known.
function(flowpump_workflow_preset out)
  get_filename_component(folder "${CMAKE_BINARY_DIR}" NAME)
  set(preset "<name>")
  if(folder MATCHES "^build-((aarch64-|armhf-)?package)$")
    set(preset ${CMAKE_MATCH_1})
  endif()
  set(${out} ${preset} PARENT_SCOPE)
endfunction()

# The package workflow's command with the pump's settings of the
# environment, and NAME=VALUE (given as such) among them, into OUT: the one
# form a package workflow takes them in.
function(flowpump_workflow_command out)
  set(given "")
  foreach(setting IN LISTS flowpump_pump_settings)
    set(value "$ENV{${setting}}")
    foreach(assignment IN LISTS ARGN)
      if(assignment MATCHES "^${setting}=(.*)$")
        set(value "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    if(NOT value STREQUAL "")
      string(APPEND given "${setting}=${value} ")
    endif()
  endforeach()
  flowpump_workflow_preset(preset)
  set(${out} "${given}cmake --workflow --preset ${preset}" PARENT_SCOPE)
endfunction()

# How this configure takes SETTING=VALUE, into OUT: in the environment of a
# package workflow, for the pump's settings, else with -D.
function(flowpump_setting_form setting value out)
  if(flowpump_package_build AND setting IN_LIST flowpump_pump_settings)
    flowpump_workflow_command(command "${setting}=${value}")
    set(${out} "${setting}=${value} in the workflow's environment (${command})" PARENT_SCOPE)
  else()
    set(${out} "-D${setting}=${value}" PARENT_SCOPE)
  endif()
endfunction()

# Stops the configure on a value of SETTING that cannot be used, with the
# words after SETTING as the reason, and says how to give another: a
# package workflow reads the pump's settings from the environment every
# time; any other configure keeps the value in the cache, where the next
# configure meets it again.
function(flowpump_refuse setting)
  set(text "")
  math(EXPR last "${ARGC} - 1")
  # ARGV<n>, not ARGN: a value with a semicolon is shown as it was given.
  foreach(i RANGE 1 ${last})
    string(APPEND text "${ARGV${i}}")
  endforeach()
  if(flowpump_package_build AND setting IN_LIST flowpump_pump_settings)
    flowpump_workflow_command(command "${setting}=<value>")
    message(FATAL_ERROR "${text}\n"
      "A package workflow takes the pump's settings from its environment: "
      "give another there, as in ${command}.")
  endif()
  message(FATAL_ERROR "${text}\n"
    "The value stays in this build folder's cache for the next configure: "
    "give another with -D${setting}=<value> (cmake --preset <name> "
    "-D${setting}=<value>), or start from the defaults and the preset's "
    "values with cmake --fresh.")
endfunction()

# Every FLOWPUMP_* name that may be in the cache.
set(flowpump_settings_known
  # The pump's, fixed in the programs.
  FLOWPUMP_PIN FLOWPUMP_ACTIVE_LEVEL FLOWPUMP_RUN_MS
  FLOWPUMP_CYCLE_ON_MS FLOWPUMP_CYCLE_OFF_MS
  # The build's.
  FLOWPUMP_GPIO FLOWPUMP_BOARD_MODEL_FILE FLOWPUMP_HARDENING
  FLOWPUMP_SANITIZE FLOWPUMP_SYSTEMD_UNIT_DIR FLOWPUMP_PACKAGE_MAINTAINER
  FLOWPUMP_GTEST_SOURCE_DIR
  # The tests against the real library's.
  FLOWPUMP_WIRINGPI_SOURCE FLOWPUMP_REAL_BOARDS
  # What a cross toolchain names (debian-cross.cmake reads them).
  FLOWPUMP_TARGET_TRIPLE FLOWPUMP_DEB_ARCHITECTURE FLOWPUMP_QEMU_NAME
  FLOWPUMP_QEMU_CPU FLOWPUMP_NO_PACKAGE_REASON FLOWPUMP_CHECK_ARMV6_CODE
  # The programs the configure finds, given to use others.
  FLOWPUMP_QEMU FLOWPUMP_DPKG FLOWPUMP_DPKG_DEB FLOWPUMP_APT_GET FLOWPUMP_MAKE)

# What the tests and CI read from the environment as FLOWPUMP_*: no setting
# of the build, but no mistake there either.
set(flowpump_environment_controls
  FLOWPUMP_REQUIRE_REAL_LIBRARY FLOWPUMP_REQUIRE_CONTAINER FLOWPUMP_REQUIRE_KERNELS
  FLOWPUMP_BOARD_GUESTS FLOWPUMP_REQUIRE_BOARD FLOWPUMP_BOARD_CASES
  FLOWPUMP_RUN_NATIVELY
  FLOWPUMP_ROOTFS_CACHE FLOWPUMP_RELEASES FLOWPUMP_SERVICES_CASES FLOWPUMP_SERVICES_SEED FLOWPUMP_SERVICES_RACES
  FLOWPUMP_KEEP_WORK FLOWPUMP_TEST_PROGRAMS_ROOT
  FLOWPUMP_HOLD FLOWPUMP_HOLD_RELEASE FLOWPUMP_HOLD_TRACE)

# The pump's settings, which the package workflows read from the
# environment.
set(flowpump_pump_settings FLOWPUMP_PIN FLOWPUMP_ACTIVE_LEVEL FLOWPUMP_RUN_MS
  FLOWPUMP_CYCLE_ON_MS FLOWPUMP_CYCLE_OFF_MS)

# The settings a user gives, which a message lists: the pump's and the
# build's, not the tests' own names nor the toolchains'.
set(flowpump_settings_listed ${flowpump_pump_settings}
  FLOWPUMP_GPIO FLOWPUMP_WIRINGPI_SOURCE FLOWPUMP_HARDENING FLOWPUMP_SANITIZE
  FLOWPUMP_SYSTEMD_UNIT_DIR FLOWPUMP_PACKAGE_MAINTAINER
  FLOWPUMP_BOARD_MODEL_FILE FLOWPUMP_GTEST_SOURCE_DIR FLOWPUMP_REAL_BOARDS)

# The edit distance (Levenshtein) between A and B, into OUT: the fewest
# characters to insert, delete or replace to turn one into the other.
function(flowpump_edit_distance a b out)
  string(LENGTH "${a}" a_length)
  string(LENGTH "${b}" b_length)
  # One row of the table at a time: item j is the distance between the
  # first i characters of A and the first j of B.
  set(row "")
  foreach(j RANGE ${b_length})
    list(APPEND row ${j})
  endforeach()
  set(i 0)
  while(i LESS a_length)
    string(SUBSTRING "${a}" ${i} 1 a_char)
    math(EXPR i "${i} + 1")
    set(next ${i})
    set(left ${i})
    set(j 0)
    while(j LESS b_length)
      string(SUBSTRING "${b}" ${j} 1 b_char)
      list(GET row ${j} diagonal)
      math(EXPR j "${j} + 1")
      list(GET row ${j} above)
      set(best ${diagonal})
      if(NOT a_char STREQUAL b_char)
        math(EXPR best "${diagonal} + 1")
      endif()
      foreach(neighbour ${above} ${left})
        if(neighbour LESS best)
          math(EXPR best "${neighbour} + 1")
        endif()
      endforeach()
      list(APPEND next ${best})
      set(left ${best})
    endwhile()
    set(row ${next})
  endwhile()
  list(GET row ${b_length} distance)
  set(${out} ${distance} PARENT_SCOPE)
endfunction()

# NAME in capitals, its underscores taken out, into OUT: a name in another
# case, or with an underscore missing or extra, folds as the one meant.
function(flowpump_folded name out)
  string(TOUPPER "${name}" folded)
  string(REPLACE "_" "" folded "${folded}")
  set(${out} "${folded}" PARENT_SCOPE)
endfunction()

# Whether NAME is meant as one of this project's, into OUT: folded, it
# begins with FLOWPUMP, or within two edits of it.
function(flowpump_near_project_name name out)
  flowpump_folded("${name}" folded)
  set(near FALSE)
  if(folded MATCHES "^FLOWPUMP")
    set(near TRUE)
  else()
    # Two edits leave at least six of its letters in the first ten: names
    # with fewer (LANG, COLUMNS, ...) need no distance worked out.
    string(SUBSTRING "${folded}" 0 10 start)
    string(REGEX MATCHALL "[FLOWPUM]" letters "${start}")
    list(LENGTH letters count)
    if(count GREATER_EQUAL 6)
      string(LENGTH "${folded}" length)
      foreach(prefix_length RANGE 6 10)
        if(prefix_length GREATER length)
          break()
        endif()
        string(SUBSTRING "${folded}" 0 ${prefix_length} prefix)
        flowpump_edit_distance("${prefix}" FLOWPUMP distance)
        if(distance LESS_EQUAL 2)
          set(near TRUE)
          break()
        endif()
      endforeach()
    endif()
  endif()
  set(${out} ${near} PARENT_SCOPE)
endfunction()

# For NAME, no name of this project's though meant as one: the nearest of
# the names in ARGN, folded both, into NEAREST, and the settings a user
# gives ranked by the same distance, the nearest first, into LISTED.
function(flowpump_nearest_names name nearest listed)
  flowpump_folded("${name}" given)
  set(ranked "")
  foreach(known IN LISTS ARGN)
    flowpump_folded("${known}" candidate)
    flowpump_edit_distance("${given}" "${candidate}" distance)
    list(APPEND ranked "${distance}:${known}")
  endforeach()
  # Natural order: a distance of 2 before one of 10, and by name for one
  # distance.
  list(SORT ranked COMPARE NATURAL)
  list(TRANSFORM ranked REPLACE "^[0-9]+:" "")
  list(GET ranked 0 first)
  set(${nearest} ${first} PARENT_SCOPE)
  set(shown "")
  foreach(known IN LISTS ranked)
    if(known IN_LIST flowpump_settings_listed)
      list(APPEND shown ${known})
    endif()
  endforeach()
  list(JOIN shown ", " shown)
  set(${listed} "${shown}" PARENT_SCOPE)
endfunction()

# The cache as this configure starts: what -D, a preset and earlier
# configures put there. INTERNAL and STATIC entries are CMake's and the
# configure's own results (flowpump_SOURCE_DIR, a compiler check's), never
# given by a user.
# (flowpump_board_qemu, which earlier configures kept there, is the tests'
# own: found afresh each time now.)
unset(flowpump_board_qemu CACHE)
get_cmake_property(flowpump_cache_names CACHE_VARIABLES)
set(text "")
foreach(name IN LISTS flowpump_cache_names)
  get_property(type CACHE ${name} PROPERTY TYPE)
  if(type MATCHES "^(INTERNAL|STATIC)$" OR name IN_LIST flowpump_settings_known)
    continue()
  endif()
  flowpump_near_project_name("${name}" near)
  if(NOT near)
    continue()
  endif()
  flowpump_nearest_names(${name} nearest settings ${flowpump_settings_known})
  get_property(value CACHE ${name} PROPERTY VALUE)
  string(APPEND text
    "${name} is not a setting of this project, so it would change nothing "
    "(given as -D${name}=${value}, or kept in this build folder's cache "
    "from an earlier configure). The settings, the nearest first: "
    "${settings}.\n")
  if(flowpump_package_build AND nearest IN_LIST flowpump_pump_settings)
    flowpump_workflow_command(command "${nearest}=${value}")
    string(APPEND text
      "Take it out of the cache, and give the one you meant in the "
      "workflow's environment, for example: ${command} --fresh\n")
  else()
    string(APPEND text
      "Take it out of the cache and give the one you meant, for example "
      "-U${name} -D${nearest}=${value}, or start from the defaults and the "
      "preset's values with cmake --fresh.\n")
  endif()
endforeach()
if(text)
  message(FATAL_ERROR "${text}")
endif()

# The environment as this configure starts: the package workflows take the
# pump's settings from there, so a mistyped name there would leave a
# default in force as surely as in the cache. The names alone are read.
execute_process(COMMAND ${CMAKE_COMMAND} -E environment
  OUTPUT_VARIABLE flowpump_environment)
string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_]*="
  flowpump_environment_names "${flowpump_environment}")
list(TRANSFORM flowpump_environment_names REPLACE "^\n?(.*)=$" "\\1")
list(REMOVE_DUPLICATES flowpump_environment_names)
set(text "")
foreach(name IN LISTS flowpump_environment_names)
  if(name IN_LIST flowpump_settings_known
     OR name IN_LIST flowpump_environment_controls)
    continue()
  endif()
  flowpump_near_project_name("${name}" near)
  if(NOT near)
    continue()
  endif()
  flowpump_nearest_names(${name} nearest settings
    ${flowpump_settings_known} ${flowpump_environment_controls})
  set(value "$ENV{${name}}")
  string(APPEND text
    "${name} is in the environment, but it is not a setting of this "
    "project, so it would change nothing (${name}=${value}). The "
    "settings, the nearest first: ${settings}.\n")
  if(nearest IN_LIST flowpump_environment_controls)
    string(APPEND text
      "Unset it, and give the one you meant to the tests, for example: "
      "unset ${name}; ${nearest}=${value} cmake --workflow --preset test\n")
  elseif(flowpump_package_build AND nearest IN_LIST flowpump_pump_settings)
    flowpump_workflow_command(command "${nearest}=${value}")
    string(APPEND text
      "Unset it, and give the one you meant, for example: unset ${name}; "
      "${command}\n")
  else()
    string(APPEND text
      "Unset it, and give the one you meant with -D, for example: "
      "unset ${name}; cmake -D${nearest}=${value} ... (cmake --preset "
      "<name> -D${nearest}=${value})\n")
  endif()
endforeach()
if(text)
  message(FATAL_ERROR "${text}")
endif()

# After the pump's settings are worked out: a configure other than a package
# workflow's takes them with -D, not from the environment, so one there that
# differs from the build's would be a setting silently not taken.
function(flowpump_check_environment_pump_settings)
  if(flowpump_package_build)
    return()
  endif()
  set(text "")
  foreach(name IN LISTS flowpump_pump_settings)
    if(DEFINED ENV{${name}} AND NOT "$ENV{${name}}" STREQUAL "${${name}}")
      string(APPEND text
        "${name}=$ENV{${name}} is in the environment, but this build takes "
        "its settings with -D and builds ${name}=${${name}}. The package "
        "workflows (package, aarch64-package, armhf-package) read the "
        "environment. Give it as -D${name}=$ENV{${name}}, or unset ${name} "
        "to build ${${name}}.\n")
    endif()
  endforeach()
  if(text)
    message(FATAL_ERROR "${text}")
  endif()
endfunction()
