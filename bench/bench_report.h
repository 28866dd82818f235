// What the benchmark prints: a run's header, its Markdown tables of the
// figures and their ratios, each goal's line, the verdicts of several runs
// side by side, and the values file.
#ifndef FLOWPUMP_BENCH_BENCH_REPORT_H
#define FLOWPUMP_BENCH_BENCH_REPORT_H

#include "bench_figures.h"
#include "bench_goals.h"
#include "bench_measure.h"
#include "bench_options.h"
#include "bench_plan.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace flowpump_bench {

// When, where and how a run ran, for its header.
struct run_description {
    std::string load_before;
    std::string load_after;
    std::string stolen; // the host's share of the processors' time
    std::uint64_t seed;
    double seconds;
    std::size_t run_count;
    run_counts counts;
};

void print_header(const settings &chosen, const run_description &about);
// The table of each program, its floor and the shell beside it; all holds
// each subject's figures, by index.
void print_tables(const std::vector<subject> &subjects,
                  const std::vector<figures> &all, bool quick);
void print_goals(const std::vector<goal_result> &goals);
// Whether every goal got the same verdict in every run (each run's goals in
// the same order); prints them side by side.
bool print_agreement(const std::vector<std::vector<goal_result>> &runs);
std::string duration_text(double seconds);

// The values file's first line.
void write_values_heading(std::FILE *out);
// Every stop latency and hold error behind the figures, one a line: the
// run of --repeat, the column, what, the value in ms, when its run began
// (seconds after the first run began) and, for a stop, its moment in the
// on-phase (ms after the HIGH write).
void write_values(std::FILE *out, int run, const std::vector<subject> &subjects,
                  const std::vector<std::vector<sample>> &samples);

} // namespace flowpump_bench

#endif
