// Every board the README names beyond the Pi 3, 4 and 5, by its identity: on
// the real library as that board, and on the simulated board given its
// identity. Where the pin the programs were built with is the pump's line,
// they run as on any board. Elsewhere set-up refuses the board: on the Pi 1
// Model A and B for a pin their 26-pin header lacks or their first revision
// wires to another line, and on the Compute Modules 1, 3 and 3+, where the
// library numbers pins by BCM GPIO.
#include "program_run.h"
#include "stop_checks.h"
#include "stopped_programs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace flowpump_test {
namespace {

constexpr double SIGINT_AFTER_SETUP_BEGIN_MS = 20;

struct identity_case {
    std::string name;
    board_kind identity;
    program_case program;
    // A SIGINT while the library is being set up (slowly).
    bool sigint_during_setup;
};

// The named boards that the build's pin serves (served) or not, with each
// program; a refused board also with a SIGINT during set-up.
std::vector<identity_case> identity_cases(bool served) {
    std::vector<identity_case> cases;
    for (const board_kind identity : named_boards()) {
        if (serves_pump_pin(identity) != served) {
            continue;
        }
        for (const program_case &program : stopped_programs()) {
            const std::string name =
                std::string(board_name(identity)) + program.name;
            cases.push_back({name, identity, program, false});
            if (!served) {
                cases.push_back({name + "WithSigint", identity, program, true});
            }
        }
    }
    return cases;
}

// For gtest's messages: "Pi1BFlowburst", not the bytes.
void PrintTo(const identity_case &check, std::ostream *out) {
    *out << check.name;
}

std::string case_name(const ::testing::TestParamInfo<identity_case> &info) {
    return info.param.name;
}

run_options on_identity(const identity_case &check) {
    run_options options =
        stopped_run(board_for_identity(check.identity), check.program);
    options.setup.identity = check.identity;
    return options;
}

class NamedBoard : public ::testing::TestWithParam<identity_case> {};

// On the Pi 1 Model B+ and A+ too: they have the 40-pin header.
TEST_P(NamedBoard, DrivesThePumpPin) {
    const identity_case &check = GetParam();
    const run_result result = run_program(on_identity(check));

    EXPECT_EQ(result.exit_status, 0)
        << "ended by signal " << result.killed_by << ": " << result.err;
    EXPECT_EQ(result.out, check.program.stopped_out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
    EXPECT_EQ(gpio_calls(result.trace),
              check.program.on_phase
                  ? setup_calls_then({pump_on_line(), pump_off_line()})
                  : setup_calls_then({pump_off_line()}));
    EXPECT_TRUE(pin_is_output_at_end(result));
}

INSTANTIATE_TEST_SUITE_P(Served, NamedBoard,
                         ::testing::ValuesIn(identity_cases(true)), case_name);

class RefusedBoard : public ::testing::TestWithParam<identity_case> {};

// No pin call at all: on a real board every register of the GPIO block is
// watched, the levels and pulls among them, and a write there would show as
// stray. A SIGINT held back meanwhile does not turn the refusal into a stop,
// whose off write would reach another line.
TEST_P(RefusedBoard, PrintsTheFailureLineAndWritesNoGpioRegister) {
    const identity_case &check = GetParam();
    run_options options = on_identity(check);
    if (check.sigint_during_setup) {
        // Held until the signal has been sent: it lands there on any machine.
        options.setup.held = true;
        options.interrupt = {setup_begin_line(), 1,
                             SIGINT_AFTER_SETUP_BEGIN_MS};
    }
    const run_result result = run_program(options);

    EXPECT_EQ(result.killed_by, 0) << strsignal(result.killed_by);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, std::string("Unable to start wiringPi: ") +
                              std::strerror(ENODEV) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(gpio_calls(result.trace), std::vector<std::string>{});
    EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
    EXPECT_FALSE(pin_is_output_at_end(result));
    if (check.sigint_during_setup) {
        ASSERT_GE(result.sigint_ns, 0) << "SIGINT was never sent";
        const auto setup_end = setup_done_ns(result);
        ASSERT_TRUE(setup_end);
        EXPECT_LT(result.sigint_ns, *setup_end);
    }
}

INSTANTIATE_TEST_SUITE_P(Refused, RefusedBoard,
                         ::testing::ValuesIn(identity_cases(false)), case_name);

} // namespace
} // namespace flowpump_test
