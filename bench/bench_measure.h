// What one run of a subject measured, read from the board's trace and the
// runner's clocks, and the values each figure and goal takes from it.
#ifndef FLOWPUMP_BENCH_BENCH_MEASURE_H
#define FLOWPUMP_BENCH_BENCH_MEASURE_H

#include "bench_plan.h"
#include "program_run.h"

#include <optional>
#include <vector>

namespace flowpump_bench {

struct sample {
    run_kind kind;
    std::optional<double> latency_ms;
    std::optional<double> exec_to_high_ms;
    std::vector<double> hold_error_ms; // absolute
    std::vector<double> period_ms;
    double cpu_ms = 0;
    std::optional<double> cpu_per_cycle_ms; // of the process alone
    long peak_rss_kb = 0; // the process's own, 0 if never read
    bool pump_left_on = false;
    long long started_ns = 0;  // when the run began, on the monotonic clock
    double stop_moment_ms = 0; // into the on-phase, for a stop
};

struct pair_sample {
    sample ours;
    sample floor;
};

// How the runner runs a subject for one run of the kind, on the processor:
// a stop after_ms into the on-phase with the board's waits at stop_scale of
// their time.
flowpump_test::run_options options_for(const subject &who, run_kind kind,
                                       double after_ms, double stop_scale,
                                       int processor);
// What that run measured.
sample sample_of(const flowpump_test::run_result &result, const subject &who,
                 run_kind kind, double after_ms);
// The run, and what it measured.
sample measure(const subject &who, run_kind kind, double after_ms,
               double stop_scale, int processor);

// Each goal's values from one sample, as the goals and the table take them.
using values_of = std::vector<double> (*)(const sample &);
std::vector<double> latency_of(const sample &got);
std::vector<double> hold_of(const sample &got);
std::vector<double> cpu_of(const sample &got);
std::vector<double> rss_of(const sample &got);

} // namespace flowpump_bench

#endif
