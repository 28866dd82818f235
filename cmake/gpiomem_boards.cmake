# Which boards this build's programs run on, by the GPIO memory device each
# gives them, for the manual pages: the 64-bit system's boards for 64-bit
# Arm code, the 32-bit system's for ARMv7 code (no Pi 1 or first Zero), and
# with them the ARMv6 boards for ARMv6 code, as Raspberry Pi OS's own
# compiler makes on a 32-bit board. A build for no Arm processor (on the
# simulated board) names every board.
include(CheckCSourceCompiles)
check_c_source_compiles("
#ifndef __aarch64__
#error not 64-bit Arm
#endif
int main(void) { return 0; }" flowpump_target_aarch64)
check_c_source_compiles("
#if !defined(__arm__) || __ARM_ARCH < 7
#error not 32-bit Arm code of ARMv7 or later
#endif
int main(void) { return 0; }" flowpump_target_armv7)
check_c_source_compiles("
#ifndef __arm__
#error not 32-bit Arm
#endif
int main(void) { return 0; }" flowpump_target_arm)

set(flowpump_gpiomem "\\fI/dev/gpiomem\\fR")
set(flowpump_gpiomem0 "\\fI/dev/gpiomem0\\fR")
if(flowpump_target_aarch64)
  set(FLOWPUMP_GPIOMEM_BOARDS arm64)
  set(FLOWPUMP_GPIOMEM_MAN ".IR /dev/gpiomem \", \" /dev/gpiomem0
the GPIO memory device: ${flowpump_gpiomem} on the Pi 2 v1.2, 3, 4, 400,
Zero 2 W and Compute Module 4, ${flowpump_gpiomem0} on the Pi 5, 500
and Compute Module 5")
elseif(flowpump_target_armv7)
  set(FLOWPUMP_GPIOMEM_BOARDS armv7)
  set(FLOWPUMP_GPIOMEM_MAN ".I /dev/gpiomem
the GPIO memory device of the boards of the 32\\-bit system that run this
ARMv7 build: the Pi 2, 3, 4, 400, Zero 2 W and Compute Module 4")
elseif(flowpump_target_arm)
  set(FLOWPUMP_GPIOMEM_BOARDS armv6)
  set(FLOWPUMP_GPIOMEM_MAN ".I /dev/gpiomem
the GPIO memory device of the boards of the 32\\-bit system: the Pi 1,
2, 3, 4 and 400, the Zero, Zero W and Zero 2 W and the Compute Module 4")
else()
  set(FLOWPUMP_GPIOMEM_BOARDS any)
  set(FLOWPUMP_GPIOMEM_MAN ".IR /dev/gpiomem \", \" /dev/gpiomem0
the GPIO memory device: ${flowpump_gpiomem} on the Pi 1 to 4, 400, the
Zeros and Compute Module 4, ${flowpump_gpiomem0} on the Pi 5, 500 and
Compute Module 5")
endif()
