# Cross-build for 32-bit Arm Linux with glibc, hard-float (armhf): the 32-bit
# Raspberry Pi OS on the Pi 2, 3, 4, 400 and Zero 2 W, with Debian's cross
# compilers (g++-arm-linux-gnueabihf). Debian's armhf is ARMv7 with Thumb-2,
# its C library included, so nothing built here runs on the ARMv6 boards (Pi
# 1, Zero, Zero W); armv6-linux-gnueabi.cmake checks our code for those.
# Where qemu-arm is installed, ctest runs the armhf binaries under it.
set(CMAKE_SYSTEM_PROCESSOR arm)

set(FLOWPUMP_TARGET_TRIPLE arm-linux-gnueabihf)
# Debian's name for it, for the package.
set(FLOWPUMP_DEB_ARCHITECTURE armhf)
# The boards the tests against the real library give it: those that run the
# 32-bit system, which the 64-bit build's boards (Pi 3, 4, 5) leave out.
set(FLOWPUMP_REAL_BOARDS pi2 pi3 zero2w)
set(FLOWPUMP_QEMU_NAME qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
