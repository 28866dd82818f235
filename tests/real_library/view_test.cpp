// The real library's view of the machine in these tests: as root it would
// open /dev/mem first and map the board's physical GPIO address, and on a
// Pi 5 look for the RP1 among the PCI devices. On a machine that has them,
// those are the machine's own memory and devices: the view must offer
// neither, even to root, and give the board's GPIO device instead, mapped
// as the boards' kernel driver maps it.
#include "gpio_block.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <string>

namespace flowpump_test {
namespace {

class BoardFileView : public ::testing::TestWithParam<board_kind> {};

TEST_P(BoardFileView, OffersNeitherTheMachinesMemoryNorItsPciDevices) {
    const board_kind board = GetParam();
    run_options options;
    options.board = board;
    options.program = VIEW_PROBE_PATH;
    options.args = {gpio_device_of(board)};
    const run_result result = run_program(options);

    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, std::string("/dev/mem: Is a directory\n"
                                      "/sys/bus/pci/devices: 0 entries\n") +
                              gpio_device_of(board) + ": opened\n");
}

// Every mapping of the device is its window of the file, whatever its
// offset: at the offset of the library's PWM block (0x20C000) on a BCM
// board, of the RIO block (0x10000) on the Pi 5, a mapping is the window's
// start. More than the window is refused, and a plain file is mapped at the
// offset asked for.
TEST_P(BoardFileView, MapsTheGpioDeviceAsTheBoardsDriverDoes) {
    const board_kind board = GetParam();
    const bool rp1 = std::string(gpio_device_of(board)) ==
                     gpio_window_of(gpio_chip::rp1).device;
    const gpio_window &window =
        gpio_window_of(rp1 ? gpio_chip::rp1 : gpio_chip::bcm);
    const std::string far_offset = rp1 ? "0x10000" : "0x20c000";
    run_options options;
    options.board = board;
    options.program = MAPPING_PROBE_PATH;
    options.args = {gpio_device_of(board), far_offset,
                    std::to_string(window.size)};
    const run_result result = run_program(options);

    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "map at " + far_offset +
                              ": the window's start\n"
                              "map of more than the window: Invalid argument\n"
                              "plain file at 0x1000: mapped at its offset\n");
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardFileView,
                         ::testing::ValuesIn(boards_under_test()),
                         [](const auto &info) {
                             return std::string(board_name(info.param));
                         });

} // namespace
} // namespace flowpump_test
