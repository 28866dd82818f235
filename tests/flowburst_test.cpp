/*
 * Runs flowburst as a separate process and judges it from outside, by its output, its exit status
 * and the pin writes in its trace. One suite lets the run finish and checks its call order and how
 * long the pump stayed on; the other interrupts the run's wait and expects the stop line and an
 * off write. Both take their cases from tables that on_boards pairs with boards, copy a case into
 * run_options, call run_program once and compare the run_result. Tests share no state, so a new
 * case needs just a new table row.
 */
#include "board_cases.h"
#include "program_lines.h"
#include "program_run.h"
#include "stop_checks.h"

#include <gtest/gtest.h>

namespace flowpump_test {
namespace {

struct complete_run_case {
    const char *name;
    output_sink sink;
    double scale_at_2000_ms; // 1: in real time, whatever the run's length
    // Kept as text because it is used twice: as the BOARDSIM_SETUP_RESULT setting and as the end
    // of an expected trace line, so "-2" must give "wiringPiSetup end -2".
    const char *setup_result;
    std::vector<std::string> args;
    bool simulated_only = false;
};

class FlowburstCompleteRun
    : public ::testing::TestWithParam<on_board<complete_run_case>> {};

TEST_P(FlowburstCompleteRun, HoldsThePumpOnForTheRunBetweenItsTwoLines) {
    const auto &[board, run] = GetParam();
    run_options options;
    options.board = board;
    options.program = flowburst_path();
    options.args = run.args;
    options.stdout_sink = run.sink;
    // A scale of 1 skips time_scale_on, so the run keeps its real length whatever RUN_MS is. The
    // exact comparison is sound because the value comes straight from a literal in the table.
    const std::string time_scale =
        run.scale_at_2000_ms == 1
            ? "1"
            : time_scale_on(board, RUN_MS, run.scale_at_2000_ms);
    options.settings = {{"BOARDSIM_TIME_SCALE", time_scale},
                        {"BOARDSIM_SETUP_RESULT", run.setup_result}};
    const run_result result = run_program(options);

    EXPECT_EQ(result.out, BURST_START_LINE + BURST_END_LINE);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(gpio_calls(result.trace),
              setup_calls_then({pump_on_line(), pump_off_line()}));
    EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
    EXPECT_TRUE(pin_is_output_at_end(result));
    std::vector<std::string> expected_trace{"wiringPiSetup begin",
                                            std::string("wiringPiSetup end ") +
                                                run.setup_result};
    for (const std::string &line : simulated_identity_calls()) {
        expected_trace.push_back(line);
    }
    // The delay lines carry the unscaled RUN_MS even at a scale of 0.01: the trace is expected to
    // show the time the program asked for, not the time slept.
    for (const std::string &line :
         setup_calls_then({pump_on_line(), delay_line("begin", RUN_MS),
                           delay_line("end", RUN_MS), pump_off_line()})) {
        expected_trace.push_back(line);
    }
    if (!on_real_library(board)) {
        EXPECT_EQ(events_of(result), expected_trace);
    }

    // At least the run's time: from the earliest the on write can have
    // come to the latest the off write can have, on any machine. How close
    // to it the run comes is the benchmark's to measure.
    const auto writes = pump_writes(result.trace);
    // Fatal on a mismatch, because writes[0] and writes[1] are read below.
    ASSERT_EQ(writes.size(), 2U);
    // Parsed back from the text handed to the program, so that the bound uses the very scale the
    // run had.
    const double expected_ms = RUN_MS * std::stod(time_scale);
    EXPECT_GE(ms_between(writes[0].since_ns, writes[1].ns), expected_ms);
}

// The results 1 and -2 meet the same expectations as 0: the pump runs and the exit status is 0.
INSTANTIATE_TEST_SUITE_P(
    Runs, FlowburstCompleteRun,
    ::testing::ValuesIn(on_boards<complete_run_case>(
        {{"ToPipe", output_sink::pipe, 0.01, "0", {}},
         {"ToFile", output_sink::file, 0.01, "0", {}},
         // The simulated board's own set-up results and time scale.
         {"InRealTime", output_sink::pipe, 1, "0", {}, true},
         {"SetupReturnsOne", output_sink::file, 0.01, "1", {}, true},
         {"SetupReturnsMinusTwo", output_sink::pipe, 0.01, "-2", {}, true},
         {"ArgumentsIgnored",
          output_sink::pipe,
          0.01,
          "0",
          {"--help", "-t", "5000", "stop"}}})),
    board_case_name<complete_run_case>);

struct stop_case {
    const char *name;
    output_sink sink;
    // An ignored or blocked signal stays so across fork and exec, so the program can start with
    // SIGINT disabled and must still stop on it.
    inherited_sigint parent_sigint;
    // The simulated board's wait, unlike the library's, then sleeps its
    // whole time through the handler.
    bool delay_ignores_signals;
    bool hold_output = false;
    bool simulated_only = false;
};

class FlowburstStopDuringRun
    : public ::testing::TestWithParam<on_board<stop_case>> {};

TEST_P(FlowburstStopDuringRun, PrintsTheStopLineAndSwitchesThePumpOffAtOnce) {
    const auto &[board, stop] = GetParam();
    run_options options;
    options.board = board;
    options.program = flowburst_path();
    options.stdout_sink = stop.sink;
    options.parent_sigint = stop.parent_sigint;
    if (stop.delay_ignores_signals) {
        options.settings = {{"BOARDSIM_DELAY_IGNORES_SIGNALS", "1"}};
    }
    // The run's wait is held until the signal: it lands there on any
    // machine, and a run waited out would show its end.
    const held_wait run = held_run();
    options.holds = {run.wait};
    options.interrupt = run.point;
    options.hold_output_at_interrupt = stop.hold_output;
    const run_result result = run_program(options);

    EXPECT_EQ(result.out, BURST_START_LINE + BURST_STOP_LINE);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces. The comparison is exact, so a second off write would fail too.
    EXPECT_EQ(levels_of(result),
              (std::vector<int>{PUMP_ON_LEVEL, PUMP_OFF_LEVEL}));
    expect_clean_stop(result);
    expect_stopped_in(result, run);
    if (stop.hold_output) {
        expect_low_while_output_held(result);
    }
}

// Trailing fields are positional: WaitIgnoresSignals spells out false for hold_output to reach
// simulated_only, while the last true of TerminalOutputHeld sets hold_output.
INSTANTIATE_TEST_SUITE_P(
    Stops, FlowburstStopDuringRun,
    ::testing::ValuesIn(on_boards<stop_case>(
        {{"ToPipe", output_sink::pipe, inherited_sigint::default_action, false},
         {"ToFile", output_sink::file, inherited_sigint::default_action, false},
         {"WaitIgnoresSignals", output_sink::file,
          inherited_sigint::default_action, true, false, true},
         {"ParentIgnoredSigint", output_sink::pipe, inherited_sigint::ignored,
          false},
         {"ParentBlockedSigint", output_sink::file, inherited_sigint::blocked,
          true},
         {"ToTerminal", output_sink::terminal, inherited_sigint::default_action,
          false},
         {"TerminalOutputHeld", output_sink::terminal,
          inherited_sigint::default_action, false, true}})),
    board_case_name<stop_case>);

} // namespace
} // namespace flowpump_test
