/*
 * Turns paired measurements into a ratio of two quantiles, an interval around it and a verdict
 * against a limit. One route to the interval pools and sorts each side and reads its bounds at
 * binomial ranks; the other redraws whole pairs and takes percentiles of the redrawn ratios. Both
 * settling functions ask judge() whether the goal is already decided before they look for a larger
 * sample. NaN marks a missing ratio, which judge() finds inconclusive, while 0 or HUGE_VAL marks
 * an end that the values cannot bound. Nothing is kept between calls.
 */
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

// Sorted because projected_bounds() uses ranks as indexes; the pairing is lost here, so the two
// sides are bounded separately.
std::vector<double> side_of(const std::vector<pair_values> &pairs, bool ours) {
    std::vector<double> values;
    for (const auto &pair : pairs) {
        const auto &side = ours ? pair.ours : pair.floor;
        values.insert(values.end(), side.begin(), side.end());
    }
    std::sort(values.begin(), values.end());
    return values;
}

// Each side's order-statistic bounds of its quantile, with `factor` times
// as many values as it has, taken from the values it has.
interval projected_bounds(const std::vector<double> &sorted, double share,
                          double confidence, double factor) {
    const std::size_t n = sorted.size();
    const auto more =
        static_cast<std::size_t>(std::ceil(factor * static_cast<double>(n)));
    const rank_range ranks = quantile_ranks(more, share, confidence);
    // Between two present values, the straight line between them.
    auto at = [&](std::size_t rank, double unbounded) {
        if (rank == 0) {
            return unbounded;
        }
        // A rank among `more` values scales back to a place among n: with n = 10 and factor 2.5,
        // rank 8 of 25 lands at 3.2, a fifth of the way from the 3rd value to the 4th. The clamp
        // keeps a small rank from falling before the first value, where below - 1 would wrap
        // round.
        const double place =
            std::clamp(static_cast<double>(rank) * static_cast<double>(n) /
                           static_cast<double>(more),
                       1.0, static_cast<double>(n));
        const auto below = static_cast<std::size_t>(std::floor(place));
        const double above_share = place - static_cast<double>(below);
        const double low = sorted[below - 1];
        // At the last value there is no sorted[below] to read.
        return below == n ? low : low + above_share * (sorted[below] - low);
    };
    return {at(ranks.low, 0), at(ranks.high, HUGE_VAL)};
}

// The ratio's interval from both sides' bounds, each of half the remaining
// risk: the program's lowest over the floor's highest, and its highest over
// the floor's lowest.
interval projected_ratio_range(const std::vector<double> &ours,
                               const std::vector<double> &floor, double share,
                               double confidence, double factor) {
    // A confidence of 0.95 gives each side 0.975, so the chances of either side missing add up to
    // at most 5%.
    const double each = 1 - (1 - confidence) / 2;
    const interval mine = projected_bounds(ours, share, each, factor);
    const interval theirs = projected_bounds(floor, share, each, factor);
    // A floor low of 0 may mean unbounded, and dividing by it must not happen, so the ratio is
    // then unbounded above.
    return {std::isinf(theirs.high) ? 0 : mine.low / theirs.high,
            theirs.low <= 0 ? HUGE_VAL : mine.high / theirs.low};
}

constexpr double SETTLING_STEP = 1.1;

} // namespace

rank_range quantile_ranks(std::size_t n, double share, double confidence) {
    const double tail = (1 - confidence) / 2;
    const double count = static_cast<double>(n);
    const double log_common = std::lgamma(count + 1);
    // P(X <= k) for X, the number of values below the quantile, ~ B(n, share).
    double below = 0;
    rank_range ranks{0, 0};
    for (std::size_t k = 0; k <= n; ++k) {
        const double at = static_cast<double>(k);
        below += std::exp(log_common - std::lgamma(at + 1) -
                          std::lgamma(count - at + 1) + at * std::log(share) +
                          (count - at) * std::log1p(-share));
        // The quantile lies above the (k+1)-th value unless k or fewer fall
        // below it; below the (k+1)-th unless more than k do.
        if (below <= tail) {
            ranks.low = k + 1;
        }
        // At k = n the sum reaches 1, but there is no value n + 1, so high stays 0 for unbounded.
        if (below >= 1 - tail && k < n) {
            ranks.high = k + 1;
            break;
        }
    }
    return ranks;
}

std::size_t fewest_values_to_bound(double share, double confidence) {
    // The same split of the risk as in projected_ratio_range(); the two must change together, or
    // this count no longer fits the intervals.
    const double each = 1 - (1 - confidence) / 2;
    std::size_t n = 1;
    while (quantile_ranks(n, share, each).high == 0) {
        ++n;
    }
    return n;
}

ratio_estimate order_statistic_ratio(const std::vector<pair_values> &pairs,
                                     double share, double confidence) {
    const std::vector<double> ours = side_of(pairs, true);
    const std::vector<double> floor = side_of(pairs, false);
    ratio_estimate estimate{figure_ratio(ours, floor, share),
                            {std::nan(""), std::nan("")}};
    if (std::isnan(estimate.ratio)) {
        return estimate;
    }
    estimate.range = projected_ratio_range(ours, floor, share, confidence, 1);
    return estimate;
}

double order_statistic_settling_factor(const std::vector<pair_values> &pairs,
                                       double share, double confidence,
                                       double limit, double most) {
    const std::vector<double> ours = side_of(pairs, true);
    const std::vector<double> floor = side_of(pairs, false);
    if (ours.empty() || floor.empty()) {
        return HUGE_VAL;
    }
    double factor = 1;
    // Step 0 tries factor 1, so a goal already settled returns 1. The loop condition sees the
    // previous step's factor, hence the second check against `most` below.
    for (int step = 0; factor <= most; ++step) {
        factor = std::pow(SETTLING_STEP, step);
        const interval range =
            projected_ratio_range(ours, floor, share, confidence, factor);
        if (factor <= most && judge(range, limit) != verdict::inconclusive) {
            return factor;
        }
    }
    return HUGE_VAL;
}

double bootstrap_settling_factor(const ratio_estimate &estimate, double limit,
                                 double most) {
    const double ratio = estimate.ratio;
    const interval range = estimate.range;
    if (judge(range, limit) != verdict::inconclusive) {
        return 1;
    }
    // How far the interval reaches past the limit, from the ratio, against
    // how far the ratio lies from the limit.
    const double reach = ratio < limit ? range.high - ratio : ratio - range.low;
    const double room = std::fabs(limit - ratio);
    // Written as a negation so that a NaN ratio also ends here, as does a ratio right at the
    // limit, which no narrowing can settle.
    if (!(room > 0) || !std::isfinite(reach)) {
        return HUGE_VAL;
    }
    const double needed = (reach / room) * (reach / room);
    // On the same grid as the order statistics' factors.
    double factor = 1;
    // With ratio 1.0, upper bound 1.3 and limit 1.2, needed is (0.3 / 0.2)^2 = 2.25, and the first
    // grid step to reach it is 1.1^9, about 2.36.
    for (int step = 1; factor < needed && factor <= most; ++step) {
        factor = std::pow(SETTLING_STEP, step);
    }
    return factor <= most ? factor : HUGE_VAL;
}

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
    // Without draws the ratio stands but its range stays NaN. Returning on a NaN ratio also covers
    // empty pairs, for which pairs.size() - 1 below would wrap round.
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
            // Both sides come from the same pick, which keeps what a pair's two runs had in
            // common.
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
    // A bound equal to the limit counts as within it: for 1.5, {0.9, 1.5} is met, but {1.5, 1.7}
    // is inconclusive.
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
        // Vectors of different lengths compare unequal, so a missing goal is a disagreement. With
        // no runs the loop never calls front(), and the answer is true.
        if (run != runs.front()) {
            return false;
        }
    }
    return true;
}

// Counts values rather than pairs, as one pair can hold several values a side.
std::size_t values_in(const std::vector<pair_values> &pairs, bool ours) {
    std::size_t count = 0;
    for (const auto &pair : pairs) {
        count += (ours ? pair.ours : pair.floor).size();
    }
    return count;
}

} // namespace flowpump_bench
