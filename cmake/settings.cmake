# The build's FLOWPUMP_* settings: which names exist, so that a mistyped one
# stops the configure instead of leaving the default in force, and how a
# value that cannot be used is refused.

# Stops the configure on a value of SETTING that cannot be used, with the
# words after SETTING as the reason. The value stays in the cache, where the
# next configure meets it again, so the message says how to give another.
function(flowpump_refuse setting)
  set(text "")
  math(EXPR last "${ARGC} - 1")
  # ARGV<n>, not ARGN: a value with a semicolon is shown as it was given.
  foreach(i RANGE 1 ${last})
    string(APPEND text "${ARGV${i}}")
  endforeach()
  message(FATAL_ERROR "${text}\n"
    "The value stays in this build folder's cache for the next configure: "
    "give another with -D${setting}=<value> (cmake --preset <name> "
    "-D${setting}=<value>), or start from the defaults and the preset's "
    "values with cmake --fresh (cmake --workflow --preset <name> --fresh).")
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
  FLOWPUMP_RUN_NATIVELY
  FLOWPUMP_ROOTFS_CACHE FLOWPUMP_RELEASES FLOWPUMP_SERVICES_CASES FLOWPUMP_SERVICES_SEED FLOWPUMP_SERVICES_RACES
  FLOWPUMP_KEEP_WORK FLOWPUMP_TEST_PROGRAMS_ROOT
  FLOWPUMP_HOLD FLOWPUMP_HOLD_RELEASE FLOWPUMP_HOLD_TRACE)

# The pump's settings, which the package workflows read from the
# environment.
set(flowpump_pump_settings FLOWPUMP_PIN FLOWPUMP_ACTIVE_LEVEL FLOWPUMP_RUN_MS
  FLOWPUMP_CYCLE_ON_MS FLOWPUMP_CYCLE_OFF_MS)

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

# The names in CANDIDATES ranked by their distance from NAME, the nearest
# first, into OUT.
function(flowpump_nearest_names name out)
  string(REGEX REPLACE "^FLOWPUMP_" "" given "${name}")
  set(ranked "")
  foreach(known IN LISTS ARGN)
    string(REGEX REPLACE "^FLOWPUMP_" "" candidate "${known}")
    flowpump_edit_distance("${given}" "${candidate}" distance)
    list(APPEND ranked "${distance}:${known}")
  endforeach()
  # Natural order: a distance of 2 before one of 10, and by name for one
  # distance.
  list(SORT ranked COMPARE NATURAL)
  list(TRANSFORM ranked REPLACE "^[0-9]+:" "")
  set(${out} ${ranked} PARENT_SCOPE)
endfunction()

# The cache as this configure starts: what -D, a preset and earlier
# configures put there. INTERNAL entries are the configure's own results (a
# compiler check's), never given by a user.
get_cmake_property(flowpump_cache_names CACHE_VARIABLES)
set(flowpump_settings_unknown "")
foreach(name IN LISTS flowpump_cache_names)
  get_property(type CACHE ${name} PROPERTY TYPE)
  if(name MATCHES "^FLOWPUMP_" AND NOT type STREQUAL "INTERNAL"
     AND NOT name IN_LIST flowpump_settings_known)
    list(APPEND flowpump_settings_unknown ${name})
  endif()
endforeach()
if(flowpump_settings_unknown)
  set(text "")
  foreach(name IN LISTS flowpump_settings_unknown)
    flowpump_nearest_names(${name} ranked ${flowpump_settings_known})
    list(GET ranked 0 nearest)
    list(JOIN ranked ", " settings)
    get_property(value CACHE ${name} PROPERTY VALUE)
    string(APPEND text
      "${name} is not a setting of this project, so it would change nothing "
      "(given as -D${name}=${value}, or kept in this build folder's cache "
      "from an earlier configure). The settings, the nearest first: "
      "${settings}.\n"
      "Take it out of the cache and give the one you meant, for example "
      "-U${name} -D${nearest}=${value}, or start from the defaults and the "
      "preset's values with cmake --fresh (cmake --workflow --preset <name> "
      "--fresh).\n")
  endforeach()
  message(FATAL_ERROR "${text}")
endif()

# The environment as this configure starts: the package workflows take the
# pump's settings from there, so a mistyped name there would leave a
# default in force as surely as in the cache. The names alone are read.
execute_process(COMMAND ${CMAKE_COMMAND} -E environment
  OUTPUT_VARIABLE flowpump_environment)
string(REGEX MATCHALL "(^|\n)FLOWPUMP_[A-Za-z0-9_]*="
  flowpump_environment_names "${flowpump_environment}")
list(TRANSFORM flowpump_environment_names REPLACE "^\n?(.*)=$" "\\1")
list(REMOVE_DUPLICATES flowpump_environment_names)
set(text "")
foreach(name IN LISTS flowpump_environment_names)
  if(name IN_LIST flowpump_settings_known
     OR name IN_LIST flowpump_environment_controls)
    continue()
  endif()
  flowpump_nearest_names(${name} ranked
    ${flowpump_settings_known} ${flowpump_environment_controls})
  list(GET ranked 0 nearest)
  list(JOIN ranked ", " names)
  string(APPEND text
    "${name} is in the environment, but it is not a setting of this "
    "project, so it would change nothing (${name}=$ENV{${name}}). The "
    "settings and the tests' own names, the nearest first: ${names}.\n"
    "Unset it and give the one you meant, for example: unset ${name}; "
    "${nearest}=$ENV{${name}} cmake --workflow --preset <name> (or "
    "-D${nearest}=$ENV{${name}} for a build of your own).\n")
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
