// Where a run may start among others: clear of each other start's arc on
// the circle, as early as that allows.
#include "bench_phase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

using namespace flowpump_bench;

constexpr long long CIRCLE = 2000;
constexpr long long ARC = 25;

struct phase_case {
    const char *name;
    long long now;
    std::vector<long long> others; // each with an arc of ARC
    long long expected;
    std::vector<phase_arc> narrow = {}; // and these with arcs of their own
};

class ClearStart : public testing::TestWithParam<phase_case> {};

TEST_P(ClearStart, IsTheEarliestClearOfEveryArc) {
    const phase_case &c = GetParam();
    std::vector<phase_arc> others = c.narrow;
    for (const long long start : c.others) {
        others.push_back({start, ARC});
    }
    EXPECT_EQ(clear_start_ns(c.now, others, CIRCLE), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClearStart,
    testing::Values(
        phase_case{"alone", 10000, {}, 10000},
        phase_case{"far from the other", 10000, {10500}, 10000},
        phase_case{"exactly an arc past it", 10025, {10000}, 10025},
        phase_case{"on the other's phase", 10000, {10000}, 10025},
        phase_case{"just past the other", 10010, {10000}, 10025},
        phase_case{"just before the other", 9990, {10000}, 10025},
        // A start of some circles ago keeps its phase.
        phase_case{"the other circles ago", 10010, {4000}, 10025},
        phase_case{"the other ahead by circles", 9990, {16000}, 10025},
        // Past the circle's end, on the clock.
        phase_case{"across the circle's end", 11990, {12005}, 12030},
        // Moved past one arc into the next: past both, in either order.
        phase_case{"two arcs in a row", 10000, {10000, 10020}, 10045},
        phase_case{
            "two arcs in a row, the later first", 10000, {10020, 10000}, 10045},
        // Room between two arcs, and none anywhere.
        phase_case{"the gap between two", 10030, {10000, 10060}, 10030},
        // Each start keeps its own arc: a narrow one lets it start nearer,
        // but not within it.
        phase_case{"near a narrow arc", 10010, {}, 10010, {{10000, 5}}},
        phase_case{"within a narrow arc", 10002, {}, 10005, {{10000, 5}}},
        phase_case{"past a wide arc into a narrow one",
                   10000,
                   {10000},
                   10033,
                   {{10028, 5}}},
        phase_case{"no room on the circle",
                   0,
                   {0,    40,   80,   120,  160,  200,  240,  280,  320,  360,
                    400,  440,  480,  520,  560,  600,  640,  680,  720,  760,
                    800,  840,  880,  920,  960,  1000, 1040, 1080, 1120, 1160,
                    1200, 1240, 1280, 1320, 1360, 1400, 1440, 1480, 1520, 1560,
                    1600, 1640, 1680, 1720, 1760, 1800, 1840, 1880, 1920, 1960},
                   2000}));

// The long tasks spread over the first share of the cost: each as soon as
// its share is spent, and the others, in their own order, only while the
// next long one is not yet due.
struct spread_case {
    const char *name;
    std::size_t longs;
    double long_cost;
    std::size_t others;
    double other_cost;
    double long_by;
};

class SpreadOrder : public testing::TestWithParam<spread_case> {};

TEST_P(SpreadOrder, SpreadsTheLongOnesOverTheirShareOfTheCost) {
    const spread_case &c = GetParam();
    std::vector<double> cost;
    std::vector<bool> is_long;
    // The long ones first, as a shuffle could leave them.
    for (std::size_t k = 0; k < c.longs + c.others; ++k) {
        cost.push_back(k < c.longs ? c.long_cost : c.other_cost);
        is_long.push_back(k < c.longs);
    }
    const double total = static_cast<double>(c.longs) * c.long_cost +
                         static_cast<double>(c.others) * c.other_cost;
    const std::vector<std::size_t> order =
        spread_order(cost, is_long, c.long_by);
    std::vector<std::size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        ASSERT_EQ(sorted[k], k) << c.name << ": every task once";
    }
    const auto due = [&](std::size_t long_number) {
        return static_cast<double>(long_number) / static_cast<double>(c.longs) *
               c.long_by * total;
    };
    double spent = 0;
    std::size_t longs_seen = 0;
    std::size_t others_seen = 0;
    for (const std::size_t k : order) {
        if (is_long[k]) {
            EXPECT_TRUE(spent >= due(longs_seen) || others_seen == c.others)
                << c.name << ": long task " << k << " before it was due";
            ++longs_seen;
        } else {
            EXPECT_TRUE(longs_seen == c.longs || spent < due(longs_seen))
                << c.name << ": task " << k << " while a long one was due";
            EXPECT_EQ(k, c.longs + others_seen) << c.name << ": out of order";
            ++others_seen;
        }
        if (longs_seen == c.longs && is_long[k]) {
            EXPECT_LT(spent, c.long_by * total + c.other_cost)
                << c.name << ": the last long task starts too late";
        }
        spent += cost[k];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpreadOrder,
    testing::Values(
        spread_case{"a few long among many", 4, 10, 40, 1, 0.75},
        // Ten cycles of a pair against a whole run's pair, as by default.
        spread_case{"as in a default run", 400, 80000, 4024, 4000, 0.8},
        spread_case{"one long", 1, 10, 10, 1, 0.8},
        spread_case{"no long ones", 0, 10, 10, 1, 0.8},
        spread_case{"only long ones", 5, 10, 0, 1, 0.8}));

} // namespace
