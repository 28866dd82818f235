# What every cross build with Debian's cross compilers shares: the compilers,
# their files as the only place to find the target's libraries and headers,
# and qemu-user to run what they build. A toolchain file sets
# FLOWPUMP_TARGET_TRIPLE and FLOWPUMP_QEMU_NAME (and FLOWPUMP_QEMU_CPU to
# emulate one core), then includes this.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${FLOWPUMP_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FLOWPUMP_TARGET_TRIPLE}-g++)

set(FLOWPUMP_SYSROOT /usr/${FLOWPUMP_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${FLOWPUMP_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Where qemu-user is installed, ctest runs the target's programs under it.
find_program(FLOWPUMP_QEMU ${FLOWPUMP_QEMU_NAME})
if(FLOWPUMP_QEMU)
  set(flowpump_qemu_cpu "")
  if(FLOWPUMP_QEMU_CPU)
    set(flowpump_qemu_cpu -cpu ${FLOWPUMP_QEMU_CPU})
  endif()
  # -L: the guest's dynamic loader and libraries come from the cross sysroot.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${FLOWPUMP_QEMU} ${flowpump_qemu_cpu} -L ${FLOWPUMP_SYSROOT})
endif()
