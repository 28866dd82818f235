// A SIGINT that comes while a program is blocked printing (its terminal held
// with Ctrl-S): the stop waits for the print, but the pump never goes HIGH
// after it, and the stop line always comes, also after the last line.
#include "board_cases.h"
#include "program_lines.h"
#include "program_run.h"
#include "stop_checks.h"

#include <gtest/gtest.h>

#include <optional>

namespace flowpump_test {
namespace {

// Output is held from hold_at; the SIGINT comes once the program is seen
// blocked in the line it prints next.
struct held_print_case {
    const char *name;
    bool flowcycle;
    // Held until the output is: the wait that comes before the print, where
    // the output must be held before the program gets on to it.
    std::optional<held_wait> wait;
    interrupt_point hold_at;
    std::string expected_out;
    std::vector<int> expected_levels;
    bool simulated_only = false;
};

class StopWhilePrinting
    : public ::testing::TestWithParam<on_board<held_print_case>> {};

TEST_P(StopWhilePrinting, NoHighAfterTheSigintAndTheStopLineComes) {
    const auto &[board, held] = GetParam();
    run_options options;
    options.board = board;
    options.program = held.flowcycle ? flowcycle_path() : flowburst_path();
    options.stdout_sink = output_sink::terminal;
    options.settings = {
        {"BOARDSIM_TIME_SCALE",
         time_scale_on(board, held.flowcycle ? LONGEST_CYCLE_PHASE_MS : RUN_MS,
                       0.01)}};
    if (held.wait) {
        options.holds = {held.wait->wait};
    }
    options.hold_output_at = held.hold_at;
    options.interrupt = held.hold_at;
    options.interrupt->once = seen::blocked_printing;
    const run_result result = run_program(options);

    EXPECT_EQ(result.out, held.expected_out);
    EXPECT_EQ(result.exit_status, 0) << "ended by signal " << result.killed_by;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
    EXPECT_EQ(levels_of(result), held.expected_levels);
    ASSERT_GE(result.sigint_ns, 0) << "SIGINT was never sent";
    ASSERT_GE(result.output_resumed_ns, 0) << "output was never resumed";
    // The stop is taken as soon as the print returns: after the SIGINT,
    // the program's one step is the stop's off write.
    std::vector<std::string> after_sigint;
    for (const auto &event : result.trace) {
        if (event.since_ns > result.sigint_done_ns) {
            after_sigint.push_back(event.what);
        }
    }
    EXPECT_EQ(after_sigint, std::vector<std::string>{pump_off_line()});
    const auto writes = pump_writes(result.trace);
    ASSERT_FALSE(writes.empty());
    EXPECT_GT(writes.back().ns, result.sigint_done_ns);
}

const interrupt_point FROM_THE_START{"", 1, 0};

INSTANTIATE_TEST_SUITE_P(
    Lines, StopWhilePrinting,
    ::testing::ValuesIn(on_boards<held_print_case>(
        {{"FlowburstStartLine", false, std::nullopt, FROM_THE_START,
          BURST_START_LINE + BURST_STOP_LINE, std::vector<int>{PUMP_OFF_LEVEL}},
         // The run is over and the pump off: the end line is next.
         {"FlowburstEndLine", false, held_run(), held_run().point,
          BURST_START_LINE + BURST_END_LINE + BURST_STOP_LINE,
          std::vector<int>{PUMP_ON_LEVEL, PUMP_OFF_LEVEL, PUMP_OFF_LEVEL}},
         {"FlowcycleFirstLine", true, std::nullopt, FROM_THE_START,
          CYCLE_LINE + CYCLE_STOP_LINE, std::vector<int>{PUMP_OFF_LEVEL}},
         // Held in the first off-phase; the second cycle's line is next.
         {"FlowcycleCycleLine", true, held_cycle_phase(phase::off, 1),
          held_cycle_phase(phase::off, 1).point,
          CYCLE_LINE + CYCLE_LINE + CYCLE_STOP_LINE,
          std::vector<int>{PUMP_ON_LEVEL, PUMP_OFF_LEVEL, PUMP_OFF_LEVEL}}})),
    board_case_name<held_print_case>);

} // namespace
} // namespace flowpump_test
