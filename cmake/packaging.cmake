# The Debian package for the board: the programs, their manual pages and unit
# files, depending on the board's wiringPi package for the GPIO library.

# A build that only checks our code (the ARMv6 one) makes no package; its
# toolchain says why.
if(FLOWPUMP_NO_PACKAGE_REASON)
  message(STATUS "Debian package: none, ${FLOWPUMP_NO_PACKAGE_REASON}")
  return()
endif()

set(CPACK_PACKAGE_NAME flowpump)
# A package built with settings other than pump_settings.cmake's defaults
# says them in its version, and so in its file name: 0.1.0+pin25.low for pin
# 25 active low. apt takes a package of the version installed for the one
# installed, so a package of other settings must have a version of its own
# to be installed at all; with "+" it comes after the defaults' package of
# the same release and before the next release.
set(flowpump_settings_words "")
if(NOT FLOWPUMP_PIN STREQUAL "21")
  list(APPEND flowpump_settings_words pin${FLOWPUMP_PIN})
endif()
if(NOT FLOWPUMP_ACTIVE_LEVEL STREQUAL "HIGH")
  list(APPEND flowpump_settings_words low)
endif()
if(NOT FLOWPUMP_RUN_MS STREQUAL "2000")
  list(APPEND flowpump_settings_words run${FLOWPUMP_RUN_MS}ms)
endif()
if(NOT FLOWPUMP_CYCLE_ON_MS STREQUAL "2000")
  list(APPEND flowpump_settings_words on${FLOWPUMP_CYCLE_ON_MS}ms)
endif()
if(NOT FLOWPUMP_CYCLE_OFF_MS STREQUAL "2000")
  list(APPEND flowpump_settings_words off${FLOWPUMP_CYCLE_OFF_MS}ms)
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(flowpump_settings_words)
  list(JOIN flowpump_settings_words . flowpump_settings_words)
  string(APPEND CPACK_PACKAGE_VERSION +${flowpump_settings_words})
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "water pump on a GPIO line: one timed run or an endless on/off cycle")
# Each line under 80 characters, whatever the settings.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "flowburst runs the pump once for ${FLOWPUMP_RUN_MS_WORDS}.\n\
flowcycle runs it ${FLOWPUMP_CYCLE_ON_MS_WORDS} on and ${FLOWPUMP_CYCLE_OFF_MS_WORDS} off until it is\n\
stopped. Both stop at once on SIGINT with the pump line driven ${FLOWPUMP_OFF_LEVEL}.\n\
The pump is switched through wiringPi pin ${FLOWPUMP_PIN} (BCM GPIO ${FLOWPUMP_PIN_BCM},\n\
header pin ${FLOWPUMP_PIN_HEADER}), ${FLOWPUMP_ACTIVE_WORDS}. Includes a service for the cycle\n\
and a daily timer for the single run, neither enabled on installation;\n\
after every end of either service a fail-safe drives the line\n\
${FLOWPUMP_OFF_LEVEL} again (after a failed end, once more in a unit of its own), and\n\
with either enabled, so does every boot.\n\
Removing the package stops both first, with the line ${FLOWPUMP_OFF_LEVEL}.\n\
Tested with wiringPi ${flowpump_wiringpi_version}, and drives only the boards it knows.\n\
Later releases are untested: 3.16 moved the library's GPIO device mode,\n\
which these programs do not use, to the kernel's v2 interface, and calls\n\
wiringPiSetup, which they use, outdated; 3.20 maps no PWM, clock, pads or\n\
timer block through /dev/gpiomem and knows the CM0, which these programs\n\
refuse as a board they do not know.")
set(CPACK_PACKAGE_CONTACT ${FLOWPUMP_PACKAGE_MAINTAINER})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# The package's architecture is that of the programs it holds, not of the
# kernel: 32-bit Raspberry Pi OS on a 64-bit kernel reports aarch64 but
# builds armhf programs. A cross toolchain names it; a native build asks the
# system's dpkg.
if(CMAKE_CROSSCOMPILING)
  if(NOT FLOWPUMP_DEB_ARCHITECTURE)
    message(FATAL_ERROR "the cross toolchain does not set FLOWPUMP_DEB_ARCHITECTURE")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${FLOWPUMP_DEB_ARCHITECTURE})
else()
  find_program(FLOWPUMP_DPKG dpkg)
  if(FLOWPUMP_DPKG)
    execute_process(COMMAND ${FLOWPUMP_DPKG} --print-architecture
      OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
      OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
endif()
if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  # No dpkg: no Debian package can be made or checked here.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE none)
endif()
# Named, not worked out: dpkg-shlibdeps knows neither the cross sysroot nor
# the board's wiringPi, which no package here provides. glibc 2.34 is the
# oldest whose symbols the programs use.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# The wiringPi release named where the GPIO library is chosen; and
# systemd-sysusers, which makes the gpio group where the system has none.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), wiringpi (>= ${flowpump_wiringpi_version}), systemd | systemd-standalone-sysusers | systemd-sysusers")

# The maintainer scripts stop the services before a removal, reload systemd
# and restart a running cycle after an upgrade, and forget the enablement on
# a purge.
set(flowpump_maintainer_dir ${CMAKE_CURRENT_LIST_DIR}/../packaging/maintainer)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${flowpump_maintainer_dir}/postinst
  ${flowpump_maintainer_dir}/prerm
  ${flowpump_maintainer_dir}/postrm)
# An armhf package of ARMv7 code (Debian's armhf) refuses an ARMv6 processor
# before it is unpacked: Raspberry Pi OS calls the Pi 1's and Zero's system
# armhf too. Built with a compiler that makes ARMv6 code (on such a board),
# it runs there, and no other architecture's package installs there at all.
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE STREQUAL "armhf")
  include(CheckCSourceCompiles)
  check_c_source_compiles("
#if __ARM_ARCH < 7
#error not ARMv7 code
#endif
int main(void) { return 0; }" FLOWPUMP_ARMV7_CODE)
  if(FLOWPUMP_ARMV7_CODE)
    list(PREPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${flowpump_maintainer_dir}/preinst)
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# The simulated board's own package, beside this one.
include(${CMAKE_CURRENT_LIST_DIR}/boardsim_package.cmake)
