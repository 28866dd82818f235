// What the GPIO library does that the programs meet, on every board: the
// simulated board must do as the real library does, so that what the tests
// show on it holds on a board. A driver makes the calls directly.
#include "board_cases.h"
#include "program_run.h"
#include "stop_checks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace flowpump_test {
namespace {

// What a call did to the pin: the calls traced, less those the library
// refused (which leave the registers as they were).
std::vector<std::string> pin_effects(const run_result &result) {
    std::vector<std::string> effects;
    for (const auto &call : gpio_calls(result.trace)) {
        if (call.size() < 8 || call.compare(call.size() - 8, 8, " ignored")) {
            effects.push_back(call);
        }
    }
    return effects;
}

bool has_stray_write(const run_result &result) {
    for (const auto &flagged : flagged_calls(result.trace)) {
        if (flagged.rfind("stray output: ", 0) == 0 ||
            flagged.find(" stray") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The library's message when it cannot open the board's GPIO device.
std::string open_failure_line(board_kind board, int setup_errno) {
    const std::string devices = board == board_kind::pi5
                                    ? " or /dev/gpiomem0"
                                    : "/dev/mem or /dev/gpiomem";
    return "wiringPiSetup: Unable to open " + devices + ": " +
           std::strerror(setup_errno) + ".\n";
}

const std::string MODE_BEFORE_SETUP =
    "pinMode: You have not called one of the wiringPiSetup\n"
    "  functions, so I'm aborting your program before it crashes anyway.\n";

struct library_case {
    const char *name;
    std::vector<std::string> calls;
    board_setup setup;
    bool report_failure; // WIRINGPI_CODES in the environment
    output_sink sink;
    std::string expected_out;
    // None: the first line of the message for a device it cannot open.
    std::optional<std::string> expected_err;
    int expected_status;
    std::vector<std::string> expected_effects;
    bool expect_stray;
    std::vector<held_call> holds = {};
    bool simulated_only = false;
};

class LibraryBehaviour
    : public ::testing::TestWithParam<on_board<library_case>> {};

TEST_P(LibraryBehaviour, IsTheSameOnTheSimulatedBoardAsInTheLibrary) {
    const auto &[board, expected] = GetParam();
    run_options options;
    options.board = board;
    options.program = board_driver_path();
    options.args = expected.calls;
    options.setup = expected.setup;
    options.stdout_sink = expected.sink;
    options.holds = expected.holds;
    if (expected.report_failure) {
        options.settings = {{"WIRINGPI_CODES", "1"}};
    }
    const run_result result = run_program(options);

    EXPECT_EQ(result.exit_status, expected.expected_status)
        << "ended by signal " << result.killed_by;
    EXPECT_EQ(result.out, expected.expected_out);
    if (expected.expected_err) {
        EXPECT_EQ(result.err, *expected.expected_err);
    } else {
        EXPECT_EQ(first_line_of(result.err),
                  open_failure_line(board, expected.setup.fails_with));
    }
    EXPECT_EQ(pin_effects(result), expected.expected_effects);
    EXPECT_EQ(has_stray_write(result), expected.expect_stray)
        << testing::PrintToString(flagged_calls(result.trace));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LibraryBehaviour,
    ::testing::ValuesIn(on_boards<library_case>({
        // The writes apart, a held wait between them.
        {"CallsAfterSetup",
         {"setup", "mode", "high", "delay:1", "low"},
         {},
         false,
         output_sink::pipe,
         "setup 0 0\n",
         "",
         0,
         {pin_mode_line(), pump_write_line(1), pump_write_line(0)},
         false,
         {{"delay", 1}}},
        // Refused with a complaint, the pin untouched.
        {"WriteBeforeSetup",
         {"high", "setup"},
         {},
         false,
         output_sink::pipe,
         "setup 0 0\n",
         "digitalWrite: invalid mode\n",
         0,
         {},
         false},
        // The library ends the process.
        {"ModeBeforeSetup",
         {"mode", "setup"},
         {},
         false,
         output_sink::pipe,
         "",
         MODE_BEFORE_SETUP,
         1,
         {},
         false},
        {"FailureReported",
         {"setup"},
         {EACCES},
         true,
         output_sink::pipe,
         "setup -1 " + std::to_string(EACCES) + "\n",
         "",
         0,
         {},
         false},
        {"FailureEndsTheProcess",
         {"setup"},
         {ENOENT},
         false,
         output_sink::pipe,
         "",
         std::nullopt,
         1,
         {},
         false},
        // The device takes the closed standard output's descriptor, and
        // what is printed goes into it.
        {"DeviceTakesAClosedStandardOutput",
         {"setup", "mode", "high"},
         {},
         false,
         output_sink::closed,
         "",
         "",
         0,
         {pin_mode_line(), pump_write_line(1)},
         true},
    })),
    board_case_name<library_case>);

// A program started without its standard output, and without its input or
// its error as the case says: the GPIO device that set-up opens takes the
// lowest free descriptor, and must not take a standard stream's.
struct closed_output_case {
    const char *name;
    std::string (*path)();
    bool stdin_closed = false;
    bool stderr_closed = false;
    // Flowburst and flowcycle switch the pump on, then off (flowcycle
    // stopped in its first on-phase); the fail-safe only off.
    bool runs_the_pump = false;
    bool simulated_only = false;
};

class StartedWithoutStandardOutput
    : public ::testing::TestWithParam<on_board<closed_output_case>> {};

// Started without a standard output, a program must not print into the
// board's GPIO device.
TEST_P(StartedWithoutStandardOutput, PrintsNothingIntoTheGpioDevice) {
    const auto &[board, started] = GetParam();
    run_options options;
    options.board = board;
    options.program = started.path();
    options.stdout_sink = output_sink::closed;
    options.stdin_closed = started.stdin_closed;
    options.stderr_closed = started.stderr_closed;
    options.settings = {{"BOARDSIM_TIME_SCALE", "0.01"}};
    // Flowcycle runs until stopped: in its first on-phase, held until the
    // SIGINT. There, with the library's device open, each stream it was
    // started without is /dev/null, not the device.
    const bool held = started.path == flowcycle_path;
    if (held) {
        const held_wait on_phase = held_cycle_phase(phase::on, 1);
        options.holds = {on_phase.wait};
        options.interrupt = on_phase.point;
        options.status_points = {on_phase.point};
    }
    const run_result result = run_program(options);
    if (held) {
        ASSERT_EQ(result.status_reads.size(), 1U);
        const status_read &there = result.status_reads[0];
        ASSERT_GE(there.begin_ns, 0) << "the on-phase never came";
        const bool closed[] = {started.stdin_closed, true,
                               started.stderr_closed};
        for (std::size_t fd = 0; fd < there.streams.size(); ++fd) {
            if (closed[fd]) {
                EXPECT_EQ(there.streams[fd], "/dev/null")
                    << "standard stream " << fd << " in the on-phase";
            }
        }
    }

    EXPECT_EQ(result.exit_status, 0) << "ended by signal " << result.killed_by;
    EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
    EXPECT_EQ(result.err, "");
    ASSERT_FALSE(levels_of(result).empty());
    EXPECT_EQ(levels_of(result).back(), PUMP_OFF_LEVEL);
    if (started.runs_the_pump) {
        EXPECT_EQ(levels_of(result),
                  (std::vector<int>{PUMP_ON_LEVEL, PUMP_OFF_LEVEL}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StartedWithoutStandardOutput,
    ::testing::ValuesIn(on_boards<closed_output_case>(
        {{"Flowburst", flowburst_path, false, false, true},
         {"Failsafe", flowpump_off_path},
         // Standard input opened on /dev/null first, or the output's would
         // be the lowest free descriptor left to the device.
         {"FlowburstWithoutInput", flowburst_path, true, false, true},
         {"FlowcycleWithoutInput", flowcycle_path, true, false, true},
         {"FlowcycleWithoutAnyStream", flowcycle_path, true, true, true},
         {"FlowburstWithoutAnyStream", flowburst_path, true, true, true}})),
    board_case_name<closed_output_case>);

} // namespace
} // namespace flowpump_test
