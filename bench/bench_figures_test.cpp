// A column's figures from its runs: each from the runs that measure it, the
// CPU time of a whole run or of a cycle without the start-up, and a p99 only
// from enough values.
#include "bench_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace flowpump_bench;

const subject BURST{"flowburst", "", {}, false, signalled::process, false};
const subject CYCLE{"flowcycle", "", {}, true, signalled::process, false};
const subject CYCLE_SHELL{"shell", "", {"cycle"}, true, signalled::process,
                          true};

sample stop(double latency_ms, double cpu_ms) {
    sample got{};
    got.kind = run_kind::latency;
    got.latency_ms = latency_ms;
    got.cpu_ms = cpu_ms;
    got.exec_to_high_ms = 2;
    return got;
}

sample whole(run_kind kind, double cpu_ms, std::vector<double> periods) {
    sample got{};
    got.kind = kind;
    got.cpu_ms = cpu_ms;
    got.hold_error_ms = {0.5};
    got.period_ms = std::move(periods);
    got.cpu_per_cycle_ms = cpu_ms / 100;
    got.peak_rss_kb = 1800;
    return got;
}

TEST(Summarize, TakesAWholeRunsCpuTimeFromWholeRunsOnly) {
    const figures got = summarize(
        BURST, {stop(0.04, 1.0), stop(0.05, 1.0), stop(0.06, 1.0),
                whole(run_kind::full, 3.0, {}), whole(run_kind::full, 4.0, {}),
                whole(run_kind::full, 5.0, {})});
    EXPECT_DOUBLE_EQ(got.value.at("CPU"), 4.0);
    EXPECT_DOUBLE_EQ(got.value.at("latency p50"), 0.05);
    EXPECT_DOUBLE_EQ(got.value.at("latency max"), 0.06);
    EXPECT_DOUBLE_EQ(got.value.at("hold p50"), 0.5);
    EXPECT_DOUBLE_EQ(got.value.at("peak RSS"), 1800);
    EXPECT_DOUBLE_EQ(got.value.at("exec to HIGH"), 2);
    // Three stops are too few for a p99: it would be the maximum.
    EXPECT_TRUE(std::isnan(got.value.at("latency p99")));
    EXPECT_EQ(got.runs, 6);
}

TEST(Summarize, TakesAProgramsCycleFromItsOwnMarks) {
    const double period = PERIOD_MS + 0.5;
    const figures got = summarize(
        CYCLE, {stop(0.04, 9.0), whole(run_kind::long_cycles, 20.0, {period})});
    EXPECT_DOUBLE_EQ(got.value.at("CPU"), 0.2);
    EXPECT_DOUBLE_EQ(got.value.at("period"), period);
    EXPECT_NEAR(got.value.at("drift"), 0.5, 1e-9);
}

TEST(Summarize, TakesTheShellsCycleFromItsTotalsLessAStop) {
    // The commands it starts are only in the totals: a run of cycles less a
    // stop in the first on-phase, over the cycles between.
    const figures got =
        summarize(CYCLE_SHELL,
                  {stop(1.0, 10.0), whole(run_kind::long_cycles,
                                          10.0 + 7.0 * LONG_RUN_CYCLES, {})});
    EXPECT_DOUBLE_EQ(got.value.at("CPU"), 7.0);
}

TEST(Summarize, CountsTheRunsThatLeftThePumpOn) {
    sample left_on = stop(0.04, 1.0);
    left_on.pump_left_on = true;
    EXPECT_EQ(summarize(BURST, {left_on, stop(0.04, 1.0)}).pump_left_on, 1);
}

} // namespace
