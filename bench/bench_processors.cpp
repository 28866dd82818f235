/*
 * Shares the processors out among the benchmark's workers and spaces their runs in time. A worker
 * takes a place with take_processor, picks its moment with wait_for_phase before a run and hands
 * the place back with give_back_processor; the pool's lock guards the phases and the stop lanes'
 * marks, and `freed` wakes those waiting for room. Processors are named by their place in a list
 * read once before main, and only keep_to_processor turns a place into the system's own number.
 */
#include "bench_processors.h"

#include "bench_phase.h"
#include "pump_settings.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <numeric>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace flowpump_bench {

namespace {

// Every wait of every subject, the shell's sleeps included, lasts a whole
// number of these.
constexpr long long WAIT_CIRCLE_MS =
    std::gcd(std::gcd(RUN_MS, CYCLE_ON_MS), CYCLE_OFF_MS);
constexpr long long NS_PER_MS = 1000000;

long long monotonic_ns() {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The processors the benchmark was started on (by taskset, a cpuset), in
// order: its own pinning names them by place in this list, so that it never
// runs on one it was not given. Read before any thread pins itself.
std::vector<int> processors_given() {
    std::vector<int> given;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
            if (CPU_ISSET(processor, &allowed)) {
                given.push_back(processor);
            }
        }
    }
    // Reached when the affinity could not be read. sysconf gives -1 on failure, so the count is
    // raised to at least 1: the list is never empty, and the functions below rely on that.
    if (given.empty()) {
        const long online = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        for (int processor = 0; processor < online; ++processor) {
            given.push_back(processor);
        }
    }
    return given;
}

const std::vector<int> &given_processors() {
    // Filled on the first call only, so a thread that has pinned itself since still sees the whole
    // list.
    static const std::vector<int> given = processors_given();
    return given;
}

// Read at start-up, before main can pin a thread.
[[maybe_unused]] const std::vector<int> &read_at_start = given_processors();

} // namespace

int processor_count() { return static_cast<int>(given_processors().size()); }

int program_processor_count() { return std::max(1, processor_count() - 1); }

// Rounded up, so that all the jobs find room: 16 jobs on 7 program processors give (16 + 6) / 7 =
// 3 each.
int runs_per_processor(int jobs) {
    return (jobs + program_processor_count() - 1) / program_processor_count();
}

// Takes no lock, so it must be done before any worker uses the pool. `lanes` may not exceed the
// number of program processors, as each lane marks one of them.
void set_up_pool(processor_pool *pool, int jobs, int lanes) {
    const auto processors = static_cast<std::size_t>(program_processor_count());
    pool->per_processor = runs_per_processor(jobs);
    pool->phases.resize(processors);
    pool->kept_for_stops.assign(processors, false);
    for (int lane = 0; lane < lanes; ++lane) {
        pool->kept_for_stops[static_cast<std::size_t>(lane)] = true;
    }
}

int take_processor(processor_pool &pool, int worker) {
    std::unique_lock<std::mutex> hold(pool.lock);
    for (;;) {
        int chosen = -1;
        for (int at = 0; at < static_cast<int>(pool.phases.size()); ++at) {
            if (pool.kept_for_stops[at]) {
                continue;
            }
            const auto held = static_cast<int>(pool.phases[at].size());
            // Being strictly fewer, the first of equals wins: with 2, 1 and 1 runs held, place 1
            // is chosen.
            if (held < pool.per_processor &&
                (chosen < 0 ||
                 held < static_cast<int>(pool.phases[chosen].size()))) {
                chosen = at;
            }
        }
        if (chosen >= 0) {
            // The entry takes up room at once, though wait_for_phase passes over it until it has a
            // real start.
            pool.phases[chosen][worker] = -1; // held, no phase yet
            return chosen;
        }
        // Waiting lets go of the lock. The search then begins afresh, since another worker may
        // have taken the room first.
        pool.freed.wait(hold);
    }
}

void give_back_processor(processor_pool &pool, int processor, int worker) {
    {
        const std::lock_guard<std::mutex> hold(pool.lock);
        pool.phases[processor].erase(worker);
    }
    pool.freed.notify_all();
}

void end_stops_on(processor_pool &pool, int processor) {
    {
        const std::lock_guard<std::mutex> hold(pool.lock);
        pool.kept_for_stops[processor] = false;
    }
    // A whole processor's room opens at once, so every waiting worker is woken, not just one.
    pool.freed.notify_all();
}

void wait_for_phase(processor_pool &pool, int processor, int worker) {
    const long long circle_ns = WAIT_CIRCLE_MS * NS_PER_MS;
    long long start_ns = 0;
    {
        // Held from reading the other phases to recording this one, so that two workers cannot
        // both choose the same gap.
        const std::lock_guard<std::mutex> hold(pool.lock);
        std::vector<phase_arc> others;
        for (std::size_t at = 0; at < pool.phases.size(); ++at) {
            const long long arc_ms = static_cast<int>(at) == processor
                                         ? PHASE_ARC_MS
                                         : MACHINE_ARC_MS;
            for (const auto &[other, phase_ns] : pool.phases[at]) {
                // The worker's own last phase is no obstacle, as the new one replaces it; a
                // negative one belongs to a worker that has not chosen yet.
                if (other != worker && phase_ns >= 0) {
                    others.push_back({phase_ns, arc_ms * NS_PER_MS});
                }
            }
        }
        start_ns = clear_start_ns(monotonic_ns(), others, circle_ns);
        // Recorded before the sleep, so that others already keep clear of a run that has yet to
        // start.
        pool.phases[static_cast<std::size_t>(processor)][worker] = start_ns;
    }
    // The clock is read again so that time already spent is not waited twice. The sleep comes
    // after the lock is released, or it would hold up the whole pool.
    const long long wait_ns = start_ns - monotonic_ns();
    if (wait_ns > 0) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(wait_ns));
    }
}

void keep_to_processor(int processor) {
    cpu_set_t only;
    CPU_ZERO(&only);
    // If the benchmark was given processors 2, 5 and 7, place 1 means processor 5.
    CPU_SET(given_processors()[static_cast<std::size_t>(processor)], &only);
    (void)pthread_setaffinity_np(pthread_self(), sizeof only, &only);
}

// The threads keep a reference to `stop`, so it must outlive them. The caller sets it and then
// joins them all: destroying a thread that is still joinable ends the process.
std::vector<std::thread>
spin_on_program_processors(const std::atomic<bool> &stop) {
    std::vector<std::thread> spinners;
    spinners.reserve(static_cast<std::size_t>(program_processor_count()));
    for (int at = 0; at < program_processor_count(); ++at) {
        spinners.emplace_back([at, &stop] {
            // SCHED_IDLE accepts no static priority but 0, which the empty braces give.
            const sched_param lowest{};
            (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest);
            keep_to_processor(at);
            // Relaxed order is enough, as the flag guards no other data.
            while (!stop.load(std::memory_order_relaxed)) {
                // Only the processor's time is wanted.
            }
        });
    }
    return spinners;
}

} // namespace flowpump_bench
