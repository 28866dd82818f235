#include "bench_phase.h"

#include <numeric>

namespace flowpump_bench {

long long clear_start_ns(long long now_ns, const std::vector<phase_arc> &others,
                         long long circle_ns) {
    long long start_ns = now_ns;
    // Each start in the way moves this one past its arc, until none is;
    // each move is forward, so a circle on there is no room.
    for (bool moved = true; moved;) {
        moved = false;
        for (const phase_arc &other : others) {
            const long long behind =
                ((start_ns - other.start_ns) % circle_ns + circle_ns) %
                circle_ns;
            if (behind < other.arc_ns) {
                start_ns += other.arc_ns - behind;
                moved = true;
            } else if (circle_ns - behind < other.arc_ns) {
                start_ns += circle_ns - behind + other.arc_ns;
                moved = true;
            }
        }
        if (start_ns - now_ns >= circle_ns) {
            return now_ns + circle_ns;
        }
    }
    return start_ns;
}

std::vector<std::size_t> spread_order(const std::vector<double> &cost,
                                      const std::vector<bool> &is_long,
                                      double long_by) {
    std::vector<std::size_t> longs;
    std::vector<std::size_t> others;
    for (std::size_t k = 0; k < cost.size(); ++k) {
        if (is_long[k]) {
            longs.push_back(k);
        } else {
            others.push_back(k);
        }
    }
    const double total = std::accumulate(cost.begin(), cost.end(), 0.0);
    std::vector<std::size_t> order;
    order.reserve(cost.size());
    double spent = 0;
    auto next_long = longs.cbegin();
    auto take = [&](std::size_t k) {
        order.push_back(k);
        spent += cost[k];
    };
    // Each long task falls due once its share of the long ones' span has
    // been spent.
    auto due = [&] {
        return static_cast<double>(next_long - longs.cbegin()) /
               static_cast<double>(longs.size()) * long_by * total;
    };
    for (const std::size_t other : others) {
        while (next_long != longs.cend() && spent >= due()) {
            take(*next_long++);
        }
        take(other);
    }
    while (next_long != longs.cend()) {
        take(*next_long++);
    }
    return order;
}

} // namespace flowpump_bench
