# The Debian package for the board: the programs, their manual pages and unit
# files, depending on the board's wiringPi package for the GPIO library.
set(CPACK_PACKAGE_NAME flowpump)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "water pump on a GPIO line: one timed run or an endless on/off cycle")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "flowburst runs the pump once for 2 seconds; flowcycle runs it 2 seconds\n\
on and 2 seconds off until it is stopped. Both stop at once on SIGINT with\n\
the pump line driven LOW. The pump is switched through wiringPi pin 21\n\
(BCM GPIO 5), active high. Includes a service for the cycle and a daily\n\
timer for the single run, neither enabled on installation.")
set(CPACK_PACKAGE_CONTACT "flowpump developers <flowpump@localhost>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
# Named, not worked out: dpkg-shlibdeps knows neither the cross sysroot nor
# the board's wiringPi, which no package here provides. glibc 2.34 is the
# oldest whose symbols the programs use.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), wiringpi")

include(CPack)
