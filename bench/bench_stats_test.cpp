// The benchmark's judgement: verdicts from intervals, and intervals from
// pairs of runs.
#include "bench_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace flowpump_bench;

struct verdict_case {
    const char *name;
    interval range;
    double limit;
    verdict expected;
};

class Verdict : public testing::TestWithParam<verdict_case> {};

TEST_P(Verdict, FollowsWhereTheIntervalLies) {
    const verdict_case &c = GetParam();
    EXPECT_EQ(judge(c.range, c.limit), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Verdict,
    testing::Values(
        verdict_case{"inside", {0.8, 1.3}, 1.5, verdict::met},
        verdict_case{"inside, up to the limit", {0.9, 1.5}, 1.5, verdict::met},
        verdict_case{"outside", {1.6, 2.4}, 1.5, verdict::not_met},
        verdict_case{"straddling", {1.2, 1.7}, 1.5, verdict::inconclusive},
        verdict_case{"straddling from the limit",
                     {1.5, 1.7},
                     1.5,
                     verdict::inconclusive},
        verdict_case{
            "unbounded above", {1.0, HUGE_VAL}, 2, verdict::inconclusive},
        verdict_case{"unknown",
                     {std::nan(""), std::nan("")},
                     1.2,
                     verdict::inconclusive}),
    [](const testing::TestParamInfo<verdict_case> &info) {
        return std::to_string(info.index);
    });

TEST(VerdictText, SaysWhatToDoWhenInconclusive) {
    EXPECT_EQ(verdict_text(verdict::met), "met");
    EXPECT_EQ(verdict_text(verdict::not_met), "not met");
    EXPECT_EQ(verdict_text(verdict::inconclusive), "inconclusive, run longer");
}

TEST(VerdictsAgree, OnlyWhenEveryRunSaidTheSameOfEveryGoal) {
    const verdict met = verdict::met;
    const verdict unsure = verdict::inconclusive;
    const verdict missed = verdict::not_met;
    EXPECT_TRUE(verdicts_agree({{met, unsure}, {met, unsure}, {met, unsure}}));
    EXPECT_TRUE(verdicts_agree({{met, missed}}));
    EXPECT_FALSE(verdicts_agree({{met, met}, {met, met}, {met, unsure}}));
    EXPECT_FALSE(verdicts_agree({{missed, met}, {met, met}}));
    EXPECT_FALSE(verdicts_agree({{met, met}, {met}}));
}

// n pairs whose program values are `scale` times the floor's, the floor's
// running 1, 2, ..., n.
std::vector<pair_values> scaled_pairs(int n, double scale) {
    std::vector<pair_values> pairs;
    for (int i = 1; i <= n; ++i) {
        pairs.push_back({{scale * i}, {static_cast<double>(i)}});
    }
    return pairs;
}

TEST(BootstrapRatio, ExactWhenEveryPairHasTheSameRatio) {
    // Each draw takes whole pairs, so a constant ratio survives every draw.
    const ratio_estimate got =
        bootstrap_ratio(scaled_pairs(200, 1.25), 0.5, 0.95, 500, 1);
    EXPECT_DOUBLE_EQ(got.ratio, 1.25);
    EXPECT_DOUBLE_EQ(got.range.low, 1.25);
    EXPECT_DOUBLE_EQ(got.range.high, 1.25);
}

TEST(BootstrapRatio, IntervalHoldsTheRatioAndNarrowsWithMorePairs) {
    // The program's values alternate around the floor's: the ratio is about
    // 1, and its interval shrinks as the pairs grow.
    auto noisy = [](int n) {
        std::vector<pair_values> pairs;
        for (int i = 1; i <= n; ++i) {
            const double floor = 1 + (i * 7919 % 1000) / 1000.0;
            const double ours = 1 + (i * 104729 % 1000) / 1000.0;
            pairs.push_back({{ours}, {floor}});
        }
        return pairs;
    };
    const ratio_estimate few = bootstrap_ratio(noisy(50), 0.5, 0.95, 2000, 7);
    const ratio_estimate many =
        bootstrap_ratio(noisy(2000), 0.5, 0.95, 2000, 7);
    for (const auto &got : {few, many}) {
        EXPECT_LE(got.range.low, got.ratio);
        EXPECT_GE(got.range.high, got.ratio);
        EXPECT_LT(got.range.low, 1.0);
        EXPECT_GT(got.range.high, 1.0);
    }
    EXPECT_LT(many.range.high - many.range.low,
              (few.range.high - few.range.low) / 3);
}

TEST(BootstrapRatio, TakesATailQuantileOverAllValuesOfAllPairs) {
    // Pairs of several values each (runs of cycles), half of them with one
    // late on-phase: the figure is over the pooled values (a p99 of 4 against
    // 2), not an average of each pair's own ratio (1.5).
    const std::vector<double> steady(10, 1.0);
    std::vector<double> ours_late = steady;
    ours_late.back() = 4;
    std::vector<double> floor_late = steady;
    floor_late.back() = 2;
    std::vector<pair_values> pairs;
    pairs.reserve(100);
    for (int i = 0; i < 100; ++i) {
        pairs.push_back(i % 2 == 0 ? pair_values{ours_late, floor_late}
                                   : pair_values{steady, steady});
    }
    const ratio_estimate p99 = bootstrap_ratio(pairs, 0.99, 0.95, 200, 3);
    EXPECT_DOUBLE_EQ(p99.ratio, 2.0);
    EXPECT_DOUBLE_EQ(p99.range.low, 2.0);
    EXPECT_DOUBLE_EQ(p99.range.high, 2.0);
    const ratio_estimate median = bootstrap_ratio(pairs, 0.5, 0.95, 200, 3);
    EXPECT_DOUBLE_EQ(median.ratio, 1.0);
    EXPECT_EQ(values_in(pairs, true), 1000U);
    EXPECT_EQ(values_in(pairs, false), 1000U);
}

TEST(BootstrapRatio, SameSeedSameInterval) {
    const auto pairs = scaled_pairs(100, 1.0);
    std::vector<pair_values> uneven = pairs;
    uneven[3].ours = {40.0};
    const ratio_estimate a = bootstrap_ratio(uneven, 0.99, 0.95, 300, 11);
    const ratio_estimate b = bootstrap_ratio(uneven, 0.99, 0.95, 300, 11);
    EXPECT_EQ(a.range.low, b.range.low);
    EXPECT_EQ(a.range.high, b.range.high);
}

struct ranks_case {
    std::size_t n;
    double share;
    double confidence;
    rank_range expected;
};

class QuantileRanks : public testing::TestWithParam<ranks_case> {};

TEST_P(QuantileRanks, BracketTheQuantile) {
    const ranks_case &c = GetParam();
    const rank_range got = quantile_ranks(c.n, c.share, c.confidence);
    EXPECT_EQ(got.low, c.expected.low);
    EXPECT_EQ(got.high, c.expected.high);
}

// The medians' ranks are the textbook ones (n = 100: the 40th and 61st
// values, n = 10: the 2nd and 9th at 95%); a p99 of 100 values cannot be
// bounded above, of 1000 it lies between the 983rd and the 997th.
INSTANTIATE_TEST_SUITE_P(Cases, QuantileRanks,
                         testing::Values(ranks_case{100, 0.5, 0.95, {40, 61}},
                                         ranks_case{10, 0.5, 0.95, {2, 9}},
                                         ranks_case{5, 0.5, 0.95, {0, 0}},
                                         ranks_case{100, 0.99, 0.95, {97, 0}},
                                         ranks_case{
                                             1000, 0.99, 0.95, {983, 997}}));

TEST(OrderStatisticRatio, UnboundedWhenTheValuesCannotBoundTheTail) {
    // 100 values a side: the p99's upper bound is beyond the greatest.
    const ratio_estimate got =
        order_statistic_ratio(scaled_pairs(100, 1.0), 0.99, 0.95);
    EXPECT_DOUBLE_EQ(got.ratio, 1.0);
    EXPECT_TRUE(std::isinf(got.range.high));
    EXPECT_EQ(judge(got.range, 1.5), verdict::inconclusive);
}

TEST(OrderStatisticRatio, HoldsTheRatioAndJudgesEachSide) {
    // Enough values for a p99: alike, half again as large, twice as large.
    struct scaled_case {
        double scale;
        verdict expected;
    };
    for (const scaled_case c : {scaled_case{1.0, verdict::met},
                                scaled_case{1.5, verdict::inconclusive},
                                scaled_case{2.0, verdict::not_met}}) {
        const ratio_estimate got =
            order_statistic_ratio(scaled_pairs(5000, c.scale), 0.99, 0.95);
        EXPECT_NEAR(got.ratio, c.scale, 1e-9);
        EXPECT_LE(got.range.low, got.ratio);
        EXPECT_GE(got.range.high, got.ratio);
        EXPECT_EQ(judge(got.range, 1.5), c.expected) << c.scale;
    }
}

// n values a side from the quantiles of an exponential law, a long tail
// like the machine's, the program's `scale` times the floor's.
std::vector<pair_values> long_tailed_pairs(std::size_t n, double scale) {
    std::vector<pair_values> pairs;
    for (std::size_t i = 1; i <= n; ++i) {
        const double floor = -std::log1p(-(static_cast<double>(i) - 0.5) /
                                         static_cast<double>(n));
        pairs.push_back({{scale * floor}, {floor}});
    }
    return pairs;
}

TEST(OrderStatisticSettlingFactor, AsManyMoreValuesAsSettleTheGoal) {
    // A p99 1.3 times the floor's on 1000 values a side of a long tail: the
    // interval straddles 1.5. A quarter more values than the factor says,
    // from the same law, settle it; a fifth fewer do not yet.
    const auto now = long_tailed_pairs(1000, 1.3);
    ASSERT_EQ(judge(order_statistic_ratio(now, 0.99, 0.95).range, 1.5),
              verdict::inconclusive);
    const double factor =
        order_statistic_settling_factor(now, 0.99, 0.95, 1.5, 100);
    ASSERT_GT(factor, 1.5);
    ASSERT_LT(factor, 100);
    auto with_factor = [](double times) {
        return long_tailed_pairs(
            static_cast<std::size_t>(std::ceil(1000 * times)), 1.3);
    };
    EXPECT_EQ(
        judge(
            order_statistic_ratio(with_factor(factor * 1.25), 0.99, 0.95).range,
            1.5),
        verdict::met);
    EXPECT_EQ(
        judge(
            order_statistic_ratio(with_factor(factor * 0.8), 0.99, 0.95).range,
            1.5),
        verdict::inconclusive);
}

TEST(OrderStatisticSettlingFactor, OneWhenSettledNeverAtTheLimit) {
    // Settled already: met, or not met.
    EXPECT_EQ(order_statistic_settling_factor(long_tailed_pairs(1000, 1.0),
                                              0.99, 0.95, 1.5, 100),
              1);
    EXPECT_EQ(order_statistic_settling_factor(long_tailed_pairs(1000, 3.0),
                                              0.99, 0.95, 1.5, 100),
              1);
    // A ratio right at the limit stays inside every interval.
    EXPECT_TRUE(std::isinf(order_statistic_settling_factor(
        long_tailed_pairs(1000, 1.5), 0.99, 0.95, 1.5, 100)));
    EXPECT_TRUE(
        std::isinf(order_statistic_settling_factor({}, 0.99, 0.95, 1.5, 100)));
}

TEST(OrderStatisticSettlingFactor, FirstOfAllEnoughValuesToBoundTheTail) {
    // 200 values a side cannot bound a p99 from above; 437 are the fewest
    // that can.
    ASSERT_EQ(quantile_ranks(436, 0.99, 0.975).high, 0U);
    ASSERT_NE(quantile_ranks(437, 0.99, 0.975).high, 0U);
    EXPECT_EQ(fewest_values_to_bound(0.99, 0.95), 437U);
    const double factor = order_statistic_settling_factor(
        long_tailed_pairs(200, 1.0), 0.99, 0.95, 1.5, 100);
    EXPECT_GE(factor * 200, 437);
}

struct settling_case {
    const char *name;
    ratio_estimate estimate;
    double limit;
    double at_least; // the factor, before the grid rounds it up
};

TEST(BootstrapSettlingFactor, NarrowsAsTheSquareRootOfThePairs) {
    for (const settling_case c : {
             // Reaches 0.3 past the ratio, 0.2 from it to the limit: (3/2)^2.
             settling_case{"below the limit", {1.0, {0.8, 1.3}}, 1.2, 2.25},
             // Reaches 0.2 below the ratio, 0.1 from it to the limit: 2^2.
             settling_case{"beyond the limit", {1.3, {1.1, 1.5}}, 1.2, 4},
         }) {
        const double factor =
            bootstrap_settling_factor(c.estimate, c.limit, 100);
        EXPECT_GE(factor, c.at_least) << c.name;
        EXPECT_LT(factor, c.at_least * 1.1) << c.name;
    }
    EXPECT_EQ(bootstrap_settling_factor({1.0, {0.9, 1.1}}, 1.2, 100), 1);
    EXPECT_TRUE(
        std::isinf(bootstrap_settling_factor({1.2, {1.1, 1.3}}, 1.2, 100)));
    EXPECT_TRUE(std::isinf(bootstrap_settling_factor(
        {std::nan(""), {std::nan(""), std::nan("")}}, 1.2, 100)));
    // Beyond `most`: not worth saying how many.
    EXPECT_TRUE(
        std::isinf(bootstrap_settling_factor({1.19, {1.0, 1.4}}, 1.2, 100)));
}

TEST(BootstrapRatio, NoRatioWithoutValuesOrWithAZeroFloor) {
    EXPECT_TRUE(std::isnan(bootstrap_ratio({}, 0.5, 0.95, 100, 1).ratio));
    const std::vector<pair_values> zero_floor = {{{1.0}, {0.0}},
                                                 {{2.0}, {0.0}}};
    const ratio_estimate got = bootstrap_ratio(zero_floor, 0.5, 0.95, 100, 1);
    EXPECT_TRUE(std::isnan(got.ratio));
    EXPECT_EQ(judge(got.range, 1.5), verdict::inconclusive);
    EXPECT_TRUE(std::isnan(order_statistic_ratio({}, 0.99, 0.95).ratio));
    EXPECT_TRUE(std::isnan(order_statistic_ratio(zero_floor, 0.5, 0.95).ratio));
}

} // namespace
