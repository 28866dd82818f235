# Read inside project() by the package presets' builds (package,
# aarch64-package, armhf-package), and by no other. Those presets pass each
# pump setting from the environment variable of its name, which is empty
# where that is unset: here an empty setting is the default, so that a
# package built with none given is the defaults' package, whatever an
# earlier configure of its folder cached. Everywhere else an empty setting
# is refused.
foreach(setting PIN ACTIVE_LEVEL RUN_MS CYCLE_ON_MS CYCLE_OFF_MS)
  if("${FLOWPUMP_${setting}}" STREQUAL "")
    # pump_settings.cmake then caches its default.
    unset(FLOWPUMP_${setting} CACHE)
  endif()
endforeach()

# The build makes the programs for the package alone: nothing here runs them.
set(flowpump_package_build TRUE)
