// Against the real library only. The order of set-up's pin writes, read from
// the registers: with an active-low pump the off level is in the output
// latch before the pin becomes an output, so an active-low relay never
// clicks on at start-up. And the simulated board's identities are the
// library's. (Every board the README names, by its identity, is in
// identity_test.cpp, on both.)
#include "board_cases.h"
#include "program_run.h"
#include "stop_checks.h"
#include "stopped_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace flowpump_test {
namespace {

class SetupOrder : public ::testing::TestWithParam<on_board<program_case>> {};

// The registers' lines come in the order the program made its calls, each
// at its own time: the off level's write before the function select.
TEST_P(SetupOrder, TheOffLevelIsWrittenBeforeThePinBecomesAnOutput) {
    const auto &[board, program] = GetParam();
    const run_result result = run_program(stopped_run(board, program));

    EXPECT_EQ(result.exit_status, 0) << "ended by signal " << result.killed_by;
    EXPECT_EQ(result.out, program.stopped_out);
    EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
    const std::vector<std::string> calls = gpio_calls(result.trace);
    ASSERT_GE(calls.size(), setup_calls().size());
    EXPECT_EQ(std::vector<std::string>(
                  calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(
                                                     setup_calls().size())),
              setup_calls());
    const auto mode = std::find_if(
        result.trace.begin(), result.trace.end(),
        [](const trace_event &event) { return event.what == pin_mode_line(); });
    ASSERT_NE(mode, result.trace.end()) << "the pin never became an output";
    if (PUMP_ACTIVE_LOW) {
        const auto off_ns = first_time_of(result.trace, pump_off_line());
        ASSERT_TRUE(off_ns);
        EXPECT_LT(*off_ns, mode->ns)
            << "the off level was not in the latch before the function select";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, SetupOrder,
                         ::testing::ValuesIn(on_boards(stopped_programs())),
                         board_case_name<program_case>);

// The simulated board given a board's identity reports what the library
// reports on that board: its model, and the BCM GPIO of every wiringPi pin.
class SimulatedIdentity : public ::testing::TestWithParam<board_kind> {};

TEST_P(SimulatedIdentity, IsTheLibrarysOnThatBoard) {
    const board_kind board = GetParam();
    run_options options;
    options.program = board_driver_path();
    options.args = {"setup", "board", "gpios"};
    options.board = board;
    const run_result real = run_program(options);
    options.board = board_kind::simulated;
    options.setup.identity = board;
    const run_result simulated = run_program(options);

    EXPECT_EQ(real.exit_status, 0) << real.err;
    EXPECT_EQ(simulated.exit_status, 0) << simulated.err;
    EXPECT_EQ(simulated.out, real.out);
    EXPECT_EQ(flagged_calls(simulated.trace), std::vector<std::string>{});
}

// Every board of the board table: those that run every case, then the rest.
std::vector<board_kind> every_real_board() {
    std::vector<board_kind> boards = boards_under_test();
    // One at a time: g++ 12 sees an array bound in a range insert (-O2,
    // aarch64) that is not there.
    for (const board_kind board : named_boards()) {
        boards.push_back(board);
    }
    return boards;
}

INSTANTIATE_TEST_SUITE_P(Boards, SimulatedIdentity,
                         ::testing::ValuesIn(every_real_board()),
                         [](const auto &info) {
                             return std::string(board_name(info.param));
                         });

} // namespace
} // namespace flowpump_test
