#include "board_cases.h"
#include "program_lines.h"
#include "program_run.h"
#include "stop_checks.h"

#include <gtest/gtest.h>

#include <cstring>

namespace flowpump_test {
namespace {

std::string repeated(const std::string &line, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += line;
    }
    return text;
}

struct cycles_case {
    const char *name;
    output_sink sink;
    std::vector<std::string> args;
    bool simulated_only = false;
};

class FlowcycleCycles : public ::testing::TestWithParam<on_board<cycles_case>> {
};

// Stopped in the off-phase of cycle CYCLES: each cycle is one line, one HIGH
// and one LOW, with both phases held their full time.
TEST_P(FlowcycleCycles, EachCycleIsOneLineAndOneFullOnAndOffPhase) {
    constexpr int CYCLES = 3;
    const auto &[board, run] = GetParam();
    const std::string time_scale =
        time_scale_on(board, LONGEST_CYCLE_PHASE_MS, 0.01);
    const double on_ms = CYCLE_ON_MS * std::stod(time_scale);
    const double off_ms = CYCLE_OFF_MS * std::stod(time_scale);
    run_options options;
    options.board = board;
    options.program = flowcycle_path();
    options.args = run.args;
    options.stdout_sink = run.sink;
    options.settings = {{"BOARDSIM_TIME_SCALE", time_scale}};
    // That off-phase is held until the signal, so that it lands there.
    const held_wait last = held_cycle_phase(phase::off, CYCLES);
    options.holds = {last.wait};
    options.interrupt = last.point;
    const run_result result = run_program(options);
    expect_clean_stop(result);
    expect_stopped_in(result, last);

    const auto writes = pump_writes(result.trace);
    std::size_t highs = 0;
    for (const auto &write : writes) {
        highs += write.level == PUMP_ON_LEVEL ? 1 : 0;
    }
    EXPECT_EQ(highs, static_cast<std::size_t>(CYCLES));
    EXPECT_EQ(result.out, repeated(CYCLE_LINE, highs) + CYCLE_STOP_LINE);

    // On, off, on, off ...: the stop adds at most one more off write.
    ASSERT_GE(writes.size(), 2 * highs);
    ASSERT_LE(writes.size(), 2 * highs + 1);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const bool on = i < 2 * highs && i % 2 == 0;
        EXPECT_EQ(writes[i].level, on ? PUMP_ON_LEVEL : PUMP_OFF_LEVEL)
            << "write " << i;
    }
    // Every phase that ran to its end lasted its full time, from the
    // earliest its write can have come to the latest the next one can
    // have. The last write is the stop's, so the phase before it was cut
    // short.
    for (std::size_t i = 0; i + 2 < writes.size(); ++i) {
        EXPECT_GE(ms_between(writes[i].since_ns, writes[i + 1].ns),
                  i % 2 == 0 ? on_ms : off_ms)
            << "phase " << i;
    }
    EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
    if (on_real_library(board)) {
        return; // the library's waits leave no trace
    }
    // The on- and off-phases alternate, each with its own time.
    std::vector<unsigned int> waits;
    for (const auto &event : events_of(result)) {
        if (event.rfind("delay begin ", 0) == 0) {
            waits.push_back(static_cast<unsigned int>(
                std::stoul(event.substr(std::strlen("delay begin ")))));
        }
    }
    ASSERT_FALSE(waits.empty());
    for (std::size_t i = 0; i < waits.size(); ++i) {
        EXPECT_EQ(waits[i], i % 2 == 0 ? CYCLE_ON_MS : CYCLE_OFF_MS)
            << "wait " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, FlowcycleCycles,
                         ::testing::ValuesIn(on_boards<cycles_case>(
                             {{"ToPipe", output_sink::pipe, {}},
                              {"ToFile", output_sink::file, {}},
                              {"ArgumentsIgnored",
                               output_sink::file,
                               {"--once", "-n", "1", "stop"}}})),
                         board_case_name<cycles_case>);

struct phase_stop_case {
    const char *name;
    phase stopped_in;
    output_sink sink;
    inherited_sigint parent_sigint;
    // The simulated board's wait sleeps its whole time through the handler.
    bool delay_ignores_signals;
    bool hold_output = false;
    bool simulated_only = false;
};

class FlowcycleStopInPhase
    : public ::testing::TestWithParam<on_board<phase_stop_case>> {};

TEST_P(FlowcycleStopInPhase, PrintsTheStopLineAndLeavesThePumpOff) {
    const auto &[board, stop] = GetParam();
    run_options options;
    options.board = board;
    options.program = flowcycle_path();
    options.stdout_sink = stop.sink;
    options.parent_sigint = stop.parent_sigint;
    // The phases before the one aimed at short: that one is held.
    options.settings = {{"BOARDSIM_TIME_SCALE",
                         time_scale_on(board, LONGEST_CYCLE_PHASE_MS, 0.05)}};
    if (stop.delay_ignores_signals) {
        options.settings.emplace_back("BOARDSIM_DELAY_IGNORES_SIGNALS", "1");
    }
    // The phase is held until the signal: it lands there on any machine,
    // and a wait run out instead of cut short would show its end.
    const bool in_on_phase = stop.stopped_in == phase::on;
    const held_wait phase_held = held_cycle_phase(stop.stopped_in, 1);
    options.holds = {phase_held.wait};
    options.interrupt = phase_held.point;
    options.hold_output_at_interrupt = stop.hold_output;
    const run_result result = run_program(options);

    EXPECT_EQ(result.out, CYCLE_LINE + CYCLE_STOP_LINE);
    const std::vector<int> on_then_off{PUMP_ON_LEVEL, PUMP_OFF_LEVEL};
    const std::vector<int> on_off_off{PUMP_ON_LEVEL, PUMP_OFF_LEVEL,
                                      PUMP_OFF_LEVEL};
    EXPECT_EQ(levels_of(result), in_on_phase ? on_then_off : on_off_off);
    expect_clean_stop(result);
    expect_stopped_in(result, phase_held);
    if (stop.hold_output) {
        expect_low_while_output_held(result);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, FlowcycleStopInPhase,
    ::testing::ValuesIn(on_boards<phase_stop_case>(
        {{"OnPhaseToPipe", phase::on, output_sink::pipe,
          inherited_sigint::default_action, false},
         {"OnPhaseToFile", phase::on, output_sink::file,
          inherited_sigint::default_action, false},
         {"OffPhaseToPipe", phase::off, output_sink::pipe,
          inherited_sigint::default_action, false},
         {"OffPhaseToFile", phase::off, output_sink::file,
          inherited_sigint::default_action, false},
         {"OnPhaseWaitIgnoresSignals", phase::on, output_sink::pipe,
          inherited_sigint::default_action, true, false, true},
         {"OffPhaseWaitIgnoresSignals", phase::off, output_sink::file,
          inherited_sigint::default_action, true, false, true},
         {"ParentIgnoredSigint", phase::on, output_sink::pipe,
          inherited_sigint::ignored, false},
         {"ParentBlockedSigint", phase::off, output_sink::file,
          inherited_sigint::blocked, true},
         {"OnPhaseTerminalOutputHeld", phase::on, output_sink::terminal,
          inherited_sigint::default_action, false, true}})),
    board_case_name<phase_stop_case>);

} // namespace
} // namespace flowpump_test
