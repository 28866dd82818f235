#include "bench_runs.h"

#include "bench_processors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace flowpump_bench {

namespace {

// What the workers share.
struct run_state {
    const std::vector<subject> *subjects = nullptr;
    const settings *chosen = nullptr;
    std::vector<task> stops;  // the programs' and the floor's
    std::vector<task> others; // the runs in real time, and the shell's stops
    std::atomic<std::size_t> next_stop{0};
    std::atomic<std::size_t> next_other{0};
    int processors = 1;
    int lanes = 0;
    processor_pool pool;
    std::mutex collecting; // over what follows
    std::size_t run_count = 0;
    std::size_t done = 0;
    collected *out = nullptr;
};

// A task's run or pair of runs, each after before_each().
template <typename before>
std::pair<sample, std::optional<sample>>
run_task(const run_state &state, const task &what, int processor,
         before before_each) {
    before_each();
    sample got = measure((*state.subjects)[what.first], what.kind,
                         what.after_ms, state.chosen->stop_scale, processor);
    std::optional<sample> then;
    if (what.second) {
        before_each();
        then = measure((*state.subjects)[*what.second], what.kind,
                       what.after_ms, state.chosen->stop_scale, processor);
    }
    return {std::move(got), std::move(then)};
}

void collect(run_state &state, const task &what, sample got,
             std::optional<sample> then) {
    const subject &first = (*state.subjects)[what.first];
    const std::lock_guard<std::mutex> lock(state.collecting);
    const std::size_t before = state.done;
    state.done += then ? 2 : 1;
    if (state.done / 100 != before / 100) {
        (void)std::fprintf(stderr, "bench: %zu/%zu\n", state.done,
                           state.run_count);
    }
    collected &out = *state.out;
    if (!then) {
        out.samples[what.first].push_back(std::move(got));
        return;
    }
    const bool ours_first = what.first == FLOWBURST || what.first == FLOWCYCLE;
    pair_sample pair{ours_first ? got : *then, ours_first ? *then : got};
    const std::size_t program = first.cycle ? FLOWCYCLE : FLOWBURST;
    out.samples[program].push_back(pair.ours);
    out.samples[program + FLOOR_AFTER].push_back(pair.floor);
    (first.cycle ? out.cycle_pairs : out.burst_pairs)
        .push_back(std::move(pair));
}

void worker(run_state &state, int job) {
    // A stop lane takes the stops first, alone on its processor with its
    // runner, which sends the SIGINT from there.
    if (job < state.lanes) {
        keep_to_processor(job);
        for (std::size_t index;
             (index = state.next_stop++) < state.stops.size();) {
            auto [got, then] = run_task(state, state.stops[index], job, [] {});
            collect(state, state.stops[index], std::move(got), std::move(then));
        }
        end_stops_on(state.pool, job);
    }
    // The runners on the last processor, the programs on the others (see
    // RUNS_PER_PROCESSOR); on one processor, all together.
    if (state.processors > 1) {
        keep_to_processor(state.processors - 1);
    }
    for (std::size_t index;
         (index = state.next_other++) < state.others.size();) {
        const task &what = state.others[index];
        const int processor = take_processor(state.pool, job);
        auto [got, then] = run_task(state, what, processor, [&] {
            wait_for_phase(state.pool, processor, job);
        });
        give_back_processor(state.pool, processor, job);
        collect(state, what, std::move(got), std::move(then));
    }
}

// The workers, with the program processors kept awake while they run if
// chosen so.
void run_workers(run_state &state) {
    std::atomic<bool> runs_done{false};
    std::vector<std::thread> spinners;
    if (state.chosen->keep_awake) {
        spinners = spin_on_program_processors(runs_done);
    }
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(state.chosen->jobs));
    for (int job = 0; job < state.chosen->jobs; ++job) {
        workers.emplace_back([&state, job] { worker(state, job); });
    }
    for (auto &running : workers) {
        running.join();
    }
    runs_done = true;
    for (auto &spinning : spinners) {
        spinning.join();
    }
}

} // namespace

collected run_tasks(const std::vector<task> &tasks,
                    const std::vector<subject> &subjects,
                    const settings &chosen) {
    collected out;
    out.samples.resize(subjects.size());
    run_state state;
    state.subjects = &subjects;
    state.chosen = &chosen;
    state.out = &out;
    // The programs' and the floor's stops, apart: only the stop lanes take
    // them (see STOP_LANES).
    for (const auto &each : tasks) {
        (each.kind == run_kind::latency && each.second ? state.stops
                                                       : state.others)
            .push_back(each);
    }
    state.run_count = run_count_of(tasks);
    state.processors = processor_count();
    state.lanes =
        std::min({STOP_LANES, program_processor_count(), chosen.jobs});
    set_up_pool(&state.pool, chosen.jobs, state.lanes);
    (void)std::fprintf(stderr, "bench: %zu runs, %d at a time\n",
                       state.run_count, chosen.jobs);
    const auto started = std::chrono::steady_clock::now();
    run_workers(state);
    out.seconds = std::chrono::duration<double>(
                      std::chrono::steady_clock::now() - started)
                      .count();
    return out;
}

} // namespace flowpump_bench
