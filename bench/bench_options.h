// The benchmark's command line: what a run is asked to do.
#ifndef FLOWPUMP_BENCH_BENCH_OPTIONS_H
#define FLOWPUMP_BENCH_BENCH_OPTIONS_H

#include "bench_plan.h"

#include <cstdint>
#include <string>

namespace flowpump_bench {

constexpr const char *USAGE =
    "usage: flowpump_bench [--quick] [--runs N] [--jobs N] "
    "[--repeat N] [--seed N] [--stop-scale F] [--values FILE] "
    "[--let-idle]\n";

struct settings {
    int stop_pairs = DEFAULT_STOP_PAIRS;
    int jobs = 1;
    int repeat = 1;
    bool quick = false;
    std::uint64_t seed = 0;
    double stop_scale = DEFAULT_STOP_TIME_SCALE;
    std::string values_path; // where every value goes, if anywhere
    bool files_in_memory = false;
    bool keep_awake = true; // see spin_on_program_processors
};

// Sets what the command line names in chosen; false for an option it does
// not know or a value out of range.
bool parse(int argc, char **argv, settings *chosen);

} // namespace flowpump_bench

#endif
