# The simulated board as a Debian package of its own, for trying the
# programs' package and its services on a machine that is not a board: the
# wiringpi package that the programs' package depends on, holding
# libwiringPi.so where the library's own release package puts it. Made with
# its own CPack configuration, CPackBoardsimConfig.cmake, beside the
# programs' (the boardsim-package workflow, or
# cpack --config CPackBoardsimConfig.cmake in any build folder). Its
# version says it is the simulated board, and its preinst refuses a board,
# whose own library it would replace.

set(flowpump_boardsim_version ${flowpump_wiringpi_version}+boardsim${PROJECT_VERSION})
set(flowpump_boardsim_dir ${CMAKE_CURRENT_LIST_DIR}/../packaging/boardsim)
# Paths relative to the package's prefix, /usr, whatever the build's.
set(flowpump_boardsim_docdir share/doc/wiringpi)
install(TARGETS boardsim
  LIBRARY DESTINATION lib
  COMPONENT boardsim_package
  EXCLUDE_FROM_ALL)

configure_file(${flowpump_boardsim_dir}/changelog.in boardsim-changelog @ONLY)
add_custom_command(
  OUTPUT boardsim-changelog.gz
  COMMAND gzip -9nc boardsim-changelog > boardsim-changelog.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/boardsim-changelog
  COMMENT "Compressing the boardsim wiringpi package's change log")
add_custom_target(boardsim_package_docs ALL
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/boardsim-changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/boardsim-changelog.gz
  DESTINATION ${flowpump_boardsim_docdir}
  RENAME changelog.gz
  COMPONENT boardsim_package
  EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../packaging/copyright
  DESTINATION ${flowpump_boardsim_docdir}
  COMPONENT boardsim_package
  EXCLUDE_FROM_ALL)
# What the README's commands install into each unit's drop-in folder.
install(FILES ${flowpump_boardsim_dir}/boardsim.conf
  DESTINATION ${flowpump_boardsim_docdir}/examples
  COMPONENT boardsim_package
  EXCLUDE_FROM_ALL)

install(FILES ${flowpump_boardsim_dir}/lintian-overrides
  DESTINATION share/lintian/overrides
  RENAME wiringpi
  COMPONENT boardsim_package
  EXCLUDE_FROM_ALL)

# Each description line under 80 characters.
set(flowpump_boardsim_summary
    "simulated board in place of the wiringPi library, not for a board")
set(flowpump_boardsim_description
    "flowpump's simulated board as libwiringPi.so, the GPIO library's name:\n\
the calls flowpump's programs make, answered as on a Raspberry Pi 4,\n\
without any GPIO. With it the flowpump package and its services can be\n\
tried on a machine that is not a board; with BOARDSIM_TRACE set, it writes\n\
down every call (an example drop-in for the units is in the documentation).\n\
It drives no pin: it refuses to install on a Raspberry Pi or on a machine\n\
with a GPIO memory device, whose own wiringPi is needed there.")
string(REPLACE "\n" "\\n" flowpump_boardsim_description "${flowpump_boardsim_description}")
file(WRITE ${CMAKE_BINARY_DIR}/CPackBoardsimConfig.cmake
"# The simulated board's package (cmake/boardsim_package.cmake): the
# programs' configuration, with the package, its one component and its
# control files its own.
include(\"${CMAKE_BINARY_DIR}/CPackConfig.cmake\")
set(CPACK_PACKAGE_NAME wiringpi)
set(CPACK_PACKAGE_VERSION \"${flowpump_boardsim_version}\")
set(CPACK_PACKAGE_FILE_NAME \"wiringpi-${flowpump_boardsim_version}\")
set(CPACK_INSTALL_CMAKE_PROJECTS \"${CMAKE_BINARY_DIR};flowpump;boardsim_package;/\")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY \"${flowpump_boardsim_summary}\")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION \"${flowpump_boardsim_description}\")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_DEPENDS \"libc6 (>= 2.34)\")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  \"${flowpump_boardsim_dir}/preinst;${flowpump_boardsim_dir}/triggers\")
set(CPACK_OUTPUT_CONFIG_FILE \"${CMAKE_BINARY_DIR}/CPackBoardsimConfig.cmake\")
")
