#include "bench_stats.h"

#include "program_run.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace flowpump_bench {
namespace {

double figure_ratio(const std::vector<double> &ours,
                    const std::vector<double> &floor, double share) {
    const double theirs = flowpump_test::quantile(floor, share);
    if (ours.empty() || floor.empty() || theirs == 0) {
        return std::nan("");
    }
    return flowpump_test::quantile(ours, share) / theirs;
}

} // namespace

ratio_estimate bootstrap_ratio(const std::vector<pair_values> &pairs,
                               double share, double confidence, int resamples,
                               std::uint64_t seed) {
    std::vector<double> ours;
    std::vector<double> floor;
    for (const auto &pair : pairs) {
        ours.insert(ours.end(), pair.ours.begin(), pair.ours.end());
        floor.insert(floor.end(), pair.floor.begin(), pair.floor.end());
    }
    ratio_estimate estimate{figure_ratio(ours, floor, share),
                            {std::nan(""), std::nan("")}};
    if (std::isnan(estimate.ratio) || resamples < 1) {
        return estimate;
    }
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, pairs.size() - 1);
    std::vector<double> ratios;
    ratios.reserve(static_cast<std::size_t>(resamples));
    for (int draw = 0; draw < resamples; ++draw) {
        ours.clear();
        floor.clear();
        for (std::size_t taken = 0; taken < pairs.size(); ++taken) {
            const pair_values &pair = pairs[pick(random)];
            ours.insert(ours.end(), pair.ours.begin(), pair.ours.end());
            floor.insert(floor.end(), pair.floor.begin(), pair.floor.end());
        }
        const double ratio = figure_ratio(ours, floor, share);
        // A draw whose floor figure is zero has no ratio; it counts as
        // unbounded, which widens the interval rather than hiding it.
        ratios.push_back(std::isnan(ratio) ? HUGE_VAL : ratio);
    }
    const double tail = (1 - confidence) / 2;
    estimate.range = {flowpump_test::quantile(ratios, tail),
                      flowpump_test::quantile(ratios, 1 - tail)};
    return estimate;
}

verdict judge(const interval &range, double limit) {
    if (range.high <= limit) {
        return verdict::met;
    }
    if (range.low > limit) {
        return verdict::not_met;
    }
    // Straddling the limit, or NaN, which no comparison holds for.
    return verdict::inconclusive;
}

std::string verdict_text(verdict said) {
    switch (said) {
    case verdict::met:
        return "met";
    case verdict::not_met:
        return "not met";
    case verdict::inconclusive:
        break;
    }
    return "inconclusive, run longer";
}

bool verdicts_agree(const std::vector<std::vector<verdict>> &runs) {
    for (const auto &run : runs) {
        if (run != runs.front()) {
            return false;
        }
    }
    return true;
}

std::size_t values_in(const std::vector<pair_values> &pairs, bool ours) {
    std::size_t count = 0;
    for (const auto &pair : pairs) {
        count += (ours ? pair.ours : pair.floor).size();
    }
    return count;
}

} // namespace flowpump_bench
