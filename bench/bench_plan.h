// What one run of the benchmark makes: its subjects (each program, the floor
// beside it and the shell script signalled two ways), how many runs of each
// kind, and the tasks they come in, in an order and at stop moments drawn
// from a seed, so that a run can be replayed.
#ifndef FLOWPUMP_BENCH_BENCH_PLAN_H
#define FLOWPUMP_BENCH_BENCH_PLAN_H

#include "pump_settings.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flowpump_bench {

constexpr double PERIOD_MS = CYCLE_ON_MS + CYCLE_OFF_MS;
// The stops of the programs and the floor run with the simulated board's
// waits at this share of their time: the on-phase they are stopped in lasts
// a twentieth as long, so twenty times as many stops fit in the same time.
// What a stop measures hardly changes with it: the process is in the same
// wait, whatever its length, when the SIGINT comes. The on-phases whose
// hold is measured run in real time.
constexpr double DEFAULT_STOP_TIME_SCALE = 0.05;
// A default run: stops of each program, whole runs of flowburst and runs of
// LONG_RUN_CYCLES cycles of flowcycle, each paired with one of the floor;
// each gives one stop, one on-phase or LONG_RUN_CYCLES on-phases a side.
// The shell columns, for comparison only, get fewer, alone. --runs sets the
// stops, and every other count keeps its share of them.
constexpr int DEFAULT_STOP_PAIRS = 4000;
constexpr int DEFAULT_WHOLE_PAIRS = 4000;
constexpr int DEFAULT_CYCLE_PAIRS = 400;
constexpr int DEFAULT_SHELL_STOPS = 25;      // per column
constexpr int DEFAULT_SHELL_WHOLE_RUNS = 12; // per column
constexpr int SHELL_CYCLE_RUNS = 2;          // per column, whatever --runs
constexpr int LONG_RUN_CYCLES = 10;          // full cycles before the stop

enum class signalled { process, group };

struct subject {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    bool cycle;
    signalled how;
    // Its CPU time then includes the commands it starts.
    bool starts_commands;
};

// The subjects, by index: each program is followed by its floor and the
// shell script signalled both ways.
constexpr std::size_t FLOWBURST = 0;
constexpr std::size_t FLOWCYCLE = 4;
constexpr std::size_t FLOOR_AFTER = 1; // the floor beside each program

// The subjects, with the floor and the shell script found in dir.
std::vector<subject> subjects_in(const std::string &dir);

// How long the subject holds the pump on: flowburst's run or flowcycle's
// on-phase, and the same for the others beside each.
double on_ms_of(const subject &who);
// How long the on-phase that a stop cuts lasts, in real time.
double stop_on_ms_of(const subject &who, double scale);

enum class run_kind { latency, full, long_cycles };

// How many runs of each kind a benchmark makes. The programs' runs come in
// pairs with the floor's; the shell's, far behind on every figure, are
// there for comparison only and get fewer, alone.
struct run_counts {
    int stop_pairs;      // per program
    int full_pairs;      // of flowburst: a whole run, one on-phase
    int long_pairs;      // of flowcycle: LONG_RUN_CYCLES cycles each
    int shell_stops;     // per shell column
    int shell_full_runs; // per one-run shell column
    int shell_long_runs; // per cycle shell column
};

// The counts for stop_pairs stops a program, or for --quick.
run_counts counts_for(int stop_pairs, bool quick);

struct task {
    // A pair runs `first` then `second` (a program and its floor, in an
    // order drawn for the pair); a shell run has no second.
    std::size_t first;
    std::optional<std::size_t> second;
    run_kind kind;
    double after_ms; // into the on-phase, for a stop; the same for both
};

// Every task of a run, in the order they are to be taken, with the stops'
// moments drawn for stops whose on-phase runs at stop_scale.
std::vector<task> plan_tasks(const std::vector<subject> &subjects,
                             const run_counts &counts, double stop_scale,
                             std::uint64_t seed);

// How many runs the tasks make, a pair's two counted apart.
std::size_t run_count_of(const std::vector<task> &tasks);

} // namespace flowpump_bench

#endif
