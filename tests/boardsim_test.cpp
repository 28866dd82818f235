// The simulated board itself: the program tests are only as good as its
// trace, its failure modes and its waits.
#include "program_run.h"
#include "stop_checks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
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

// A SIGALRM from the runner, where the driver has a handler for it.
run_options signalled_at(std::vector<std::string> commands,
                         const interrupt_point &at) {
    run_options options;
    options.program = board_driver_path();
    options.args = std::move(commands);
    options.interrupt = at;
    options.interrupt_signal = SIGALRM;
    return options;
}

struct pin_call_case {
    const char *name;
    std::vector<std::string> commands;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::string> expected_calls;
    // Held, and a SIGALRM sent inside: the handler's call lands there.
    std::optional<held_call> hold = std::nullopt;
    std::string signal_at = {};
};

class BoardPinCalls : public ::testing::TestWithParam<pin_call_case> {};

TEST_P(BoardPinCalls, AreTracedAndFlaggedWhenTheLibraryIsNotUp) {
    const auto &calls = GetParam();
    run_options options = signalled_at(calls.commands, {calls.signal_at});
    if (calls.signal_at.empty()) {
        options.interrupt.reset();
    }
    options.settings = calls.settings;
    if (calls.hold) {
        options.holds = {*calls.hold};
    }
    const run_result result = run_program(options);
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
                      {"catch-low", "setup", "mode"},
                      {},
                      {pump_write_line(0) + " misuse", pin_mode_line()},
                      held_call{"wiringPiSetup", 1},
                      held_line("wiringPiSetup")},
        // A slow call traces its end; one made by a signal handler inside
        // another runs whole, within it.
        pin_call_case{"SlowTraceTheirEndsAndNestInAHandler",
                      {"setup", "mode", "catch-low", "high"},
                      {{"BOARDSIM_PIN_CALL_MS", "200"}},
                      {pin_mode_line(), pin_call_end_line(pin_mode_line()),
                       pump_write_line(1), pump_write_line(0),
                       pin_call_end_line(pump_write_line(0)),
                       pin_call_end_line(pump_write_line(1))},
                      held_call{"digitalWrite", 1},
                      held_line(pump_write_line(1))}),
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
// A timed call: how long it took, from begin_line to end_line, and how many
// SIGALRMs came while it ran, from the driver's counts before and after it
// ("alarms N"). Its time is long, or signals keep coming, so that what it
// shows holds however slow the machine.
struct delay_case {
    const char *name;
    std::vector<std::string> commands;
    std::vector<std::pair<std::string, std::string>> settings;
    double shortest_ms;
    bool signals_inside;
    std::string begin_line;
    std::string end_line;
};

class BoardDelay : public ::testing::TestWithParam<delay_case> {};

// The counts the driver printed, in order.
std::vector<int> alarm_counts(const std::string &out) {
    std::vector<int> counts;
    std::istringstream lines(out);
    for (std::string word; lines >> word;) {
        if (word == "alarms") {
            int count = 0;
            lines >> count;
            counts.push_back(count);
        }
    }
    return counts;
}

TEST_P(BoardDelay, SleepsTheScaledTimeAndTracesTheRequestedOne) {
    const auto &wait = GetParam();
    const run_result result = drive_board(wait.commands, wait.settings);
    EXPECT_EQ(result.exit_status, 0)
        << "ended by signal " << result.killed_by << ": " << result.err;
    const auto begin = first_time_of(result.trace, wait.begin_line);
    const auto end = first_time_of(result.trace, wait.end_line);
    ASSERT_TRUE(begin && end);
    EXPECT_GE(ms_between(*begin, *end), wait.shortest_ms);
    if (wait.signals_inside) {
        const std::vector<int> counts = alarm_counts(result.out);
        ASSERT_EQ(counts.size(), 2U) << result.out;
        EXPECT_GT(counts[1], counts[0]) << "no signal while it ran";
    }
}

const std::string DELAY_HOUR_BEGIN = "delay begin 3600000";
const std::string DELAY_HOUR_END = "delay end 3600000";

INSTANTIATE_TEST_SUITE_P(
    Waits, BoardDelay,
    ::testing::Values(
        // An hour at 1/100000: unscaled it would outlast the run.
        delay_case{"Scaled",
                   {"delay:3600000"},
                   {{"BOARDSIM_TIME_SCALE", "0.00001"}},
                   36,
                   false,
                   DELAY_HOUR_BEGIN,
                   DELAY_HOUR_END},
        // An hour, cut short by a signal: one every 10 ms, so that one lands
        // in the wait however late it begins.
        delay_case{"EndsEarlyOnASignal",
                   {"alarm-every:10", "alarms", "delay:3600000", "alarms"},
                   {},
                   0,
                   true,
                   DELAY_HOUR_BEGIN,
                   DELAY_HOUR_END},
        delay_case{"SleepsThroughSignalsWhenSet",
                   {"alarm-every:10", "alarms", "delay:1000", "alarms"},
                   {{"BOARDSIM_DELAY_IGNORES_SIGNALS", "1"}},
                   1000,
                   true,
                   "delay begin 1000",
                   "delay end 1000"},
        // A slow pin call is not cut short by a signal either.
        delay_case{"SlowPinCallSleepsThroughSignals",
                   {"setup", "alarm-every:10", "alarms", "high", "alarms"},
                   {{"BOARDSIM_PIN_CALL_MS", "300"}},
                   300,
                   true,
                   pump_write_line(1),
                   pin_call_end_line(pump_write_line(1))}),
    [](const auto &info) { return std::string(info.param.name); });

// A held call waits for the runner's release, and only that: a signal inside
// it does not end it, but for a held wait, which ends there, as a wait does.
struct hold_case {
    const char *name;
    std::vector<std::string> commands;
    held_call hold;
    std::string held;   // its hold's trace line
    std::string after;  // the line that follows the hold's end
    bool signal_inside; // a SIGALRM from the runner where the hold begins
    bool signal_ends_it;
};

class BoardHold : public ::testing::TestWithParam<hold_case> {};

TEST_P(BoardHold, EndsOnlyWhenReleasedOrAWaitOnASignal) {
    const auto &hold = GetParam();
    run_options options = signalled_at(hold.commands, {hold.held});
    if (!hold.signal_inside) {
        options.interrupt.reset();
    }
    if (hold.signal_ends_it) {
        // Without a release: only the signal can end it.
        options.settings = {
            {"BOARDSIM_HOLD",
             hold.hold.call + ":" + std::to_string(hold.hold.occurrence)}};
    } else {
        options.holds = {hold.hold};
        // Read there, so that the release comes well after the signal.
        options.status_points = {{hold.held, 1, 100}};
    }
    const run_result result = run_program(options);
    EXPECT_EQ(result.exit_status, 0)
        << "ended by signal " << result.killed_by << ": " << result.err;
    const auto held_ns = first_time_of(result.trace, hold.held);
    const auto after_ns = first_time_of(result.trace, hold.after);
    ASSERT_TRUE(held_ns && after_ns)
        << testing::PrintToString(events_of(result));
    if (hold.signal_inside) {
        EXPECT_GT(*after_ns, result.sigint_ns) << "it ended by itself";
    }
    if (hold.signal_ends_it) {
        EXPECT_TRUE(result.releases_ns.empty());
    } else {
        ASSERT_EQ(result.releases_ns.size(), 1U);
        EXPECT_GT(*after_ns, result.releases_ns[0])
            << "it ended before its release: "
            << testing::PrintToString(events_of(result));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BoardHold,
    ::testing::Values(hold_case{"Setup",
                                {"catch", "setup"},
                                {"wiringPiSetup", 1},
                                held_line("wiringPiSetup"),
                                "released wiringPiSetup",
                                true,
                                false},
                      hold_case{"SecondPinMode",
                                {"catch", "setup", "mode", "mode"},
                                {"pinMode", 2},
                                held_line(pin_mode_line()),
                                "released " + pin_mode_line(),
                                true,
                                false},
                      hold_case{"Write",
                                {"catch", "setup", "mode", "high"},
                                {"digitalWrite", 1},
                                held_line(pump_write_line(1)),
                                "released " + pump_write_line(1),
                                true,
                                false},
                      // A wait of no time at all lasts until its release.
                      hold_case{"Wait",
                                {"catch", "delay:0"},
                                {"delay", 1},
                                held_line("delay 0"),
                                "delay end 0",
                                false,
                                false},
                      // The process's end, after its exit handlers: a
                      // signal there waits until the hold is over.
                      hold_case{"Exit",
                                {"catch", "setup", "high"},
                                {"exit", 1},
                                "held exit",
                                "released exit",
                                true,
                                false},
                      // The same in _exit, which runs no exit handlers.
                      hold_case{"ExitWithoutItsHandlers",
                                {"catch", "setup", "high", "_exit"},
                                {"exit", 1},
                                "held exit",
                                "released exit",
                                true,
                                false},
                      hold_case{"WaitEndsOnASignal",
                                {"catch", "delay:0"},
                                {"delay", 1},
                                held_line("delay 0"),
                                "delay end 0",
                                true,
                                true}),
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
