// A SIGINT that comes while a program is blocked printing (its terminal held
// with Ctrl-S): the stop waits for the print, but the pump never goes HIGH
// after it, and the stop line always comes, also after the last line.
#include "board_cases.h"
#include "program_lines.h"
#include "program_run.h"
#include "stop_checks.h"

#include <gtest/gtest.h>

namespace flowpump_test {
namespace {

// Output is held from hold_at; the SIGINT comes at interrupt, while the
// program is blocked in the line it prints next.
struct held_print_case {
    const char *name;
    bool flowcycle;
    // The program's longest wait lasts this long at 2000 ms.
    double scale_at_2000_ms;
    interrupt_point hold_at;
    interrupt_point interrupt;
    // The interrupt comes that much later again: once the off-phase that
    // began at its point is over.
    bool after_the_off_phase;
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
    const std::string time_scale =
        time_scale_on(board, held.flowcycle ? LONGEST_CYCLE_PHASE_MS : RUN_MS,
                      held.scale_at_2000_ms);
    options.settings = {{"BOARDSIM_TIME_SCALE", time_scale}};
    options.hold_output_at = held.hold_at;
    options.interrupt = held.interrupt;
    if (held.after_the_off_phase) {
        options.interrupt->after_ms += CYCLE_OFF_MS * std::stod(time_scale);
    }
    const run_result result = run_program(options);

    EXPECT_EQ(result.out, held.expected_out);
    EXPECT_EQ(result.exit_status, 0) << "ended by signal " << result.killed_by;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
    EXPECT_EQ(levels_of(result), held.expected_levels);
    ASSERT_GE(result.sigint_ns, 0) << "SIGINT was never sent";
    ASSERT_GE(result.output_resumed_ns, 0) << "output was never resumed";
    for (const auto &write : pump_writes(result.trace)) {
        EXPECT_FALSE(write.level == PUMP_ON_LEVEL &&
                     write.ns > result.sigint_ns)
            << "on " << ms_between(result.sigint_ns, write.ns)
            << " ms after the SIGINT";
    }
    // The stop is taken as soon as the print returns.
    const auto writes = pump_writes(result.trace);
    ASSERT_FALSE(writes.empty());
    EXPECT_LE(ms_between(result.output_resumed_ns, writes.back().ns),
              STOP_LATENCY_LIMIT_MS);
}

const interrupt_point FROM_THE_START{"", 1, 0};
// Set-up is done; the program can only be printing its first line.
const interrupt_point AFTER_SETUP{pin_mode_line(), 1, 50};

INSTANTIATE_TEST_SUITE_P(
    Lines, StopWhilePrinting,
    ::testing::ValuesIn(on_boards<held_print_case>(
        {{"FlowburstStartLine", false, 0.01, FROM_THE_START, AFTER_SETUP, false,
          BURST_START_LINE + BURST_STOP_LINE, std::vector<int>{PUMP_OFF_LEVEL}},
         // The run is over and the pump off: the end line is next.
         {"FlowburstEndLine", false, 0.1, pump_write_point(phase::on, 1, 0),
          pump_write_point(phase::off, 1, 50), false,
          BURST_START_LINE + BURST_END_LINE + BURST_STOP_LINE,
          std::vector<int>{PUMP_ON_LEVEL, PUMP_OFF_LEVEL, PUMP_OFF_LEVEL}},
         {"FlowcycleFirstLine", true, 0.01, FROM_THE_START, AFTER_SETUP, false,
          CYCLE_LINE + CYCLE_STOP_LINE, std::vector<int>{PUMP_OFF_LEVEL}},
         // Held in the first off-phase; the second cycle's line is next.
         {"FlowcycleCycleLine", true, 0.25, cycle_phase(phase::off, 1, 0),
          cycle_phase(phase::off, 1, 50), true,
          CYCLE_LINE + CYCLE_LINE + CYCLE_STOP_LINE,
          std::vector<int>{PUMP_ON_LEVEL, PUMP_OFF_LEVEL, PUMP_OFF_LEVEL}}})),
    board_case_name<held_print_case>);

} // namespace
} // namespace flowpump_test
