#include "bench_plan.h"

#include "bench_phase.h"
#include "program_run.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

namespace flowpump_bench {

namespace {

// The host's own load comes in spells of a minute or two, and the wakes in
// them come late on every side alike. With the runs of cycles spread over
// the first LONG_RUNS_BY of the runs' time and the other runs among and
// after them, a spell falls on a smaller share of each goal's values than
// with the runs of cycles first and all the whole runs after them. None
// starts later, so that the last minute is not one worker alone on one.
constexpr double LONG_RUNS_BY = 0.8;

// What a plan draws, from one seed: the order, the stop moments and which
// of a pair runs first.
struct draws {
    std::mt19937_64 random;
    std::uniform_real_distribution<double> moment{0.0, 1.0};
    std::bernoulli_distribution floor_first{0.5};
};

void add_pairs(std::vector<task> *tasks, draws *drawn,
               const std::vector<subject> &subjects, double stop_scale,
               std::size_t program, run_kind kind, int count) {
    for (int run = 0; run < count; ++run) {
        const std::size_t floor = program + FLOOR_AFTER;
        const double after_ms =
            kind == run_kind::latency
                ? drawn->moment(drawn->random) *
                      stop_on_ms_of(subjects[program], stop_scale)
                : 0;
        tasks->push_back(drawn->floor_first(drawn->random)
                             ? task{floor, program, kind, after_ms}
                             : task{program, floor, kind, after_ms});
    }
}

void add_shell(std::vector<task> *tasks, draws *drawn,
               const std::vector<subject> &subjects, double stop_scale,
               std::size_t shell, run_kind kind, int count) {
    for (int run = 0; run < count; ++run) {
        tasks->push_back({shell, std::nullopt, kind,
                          drawn->moment(drawn->random) *
                              stop_on_ms_of(subjects[shell], stop_scale)});
    }
}

// About how long a task's runs take, for spread_order.
double task_ms(const task &what) {
    const double each = what.kind == run_kind::latency ? what.after_ms
                        : what.kind == run_kind::full
                            ? static_cast<double>(RUN_MS)
                            : LONG_RUN_CYCLES * PERIOD_MS;
    return what.second ? 2 * each : each;
}

// The tasks with the long runs of cycles spread over the first LONG_RUNS_BY
// of the runs' time (see spread_order), the others in their order.
std::vector<task> spread(const std::vector<task> &tasks) {
    std::vector<double> cost;
    std::vector<bool> is_long;
    for (const auto &each : tasks) {
        cost.push_back(task_ms(each));
        is_long.push_back(each.kind == run_kind::long_cycles);
    }
    std::vector<task> spread_out;
    spread_out.reserve(tasks.size());
    for (const std::size_t k : spread_order(cost, is_long, LONG_RUNS_BY)) {
        spread_out.push_back(tasks[k]);
    }
    return spread_out;
}

} // namespace

std::vector<subject> subjects_in(const std::string &dir) {
    using flowpump_test::flowburst_path;
    using flowpump_test::flowcycle_path;
    const std::string floor = dir + "/pump_floor";
    const std::string shell = dir + "/pump_shell.sh";
    return {
        {"flowburst", flowburst_path(), {}, false, signalled::process, false},
        {"floor", floor, {}, false, signalled::process, false},
        {"shell, Ctrl-C", shell, {"burst"}, false, signalled::group, true},
        {"shell, kill -INT", shell, {"burst"}, false, signalled::process, true},
        {"flowcycle", flowcycle_path(), {}, true, signalled::process, false},
        {"floor", floor, {"cycle"}, true, signalled::process, false},
        {"shell, Ctrl-C", shell, {"cycle"}, true, signalled::group, true},
        {"shell, kill -INT", shell, {"cycle"}, true, signalled::process, true},
    };
}

double on_ms_of(const subject &who) { return who.cycle ? CYCLE_ON_MS : RUN_MS; }

// The shell's sleep is not the board's: it keeps its real time.
double stop_on_ms_of(const subject &who, double scale) {
    return on_ms_of(who) * (who.starts_commands ? 1 : scale);
}

// Each kind by its own cost: a stop takes half a scaled on-phase on
// average, an on-phase of flowburst a whole run, and one of flowcycle a
// whole cycle, off-phase included, both in real time. By default: 4000
// stops and 4000 on-phases of each program a side, which bound each p99
// ratio to within about a fifth either way, with the processors kept awake
// (see spin_on_program_processors).
run_counts counts_for(int stop_pairs, bool quick) {
    if (quick) {
        return {48, 24, 3, 8, 4, 1};
    }
    const auto share_of = [stop_pairs](int default_count, int fewest) {
        return std::max(fewest, static_cast<int>(std::lround(
                                    static_cast<double>(default_count) *
                                    stop_pairs / DEFAULT_STOP_PAIRS)));
    };
    return {stop_pairs,
            share_of(DEFAULT_WHOLE_PAIRS, 1),
            share_of(DEFAULT_CYCLE_PAIRS, 1),
            share_of(DEFAULT_SHELL_STOPS, 8),
            share_of(DEFAULT_SHELL_WHOLE_RUNS, 4),
            SHELL_CYCLE_RUNS};
}

std::vector<task> plan_tasks(const std::vector<subject> &subjects,
                             const run_counts &counts, double stop_scale,
                             std::uint64_t seed) {
    draws drawn{std::mt19937_64(seed)};
    std::vector<task> tasks;
    for (const std::size_t program : {FLOWBURST, FLOWCYCLE}) {
        add_pairs(&tasks, &drawn, subjects, stop_scale, program,
                  run_kind::latency, counts.stop_pairs);
        const bool cycle = program == FLOWCYCLE;
        for (const std::size_t shell : {program + 2, program + 3}) {
            add_shell(&tasks, &drawn, subjects, stop_scale, shell,
                      run_kind::latency, counts.shell_stops);
            add_shell(&tasks, &drawn, subjects, stop_scale, shell,
                      cycle ? run_kind::long_cycles : run_kind::full,
                      cycle ? counts.shell_long_runs : counts.shell_full_runs);
        }
    }
    add_pairs(&tasks, &drawn, subjects, stop_scale, FLOWBURST, run_kind::full,
              counts.full_pairs);
    add_pairs(&tasks, &drawn, subjects, stop_scale, FLOWCYCLE,
              run_kind::long_cycles, counts.long_pairs);
    // In random order, with the long runs of cycles spread out.
    std::shuffle(tasks.begin(), tasks.end(), drawn.random);
    return spread(tasks);
}

std::size_t run_count_of(const std::vector<task> &tasks) {
    std::size_t run_count = 0;
    for (const auto &each : tasks) {
        run_count += each.second ? 2 : 1;
    }
    return run_count;
}

} // namespace flowpump_bench
