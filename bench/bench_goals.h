// The benchmark's goals and their verdicts: each a ratio of a program's
// figure to the floor's from the same pairs of runs (an absolute time would
// not carry from one machine to the next), judged on an interval of it.
#ifndef FLOWPUMP_BENCH_BENCH_GOALS_H
#define FLOWPUMP_BENCH_BENCH_GOALS_H

#include "bench_measure.h"
#include "bench_stats.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace flowpump_bench {

constexpr double CONFIDENCE = 0.95;

// One goal as judged in one run.
struct goal_result {
    std::string
        name; // e.g. "flowburst: stop latency p99 within 1.5× the floor"
    ratio_estimate estimate;
    bool order_statistic; // the interval's kind; else a bootstrap's
    std::size_t pairs;
    std::size_t ours; // values on the program's side
    std::size_t floor;
    const char *unit; // what one value is: "stops", "on-phases", "runs"
    verdict said;
    // For an inconclusive one: how many more values would settle it.
    std::string settling;
};

// Every goal of the program (flowburst or, with cycle, flowcycle) on its
// pairs of runs, the medians alone if quick; the bootstraps drawn from seed.
std::vector<goal_result> judge_goals(const char *name,
                                     const std::vector<pair_sample> &pairs,
                                     bool cycle, bool quick,
                                     std::uint64_t seed);

} // namespace flowpump_bench

#endif
