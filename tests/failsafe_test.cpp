// The fail-safe, flowpump-off, run as a process against the simulated board
// as the services run it: it must drive the pump line LOW after a set-up,
// whatever stop request comes meanwhile, and print only the failure line.
#include "program_run.h"
#include "stop_checks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace flowpump_test {
namespace {

// Long enough that the signal surely lands inside the set-up.
constexpr const char *SLOW_SETUP_MS = "300";
constexpr double SIGNAL_AFTER_SETUP_BEGIN_MS = 20;

using settings_list = std::vector<std::pair<std::string, std::string>>;

struct failsafe_case {
    const char *name;
    settings_list settings;
    // Sent while the library is being set up; 0 for none.
    int signal_during_setup;
    std::string expected_out;
    std::string expected_err;
    int expected_status;
    bool writes_low;
};

std::string failure_line(int setup_errno) {
    return std::string("Unable to start wiringPi: ") +
           std::strerror(setup_errno) + "\n";
}

settings_list slow(settings_list settings) {
    settings.emplace_back("BOARDSIM_SETUP_MS", SLOW_SETUP_MS);
    return settings;
}

class Failsafe : public ::testing::TestWithParam<failsafe_case> {};

TEST_P(Failsafe, WritesLowAfterSetupAndPrintsOnlyTheFailureLine) {
    const auto &check = GetParam();
    run_options options;
    options.program = flowpump_off_path();
    options.settings = check.settings;
    if (check.signal_during_setup != 0) {
        options.interrupt = interrupt_point{"wiringPiSetup begin", 1,
                                            SIGNAL_AFTER_SETUP_BEGIN_MS};
        options.interrupt_signal = check.signal_during_setup;
    }
    const run_result result = run_program(options);

    EXPECT_EQ(result.killed_by, 0) << strsignal(result.killed_by);
    EXPECT_EQ(result.exit_status, check.expected_status);
    EXPECT_EQ(result.out, check.expected_out);
    EXPECT_EQ(result.err, check.expected_err);
    EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
    // Made an output first, so that the LOW reaches the line; no HIGH ever.
    const std::vector<std::string> expected_calls =
        check.writes_low
            ? std::vector<std::string>{pin_mode_line(), pump_write_line(0)}
            : std::vector<std::string>{};
    EXPECT_EQ(gpio_calls(result.trace), expected_calls);
    if (check.signal_during_setup != 0) {
        // The signal came while set-up still had most of its time to run.
        ASSERT_GE(result.sigint_ns, 0) << "the signal was never sent";
        const auto setup_begin =
            first_time_of(result.trace, "wiringPiSetup begin");
        ASSERT_TRUE(setup_begin);
        EXPECT_GT(result.sigint_ns, *setup_begin);
        const auto setup_end =
            first_time_of(result.trace, "wiringPiSetup end 0");
        if (setup_end) {
            EXPECT_LT(result.sigint_ns, *setup_end);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, Failsafe,
    ::testing::Values(
        failsafe_case{"SetsUpAndWritesLow", {}, 0, "", "", 0, true},
        failsafe_case{"SetupFails",
                      {{"BOARDSIM_SETUP_ERRNO", std::to_string(EACCES)}},
                      0,
                      failure_line(EACCES),
                      "",
                      1,
                      false},
        // The library ends the process itself, with its own message.
        failsafe_case{"UnknownBoard",
                      {{"BOARDSIM_UNKNOWN_BOARD", "1"}},
                      0,
                      "",
                      UNKNOWN_BOARD_MESSAGE,
                      1,
                      false},
        failsafe_case{"SigtermDuringSetup", slow({}), SIGTERM, "", "", 0, true},
        failsafe_case{"SighupDuringSetup", slow({}), SIGHUP, "", "", 0, true},
        failsafe_case{"SigintDuringSetup", slow({}), SIGINT, "", "", 0, true},
        failsafe_case{"SigtermDuringAFailingSetup",
                      slow({{"BOARDSIM_SETUP_ERRNO", std::to_string(ENODEV)}}),
                      SIGTERM, failure_line(ENODEV), "", 1, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace flowpump_test
