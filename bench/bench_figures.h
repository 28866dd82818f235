// The figures of one column of the tables: a subject's stop latency, hold
// error, period, CPU time, peak RSS and start-up over all its runs.
#ifndef FLOWPUMP_BENCH_BENCH_FIGURES_H
#define FLOWPUMP_BENCH_BENCH_FIGURES_H

#include "bench_measure.h"
#include "bench_plan.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace flowpump_bench {

// A p99 is shown only from this many samples: with fewer it is the maximum.
constexpr std::size_t P99_MIN_SAMPLES = 100;

struct figures {
    // By the table's keys ("latency p99", "CPU", ...); NaN for none.
    std::map<std::string, double> value;
    int runs = 0;
    int pump_left_on = 0;
};

figures summarize(const subject &who, const std::vector<sample> &samples);

} // namespace flowpump_bench

#endif
