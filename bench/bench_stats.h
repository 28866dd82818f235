// The benchmark's judgement: each goal is a ratio of one figure of a program
// to the same figure of the floor, taken from runs made in pairs (one of the
// program, one of the floor, back to back), and judged on a bootstrap
// confidence interval of that ratio, so that a verdict says only what the
// samples can carry.
#ifndef FLOWPUMP_BENCH_BENCH_STATS_H
#define FLOWPUMP_BENCH_BENCH_STATS_H

#include <cstdint>
#include <string>
#include <vector>

namespace flowpump_bench {

// The values one pair of runs gave: a stop gives one, a run of several
// cycles one per on-phase. The pair is what the bootstrap draws, so the
// values of one run stay together, and the program's with the floor's.
struct pair_values {
    std::vector<double> ours;
    std::vector<double> floor;
};

struct interval {
    double low;
    double high;
};

// The ratio of the programs' figure to the floor's, with its interval.
struct ratio_estimate {
    double ratio;
    interval range;
};

enum class verdict { met, not_met, inconclusive };

// The figure's ratio over all pairs, and a percentile interval of
// `confidence` from `resamples` draws of as many pairs, with replacement.
// The figure is the value below which `share` of the pooled values lie
// (0.5: the median). No pairs, or a floor figure of zero, give NaN.
ratio_estimate bootstrap_ratio(const std::vector<pair_values> &pairs,
                               double share, double confidence, int resamples,
                               std::uint64_t seed);

// The ranks (from 1, in ascending order) of the two values of n that hold
// the `share`-quantile between them with at least `confidence`, from the
// binomial law of how many values fall below it: true for any continuous
// distribution of independent values. A rank of 0 is unbounded: below the
// least value, or above the greatest.
struct rank_range {
    std::size_t low;
    std::size_t high;
};
rank_range quantile_ranks(std::size_t n, double share, double confidence);

// The fewest values a side whose order statistics bound the `share`-quantile
// from above, for a ratio's interval of `confidence` (437 for a p99 at 95%).
std::size_t fewest_values_to_bound(double share, double confidence);

// The figure's ratio over all pairs, and an interval of at least
// `confidence` for it from each side's order-statistic interval, each of
// half the remaining risk (the program's lowest over the floor's highest,
// and its highest over the floor's lowest). Unlike a bootstrap it needs no
// more than the values being independent, and an interval that the values
// cannot bound is unbounded (HUGE_VAL) rather than resting on the few
// largest values. No values, or a floor figure of zero, give NaN.
ratio_estimate order_statistic_ratio(const std::vector<pair_values> &pairs,
                                     double share, double confidence);

// How many times as many values on each side (or pairs, for a bootstrap)
// as now would settle a goal that the interval leaves inconclusive, if the
// values kept the distribution they have: the least factor (at least 1) on
// a grid of 10% steps that gives an interval wholly within the limit or
// wholly beyond it. HUGE_VAL when none up to `most` would.
//
// For the order statistics, each bound of the larger sample is the value of
// the present ones at the same share as its rank among the more values
// (between two of them, on the line between them), so that a factor of 1
// gives the present interval; the sides keep their sizes' proportion.
double order_statistic_settling_factor(const std::vector<pair_values> &pairs,
                                       double share, double confidence,
                                       double limit, double most);
// For the bootstrap, whose interval narrows as the square root of the pairs:
// the factor that brings the bound on the limit's side to the limit.
double bootstrap_settling_factor(const ratio_estimate &estimate, double limit,
                                 double most);

// A goal "the ratio is at most limit": met when the whole interval lies at
// or below the limit, not met when it lies above it, inconclusive when it
// straddles the limit or is unknown (NaN).
verdict judge(const interval &range, double limit);
std::string verdict_text(verdict said);

// Whether every run gave every goal the same verdict: runs[k][g] is run k's
// verdict on goal g. Runs that judged different goals do not agree.
bool verdicts_agree(const std::vector<std::vector<verdict>> &runs);

// How many values the pairs hold, on each side.
std::size_t values_in(const std::vector<pair_values> &pairs, bool ours);

} // namespace flowpump_bench

#endif
