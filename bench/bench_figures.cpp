/*
 * Turns one subject's samples into its column of the tables. Values of the same kind are gathered
 * from all the runs that have them, and a median, mean, p99 or maximum is taken of that pool, not
 * of per-run results. CPU time is the exception: its source depends on whether the subject cycles
 * and whether it starts commands.
 */
#include "bench_figures.h"

#include <cmath>

namespace flowpump_bench {

namespace {

using flowpump_test::quantile;

// NaN for no values, so a figure that no run measured can't pass for a 0.
double mean(const std::vector<double> &values) {
    double sum = 0;
    for (const double value : values) {
        sum += value;
    }
    return values.empty() ? std::nan("")
                          : sum / static_cast<double>(values.size());
}

// Counts values, not runs: 99 of them give NaN, 100 the quantile.
double p99_of(const std::vector<double> &values) {
    return values.size() < P99_MIN_SAMPLES ? std::nan("")
                                           : quantile(values, 0.99);
}

// One sample may add no value or several, so the pool's size can differ from the number of runs.
std::vector<double> pooled(const std::vector<sample> &samples,
                           values_of which) {
    std::vector<double> values;
    for (const auto &got : samples) {
        const std::vector<double> more = which(got);
        values.insert(values.end(), more.begin(), more.end());
    }
    return values;
}

// A cycle's period, its drift and its CPU time.
void add_cycle_figures(const subject &who, const std::vector<sample> &samples,
                       figures *out) {
    std::vector<double> period;
    std::vector<double> cpu_short;
    std::vector<double> cpu_whole;
    for (const auto &got : samples) {
        period.insert(period.end(), got.period_ms.begin(), got.period_ms.end());
        (got.kind == run_kind::latency ? cpu_short : cpu_whole)
            .push_back(got.cpu_ms);
    }
    auto &value = out->value;
    value["period"] = mean(period);
    // Signed: above 0 when the cycles run long. A mean of PERIOD_MS + 0.5 gives 0.5.
    value["drift"] = mean(period) - PERIOD_MS;
    if (who.starts_commands) {
        // The commands' time only shows in the totals: the long runs hold
        // LONG_RUN_CYCLES more cycles than the short ones stopped in
        // their first on-phase.
        value["CPU"] = (quantile(cpu_whole, 0.5) - quantile(cpu_short, 0.5)) /
                       LONG_RUN_CYCLES;
    } else {
        // Read from the process between two HIGH writes LONG_RUN_CYCLES
        // apart: no start-up in it.
        value["CPU"] = quantile(pooled(samples, cpu_of), 0.5);
    }
}

} // namespace

// The keys "period" and "drift" are set only for a subject that cycles, so a lookup must allow for
// their absence.
figures summarize(const subject &who, const std::vector<sample> &samples) {
    const std::vector<double> latency = pooled(samples, latency_of);
    const std::vector<double> hold_error = pooled(samples, hold_of);
    std::vector<double> exec_to_high;
    std::vector<double> cpu_whole;
    figures out;
    for (const auto &got : samples) {
        ++out.runs;
        out.pump_left_on += got.pump_left_on ? 1 : 0;
        if (got.exec_to_high_ms) {
            exec_to_high.push_back(*got.exec_to_high_ms);
        }
        // A stop is cut short and would pull the median down: stops of 1, 1, 1 and whole runs of
        // 3, 4, 5 give 4.
        if (got.kind != run_kind::latency) {
            cpu_whole.push_back(got.cpu_ms);
        }
    }
    auto &value = out.value;
    value["latency p50"] = quantile(latency, 0.5);
    value["latency p99"] = p99_of(latency);
    value["latency max"] = quantile(latency, 1.0);
    value["hold p50"] = quantile(hold_error, 0.5);
    value["hold mean"] = mean(hold_error);
    value["hold p99"] = p99_of(hold_error);
    value["hold max"] = quantile(hold_error, 1.0);
    value["exec to HIGH"] = quantile(exec_to_high, 0.5);
    value["peak RSS"] = quantile(pooled(samples, rss_of), 0.5);
    if (who.cycle) {
        add_cycle_figures(who, samples, &out);
    } else {
        value["CPU"] = quantile(cpu_whole, 0.5);
    }
    return out;
}

} // namespace flowpump_bench
