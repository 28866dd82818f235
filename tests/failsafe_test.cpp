// The fail-safe, flowpump-off, run as a process as the services run it: it
// must drive the pump line LOW after a set-up, whatever stop request comes
// meanwhile, and print only the failure line; and it switches off a pump
// that a killed program left running.
#include "board_cases.h"
#include "program_run.h"
#include "stop_checks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace flowpump_test {
namespace {

constexpr double SIGNAL_AFTER_SETUP_BEGIN_MS = 20;

struct failsafe_case {
    const char *name;
    board_setup setup;
    // Sent while the library is being set up; 0 for none.
    int signal_during_setup;
    int setup_errno; // the failure line's, 0 for none
    bool unknown_board_message;
    int expected_status;
    bool writes_low;
    bool simulated_only = false;
};

std::string failure_line(int setup_errno) {
    return std::string("Unable to start wiringPi: ") +
           std::strerror(setup_errno) + "\n";
}

class Failsafe : public ::testing::TestWithParam<on_board<failsafe_case>> {};

TEST_P(Failsafe, WritesLowAfterSetupAndPrintsOnlyTheFailureLine) {
    const auto &[board, check] = GetParam();
    run_options options;
    options.board = board;
    options.program = flowpump_off_path();
    options.setup = check.setup;
    if (check.signal_during_setup != 0) {
        options.interrupt =
            interrupt_point{setup_begin_line(), 1, SIGNAL_AFTER_SETUP_BEGIN_MS};
        options.interrupt_signal = check.signal_during_setup;
    }
    const run_result result = run_program(options);

    EXPECT_EQ(result.killed_by, 0) << strsignal(result.killed_by);
    EXPECT_EQ(result.exit_status, check.expected_status);
    EXPECT_EQ(result.out,
              check.setup_errno != 0 ? failure_line(check.setup_errno) : "");
    if (check.unknown_board_message) {
        EXPECT_EQ(first_line_of(result.err), UNKNOWN_BOARD_FIRST_LINE);
    } else {
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
    // Made an output first, so that the LOW reaches the line; no HIGH ever.
    const std::vector<std::string> expected_calls =
        check.writes_low ? setup_calls_then({pump_off_line()})
                         : std::vector<std::string>{};
    EXPECT_EQ(gpio_calls(result.trace), expected_calls);
    if (check.signal_during_setup != 0) {
        // The signal came while set-up was held: after its begin, before
        // its end.
        ASSERT_GE(result.sigint_ns, 0) << "the signal was never sent";
        const auto setup_begin =
            first_time_of(result.trace, setup_begin_line());
        ASSERT_TRUE(setup_begin);
        EXPECT_GT(result.sigint_ns, *setup_begin);
        const auto setup_end = setup_done_ns(result);
        ASSERT_TRUE(setup_end);
        EXPECT_LT(result.sigint_ns, *setup_end);
    }
}

// Set-up held until the signal has been sent: it lands there on any
// machine.
board_setup held(board_setup setup) {
    setup.held = true;
    return setup;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, Failsafe,
    ::testing::ValuesIn(on_boards<failsafe_case>(
        {{"SetsUpAndWritesLow", {}, 0, 0, false, 0, true},
         {"SetupFails", {EACCES}, 0, EACCES, false, 1, false},
         {"NoGpioDevice", {ENOENT}, 0, ENOENT, false, 1, false},
         // The library ends the process itself, with its own message.
         {"UnknownBoard", {0, true}, 0, 0, true, 1, false},
         {"SigtermDuringSetup", held({}), SIGTERM, 0, false, 0, true},
         {"SighupDuringSetup", held({}), SIGHUP, 0, false, 0, true},
         {"SigintDuringSetup", held({}), SIGINT, 0, false, 0, true},
         {"SigtermDuringAFailingSetup", held({EACCES}), SIGTERM, EACCES, false,
          1, false}})),
    board_case_name<failsafe_case>);

struct killed_case {
    const char *name;
    std::string (*path)();
    // Its first on-phase, held until the kill.
    held_wait on_phase;
    bool simulated_only = false;
};

class FailsafeAfterKill
    : public ::testing::TestWithParam<on_board<killed_case>> {};

// SIGKILL leaves the pump running: nothing of the program's runs. The
// fail-safe, run next on the same board, switches it off.
TEST_P(FailsafeAfterKill, SwitchesOffThePumpAKilledProgramLeftOn) {
    const auto &[board, killed] = GetParam();
    const std::string files =
        on_real_library(board) ? make_board_files(board, {}) : std::string();
    run_options options;
    options.board = board;
    options.board_files = files;
    options.program = killed.path();
    options.holds = {killed.on_phase.wait};
    options.interrupt = killed.on_phase.point;
    options.interrupt_signal = SIGKILL;
    const run_result run = run_program(options);
    EXPECT_EQ(run.killed_by, SIGKILL);
    EXPECT_EQ(levels_of(run), std::vector<int>{PUMP_ON_LEVEL}) << "not left on";

    run_options failsafe;
    failsafe.board = board;
    failsafe.board_files = files;
    failsafe.program = flowpump_off_path();
    const run_result off = run_program(failsafe);
    remove_board_files(files);
    EXPECT_EQ(off.exit_status, 0) << "ended by signal " << off.killed_by;
    EXPECT_EQ(off.out, "");
    EXPECT_EQ(off.err, "");
    // The pin is an output already: a real board shows no mode change, and
    // an active-low pump's off level written before pinMode counts too.
    const std::vector<int> off_levels = levels_of(off);
    ASSERT_FALSE(off_levels.empty());
    EXPECT_LE(off_levels.size(), 1U + SETUP_OFF_WRITES);
    for (const int level : off_levels) {
        EXPECT_EQ(level, PUMP_OFF_LEVEL);
    }
    EXPECT_TRUE(pin_is_output_at_end(off));
    EXPECT_EQ(flagged_calls(off.trace), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Programs, FailsafeAfterKill,
                         ::testing::ValuesIn(on_boards<killed_case>(
                             {{"Flowburst", flowburst_path, held_run()},
                              {"Flowcycle", flowcycle_path,
                               held_cycle_phase(phase::on, 1)}})),
                         board_case_name<killed_case>);

} // namespace
} // namespace flowpump_test
