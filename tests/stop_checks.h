// Checks that every stop by SIGINT must pass, whichever program and moment.
#ifndef FLOWPUMP_TESTS_STOP_CHECKS_H
#define FLOWPUMP_TESTS_STOP_CHECKS_H

#include "program_run.h"

#include <gtest/gtest.h>

namespace flowpump_test {

inline std::vector<std::string> events_of(const run_result &result) {
    std::vector<std::string> whats;
    for (const auto &event : result.trace) {
        whats.push_back(event.what);
    }
    return whats;
}

// The pump line ends at its off level, soon after the SIGINT could take effect
// (it is held back while the library sets up), and the program ends cleanly.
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
    const long long effective_ns = stop_effective_ns(result);
    const double latency_ms = ms_between(effective_ns, writes.back().ns);
    EXPECT_GE(latency_ms, 0.0) << "no off write after the SIGINT";
    EXPECT_LE(latency_ms, STOP_LATENCY_LIMIT_MS)
        << "the off write came too long after the SIGINT";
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
