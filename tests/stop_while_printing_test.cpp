// A SIGINT that comes while a program is blocked printing (its terminal held
// with Ctrl-S): the stop waits for the print, but the pump never goes HIGH
// after it, and the stop line always comes, also after the last line.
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
    std::string time_scale;
    interrupt_point hold_at;
    interrupt_point interrupt;
    std::string expected_out;
    std::vector<int> expected_levels;
};

class StopWhilePrinting : public ::testing::TestWithParam<held_print_case> {};

TEST_P(StopWhilePrinting, NoHighAfterTheSigintAndTheStopLineComes) {
    const auto &held = GetParam();
    run_options options;
    options.program = held.flowcycle ? flowcycle_path() : flowburst_path();
    options.stdout_sink = output_sink::terminal;
    options.settings = {{"BOARDSIM_TIME_SCALE", held.time_scale}};
    options.hold_output_at = held.hold_at;
    options.interrupt = held.interrupt;
    const run_result result = run_program(options);

    EXPECT_EQ(result.out, held.expected_out);
    EXPECT_EQ(result.exit_status, 0) << "ended by signal " << result.killed_by;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
    EXPECT_EQ(levels_of(result), held.expected_levels);
    ASSERT_GE(result.sigint_ns, 0) << "SIGINT was never sent";
    ASSERT_GE(result.output_resumed_ns, 0) << "output was never resumed";
    for (const auto &write : pump_writes(result.trace)) {
        EXPECT_FALSE(write.level == 1 && write.ns > result.sigint_ns)
            << "HIGH " << ms_between(result.sigint_ns, write.ns)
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
    ::testing::Values(
        held_print_case{"FlowburstStartLine",
                        false,
                        time_scale_for(RUN_MS, 0.01),
                        FROM_THE_START,
                        AFTER_SETUP,
                        BURST_START_LINE + BURST_STOP_LINE,
                        {0}},
        // The run of 200 ms is over and the pump off: the end line is next.
        held_print_case{"FlowburstEndLine",
                        false,
                        time_scale_for(RUN_MS, 0.1),
                        {delay_line("begin", RUN_MS), 1, 0},
                        {delay_line("end", RUN_MS), 1, 50},
                        BURST_START_LINE + BURST_END_LINE + BURST_STOP_LINE,
                        {1, 0, 0}},
        held_print_case{"FlowcycleFirstLine",
                        true,
                        time_scale_for(LONGEST_CYCLE_PHASE_MS, 0.01),
                        FROM_THE_START,
                        AFTER_SETUP,
                        CYCLE_LINE + CYCLE_STOP_LINE,
                        {0}},
        // Held in the first off-phase; the second cycle's line is next.
        held_print_case{"FlowcycleCycleLine",
                        true,
                        time_scale_for(LONGEST_CYCLE_PHASE_MS, 0.25),
                        cycle_phase(phase::off, 1, "begin", 0),
                        cycle_phase(phase::off, 1, "end", 50),
                        CYCLE_LINE + CYCLE_LINE + CYCLE_STOP_LINE,
                        {1, 0, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace flowpump_test
