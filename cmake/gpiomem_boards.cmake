# Which boards this build's programs run on, by the GPIO memory device each
# gives them, for the manual pages: the 64-bit system's boards for 64-bit
# Arm code, the 32-bit system's for ARMv7 code (no Pi 1 or first Zero), and
# with them the ARMv6 boards for ARMv6 code, as Raspberry Pi OS's own
# compiler makes on a 32-bit board. A build for no Arm processor (on the
# simulated board) names every board.
include(CheckCSourceCompiles)
# Quiet: each processor the build is not for would print a "Failed" line,
# which reads as an error; one line below says which it is for.
set(CMAKE_REQUIRED_QUIET ON)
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
unset(CMAKE_REQUIRED_QUIET)

# The boards' names come from the board table (board_table.txt).
set(flowpump_gpiomem "\\fI/dev/gpiomem\\fR")
set(flowpump_gpiomem0 "\\fI/dev/gpiomem0\\fR")
if(flowpump_target_aarch64)
  set(FLOWPUMP_GPIOMEM_BOARDS arm64)
  flowpump_board_words(bcm_boards gpiomem arm64)
  flowpump_board_words(rp1_boards gpiomem0 arm64)
  set(FLOWPUMP_GPIOMEM_MAN ".IR /dev/gpiomem \", \" /dev/gpiomem0
the GPIO memory device: ${flowpump_gpiomem} on the ${bcm_boards},
${flowpump_gpiomem0} on the ${rp1_boards}")
elseif(flowpump_target_armv7)
  set(FLOWPUMP_GPIOMEM_BOARDS armv7)
  flowpump_board_words(boards any armhf)
  set(FLOWPUMP_GPIOMEM_MAN ".I /dev/gpiomem
the GPIO memory device of the boards of the 32\\-bit system that run this
ARMv7 build: the ${boards}")
elseif(flowpump_target_arm)
  set(FLOWPUMP_GPIOMEM_BOARDS armv6)
  flowpump_board_words(boards any armhf armv6)
  set(FLOWPUMP_GPIOMEM_MAN ".I /dev/gpiomem
the GPIO memory device of the boards of the 32\\-bit system: the ${boards}")
else()
  set(FLOWPUMP_GPIOMEM_BOARDS any)
  flowpump_board_words(bcm_boards gpiomem arm64 armhf armv6)
  flowpump_board_words(rp1_boards gpiomem0 arm64 armhf armv6)
  set(FLOWPUMP_GPIOMEM_MAN ".IR /dev/gpiomem \", \" /dev/gpiomem0
the GPIO memory device: ${flowpump_gpiomem} on the ${bcm_boards},
${flowpump_gpiomem0} on the ${rp1_boards}")
endif()
set(flowpump_code_words_arm64 "the 64-bit system's, for its 64-bit Arm code")
set(flowpump_code_words_armv7 "the 32-bit system's, for its ARMv7 code")
set(flowpump_code_words_armv6 "the 32-bit system's and the ARMv6 ones, for ARMv6 code")
set(flowpump_code_words_any "every one: the build is for no Arm processor")
message(STATUS "The boards the manual pages name: "
  "${flowpump_code_words_${FLOWPUMP_GPIOMEM_BOARDS}}")
