// Each goal judged on its own values from the pairs, against its own limit:
// the stops' latency against 1.5× at the p99 and 1.2× at the median, a whole
// run's CPU time against 2×, and what would settle a goal left open.
#include "bench_goals.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace flowpump_bench;

// A stop of each side, ours `ratio` times the floor's latency.
pair_sample stop_pair(int k, double ratio) {
    const double floor_ms = 0.030 + 0.0001 * (k % 97);
    pair_sample pair{};
    pair.ours.kind = run_kind::latency;
    pair.floor.kind = run_kind::latency;
    pair.ours.latency_ms = ratio * floor_ms;
    pair.floor.latency_ms = floor_ms;
    return pair;
}

// A whole run of each side: the same hold error, ours `cpu_ratio` times the
// floor's CPU time.
pair_sample whole_pair(int k, double cpu_ratio) {
    const double floor_cpu_ms = 1.5 + 0.001 * (k % 89);
    pair_sample pair{};
    pair.ours.kind = run_kind::full;
    pair.floor.kind = run_kind::full;
    pair.ours.hold_error_ms = {0.2 + 0.001 * (k % 83)};
    pair.floor.hold_error_ms = pair.ours.hold_error_ms;
    pair.ours.cpu_ms = cpu_ratio * floor_cpu_ms;
    pair.floor.cpu_ms = floor_cpu_ms;
    return pair;
}

std::vector<pair_sample> pairs_of(int stops, double stop_ratio, int wholes,
                                  double cpu_ratio) {
    std::vector<pair_sample> pairs;
    pairs.reserve(static_cast<std::size_t>(stops) +
                  static_cast<std::size_t>(wholes));
    for (int k = 0; k < stops; ++k) {
        pairs.push_back(stop_pair(k, stop_ratio));
    }
    for (int k = 0; k < wholes; ++k) {
        pairs.push_back(whole_pair(k, cpu_ratio));
    }
    return pairs;
}

// The whole numbers in a text, in order, as it says them: 2,300.
std::vector<long> numbers_in(const std::string &text) {
    std::vector<long> numbers;
    bool in_number = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool digit =
            std::isdigit(static_cast<unsigned char>(text[at])) != 0;
        const bool grouping =
            in_number && text[at] == ',' && at + 1 < text.size() &&
            std::isdigit(static_cast<unsigned char>(text[at + 1])) != 0;
        if (digit) {
            if (!in_number) {
                numbers.push_back(0);
            }
            numbers.back() = numbers.back() * 10 + (text[at] - '0');
        }
        in_number = digit || grouping;
    }
    return numbers;
}

std::map<std::string, verdict>
verdicts_of(const std::vector<goal_result> &got) {
    std::map<std::string, verdict> said;
    for (const auto &each : got) {
        said[each.name] = each.said;
    }
    return said;
}

TEST(JudgeGoals, HoldsEachGoalToItsOwnLimit) {
    const auto got =
        judge_goals("flowburst", pairs_of(500, 1.3, 600, 2.5), false, false, 1);
    const std::map<std::string, verdict> expected = {
        {"flowburst: stop latency p99 within 1.5× the floor", verdict::met},
        {"flowburst: stop latency median within 1.2× the floor",
         verdict::not_met},
        {"flowburst: hold error p99 within 1.5× the floor", verdict::met},
        {"flowburst: hold error median within 1.2× the floor", verdict::met},
        {"flowburst: CPU time within 2× the floor", verdict::not_met},
        // No run read its peak RSS.
        {"flowburst: peak RSS within 1.5× the floor", verdict::inconclusive},
    };
    EXPECT_EQ(verdicts_of(got), expected);
    // Each on its own values: the stops', the whole runs', and no RSS read.
    std::vector<std::size_t> pairs;
    std::vector<std::string> units;
    for (const auto &each : got) {
        pairs.push_back(each.pairs);
        units.emplace_back(each.unit);
    }
    EXPECT_EQ(pairs, (std::vector<std::size_t>{500, 500, 600, 600, 600, 0}));
    EXPECT_EQ(units, (std::vector<std::string>{"stops", "stops", "on-phases",
                                               "on-phases", "runs", "runs"}));
    ASSERT_EQ(got.size(), 6U);
    EXPECT_TRUE(got[0].order_statistic);
    EXPECT_FALSE(got[1].order_statistic);
}

TEST(JudgeGoals, QuickJudgesTheMediansOnly) {
    const auto got =
        judge_goals("flowcycle", pairs_of(50, 1.0, 50, 1.0), true, true, 1);
    std::vector<std::string> names;
    names.reserve(got.size());
    for (const auto &each : got) {
        names.push_back(each.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "flowcycle: stop latency median within 1.2× the floor",
                         "flowcycle: hold error median within 1.2× the floor",
                         "flowcycle: CPU time within 2× the floor",
                         "flowcycle: peak RSS within 1.5× the floor"}));
}

TEST(JudgeGoals, AsksForEnoughValuesToBoundATail) {
    const auto got =
        judge_goals("flowburst", pairs_of(50, 1.0, 0, 1.0), false, false, 1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].said, verdict::inconclusive);
    EXPECT_TRUE(std::isnan(got[0].estimate.range.low));
    EXPECT_EQ(got[0].settling, "about 390 more stops a side would bound it, "
                               "440 in all (`--runs 440`)");
}

// What would settle a goal of `now` values a side: "about M more UNIT a
// side would settle it, A in all (`--runs R`)", the M and the now making
// A, and R the --runs that gives A at per_run values a side each.
void expect_settling(const std::string &text, long now, const char *unit,
                     double per_run) {
    EXPECT_EQ(text.rfind("about ", 0), 0U) << text;
    EXPECT_NE(
        text.find(std::string(" more ") + unit + " a side would settle it, "),
        std::string::npos)
        << text;
    const std::vector<long> counts = numbers_in(text);
    ASSERT_EQ(counts.size(), 3U) << text;
    EXPECT_GT(counts[0], 0);
    EXPECT_EQ(counts[1], counts[0] + now) << text;
    // Rounded up to two significant digits.
    EXPECT_NEAR(static_cast<double>(counts[2]),
                static_cast<double>(counts[1]) / per_run,
                static_cast<double>(counts[1]) / per_run * 0.1 + 1)
        << text;
}

TEST(JudgeGoals, SaysHowManyMoreWouldSettleAMedian) {
    // Ours 1.0× to 1.3× the floor's latency and 1.35× to 1.65× its peak
    // RSS: each median's interval straddles its goal.
    std::vector<pair_sample> pairs;
    pairs.reserve(40);
    for (int k = 0; k < 40; ++k) {
        const double spread = static_cast<double>((k * 7) % 40) / 39;
        pair_sample pair = stop_pair(k, 1.0 + 0.3 * spread);
        pair.floor.peak_rss_kb = 1600 + 10 * (k % 13);
        pair.ours.peak_rss_kb =
            std::lround((1.35 + 0.3 * spread) *
                        static_cast<double>(pair.floor.peak_rss_kb));
        pairs.push_back(pair);
    }
    const auto got = judge_goals("flowburst", pairs, false, false, 1);
    ASSERT_EQ(got.size(), 6U);
    EXPECT_EQ(got[1].said, verdict::inconclusive);
    // Each unit of --runs gives a stop of each program, and a stop and a
    // whole run of flowburst, each with its peak RSS.
    expect_settling(got[1].settling, 40, "stops", 1);
    EXPECT_EQ(got[5].said, verdict::inconclusive);
    expect_settling(got[5].settling, 40, "runs", 2);
}

} // namespace
