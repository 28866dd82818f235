# Cross-build for 64-bit Arm Linux with glibc, the boards the programs run on,
# with Debian's cross compilers (g++-aarch64-linux-gnu). Where qemu-aarch64 is
# installed, ctest runs the aarch64 binaries under it.
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(FLOWPUMP_TARGET_TRIPLE aarch64-linux-gnu)
# Debian's name for it, for the package.
set(FLOWPUMP_DEB_ARCHITECTURE arm64)
set(FLOWPUMP_QEMU_NAME qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
