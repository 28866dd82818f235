# A check of our own code for the ARMv6 boards (Pi 1, Zero, Zero W), not a
# build for them. Their system, Raspberry Pi OS's 32-bit userland, is ARMv6
# with VFP and hard-float, and no Debian toolchain links against it (Debian's
# armhf libraries are ARMv7 code): on those boards the programs are built on
# the board. Here the programs, the simulated board and the tests are
# compiled for ARMv6 in ARM state, with VFP allowed but the soft-float calling
# convention, against Debian's armel libraries (ARMv5TE) from
# g++-arm-linux-gnueabi, and run under qemu-arm as an ARM1176, the Pi 1's and
# Zero's core. That checks the instruction set of our code, not Raspberry Pi
# OS's hard-float libraries. No package is made.
set(CMAKE_SYSTEM_PROCESSOR arm)

set(FLOWPUMP_TARGET_TRIPLE arm-linux-gnueabi)
set(FLOWPUMP_NO_PACKAGE_REASON
    "ARMv6 code against Debian's armel libraries, which no board runs")
# Every program's build attributes must say ARMv6, without Thumb-2.
set(FLOWPUMP_CHECK_ARMV6_CODE ON)
set(flowpump_armv6_flags "-march=armv6+fp -marm -mfloat-abi=softfp")
set(CMAKE_C_FLAGS_INIT ${flowpump_armv6_flags})
set(CMAKE_CXX_FLAGS_INIT ${flowpump_armv6_flags})
set(FLOWPUMP_QEMU_NAME qemu-arm)
# An ARM1176: an ARMv7 or Thumb-2 instruction stops the test with SIGILL.
set(FLOWPUMP_QEMU_CPU arm1176)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
