// Measures the programs against the floor (a minimal C program whose handler
// writes LOW and calls _exit), each run of a program back to back with one
// of the floor, and beside the usual alternative (a shell script with a trap
// on INT and sleep), all on the simulated board in real time. Prints a
// Markdown table of the figures and their ratios, and judges each goal on an
// interval of its ratio to the floor.
//
// One run of it: the plan (bench_plan), the runs (bench_runs, on the
// processors of bench_processors), what each measured (bench_measure), the
// figures (bench_figures), the goals' verdicts (bench_goals) and the report
// (bench_report).
#include "bench_figures.h"
#include "bench_goals.h"
#include "bench_machine.h"
#include "bench_options.h"
#include "bench_plan.h"
#include "bench_processors.h"
#include "bench_report.h"
#include "bench_runs.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace flowpump_bench;

struct outcome {
    std::vector<goal_result> verdicts;
    int pump_left_on = 0;
};

outcome run_once(const settings &chosen, const std::vector<subject> &subjects,
                 std::uint64_t seed, int repeat_number, std::FILE *values) {
    run_description about;
    about.seed = seed;
    about.counts = counts_for(chosen.stop_pairs, chosen.quick);
    const std::vector<task> tasks =
        plan_tasks(subjects, about.counts, chosen.stop_scale, seed);
    about.run_count = run_count_of(tasks);
    about.load_before = load_average();
    const processor_time time_before = processor_time_now();
    const collected got = run_tasks(tasks, subjects, chosen);
    about.seconds = got.seconds;

    if (values != nullptr) {
        write_values(values, repeat_number, subjects, got.samples);
    }
    std::vector<figures> all;
    all.reserve(subjects.size());
    for (std::size_t index = 0; index < subjects.size(); ++index) {
        all.push_back(summarize(subjects[index], got.samples[index]));
    }
    about.load_after = load_average();
    about.stolen = stolen_text(time_before, processor_time_now());
    print_header(chosen, about);
    print_tables(subjects, all, chosen.quick);

    outcome result;
    result.verdicts =
        judge_goals("flowburst", got.burst_pairs, false, chosen.quick, seed);
    const std::vector<goal_result> cycle_verdicts = judge_goals(
        "flowcycle", got.cycle_pairs, true, chosen.quick, seed + 100);
    result.verdicts.insert(result.verdicts.end(), cycle_verdicts.begin(),
                           cycle_verdicts.end());
    print_goals(result.verdicts);
    for (const auto &each : all) {
        result.pump_left_on += each.pump_left_on;
    }
    if (result.pump_left_on != 0) {
        std::printf("\n%d runs ended with the pump line HIGH.\n",
                    result.pump_left_on);
    }
    (void)std::fflush(stdout);
    return result;
}

// Every run's verdicts side by side, whether they agreed, and how long all
// the runs took since `started`.
bool agreed(const std::vector<outcome> &runs,
            std::chrono::steady_clock::time_point started) {
    std::vector<std::vector<goal_result>> verdicts;
    verdicts.reserve(runs.size());
    for (const auto &run : runs) {
        verdicts.push_back(run.verdicts);
    }
    const bool same = print_agreement(verdicts);
    std::printf("All %zu runs took %s.\n", runs.size(),
                duration_text(std::chrono::duration<double>(
                                  std::chrono::steady_clock::now() - started)
                                  .count())
                    .c_str());
    return same;
}

// Whether every goal of every run was met or left open, and no run left
// the pump on.
bool none_failed(const std::vector<outcome> &runs) {
    for (const auto &run : runs) {
        if (run.pump_left_on != 0) {
            return false;
        }
        for (const auto &each : run.verdicts) {
            if (each.said == verdict::not_met) {
                return false;
            }
        }
    }
    return true;
}

// The runs' files go to a folder in memory where there is one (see
// files_in_memory); the folder, or "".
std::string keep_files_in_memory(settings *chosen) {
    std::string memory_folder = files_in_memory();
    chosen->files_in_memory = !memory_folder.empty();
    if (chosen->files_in_memory) {
        setenv("TMPDIR", memory_folder.c_str(), 1);
    } else {
        (void)std::fprintf(stderr,
                           "bench: no %s: the runs' files go to disk, and a "
                           "write to them may wait for it\n",
                           MEMORY_FOLDER);
    }
    return memory_folder;
}

// Each run of --repeat.
std::vector<outcome> run_repeats(const settings &chosen,
                                 const std::vector<subject> &subjects,
                                 std::FILE *values) {
    std::vector<outcome> runs;
    for (int run = 1; run <= chosen.repeat; ++run) {
        if (chosen.repeat > 1) {
            std::printf("%s## Run %d of %d\n\n", run > 1 ? "\n" : "", run,
                        chosen.repeat);
        }
        // Each run draws its own order and moments, replayable by seed.
        runs.push_back(
            run_once(chosen, subjects,
                     chosen.seed + static_cast<std::uint64_t>((run - 1) * 1000),
                     run, values));
    }
    return runs;
}

} // namespace

int main(int argc, char **argv) {
    settings chosen;
    // The subjects sleep all but a few milliseconds of each run, so each
    // program processor holds RUNS_PER_PROCESSOR at once.
    chosen.jobs = RUNS_PER_PROCESSOR * program_processor_count();
    chosen.seed = std::random_device{}();
    if (!parse(argc, argv, &chosen)) {
        (void)std::fputs(USAGE, stderr);
        return 2;
    }
    // The shell script finds bench_gpio beside the bench.
    const std::string dir = BENCH_DIR;
    const char *path = std::getenv("PATH");
    setenv("PATH",
           (dir + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    const std::vector<subject> subjects = subjects_in(dir);
    std::FILE *values = nullptr;
    if (!chosen.values_path.empty()) {
        values = std::fopen(chosen.values_path.c_str(), "w");
        if (values == nullptr) {
            std::perror(chosen.values_path.c_str());
            return 2;
        }
        write_values_heading(values);
    }
    const std::string memory_folder = keep_files_in_memory(&chosen);
    const auto started = std::chrono::steady_clock::now();
    const std::vector<outcome> runs = run_repeats(chosen, subjects, values);
    if (values != nullptr && std::fclose(values) != 0) {
        std::perror(chosen.values_path.c_str());
        return 2;
    }
    const bool fine =
        (chosen.repeat == 1 || agreed(runs, started)) && none_failed(runs);
    if (!memory_folder.empty()) {
        (void)rmdir(memory_folder.c_str());
    }
    return fine ? 0 : 1;
}
