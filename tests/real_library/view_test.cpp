// The real library's view of the machine in these tests: as root it would
// open /dev/mem first and map the board's physical GPIO address, and on a
// Pi 5 look for the RP1 among the PCI devices. On a machine that has them,
// those are the machine's own memory and devices: the view must offer
// neither, even to root, and give the board's GPIO device instead.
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

INSTANTIATE_TEST_SUITE_P(Boards, BoardFileView,
                         ::testing::ValuesIn(boards_under_test()),
                         [](const auto &info) {
                             return std::string(board_name(info.param));
                         });

} // namespace
} // namespace flowpump_test
