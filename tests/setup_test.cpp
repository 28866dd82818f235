// Bringing up the GPIO library, which both programs share.
#include "board_cases.h"
#include "program_lines.h"
#include "program_run.h"
#include "stop_checks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace flowpump_test {
namespace {

constexpr double SIGINT_AFTER_SETUP_BEGIN_MS = 20;

struct program_case {
    const char *name;
    std::string (*path)();
    std::string stop_line;
};

const program_case FLOWBURST{"Flowburst", flowburst_path, BURST_STOP_LINE};
const program_case FLOWCYCLE{"Flowcycle", flowcycle_path, CYCLE_STOP_LINE};

// Set-up is held until the signal has been sent: it lands there on any
// machine.
interrupt_point during_setup() {
    return {setup_begin_line(), 1, SIGINT_AFTER_SETUP_BEGIN_MS};
}

struct failure_case {
    std::string name;
    program_case program;
    int setup_errno;
    output_sink sink;
    bool sigint_during_setup;
    // A real board fails only for want of access to the GPIO device
    // (EACCES) or of a device at all (ENOENT).
    bool simulated_only = false;
};

class SetupFailure : public ::testing::TestWithParam<on_board<failure_case>> {};

TEST_P(SetupFailure, PrintsOnlyTheFailureLineAndNeverTouchesThePin) {
    const auto &[board, failure] = GetParam();
    run_options options;
    options.board = board;
    options.program = failure.program.path();
    options.stdout_sink = failure.sink;
    options.setup.fails_with = failure.setup_errno;
    if (failure.sigint_during_setup) {
        options.setup.held = true;
        options.interrupt = during_setup();
    }
    // WIRINGPI_CODES is not in the environment that the program inherits:
    // the program itself must ask the library to report failure.
    const run_result result = run_program(options);

    EXPECT_EQ(result.out, std::string("Unable to start wiringPi: ") +
                              std::strerror(failure.setup_errno) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(gpio_calls(result.trace), std::vector<std::string>{});
    EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
    if (failure.sigint_during_setup) {
        EXPECT_GE(result.sigint_ns, 0) << "SIGINT was never sent";
    }
}

failure_case failing(const program_case &program, int setup_errno,
                     output_sink sink, bool sigint_during_setup) {
    return {std::string(program.name) + "Errno" + std::to_string(setup_errno) +
                (sink == output_sink::file ? "ToFile" : "ToPipe") +
                (sigint_during_setup ? "WithSigint" : ""),
            program,
            setup_errno,
            sink,
            sigint_during_setup,
            setup_errno != EACCES && setup_errno != ENOENT};
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SetupFailure,
    ::testing::ValuesIn(on_boards<failure_case>(
        {failing(FLOWBURST, ENOENT, output_sink::pipe, false),
         failing(FLOWBURST, EACCES, output_sink::file, false),
         failing(FLOWCYCLE, ENODEV, output_sink::pipe, false),
         failing(FLOWCYCLE, EACCES, output_sink::file, false),
         failing(FLOWCYCLE, ENOENT, output_sink::pipe, false),
         failing(FLOWBURST, EACCES, output_sink::pipe, true),
         failing(FLOWCYCLE, ENOENT, output_sink::file, true)})),
    board_case_name<failure_case>);

struct unknown_board_case {
    std::string name;
    program_case program;
    bool sigint_during_setup;
    bool simulated_only = false;
};

class UnknownBoard
    : public ::testing::TestWithParam<on_board<unknown_board_case>> {};

// The library ends the process inside its set-up, with its own message: the
// program has no say, prints nothing and never touches the pin; a SIGINT
// held back meanwhile does not turn that into a stop.
TEST_P(UnknownBoard, EndsInsideSetupWithTheLibrarysMessage) {
    const auto &[board, unknown] = GetParam();
    run_options options;
    options.board = board;
    options.program = unknown.program.path();
    options.setup.unknown_board = true;
    if (unknown.sigint_during_setup) {
        options.setup.held = true;
        options.interrupt = during_setup();
    }
    const run_result result = run_program(options);

    EXPECT_EQ(result.out, "");
    EXPECT_EQ(first_line_of(result.err), UNKNOWN_BOARD_FIRST_LINE);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(gpio_calls(result.trace), std::vector<std::string>{});
    if (unknown.sigint_during_setup) {
        EXPECT_GE(result.sigint_ns, 0) << "SIGINT was never sent";
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, UnknownBoard,
                         ::testing::ValuesIn(on_boards<unknown_board_case>(
                             {{"Flowburst", FLOWBURST, false},
                              {"Flowcycle", FLOWCYCLE, false},
                              {"FlowburstWithSigint", FLOWBURST, true},
                              {"FlowcycleWithSigint", FLOWCYCLE, true}})),
                         board_case_name<unknown_board_case>);

struct setup_stop_case {
    std::string name;
    program_case program;
    output_sink sink;
    bool simulated_only = false;
};

class SigintDuringSetup
    : public ::testing::TestWithParam<on_board<setup_stop_case>> {};

TEST_P(SigintDuringSetup, StopsTheMomentSetupReturns) {
    const auto &[board, stop] = GetParam();
    run_options options;
    options.board = board;
    options.program = stop.program.path();
    options.stdout_sink = stop.sink;
    options.setup.held = true;
    options.interrupt = during_setup();
    const run_result result = run_program(options);

    EXPECT_EQ(result.out, stop.program.stop_line);
    // Configured as an output first, so that the LOW reaches the line.
    EXPECT_EQ(gpio_calls(result.trace), setup_calls_then({pump_off_line()}));
    for (const auto &event : events_of(result)) {
        EXPECT_NE(event.rfind("delay ", 0), 0U) << "waited: " << event;
    }
    expect_clean_stop(result);
    // The SIGINT came while set-up was held, before its end.
    const auto setup_end = setup_done_ns(result);
    ASSERT_TRUE(setup_end);
    EXPECT_LT(result.sigint_ns, *setup_end);
}

INSTANTIATE_TEST_SUITE_P(Stops, SigintDuringSetup,
                         ::testing::ValuesIn(on_boards<setup_stop_case>(
                             {{"FlowburstToPipe", FLOWBURST, output_sink::pipe},
                              {"FlowburstToFile", FLOWBURST, output_sink::file},
                              {"FlowcycleToPipe", FLOWCYCLE, output_sink::pipe},
                              {"FlowcycleToFile", FLOWCYCLE,
                               output_sink::file}})),
                         board_case_name<setup_stop_case>);

} // namespace
} // namespace flowpump_test
