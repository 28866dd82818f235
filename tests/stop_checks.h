// Checks that every stop by SIGINT must pass, whichever program and moment.
#ifndef FLOWPUMP_TESTS_STOP_CHECKS_H
#define FLOWPUMP_TESTS_STOP_CHECKS_H

#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace flowpump_test {

inline std::vector<std::string> events_of(const run_result &result) {
    std::vector<std::string> whats;
    for (const auto &event : result.trace) {
        whats.push_back(event.what);
    }
    return whats;
}

// A line of a wait: "delay begin 2000", "delay end 2000", and a held one's
// "held delay 2000", "released delay 2000".
inline bool is_wait_line(const std::string &what) {
    for (const char *prefix : {"delay ", "held delay ", "released delay "}) {
        if (what.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// The pump line ends at its off level after the SIGINT, and the program ends
// cleanly. It stopped at once: once the signal was surely pending (kill had
// returned) and set-up, which holds it back, was over, the program began,
// went on with or ended no wait and never switched the pump on. That is read
// from the order of the trace, not from how soon the stop came, which only
// the benchmark measures: a loaded machine delays a right stop too.
inline void expect_clean_stop(const run_result &result) {
    ASSERT_GE(result.sigint_ns, 0) << "SIGINT was never sent";
    EXPECT_EQ(result.exit_status, 0) << "ended by signal " << result.killed_by;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
    const auto writes = pump_writes(result.trace);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().level, PUMP_OFF_LEVEL)
        << "the pump was left running";
    EXPECT_TRUE(pin_is_output_at_end(result)) << "the pin is not an output";
    EXPECT_GE(writes.back().ns, stop_effective_ns(result))
        << "no off write after the SIGINT";
    // On a real board, a register read before the one that saw a write
    // may be older: judged by since_ns, only what surely came after counts.
    const long long pending_ns =
        std::max(result.sigint_done_ns, setup_done_ns(result).value_or(0));
    for (const auto &event : result.trace) {
        if (event.since_ns > pending_ns) {
            EXPECT_FALSE(is_wait_line(event.what))
                << "a wait after the SIGINT: " << event.what;
            EXPECT_NE(event.what, pump_on_line()) << "on after the SIGINT";
        }
    }
}

// The signal landed in the wait that was held for it (held, see held_wait):
// the trace shows its hold, and the stop's off write after it, with no end
// of that wait between.
inline void expect_stopped_in(const run_result &result, const held_wait &held) {
    const auto held_ns = first_time_of(result.trace, held.point.event);
    ASSERT_TRUE(held_ns) << "never held: " << held.point.event;
    bool off_after = false;
    for (const auto &event : result.trace) {
        if (event.ns < *held_ns) {
            continue;
        }
        EXPECT_NE(event.what.rfind("released delay ", 0), 0U)
            << "the held wait was released before the stop";
        EXPECT_NE(event.what.rfind("delay end ", 0), 0U)
            << "the held wait ended before the stop: " << event.what;
        off_after = off_after || event.what == pump_off_line();
    }
    EXPECT_TRUE(off_after) << "no off write after " << held.point.event;
}

// The output was held when the SIGINT came: the pump still went off at once,
// without waiting for the stop line to get out.
inline void expect_low_while_output_held(const run_result &result) {
    const auto writes = pump_writes(result.trace);
    ASSERT_FALSE(writes.empty());
    ASSERT_GE(result.output_resumed_ns, 0) << "output was never held";
    EXPECT_LT(writes.back().ns, result.output_resumed_ns)
        << "the LOW waited for the output";
}

inline std::vector<int> levels_of(const run_result &result) {
    std::vector<int> levels;
    for (const auto &write : pump_writes(result.trace)) {
        levels.push_back(write.level);
    }
    return levels;
}

} // namespace flowpump_test

#endif
