// Against the real library only. The order of set-up's pin writes, read from
// the registers: with an active-low pump the off level is in the output
// latch before the pin becomes an output, so an active-low relay never
// clicks on at start-up. And every board the README names, by its identity:
// the pin the programs were built with is the line the library drives there.
#include "board_cases.h"
#include "pinmode_delay.h"
#include "program_lines.h"
#include "program_run.h"
#include "stop_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flowpump_test {
namespace {

struct program_case {
    const char *name;
    std::string (*path)();
    // Its lines when stopped 50 ms into its first on-phase; the fail-safe
    // ends by itself, silently.
    std::string stopped_out;
    bool switches_on;
    bool simulated_only = false;
};

const std::vector<program_case> PROGRAMS{
    {"Flowburst", flowburst_path, BURST_START_LINE + BURST_STOP_LINE, true},
    {"Flowcycle", flowcycle_path, CYCLE_LINE + CYCLE_STOP_LINE, true},
    {"Failsafe", flowpump_off_path, "", false}};

run_result run_on(board_kind board, const program_case &program,
                  const std::string &preload) {
    run_options options;
    options.board = board;
    options.program = program.path();
    options.preload = preload;
    if (program.switches_on) {
        options.interrupt = pump_write_point(phase::on, 1, 50);
    }
    return run_program(options);
}

class SetupOrder : public ::testing::TestWithParam<on_board<program_case>> {};

// pinMode is made to wait PINMODE_DELAY_MS, so a write before it shows in
// the registers that long before the function select; a write after it
// would come in the same poll as the function select, or later.
TEST_P(SetupOrder, TheOffLevelIsWrittenBeforeThePinBecomesAnOutput) {
    const auto &[board, program] = GetParam();
    const run_result result = run_on(board, program, pinmode_delay_library());

    EXPECT_EQ(result.exit_status, 0) << "ended by signal " << result.killed_by;
    EXPECT_EQ(result.out, program.stopped_out);
    EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
    const std::vector<std::string> calls = gpio_calls(result.trace);
    ASSERT_GE(calls.size(), setup_calls().size());
    EXPECT_EQ(std::vector<std::string>(
                  calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(
                                                     setup_calls().size())),
              setup_calls());
    const auto mode_ns = first_time_of(result.trace, pin_mode_line());
    ASSERT_TRUE(mode_ns) << "the pin never became an output";
    if (PUMP_ACTIVE_LOW) {
        const auto off_ns = first_time_of(result.trace, pump_off_line());
        ASSERT_TRUE(off_ns);
        EXPECT_GE(ms_between(*off_ns, *mode_ns), PINMODE_DELAY_MS / 2.0)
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
        const run_result result = run_on(board, program, "");
        EXPECT_EQ(result.exit_status, 0)
            << "ended by signal " << result.killed_by << ": " << result.err;
        EXPECT_EQ(result.out, program.stopped_out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
        EXPECT_EQ(gpio_calls(result.trace),
                  program.switches_on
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
