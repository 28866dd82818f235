// What one run measured, read from its trace: the stop latency from the
// SIGINT to the LOW after it, the hold error of each on-phase that ran its
// course, the periods and the start-up, whatever the run's kind.
#include "bench_measure.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace flowpump_bench;
using namespace flowpump_test;

constexpr long long NS_PER_MS = 1000000;
constexpr double STARTED_MS = 1000; // not 0: each time is taken from it
constexpr double ON_MS = CYCLE_ON_MS;
constexpr double BURST_MS = RUN_MS;

// Passed only to sample_of, which takes from a subject just the on-phase length, through on_ms_of.
// The whole-run cases expect BURST_MS of this one, the cycles case ON_MS of the next.
const subject FLOWBURST_SUBJECT{"flowburst",        "",   {}, false,
                                signalled::process, false};
const subject FLOWCYCLE_SUBJECT{"flowcycle",        "",   {}, true,
                                signalled::process, false};

struct pump_write_at {
    double ms; // after the start
    bool on;
};

// Times are in milliseconds from the run's start. The expected vectors hold what latency_of and
// hold_of let through for the kind, so a figure the run did produce can still be expected empty.
struct measure_case {
    const char *name;
    const subject *who;
    run_kind kind;
    std::vector<pump_write_at> writes;
    // Without a value the run was never stopped, and each LOW then ends an on-phase that ran its
    // course.
    std::optional<double> sigint_ms; // after the start
    // As the goals take them.
    std::vector<double> latency_ms;
    std::vector<double> hold_error_ms;
    std::vector<double> period_ms;
    // True unless the last write is a LOW.
    bool pump_left_on;
};

// Puts a time on the runner's clock: 3 ms after the start becomes 1003000000 ns.
long long ns_at(double ms) {
    return static_cast<long long>((STARTED_MS + ms) * NS_PER_MS);
}

run_result result_of(const measure_case &c) {
    run_result result;
    result.started_ns = ns_at(0);
    // read_writes takes a negative time as no SIGINT and puts the stop beyond every write.
    result.sigint_ns = c.sigint_ms ? ns_at(*c.sigint_ms) : -1;
    // The pin-mode line at 1 ms comes before any write, so the 3 ms start-up expected below also
    // shows that it is not taken for the first HIGH.
    result.trace.push_back({ns_at(1), pin_mode_line(), ns_at(1)});
    for (const auto &write : c.writes) {
        const long long at = ns_at(write.ms);
        result.trace.push_back(
            {at, write.on ? pump_on_line() : pump_off_line(), at});
    }
    return result;
}

void expect_near_all(const std::vector<double> &got,
                     const std::vector<double> &expected, const char *what) {
    // Ends only this helper when the sizes differ, which keeps the loop within both vectors; the
    // test goes on to its other figures.
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_NEAR(got[k], expected[k], 1e-6) << what << " " << k;
    }
}

class SampleOf : public testing::TestWithParam<measure_case> {};

// Runs no program: sample_of reads a trace built by hand. Every case writes its first HIGH at 3
// ms, hence the one start-up figure for all. The after_ms of 0 is only copied into the sample.
TEST_P(SampleOf, ReadsEachFigureFromItsWrites) {
    const measure_case &c = GetParam();
    const sample got = sample_of(result_of(c), *c.who, c.kind, 0);
    expect_near_all(latency_of(got), c.latency_ms, c.name);
    expect_near_all(hold_of(got), c.hold_error_ms, c.name);
    // Taken straight from the sample, as periods have no filter by kind.
    expect_near_all(got.period_ms, c.period_ms, c.name);
    ASSERT_TRUE(got.exec_to_high_ms) << c.name;
    EXPECT_NEAR(*got.exec_to_high_ms, 3, 1e-6) << c.name;
    EXPECT_EQ(got.pump_left_on, c.pump_left_on) << c.name;
}

constexpr double PERIOD = PERIOD_MS;

// In the first case the SIGINT at 53 and the LOW at 53.04 give a latency of 0.04. In the second
// the LOW at 103 precedes the SIGINT at 103.5, so it ends a hold, which hold_of drops for a
// latency run. In the cycles case the HIGHs drift by 0.2 a period, so the second LOW, 0.5 late on
// the clock, is a hold error of 0.5 - 0.2 = 0.3. Its last LOW comes 0.05 after the SIGINT, a
// latency that sample_of resets for this kind.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleOf,
    testing::Values(
        measure_case{"a stop: from the SIGINT to the LOW after it",
                     &FLOWBURST_SUBJECT,
                     run_kind::latency,
                     {{3, true}, {53.04, false}},
                     53,
                     {0.04},
                     {},
                     {},
                     false},
        measure_case{"a stop after the on-phase ended has no latency",
                     &FLOWBURST_SUBJECT,
                     run_kind::latency,
                     {{3, true}, {103, false}},
                     103.5,
                     {},
                     {},
                     {},
                     false},
        measure_case{"a stop that found no LOW leaves the pump on",
                     &FLOWBURST_SUBJECT,
                     run_kind::latency,
                     {{3, true}},
                     53,
                     {},
                     {},
                     {},
                     true},
        measure_case{"a whole run: its hold error, late",
                     &FLOWBURST_SUBJECT,
                     run_kind::full,
                     {{3, true}, {3 + BURST_MS + 0.25, false}},
                     std::nullopt,
                     {},
                     {0.25},
                     {},
                     false},
        measure_case{"a whole run: its hold error, early, by its size",
                     &FLOWBURST_SUBJECT,
                     run_kind::full,
                     {{3, true}, {3 + BURST_MS - 0.5, false}},
                     std::nullopt,
                     {},
                     {0.5},
                     {},
                     false},
        measure_case{"cycles: the on-phase cut by the SIGINT is no hold, and "
                     "its stop no latency",
                     &FLOWCYCLE_SUBJECT,
                     run_kind::long_cycles,
                     {{3, true},
                      {3 + ON_MS + 0.1, false},
                      {3 + PERIOD + 0.2, true},
                      {3 + PERIOD + ON_MS + 0.5, false},
                      {3 + 2 * PERIOD + 0.4, true},
                      {3 + 2 * PERIOD + 0.4 + ON_MS / 2 + 0.05, false}},
                     3 + 2 * PERIOD + 0.4 + ON_MS / 2,
                     {},
                     {0.1, 0.3},
                     {PERIOD + 0.2, PERIOD + 0.2},
                     false}));

struct cpu_case {
    const char *name;
    std::vector<long long> marks_ns;
    // No value where the marks cannot give a figure.
    std::optional<double> per_cycle_ms;
};

// The CPU clock as it would stand at successive HIGHs: count readings, step_ns apart, from
// first_ns.
std::vector<long long> marks_every(long long first_ns, long long step_ns,
                                   int count) {
    std::vector<long long> marks;
    marks.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        marks.push_back(first_ns + k * step_ns);
    }
    return marks;
}

class CpuPerCycle : public testing::TestWithParam<cpu_case> {};

// Only the marks are filled in: the figure needs no trace. Comparing has_value first keeps the
// dereference below from an empty optional.
TEST_P(CpuPerCycle, IsBetweenMarksTheCyclesApart) {
    const cpu_case &c = GetParam();
    run_result result;
    result.cpu_marks_ns = c.marks_ns;
    const sample got =
        sample_of(result, FLOWCYCLE_SUBJECT, run_kind::long_cycles, 0);
    ASSERT_EQ(got.cpu_per_cycle_ms.has_value(), c.per_cycle_ms.has_value())
        << c.name;
    if (c.per_cycle_ms) {
        EXPECT_NEAR(*got.cpu_per_cycle_ms, *c.per_cycle_ms, 1e-9) << c.name;
    }
}

// The first case starts at 5 ms, so the figure is right only if the first mark is subtracted:
// LONG_RUN_CYCLES steps of 0.2 ms over as many cycles give 0.2. Its one extra mark must not count.
// LONG_RUN_CYCLES marks are one short, as they span one cycle less.
INSTANTIATE_TEST_SUITE_P(
    Cases, CpuPerCycle,
    testing::Values(
        cpu_case{"a mark at each HIGH",
                 marks_every(5 * NS_PER_MS, NS_PER_MS / 5, LONG_RUN_CYCLES + 2),
                 0.2},
        cpu_case{"too few marks", marks_every(0, NS_PER_MS, LONG_RUN_CYCLES),
                 std::nullopt},
        cpu_case{"the first mark unread",
                 [] {
                     auto marks =
                         marks_every(0, NS_PER_MS, LONG_RUN_CYCLES + 1);
                     // The count is just enough here, so the negative first mark alone must
                     // withhold the figure.
                     marks.front() = -1;
                     return marks;
                 }(),
                 std::nullopt}));

} // namespace
