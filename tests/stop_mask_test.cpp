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

constexpr unsigned int SHORTEST_CYCLE_PHASE_MS =
    CYCLE_ON_MS < CYCLE_OFF_MS ? CYCLE_ON_MS : CYCLE_OFF_MS;
// How long each slowed pin call takes, and when inside it the mask is read.
constexpr const char *PIN_CALL_MS = "200";
constexpr double INSIDE_PIN_CALL_MS = 100;

struct mask_case {
    const char *name;
    bool flowcycle;
    std::vector<std::pair<std::string, std::string>> settings;
    // With one, output goes to a terminal that is held (as by Ctrl-S) from
    // there, so that the program blocks printing its next line.
    std::optional<interrupt_point> hold_output_at;
    // Where the mask is read.
    interrupt_point at;
    // The trace line (the same occurrence as at's) that ends the point, so
    // that the read is known to have come before it. None for a held print:
    // the program cannot leave it before the output is resumed, which comes
    // only after the SIGINT, and is seen blocked in write(2).
    std::string held_until;
    bool sigint_blocked;
    // Sent after the read: it ends a run that would not end by itself.
    std::optional<interrupt_point> interrupt;
};

// flowcycle's k-th (from 1) on- or off-phase, where the simulated board's
// wait begins or ends (stage "begin" or "end"). Phases of the same length
// trace alike: then they are counted together.
interrupt_point phase_wait(phase which, int k, const char *stage,
                           double after_ms) {
    const bool on = which == phase::on;
    const int occurrence =
        CYCLE_ON_MS == CYCLE_OFF_MS ? 2 * k - (on ? 1 : 0) : k;
    return {delay_line(stage, on ? CYCLE_ON_MS : CYCLE_OFF_MS), occurrence,
            after_ms};
}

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
    if (EMULATOR[0] != nullptr) {
        GTEST_SKIP() << "under an emulator: /proc shows the emulator's signal "
                        "mask, not the program's";
    }
    const auto &mask = GetParam();
    run_options options;
    options.program = mask.flowcycle ? flowcycle_path() : flowburst_path();
    options.settings = mask.settings;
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
            << " ms after the point had passed (a loaded machine?)";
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
scaled(unsigned int ms, double scale_at_2000_ms,
       std::vector<std::pair<std::string, std::string>> more = {}) {
    more.emplace_back("BOARDSIM_TIME_SCALE",
                      time_scale_for(ms, scale_at_2000_ms));
    return more;
}

mask_case held_print(const char *name, bool flowcycle, double scale,
                     std::optional<interrupt_point> hold_at,
                     const interrupt_point &printing) {
    const unsigned int ms = flowcycle ? SHORTEST_CYCLE_PHASE_MS : RUN_MS;
    interrupt_point interrupt = printing;
    interrupt.after_ms += 50;
    return {name, flowcycle, scaled(ms, scale), std::move(hold_at), printing,
            "",   true,      interrupt};
}

// Inside a slow pin call: the call_line's occurrence-th one.
mask_case slow_pin_call(const char *name, bool flowcycle,
                        const interrupt_point &call,
                        std::optional<interrupt_point> interrupt) {
    const unsigned int ms = flowcycle ? SHORTEST_CYCLE_PHASE_MS : RUN_MS;
    return {name,
            flowcycle,
            scaled(ms, 0.05, {{"BOARDSIM_PIN_CALL_MS", PIN_CALL_MS}}),
            std::nullopt,
            {call.event, call.occurrence, INSIDE_PIN_CALL_MS},
            pin_call_end_line(call.event),
            true,
            std::move(interrupt)};
}

INSTANTIATE_TEST_SUITE_P(
    Points, StopMask,
    ::testing::Values(
        // Blocked printing each line on a held terminal; the pin call before
        // the line has been traced 100 ms before.
        held_print("FlowburstStartLine", false, 0.1, FROM_THE_START,
                   {pin_mode_line(), 1, 100}),
        held_print("FlowburstEndLine", false, 0.1,
                   interrupt_point{delay_line("begin", RUN_MS), 1, 0},
                   pump_write_point(phase::off, 1, 100)),
        held_print("FlowcycleFirstLine", true, 0.1, FROM_THE_START,
                   {pin_mode_line(), 1, 100}),
        held_print("FlowcycleSecondCycleLine", true, 0.25,
                   phase_wait(phase::off, 1, "begin", 0),
                   phase_wait(phase::off, 1, "end", 100)),
        // A set-up of 300 ms, read in its middle.
        mask_case{"FlowburstSlowSetup",
                  false,
                  scaled(RUN_MS, 0.05, {{"BOARDSIM_SETUP_MS", "300"}}),
                  std::nullopt,
                  {"wiringPiSetup begin", 1, 150},
                  "wiringPiSetup end 0",
                  true,
                  std::nullopt},
        mask_case{"FlowcycleSlowSetup",
                  true,
                  scaled(SHORTEST_CYCLE_PHASE_MS, 0.05,
                         {{"BOARDSIM_SETUP_MS", "300"}}),
                  std::nullopt,
                  {"wiringPiSetup begin", 1, 150},
                  "wiringPiSetup end 0",
                  true,
                  phase_wait(phase::on, 1, "begin", 20)},
        // Slow pin calls: the pin made an output, the HIGH write of pump_on
        // and the LOW write of pump_off, which follows a wait.
        slow_pin_call("FlowburstSlowPinMode", false, {pin_mode_line(), 1, 0},
                      std::nullopt),
        slow_pin_call("FlowburstSlowHighWrite", false,
                      pump_write_point(phase::on, 1, 0), std::nullopt),
        slow_pin_call("FlowburstSlowLowWrite", false,
                      pump_write_point(phase::off, 1, 0), std::nullopt),
        slow_pin_call("FlowcycleSlowSecondHighWrite", true,
                      pump_write_point(phase::on, 2, 0),
                      phase_wait(phase::on, 2, "begin", 20)),
        slow_pin_call("FlowcycleSlowSecondLowWrite", true,
                      pump_write_point(phase::off, 2, 0),
                      phase_wait(phase::off, 2, "begin", 20)),
        // The control: in a wait SIGINT comes through, so the mask read is
        // the program's own.
        mask_case{"FlowburstWaitLetsItThrough",
                  false,
                  scaled(RUN_MS, 0.2),
                  std::nullopt,
                  {delay_line("begin", RUN_MS), 1, 150},
                  delay_line("end", RUN_MS),
                  false,
                  std::nullopt},
        mask_case{"FlowcycleWaitLetsItThrough", true,
                  scaled(SHORTEST_CYCLE_PHASE_MS, 0.2), std::nullopt,
                  phase_wait(phase::off, 1, "begin", 150),
                  phase_wait(phase::off, 1, "end", 0).event, false,
                  phase_wait(phase::on, 2, "begin", 20)}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace flowpump_test
