// What a run of the benchmark makes: how many runs of each kind for --runs,
// and tasks that pair each program with its own floor, stop each subject
// within the on-phase it cuts, and come again from the same seed.
#include "bench_plan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <tuple>
#include <vector>

namespace {

using namespace flowpump_bench;

// One row of the table below. The braces of `expected` follow run_counts' own field order: stops,
// whole pairs, cycle pairs, then the shell's stops, whole runs and cycle runs; `name` is printed
// when a case fails.
struct counts_case {
    const char *name;
    int stop_pairs;
    bool quick;
    run_counts expected;
};

class CountsFor : public testing::TestWithParam<counts_case> {};

TEST_P(CountsFor, KeepEachKindsShareOfTheStops) {
    const counts_case &c = GetParam();
    const run_counts got = counts_for(c.stop_pairs, c.quick);
    const run_counts &expected = c.expected;
    // run_counts has no comparison of its own, so the fields are tied one by one. A field added to
    // it goes unchecked until it stands in both ties.
    EXPECT_EQ(std::tie(got.stop_pairs, got.full_pairs, got.long_pairs,
                       got.shell_stops, got.shell_full_runs,
                       got.shell_long_runs),
              std::tie(expected.stop_pairs, expected.full_pairs,
                       expected.long_pairs, expected.shell_stops,
                       expected.shell_full_runs, expected.shell_long_runs))
        << c.name;
}

// At 400 stops, a tenth of the default, the shell's shares are 25 / 10 = 2.5, rounded to 3, and 12
// / 10 = 1.2, rounded to 1; their floors lift them to 8 and 4. At one stop the cycle pairs' share
// rounds to 0 and is lifted to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountsFor,
    testing::Values(
        counts_case{"the default", 4000, false, {4000, 4000, 400, 25, 12, 2}},
        counts_case{"twice as many", 8000, false, {8000, 8000, 800, 50, 24, 2}},
        counts_case{"the shell's fewest", 400, false, {400, 400, 40, 8, 4, 2}},
        counts_case{"one stop", 1, false, {1, 1, 1, 8, 4, 2}},
        counts_case{
            "quick, whatever --runs", 4000, true, {48, 24, 3, 8, 4, 1}}));

constexpr double STOP_SCALE = 0.05;

// A small plan: 20 stop pairs, 20 whole pairs, 2 cycle pairs, and the shell at its fewest. The
// directory only goes into the subjects' paths, which planning never opens.
std::vector<task> planned(std::uint64_t seed) {
    return plan_tasks(subjects_in("/bench"), counts_for(20, false), STOP_SCALE,
                      seed);
}

TEST(PlanTasks, MakesEveryRunOfTheCounts) {
    const run_counts counts = counts_for(20, false);
    std::map<std::tuple<std::size_t, run_kind>, int> made;
    for (const task &each : planned(7)) {
        // A pair counts under its program, a shell run under its column.
        const std::size_t column =
            each.second ? std::min(each.first, *each.second) : each.first;
        // The floor's index is one above its program's, so the smaller of a pair's two is the
        // program, whichever was drawn to run first.
        ++made[{column, each.kind}];
    }
    // The whole maps are compared, so a kind of run on a column that should not have it fails the
    // test as well as a wrong count does.
    const std::map<std::tuple<std::size_t, run_kind>, int> expected = {
        {{FLOWBURST, run_kind::latency}, counts.stop_pairs},
        {{FLOWBURST, run_kind::full}, counts.full_pairs},
        {{FLOWBURST + 2, run_kind::latency}, counts.shell_stops},
        {{FLOWBURST + 2, run_kind::full}, counts.shell_full_runs},
        {{FLOWBURST + 3, run_kind::latency}, counts.shell_stops},
        {{FLOWBURST + 3, run_kind::full}, counts.shell_full_runs},
        {{FLOWCYCLE, run_kind::latency}, counts.stop_pairs},
        {{FLOWCYCLE, run_kind::long_cycles}, counts.long_pairs},
        {{FLOWCYCLE + 2, run_kind::latency}, counts.shell_stops},
        {{FLOWCYCLE + 2, run_kind::long_cycles}, counts.shell_long_runs},
        {{FLOWCYCLE + 3, run_kind::latency}, counts.shell_stops},
        {{FLOWCYCLE + 3, run_kind::long_cycles}, counts.shell_long_runs},
    };
    EXPECT_EQ(made, expected);
}

TEST(PlanTasks, PairsEachProgramWithItsFloorInEitherOrder) {
    int floor_first = 0;
    int pairs = 0;
    for (const task &each : planned(7)) {
        // Only the shell runs alone: a program without its floor would have nothing to be compared
        // with.
        if (!each.second) {
            EXPECT_NE(each.first, FLOWBURST);
            EXPECT_NE(each.first, FLOWCYCLE);
            continue;
        }
        ++pairs;
        const bool program_first =
            each.first == FLOWBURST || each.first == FLOWCYCLE;
        const std::size_t program = program_first ? each.first : *each.second;
        const std::size_t floor = program_first ? *each.second : each.first;
        EXPECT_TRUE(program == FLOWBURST || program == FLOWCYCLE);
        EXPECT_EQ(floor, program + FLOOR_AFTER);
        floor_first += program_first ? 0 : 1;
    }
    // The seed is fixed, so this outcome is settled, not left to chance on each run. The plan
    // holds 20 + 20 + 20 + 2 = 62 pairs, enough for a fair draw to give both orders.
    EXPECT_GT(floor_first, 0);
    EXPECT_LT(floor_first, pairs);
}

TEST(PlanTasks, StopsEachSubjectWithinTheOnPhaseItCuts) {
    const std::vector<subject> subjects = subjects_in("/bench");
    double latest_program_ms = 0;
    double latest_shell_ms = 0;
    for (const task &each : planned(7)) {
        if (each.kind != run_kind::latency) {
            continue; // a whole run, or one stopped at a set moment
        }
        // Checking the first of a pair covers the second: a program and its floor have the same
        // on-phase and are scaled alike, so their bound is the same.
        const subject &who = subjects[each.first];
        EXPECT_GE(each.after_ms, 0);
        EXPECT_LT(each.after_ms, stop_on_ms_of(who, STOP_SCALE)) << who.name;
        // The stops of flowcycle and its floor count here too, while the check below takes RUN_MS
        // alone, so it relies on CYCLE_ON_MS being no longer than that.
        double &latest =
            who.starts_commands ? latest_shell_ms : latest_program_ms;
        latest = std::max(latest, each.after_ms);
    }
    // The programs' on-phase is the board's, scaled; the shell's sleep is
    // not, and its stops reach past the scaled on-phase.
    EXPECT_LT(latest_program_ms, RUN_MS * STOP_SCALE);
    EXPECT_GT(latest_shell_ms, RUN_MS * STOP_SCALE);
}

// With both ends given, lists of different lengths compare as unequal instead of being read past
// the end. The moments are compared exactly, since the same draws in the same order give the same
// values.
bool same_tasks(const std::vector<task> &one, const std::vector<task> &other) {
    return std::equal(one.begin(), one.end(), other.begin(), other.end(),
                      [](const task &a, const task &b) {
                          return a.first == b.first && a.second == b.second &&
                                 a.kind == b.kind && a.after_ms == b.after_ms;
                      });
}

TEST(PlanTasks, ComesAgainFromTheSameSeed) {
    EXPECT_TRUE(same_tasks(planned(7), planned(7)));
    // Without this, a plan that ignored its seed would pass.
    EXPECT_FALSE(same_tasks(planned(7), planned(8)));
}

TEST(RunCountOf, CountsBothRunsOfAPair) {
    const std::vector<task> tasks = {
        {FLOWBURST, FLOWBURST + FLOOR_AFTER, run_kind::full, 0},
        {FLOWBURST + 2, std::nullopt, run_kind::full, 0},
    };
    EXPECT_EQ(run_count_of(tasks), 3U);
}

} // namespace
