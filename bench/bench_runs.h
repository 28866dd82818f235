// The runs of one benchmark run: workers take the tasks, the stops on
// processors of their own first (see STOP_LANES), the runs in real time
// each at a phase of its own (see RUNS_PER_PROCESSOR), and collect what
// each run measured.
#ifndef FLOWPUMP_BENCH_BENCH_RUNS_H
#define FLOWPUMP_BENCH_BENCH_RUNS_H

#include "bench_measure.h"
#include "bench_options.h"
#include "bench_plan.h"

#include <vector>

namespace flowpump_bench {

struct collected {
    std::vector<std::vector<sample>> samples; // by subject
    std::vector<pair_sample> burst_pairs;     // flowburst's with its floor's
    std::vector<pair_sample> cycle_pairs;     // flowcycle's with its floor's
    double seconds = 0;                       // how long the runs took
};

// Runs every task, chosen.jobs at a time.
collected run_tasks(const std::vector<task> &tasks,
                    const std::vector<subject> &subjects,
                    const settings &chosen);

} // namespace flowpump_bench

#endif
