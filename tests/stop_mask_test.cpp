// What makes the stop safe: SIGINT is blocked wherever the program can be
// held outside a wait (printing to a held terminal, in a slow set-up, in a
// slow pin call), so that the handler never cuts into stdio or a pin call.
// The test reads the program's blocked signals (SigBlk in /proc/PID/status)
// while it is surely held at each such point, and in a wait, where SIGINT
// must come through.
#include "emulator.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ios>
#include <ostream>
#include <sys/syscall.h>

namespace flowpump_test {
namespace {

struct mask_case {
    const char *name;
    bool flowcycle;
    std::vector<std::pair<std::string, std::string>> settings;
    // Held until the mask is read: the call the program is held in (its
    // hold is the point), or, with a held terminal, the wait before the
    // print, where the output must be held before the program gets there.
    std::optional<held_call> hold;
    // With one, output goes to a terminal that is held (as by Ctrl-S) from
    // there, so that the program blocks printing its next line.
    std::optional<interrupt_point> hold_output_at;
    // Where the mask is read.
    interrupt_point at;
    // The trace line (the same occurrence as at's) that ends the point, so
    // that the read is seen to come before it. None for a held print: the
    // program cannot leave it before the output is resumed, which comes
    // only after the SIGINT, and is seen blocked in write(2).
    std::string held_until;
    bool sigint_blocked;
    // Sent after the read: it ends a run that would not end by itself.
    std::optional<interrupt_point> interrupt;
};

// GoogleTest names a failing case by this, not by the bytes of the case.
void PrintTo(const mask_case &mask, std::ostream *out) { *out << mask.name; }

class StopMask : public ::testing::TestWithParam<mask_case> {};

std::optional<long long> time_of(const std::vector<trace_event> &trace,
                                 const std::string &what, int occurrence) {
    int seen = 0;
    for (const auto &event : trace) {
        if (event.what == what && ++seen == occurrence) {
            return event.ns;
        }
    }
    return std::nullopt;
}

TEST_P(StopMask, BlocksSigintWhereverTheProgramIsHeldExceptInAWait) {
    // Under an emulator, /proc shows the emulator's mask, which the program's
    // sigprocmask does not change: the emulator keeps the program's mask
    // itself. Built all the same, so that a cross build still compiles it.
    if (emulator_words()[0] != nullptr) {
        GTEST_SKIP() << "under an emulator: /proc shows the emulator's signal "
                        "mask, not the program's";
    }
    const auto &mask = GetParam();
    run_options options;
    options.program = mask.flowcycle ? flowcycle_path() : flowburst_path();
    options.settings = mask.settings;
    if (mask.hold) {
        options.holds = {*mask.hold};
    }
    if (mask.hold_output_at) {
        options.stdout_sink = output_sink::terminal;
        options.hold_output_at = mask.hold_output_at;
    }
    options.status_points = {mask.at};
    options.interrupt = mask.interrupt;
    const run_result result = run_program(options);

    EXPECT_EQ(result.exit_status, 0) << "ended by signal " << result.killed_by;
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(result.status_reads.size(), 1U);
    const status_read &read = result.status_reads.front();
    ASSERT_GE(read.begin_ns, 0) << "the program never reached " << mask.at.event
                                << " #" << mask.at.occurrence;
    ASSERT_TRUE(read.read) << "no SigBlk in /proc/PID/status";
    // The program was surely held there while the mask was read.
    if (mask.held_until.empty()) {
        EXPECT_EQ(read.syscall, SYS_write)
            << "not blocked printing (system call " << read.syscall << ")";
    } else {
        const auto until_ns =
            time_of(result.trace, mask.held_until, mask.at.occurrence);
        ASSERT_TRUE(until_ns) << mask.held_until << " never came";
        EXPECT_LT(read.end_ns, *until_ns)
            << "read " << ms_between(*until_ns, read.end_ns)
            << " ms after the point had passed";
    }
    const bool sigint_blocked =
        ((read.blocked_signals >> (SIGINT - 1)) & 1U) != 0;
    EXPECT_EQ(sigint_blocked, mask.sigint_blocked)
        << "SIGINT " << (sigint_blocked ? "blocked" : "not blocked") << " "
        << mask.at.after_ms << " ms after " << mask.at.event << " #"
        << mask.at.occurrence << " (SigBlk " << std::hex << read.blocked_signals
        << ")";
}

const interrupt_point FROM_THE_START{"", 1, 0};

std::vector<std::pair<std::string, std::string>>
scaled(bool flowcycle, double scale_at_2000_ms) {
    return {{"BOARDSIM_TIME_SCALE",
             time_scale_for(flowcycle ? LONGEST_CYCLE_PHASE_MS : RUN_MS,
                            scale_at_2000_ms)}};
}

// Blocked printing a line on a held terminal: output held from hold_at, the
// mask read once the program is seen blocked in write(2) after printing_from,
// then the SIGINT.
mask_case held_print(const char *name, bool flowcycle,
                     std::optional<held_wait> wait,
                     const interrupt_point &hold_at,
                     const interrupt_point &printing_from) {
    interrupt_point printing = printing_from;
    printing.once = seen::blocked_printing;
    std::optional<held_call> hold;
    if (wait) {
        hold = wait->wait;
    }
    return {name, flowcycle, scaled(flowcycle, 0.01),
            hold, hold_at,   printing,
            "",   true,      printing};
}

// Held in a call: the call_kind's occurrence-th one, whose trace line is
// call_line, read once the program sleeps in the hold (from the hold's line
// to its wait, the board blocks every signal), released after the read.
mask_case held_call_at(const char *name, bool flowcycle, const held_call &call,
                       const std::string &call_line, bool sigint_blocked,
                       std::optional<interrupt_point> interrupt) {
    return {name,
            flowcycle,
            scaled(flowcycle, 0.01),
            call,
            std::nullopt,
            {held_line(call_line), 1, 0, seen::asleep_in_hold},
            "released " + call_line,
            sigint_blocked,
            std::move(interrupt)};
}

// flowcycle's k-th (from 1) on- or off-phase, where the board's wait
// begins.
interrupt_point phase_begin(phase which, int k) {
    const bool on = which == phase::on;
    const int occurrence =
        CYCLE_ON_MS == CYCLE_OFF_MS ? 2 * k - (on ? 1 : 0) : k;
    return {delay_line("begin", on ? CYCLE_ON_MS : CYCLE_OFF_MS), occurrence,
            0};
}

// The off-level write that pump_off makes, from 1, set-up's own not counted.
int off_write_call(int k) { return 2 * k + SETUP_OFF_WRITES; }

INSTANTIATE_TEST_SUITE_P(
    Points, StopMask,
    ::testing::Values(
        // Blocked printing each line on a held terminal.
        held_print("FlowburstStartLine", false, std::nullopt, FROM_THE_START,
                   FROM_THE_START),
        held_print("FlowburstEndLine", false, held_run(), held_run().point,
                   pump_write_point(phase::off, 1, 0)),
        held_print("FlowcycleFirstLine", true, std::nullopt, FROM_THE_START,
                   FROM_THE_START),
        held_print("FlowcycleSecondCycleLine", true,
                   held_cycle_phase(phase::off, 1),
                   held_cycle_phase(phase::off, 1).point,
                   held_cycle_phase(phase::off, 1).point),
        // Held in set-up.
        held_call_at("FlowburstSetup", false, {"wiringPiSetup", 1},
                     "wiringPiSetup", true, std::nullopt),
        held_call_at("FlowcycleSetup", true, {"wiringPiSetup", 1},
                     "wiringPiSetup", true, phase_begin(phase::on, 1)),
        // Held in the pin calls: the pin made an output, the HIGH write of
        // pump_on and the LOW write of pump_off, which follows a wait.
        held_call_at("FlowburstPinMode", false, {"pinMode", 1}, pin_mode_line(),
                     true, std::nullopt),
        held_call_at("FlowburstHighWrite", false,
                     {"digitalWrite", 1 + SETUP_OFF_WRITES}, pump_on_line(),
                     true, std::nullopt),
        held_call_at("FlowburstLowWrite", false,
                     {"digitalWrite", off_write_call(1)}, pump_off_line(), true,
                     std::nullopt),
        held_call_at("FlowcycleSecondHighWrite", true,
                     {"digitalWrite", off_write_call(1) + 1}, pump_on_line(),
                     true, phase_begin(phase::on, 2)),
        held_call_at("FlowcycleSecondLowWrite", true,
                     {"digitalWrite", off_write_call(2)}, pump_off_line(), true,
                     phase_begin(phase::off, 2)),
        // The control: in a wait SIGINT comes through, so the mask read is
        // the program's own.
        held_call_at("FlowburstWaitLetsItThrough", false, held_run().wait,
                     "delay " + std::to_string(RUN_MS), false, std::nullopt),
        held_call_at("FlowcycleWaitLetsItThrough", true,
                     held_cycle_phase(phase::off, 1).wait,
                     "delay " + std::to_string(CYCLE_OFF_MS), false,
                     phase_begin(phase::on, 2))),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace flowpump_test
