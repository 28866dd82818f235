# Cross-build for 64-bit Arm Linux with glibc, the boards the programs run on,
# with Debian's cross compilers (g++-aarch64-linux-gnu). Where qemu-aarch64 is
# installed, ctest runs the aarch64 binaries under it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(FLOWPUMP_TARGET_TRIPLE aarch64-linux-gnu)
# Debian's name for it, for the package.
set(FLOWPUMP_DEB_ARCHITECTURE arm64)
set(CMAKE_C_COMPILER ${FLOWPUMP_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FLOWPUMP_TARGET_TRIPLE}-g++)

set(FLOWPUMP_SYSROOT /usr/${FLOWPUMP_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${FLOWPUMP_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(FLOWPUMP_QEMU qemu-aarch64)
if(FLOWPUMP_QEMU)
  # -L: the guest's dynamic loader and libraries come from the cross sysroot.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FLOWPUMP_QEMU} -L ${FLOWPUMP_SYSROOT})
endif()
