// Where a run of the benchmark may start among others. Every wait of every
// subject lasts a whole number of one span, the circle, so each run's
// start-up and all its wakes come at about the same phase on that circle,
// its start's: a run that starts clear of the others' phases neither starts
// nor wakes where another wakes.
#ifndef FLOWPUMP_BENCH_BENCH_PHASE_H
#define FLOWPUMP_BENCH_BENCH_PHASE_H

#include <cstddef>
#include <vector>

namespace flowpump_bench {

// A start in the way, and how far from it another must stay.
struct phase_arc {
    long long start_ns;
    long long arc_ns;
};

// The earliest start at or after now_ns whose phase on a circle of
// circle_ns lies at least its arc from that of each start in others (all
// on one clock); where the circle has no such room, now_ns plus a circle.
long long clear_start_ns(long long now_ns, const std::vector<phase_arc> &others,
                         long long circle_ns);

// An order of tasks, by index, that spreads the long ones evenly over the
// first `long_by` share of all the tasks' cost, with the others in their
// own order around them: task k costs cost[k], and is long if
// is_long[k]. So each kind spreads over most of the run, and a spell of
// the machine's noise falls on a small share of each kind's values; and
// no long task starts near the end, where a worker would be alone on it.
std::vector<std::size_t> spread_order(const std::vector<double> &cost,
                                      const std::vector<bool> &is_long,
                                      double long_by);

} // namespace flowpump_bench

#endif
