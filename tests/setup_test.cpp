// Bringing up the GPIO library, which both programs share.
#include "program_lines.h"
#include "program_run.h"
#include "stop_checks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace flowpump_test {
namespace {

constexpr const char *SLOW_SETUP_MS = "300";

struct program_case {
    const char *name;
    std::string (*path)();
    std::string stop_line;
};

const program_case FLOWBURST{"Flowburst", flowburst_path, BURST_STOP_LINE};
const program_case FLOWCYCLE{"Flowcycle", flowcycle_path, CYCLE_STOP_LINE};

struct failure_case {
    program_case program;
    int setup_errno;
    output_sink sink;
    bool sigint_during_setup;
};

std::string failure_case_name(const failure_case &failure) {
    return std::string(failure.program.name) + "Errno" +
           std::to_string(failure.setup_errno) +
           (failure.sink == output_sink::file ? "ToFile" : "ToPipe") +
           (failure.sigint_during_setup ? "WithSigint" : "");
}

class SetupFailure : public ::testing::TestWithParam<failure_case> {};

TEST_P(SetupFailure, PrintsOnlyTheFailureLineAndNeverTouchesThePin) {
    const auto &failure = GetParam();
    run_options options;
    options.program = failure.program.path();
    options.stdout_sink = failure.sink;
    options.settings = {
        {"BOARDSIM_SETUP_ERRNO", std::to_string(failure.setup_errno)}};
    if (failure.sigint_during_setup) {
        options.settings.emplace_back("BOARDSIM_SETUP_MS", SLOW_SETUP_MS);
        options.interrupt = interrupt_point{"wiringPiSetup begin", 1, 20};
    }
    // WIRINGPI_CODES is not in the environment that the program inherits:
    // the program itself must ask the library to report failure.
    const run_result result = run_program(options);

    EXPECT_EQ(result.out, std::string("Unable to start wiringPi: ") +
                              std::strerror(failure.setup_errno) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(gpio_calls(result.trace), std::vector<std::string>{});
    if (failure.sigint_during_setup) {
        EXPECT_GE(result.sigint_ns, 0) << "SIGINT was never sent";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SetupFailure,
    ::testing::Values(failure_case{FLOWBURST, ENOENT, output_sink::pipe, false},
                      failure_case{FLOWBURST, EACCES, output_sink::file, false},
                      failure_case{FLOWCYCLE, ENODEV, output_sink::pipe, false},
                      failure_case{FLOWCYCLE, EACCES, output_sink::file, false},
                      failure_case{FLOWBURST, EACCES, output_sink::pipe, true},
                      failure_case{FLOWCYCLE, ENOENT, output_sink::file, true}),
    [](const auto &info) { return failure_case_name(info.param); });

struct unknown_board_case {
    program_case program;
    bool sigint_during_setup;
};

class UnknownBoard : public ::testing::TestWithParam<unknown_board_case> {};

// The library ends the process inside its set-up, with its own message: the
// program has no say, prints nothing and never touches the pin; a SIGINT
// held back meanwhile does not turn that into a stop.
TEST_P(UnknownBoard, EndsInsideSetupWithTheLibrarysMessage) {
    const auto &board = GetParam();
    run_options options;
    options.program = board.program.path();
    options.settings = {{"BOARDSIM_UNKNOWN_BOARD", "1"}};
    if (board.sigint_during_setup) {
        options.settings.emplace_back("BOARDSIM_SETUP_MS", SLOW_SETUP_MS);
        options.interrupt = interrupt_point{"wiringPiSetup begin", 1, 20};
    }
    const run_result result = run_program(options);

    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, UNKNOWN_BOARD_MESSAGE);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(gpio_calls(result.trace), std::vector<std::string>{});
    if (board.sigint_during_setup) {
        EXPECT_GE(result.sigint_ns, 0) << "SIGINT was never sent";
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, UnknownBoard,
                         ::testing::Values(unknown_board_case{FLOWBURST, false},
                                           unknown_board_case{FLOWCYCLE, false},
                                           unknown_board_case{FLOWBURST, true},
                                           unknown_board_case{FLOWCYCLE, true}),
                         [](const auto &info) {
                             return std::string(info.param.program.name) +
                                    (info.param.sigint_during_setup
                                         ? "WithSigint"
                                         : "");
                         });

struct setup_stop_case {
    program_case program;
    output_sink sink;
};

class SigintDuringSetup : public ::testing::TestWithParam<setup_stop_case> {};

TEST_P(SigintDuringSetup, StopsTheMomentSetupReturns) {
    const auto &stop = GetParam();
    run_options options;
    options.program = stop.program.path();
    options.stdout_sink = stop.sink;
    options.settings = {{"BOARDSIM_SETUP_MS", SLOW_SETUP_MS}};
    options.interrupt = interrupt_point{"wiringPiSetup begin", 1, 20};
    const run_result result = run_program(options);

    EXPECT_EQ(result.out, stop.program.stop_line);
    // Configured as an output first, so that the LOW reaches the line.
    EXPECT_EQ(gpio_calls(result.trace),
              (std::vector<std::string>{pin_mode_line(), pump_write_line(0)}));
    for (const auto &event : events_of(result)) {
        EXPECT_NE(event.rfind("delay ", 0), 0U) << "waited: " << event;
    }
    expect_clean_stop(result);
    // The SIGINT came while set-up still had most of its time to run.
    const auto setup_end = first_time_of(result.trace, "wiringPiSetup end 0");
    ASSERT_TRUE(setup_end);
    EXPECT_LT(result.sigint_ns, *setup_end);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, SigintDuringSetup,
    ::testing::Values(setup_stop_case{FLOWBURST, output_sink::pipe},
                      setup_stop_case{FLOWBURST, output_sink::file},
                      setup_stop_case{FLOWCYCLE, output_sink::pipe},
                      setup_stop_case{FLOWCYCLE, output_sink::file}),
    [](const auto &info) {
        return std::string(info.param.program.name) +
               (info.param.sink == output_sink::file ? "ToFile" : "ToPipe");
    });

} // namespace
} // namespace flowpump_test
