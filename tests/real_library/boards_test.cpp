// Against the real library only. The order of set-up's pin writes, read from
// the registers: with an active-low pump the off level is in the output
// latch before the pin becomes an output, so an active-low relay never
// clicks on at start-up. And every board the README names, by its identity:
// the pin the programs were built with is the line the library drives there.
#include "board_cases.h"
#include "program_lines.h"
#include "program_run.h"
#include "stop_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace flowpump_test {
namespace {

struct program_case {
    const char *name;
    std::string (*path)();
    // Its lines when stopped in its first on-phase, held until the SIGINT;
    // the fail-safe ends by itself, silently.
    std::string stopped_out;
    std::optional<held_wait> on_phase;
    bool simulated_only = false;
};

const std::vector<program_case> PROGRAMS{
    {"Flowburst", flowburst_path, BURST_START_LINE + BURST_STOP_LINE,
     held_run()},
    {"Flowcycle", flowcycle_path, CYCLE_LINE + CYCLE_STOP_LINE,
     held_cycle_phase(phase::on, 1)},
    {"Failsafe", flowpump_off_path, "", std::nullopt}};

// With hold_pin_mode, pinMode is held until the registers have been read:
// a write made before it is seen a poll before the function select.
run_result run_on(board_kind board, const program_case &program,
                  bool hold_pin_mode) {
    run_options options;
    options.board = board;
    options.program = program.path();
    if (hold_pin_mode) {
        options.holds.push_back({"pinMode", 1});
    }
    if (program.on_phase) {
        options.holds.push_back(program.on_phase->wait);
        options.interrupt = program.on_phase->point;
    }
    return run_program(options);
}

class SetupOrder : public ::testing::TestWithParam<on_board<program_case>> {};

// pinMode is held until the registers have been read, so a write before it
// is seen in an earlier poll than the function select, however late the
// polls; a write after it comes in the same poll as the function select, or
// later.
TEST_P(SetupOrder, TheOffLevelIsWrittenBeforeThePinBecomesAnOutput) {
    const auto &[board, program] = GetParam();
    const run_result result = run_on(board, program, true);

    EXPECT_EQ(result.exit_status, 0) << "ended by signal " << result.killed_by;
    EXPECT_EQ(result.out, program.stopped_out);
    EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
    const std::vector<std::string> calls = gpio_calls(result.trace);
    ASSERT_GE(calls.size(), setup_calls().size());
    EXPECT_EQ(std::vector<std::string>(
                  calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(
                                                     setup_calls().size())),
              setup_calls());
    const auto mode = std::find_if(
        result.trace.begin(), result.trace.end(),
        [](const trace_event &event) { return event.what == pin_mode_line(); });
    ASSERT_NE(mode, result.trace.end()) << "the pin never became an output";
    if (PUMP_ACTIVE_LOW) {
        const auto off_ns = first_time_of(result.trace, pump_off_line());
        ASSERT_TRUE(off_ns);
        EXPECT_LE(*off_ns, mode->since_ns)
            << "the off level was not in the latch before the function select";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, SetupOrder,
                         ::testing::ValuesIn(on_boards(PROGRAMS)),
                         board_case_name<program_case>);

class NamedBoard : public ::testing::TestWithParam<board_kind> {};

// On the Compute Modules 1, 3 and 3+ the library takes the pin number as a
// BCM GPIO number: there the registers are read at BCM GPIO PUMP_PIN, and a
// write to any other line would show as stray.
TEST_P(NamedBoard, DrivesThePinAsTheLibraryNumbersItThere) {
    const board_kind board = GetParam();
    for (const program_case &program : PROGRAMS) {
        SCOPED_TRACE(program.name);
        const run_result result = run_on(board, program, false);
        EXPECT_EQ(result.exit_status, 0)
            << "ended by signal " << result.killed_by << ": " << result.err;
        EXPECT_EQ(result.out, program.stopped_out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
        EXPECT_EQ(gpio_calls(result.trace),
                  program.on_phase
                      ? setup_calls_then({pump_on_line(), pump_off_line()})
                      : setup_calls_then({pump_off_line()}));
        EXPECT_TRUE(pin_is_output_at_end(result));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, NamedBoard,
    ::testing::Values(board_kind::pi2, board_kind::zero2w, board_kind::pi400,
                      board_kind::pi500, board_kind::cm4, board_kind::cm5,
                      board_kind::cm3, board_kind::cm3plus),
    [](const auto &info) { return std::string(board_name(info.param)); });

} // namespace
} // namespace flowpump_test
