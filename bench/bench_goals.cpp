#include "bench_goals.h"

#include "bench_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace flowpump_bench {

namespace {

constexpr int RESAMPLES = 2000;
// Beyond this many times the values, a goal's projection says only that.
constexpr double MOST_SETTLING_FACTOR = 100;

struct goal {
    const char *what; // e.g. "stop latency p99"
    values_of which;
    double share;
    double limit;
    const char *unit; // what one value is: "stops", "on-phases", "runs"
    // Values a side that each unit of --runs gives.
    double per_run;
};

// The medians are judged more tightly than the tails, which the machine's
// noise makes.
std::vector<goal> goals_of(bool cycle) {
    const char *whole_runs = cycle ? "runs of 10 cycles" : "runs";
    const double whole_per_run =
        static_cast<double>(cycle ? DEFAULT_CYCLE_PAIRS : DEFAULT_WHOLE_PAIRS) /
        DEFAULT_STOP_PAIRS;
    const double on_phases_per_run =
        whole_per_run * (cycle ? LONG_RUN_CYCLES : 1);
    return {
        {"stop latency p99", latency_of, 0.99, 1.5, "stops", 1},
        {"stop latency median", latency_of, 0.5, 1.2, "stops", 1},
        {"hold error p99", hold_of, 0.99, 1.5, "on-phases", on_phases_per_run},
        {"hold error median", hold_of, 0.5, 1.2, "on-phases",
         on_phases_per_run},
        {"CPU time", cpu_of, 0.5, 2, whole_runs, whole_per_run},
        // Every run of the program, its stops too.
        {"peak RSS", rss_of, 0.5, 1.5, "runs", 1 + whole_per_run},
    };
}

// A count as it is said: 2,300.
std::string count_text(double count) {
    std::string digits = std::to_string(std::llround(count));
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0;
         at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

// Rounded up to two significant digits, as an estimate is said.
double roughly(double count) {
    const double scale =
        std::pow(10.0, std::max(0.0, std::floor(std::log10(count)) - 1));
    return std::ceil(count / scale) * scale;
}

// What would settle an inconclusive goal, from how many times as many values
// as now would (HUGE_VAL: none that are worth running), or, for a tail too
// thin to bound, how many would bound it at all.
std::string settling_text(double factor, std::size_t values_now,
                          const goal &each, bool unbounded) {
    if (std::isinf(factor) || std::isnan(factor)) {
        return "not even " + count_text(MOST_SETTLING_FACTOR) +
               " times as many " + each.unit +
               " would settle it: the ratio lies that near the goal";
    }
    const double now = static_cast<double>(values_now);
    const double needed = std::max(roughly(factor * now), now + 1);
    return "about " + count_text(needed - now) + " more " + each.unit +
           " a side would " + (unbounded ? "bound" : "settle") + " it, " +
           count_text(needed) + " in all (`--runs " +
           std::to_string(std::llround(roughly(needed / each.per_run))) + "`)";
}

std::vector<pair_values> pairs_for(const std::vector<pair_sample> &pairs,
                                   values_of which) {
    std::vector<pair_values> out;
    for (const auto &pair : pairs) {
        pair_values values{which(pair.ours), which(pair.floor)};
        if (!values.ours.empty() || !values.floor.empty()) {
            out.push_back(std::move(values));
        }
    }
    return out;
}

std::string limit_text(double limit) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "%g×", limit);
    return text;
}

// A bootstrap of a median draws on values from all over the middle; one of
// a p99 only on the few largest, so that its interval jumps with them from
// run to run. The tails are bounded by the order statistics instead.
ratio_estimate estimate_of(const std::vector<pair_values> &values,
                           const goal &each, std::uint64_t seed) {
    if (each.share <= 0.5) {
        return bootstrap_ratio(values, each.share, CONFIDENCE, RESAMPLES, seed);
    }
    ratio_estimate estimate =
        order_statistic_ratio(values, each.share, CONFIDENCE);
    // Below P99_MIN_SAMPLES a p99 is the maximum: no interval then.
    if (std::min(values_in(values, true), values_in(values, false)) <
        P99_MIN_SAMPLES) {
        estimate.range = {std::nan(""), std::nan("")};
    }
    return estimate;
}

// How many more values would settle a goal left inconclusive.
std::string settling_of(const std::vector<pair_values> &values,
                        const goal &each, const ratio_estimate &estimate) {
    const bool tail = each.share > 0.5;
    const std::size_t ours = values_in(values, true);
    // Too few to say where the tail lies: first enough to bound it.
    const bool too_few = tail && std::isnan(estimate.range.low);
    const double factor =
        too_few ? static_cast<double>(
                      fewest_values_to_bound(each.share, CONFIDENCE)) /
                      static_cast<double>(std::max<std::size_t>(1, ours))
        : tail
            ? order_statistic_settling_factor(values, each.share, CONFIDENCE,
                                              each.limit, MOST_SETTLING_FACTOR)
            : bootstrap_settling_factor(estimate, each.limit,
                                        MOST_SETTLING_FACTOR);
    return settling_text(factor, ours, each, too_few);
}

goal_result judge_goal(const char *name, const std::vector<pair_sample> &pairs,
                       const goal &each, std::uint64_t seed) {
    const std::vector<pair_values> values = pairs_for(pairs, each.which);
    goal_result out;
    out.name = std::string(name) + ": " + each.what + " within " +
               limit_text(each.limit) + " the floor";
    out.estimate = estimate_of(values, each, seed);
    out.order_statistic = each.share > 0.5;
    out.pairs = values.size();
    out.ours = values_in(values, true);
    out.floor = values_in(values, false);
    out.unit = each.unit;
    out.said = judge(out.estimate.range, each.limit);
    if (out.said == verdict::inconclusive) {
        out.settling = settling_of(values, each, out.estimate);
    }
    return out;
}

} // namespace

std::vector<goal_result> judge_goals(const char *name,
                                     const std::vector<pair_sample> &pairs,
                                     bool cycle, bool quick,
                                     std::uint64_t seed) {
    std::vector<goal_result> out;
    for (const auto &each : goals_of(cycle)) {
        if (quick && each.share != 0.5) {
            continue;
        }
        out.push_back(judge_goal(name, pairs, each, seed + out.size()));
    }
    return out;
}

} // namespace flowpump_bench
