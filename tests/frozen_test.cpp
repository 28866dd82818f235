// Ctrl-Z (SIGTSTP) in an on-phase freezes a program with the pump on, and a
// SIGINT sent while it is stopped waits for SIGCONT: what the README and the
// manual pages warn of, shown on the programs themselves.
#include "board_cases.h"
#include "program_lines.h"
#include "program_run.h"
#include "stop_checks.h"

#include <gtest/gtest.h>

#include <csignal>

namespace flowpump_test {
namespace {

// The on-phase is held until the SIGINT has ended it: the program is stopped,
// sent SIGINT and continued inside it on any machine.
constexpr double STOP_AFTER_PHASE_BEGIN_MS = 20;
constexpr double SIGINT_AFTER_STOP_MS = 100;
constexpr double CONTINUE_AFTER_STOP_MS = 300;

struct frozen_case {
    const char *name;
    std::string (*path)();
    held_wait on_phase;
    std::string expected_out;
    bool simulated_only = false;
};

class FrozenByCtrlZ : public ::testing::TestWithParam<on_board<frozen_case>> {};

TEST_P(FrozenByCtrlZ, KeepsThePumpOnAndTakesTheSigintOnlyWhenContinued) {
    const auto &[board, frozen] = GetParam();
    run_options options;
    options.board = board;
    options.program = frozen.path();
    // As a terminal's Ctrl-Z does: to the program's own process group.
    options.interrupt_group = true;
    // In the (first) on-phase.
    options.holds = {frozen.on_phase.wait};
    options.interrupt = frozen.on_phase.point;
    options.interrupt->after_ms = STOP_AFTER_PHASE_BEGIN_MS;
    options.interrupt_signal = SIGTSTP;
    // The SIGINT only once the program is seen stopped: sent before, it
    // would be taken first.
    options.later_signals = {{SIGINT_AFTER_STOP_MS, SIGINT, true},
                             {CONTINUE_AFTER_STOP_MS, SIGCONT}};
    const run_result result = run_program(options);

    ASSERT_EQ(result.later_signals_ns.size(), 2U);
    const long long stopped_ns = result.sigint_ns;
    const long long continued_ns = result.later_signals_ns[1];
    EXPECT_EQ(result.out, frozen.expected_out);
    EXPECT_EQ(result.exit_status, 0) << "ended by signal " << result.killed_by;
    EXPECT_EQ(result.err, "");
    // HIGH before the stop, nothing while frozen, LOW once continued, with
    // the wait still held: the SIGINT ended it.
    const auto writes = pump_writes(result.trace);
    ASSERT_EQ(levels_of(result),
              (std::vector<int>{PUMP_ON_LEVEL, PUMP_OFF_LEVEL}));
    EXPECT_LT(writes[0].ns, stopped_ns);
    EXPECT_GT(writes[1].ns, continued_ns)
        << "the pump went off while the program was stopped";
    expect_stopped_in(result, frozen.on_phase);
}

INSTANTIATE_TEST_SUITE_P(OnPhases, FrozenByCtrlZ,
                         ::testing::ValuesIn(on_boards<frozen_case>(
                             {{"Flowburst", flowburst_path, held_run(),
                               BURST_START_LINE + BURST_STOP_LINE},
                              {"Flowcycle", flowcycle_path,
                               held_cycle_phase(phase::on, 1),
                               CYCLE_LINE + CYCLE_STOP_LINE}})),
                         board_case_name<frozen_case>);

} // namespace
} // namespace flowpump_test
