#include "bench_phase.h"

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

} // namespace flowpump_bench
