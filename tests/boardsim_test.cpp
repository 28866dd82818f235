// The simulated board itself: the program tests are only as good as its
// trace, its failure modes and its waits.
#include "program_run.h"
#include "stop_checks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace flowpump_test {
namespace {

run_result
drive_board(std::vector<std::string> commands,
            std::vector<std::pair<std::string, std::string>> settings,
            output_sink sink = output_sink::pipe) {
    run_options options;
    options.program = board_driver_path();
    options.args = std::move(commands);
    options.settings = std::move(settings);
    options.stdout_sink = sink;
    return run_program(options);
}

struct pin_call_case {
    const char *name;
    std::vector<std::string> commands;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::string> expected_calls;
};

class BoardPinCalls : public ::testing::TestWithParam<pin_call_case> {};

TEST_P(BoardPinCalls, AreTracedAndFlaggedWhenTheLibraryIsNotUp) {
    const auto &calls = GetParam();
    const run_result result = drive_board(calls.commands, calls.settings);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(gpio_calls(result.trace), calls.expected_calls);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BoardPinCalls,
    ::testing::Values(
        pin_call_case{
            "AfterSetup",
            {"setup", "mode", "high", "low"},
            {},
            {pin_mode_line(), pump_write_line(1), pump_write_line(0)}},
        pin_call_case{"BeforeSetup",
                      {"high", "setup"},
                      {},
                      {pump_write_line(1) + " ignored"}},
        pin_call_case{
            "AfterFailedSetup",
            {"setup", "mode", "low"},
            {{"BOARDSIM_SETUP_ERRNO", "13"}, {"WIRINGPI_CODES", "1"}},
            {pin_mode_line() + " misuse", pump_write_line(0) + " misuse"}},
        pin_call_case{"DuringSetup",
                      {"alarm-low:50", "setup", "mode"},
                      {{"BOARDSIM_SETUP_MS", "300"}},
                      {pump_write_line(0) + " misuse", pin_mode_line()}},
        // A slow call traces its end; one made by a signal handler inside
        // another runs whole, within it.
        pin_call_case{"SlowTraceTheirEndsAndNestInAHandler",
                      {"setup", "mode", "alarm-low:100", "high"},
                      {{"BOARDSIM_PIN_CALL_MS", "200"}},
                      {pin_mode_line(), pin_call_end_line(pin_mode_line()),
                       pump_write_line(1), pump_write_line(0),
                       pin_call_end_line(pump_write_line(0)),
                       pin_call_end_line(pump_write_line(1))}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BoardSetup, FailsWithTheGivenErrnoOnlyWhenAskedToReportIt) {
    const run_result reported = drive_board(
        {"setup"}, {{"BOARDSIM_SETUP_ERRNO", "19"}, {"WIRINGPI_CODES", ""}});
    EXPECT_EQ(reported.out, "setup -1 19\n");
    EXPECT_EQ(reported.exit_status, 0);

    // Otherwise the library ends the process itself.
    const run_result exited =
        drive_board({"setup"}, {{"BOARDSIM_SETUP_ERRNO", "19"}});
    EXPECT_EQ(exited.out, "");
    EXPECT_EQ(exited.err,
              std::string("wiringPiSetup: Unable to open /dev/mem or "
                          "/dev/gpiomem: ") +
                  std::strerror(ENODEV) + ".\n");
    EXPECT_EQ(exited.exit_status, 1);
    EXPECT_TRUE(first_time_of(exited.trace, "wiringPiSetup exit 1"));
}

TEST(BoardSetup, OnAnUnknownBoardEndsTheProcessEvenWhenAskedToReport) {
    const run_result result =
        drive_board({"setup", "mode"},
                    {{"BOARDSIM_UNKNOWN_BOARD", "1"}, {"WIRINGPI_CODES", "1"}});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(first_line_of(result.err), UNKNOWN_BOARD_FIRST_LINE);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(events_of(result),
              (std::vector<std::string>{"wiringPiSetup begin",
                                        "wiringPiSetup exit 1"}));
}

struct identity_case {
    const char *name;
    const char *revision; // BOARDSIM_BOARD_REVISION
    int model;
    // The BCM GPIO of wiringPi pins 2, 8 and 21, which the first revision
    // of the Pi 1 numbers otherwise (and lacks).
    std::vector<int> gpios_of_2_8_21;
};

class BoardIdentity : public ::testing::TestWithParam<identity_case> {};

TEST_P(BoardIdentity, IsTheOneTheLibraryReadsFromTheRevisionCode) {
    const identity_case &identity = GetParam();
    const run_result result =
        drive_board({"setup", "board", "gpios"},
                    {{"BOARDSIM_BOARD_REVISION", identity.revision}});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    std::istringstream lines(result.out);
    std::string setup_line;
    std::string board_line;
    std::string gpios_word;
    std::getline(lines, setup_line);
    std::getline(lines, board_line);
    EXPECT_EQ(board_line, "board " + std::to_string(identity.model));
    std::vector<int> gpios(32, -2);
    lines >> gpios_word;
    for (int &gpio : gpios) {
        lines >> gpio;
    }
    EXPECT_EQ(gpios_word, "gpios");
    EXPECT_EQ((std::vector<int>{gpios[2], gpios[8], gpios[21]}),
              identity.gpios_of_2_8_21);
    EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
}

const std::vector<int> LATER_LAYOUT{27, 2, 5};
const std::vector<int> FIRST_LAYOUT{21, 0, -1};

INSTANTIATE_TEST_SUITE_P(
    Revisions, BoardIdentity,
    ::testing::Values(
        identity_case{"Own", "", 17, LATER_LAYOUT},
        identity_case{"Pi1BRev1", "0002", 1, FIRST_LAYOUT},
        identity_case{"Pi1BRev1Overvolted", "1000003", 1, FIRST_LAYOUT},
        identity_case{"Pi1B", "000e", 1, LATER_LAYOUT},
        identity_case{"Pi1A", "0007", 0, LATER_LAYOUT},
        identity_case{"Pi1BPlus", "0010", 3, LATER_LAYOUT},
        identity_case{"Pi1APlus", "0012", 2, LATER_LAYOUT},
        identity_case{"Cm1", "0011", 6, LATER_LAYOUT},
        // An old-style code the library does not know is a Model A to it.
        identity_case{"UnknownOldStyle", "0001", 0, LATER_LAYOUT},
        identity_case{"Cm3", "a020a0", 10, LATER_LAYOUT},
        identity_case{"Cm3Plus", "a02100", 16, LATER_LAYOUT},
        identity_case{"Pi5", "d04170", 23, LATER_LAYOUT}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BoardIdentity, RefusesARevisionCodeThatIsNoHexNumber) {
    for (const char *revision : {"c03111x", "-2", " 2", "100000000"}) {
        SCOPED_TRACE(revision);
        const run_result result =
            drive_board({"setup"}, {{"BOARDSIM_BOARD_REVISION", revision}});
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.err,
                  "boardsim: invalid setting BOARDSIM_BOARD_REVISION\n");
        EXPECT_EQ(result.out, "");
    }
}

// How long a timed call took: from begin_line to end_line.
struct delay_case {
    const char *name;
    std::vector<std::string> commands;
    std::vector<std::pair<std::string, std::string>> settings;
    double shortest_ms;
    double longest_ms;
    std::string begin_line = "delay begin 1000";
    std::string end_line = "delay end 1000";
};

class BoardDelay : public ::testing::TestWithParam<delay_case> {};

TEST_P(BoardDelay, SleepsTheScaledTimeAndTracesTheRequestedOne) {
    const auto &wait = GetParam();
    const run_result result = drive_board(wait.commands, wait.settings);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const auto begin = first_time_of(result.trace, wait.begin_line);
    const auto end = first_time_of(result.trace, wait.end_line);
    ASSERT_TRUE(begin && end);
    const double slept_ms = ms_between(*begin, *end);
    EXPECT_GE(slept_ms, wait.shortest_ms);
    EXPECT_LE(slept_ms, wait.longest_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, BoardDelay,
    ::testing::Values(delay_case{"Scaled",
                                 {"delay:1000"},
                                 {{"BOARDSIM_TIME_SCALE", "0.01"}},
                                 10,
                                 10 + HOLD_OVERRUN_LIMIT_MS},
                      delay_case{"EndsEarlyOnASignal",
                                 {"alarm:50", "delay:1000"},
                                 {},
                                 40,
                                 50 + STOP_LATENCY_LIMIT_MS},
                      delay_case{"SleepsThroughSignalsWhenSet",
                                 {"alarm:50", "delay:1000"},
                                 {{"BOARDSIM_DELAY_IGNORES_SIGNALS", "1"}},
                                 1000,
                                 1000 + HOLD_OVERRUN_LIMIT_MS},
                      // A slow pin call is not cut short by a signal either.
                      delay_case{"SlowPinCallSleepsThroughSignals",
                                 {"setup", "alarm:50", "high"},
                                 {{"BOARDSIM_PIN_CALL_MS", "300"}},
                                 300,
                                 300 + HOLD_OVERRUN_LIMIT_MS,
                                 pump_write_line(1),
                                 pin_call_end_line(pump_write_line(1))}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BoardTrace, TakesInWhatIsWrittenIntoTheDevice) {
    // With fd 1 closed, the device set-up opens takes its place, and what is
    // printed lands in the trace, marked; the trace's own lines stay whole.
    const run_result result =
        drive_board({"setup", "mode", "high"}, {}, output_sink::closed);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(events_of(result),
              (std::vector<std::string>{
                  "wiringPiSetup begin", "wiringPiSetup end 0", pin_mode_line(),
                  pump_write_line(1), "stray output: setup 0 0"}));
}

} // namespace
} // namespace flowpump_test
