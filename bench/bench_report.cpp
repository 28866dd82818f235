/*
 * Turns the benchmark's results into text: a header, tables, goal lines and a comparison of runs
 * as Markdown on standard output, and the single values as tab-separated lines in a file the
 * caller opens. The print functions share no state and work from what they are handed, so the
 * caller sets their order. Small helpers format each figure, and a value that is not a number
 * shows as a dash. Subjects, figures and samples are matched by index alone, so all three must
 * keep the order of subjects_in.
 */
#include "bench_report.h"

#include "bench_machine.h"
#include "bench_processors.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>

namespace flowpump_bench {

namespace {

std::string number(double value) {
    char text[32];
    if (std::isnan(value)) {
        return "–";
    }
    // The decimals follow the size, whatever the sign, so that small errors stay readable: 1234.5
    // loses its fraction, 12.34 stays as it is, and -0.0421 becomes -0.042.
    const double size = std::fabs(value);
    (void)std::snprintf(text, sizeof text,
                        size >= 100 ? "%.0f" : (size >= 1 ? "%.2f" : "%.3f"),
                        value);
    return text;
}

std::string ratio_text(double ratio) {
    if (std::isnan(ratio)) {
        return "–";
    }
    if (std::isinf(ratio)) {
        return "∞";
    }
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.2f×", ratio);
    return text;
}

// A zero to divide by gives a dash rather than an infinite ratio. A missing value on either side
// makes the quotient not a number, which ratio_text shows as a dash too.
std::string ratio(double ours, double theirs) {
    return theirs == 0 ? "–" : ratio_text(ours / theirs);
}

// How the stops ran, as the output says it.
std::string stop_time_text(double scale) {
    // Exactly 1 means unscaled. Any other scale is shown as a fraction, 0.05 as 1/20, so it must
    // not be zero.
    if (scale == 1) {
        return "in real time";
    }
    char text[64];
    (void)std::snprintf(text, sizeof text,
                        "with the board's waits at 1/%g of their time",
                        1 / scale);
    return text;
}

// Where the runs went, as the output says it.
std::string layout_text(int jobs) {
    // On a single processor the runners share it with the programs, so the longer text would be
    // untrue.
    if (processor_count() == 1) {
        return "on the one processor";
    }
    // With 16 jobs on 8 processors this reads "up to 3 per processor on 7".
    return "up to " + std::to_string(runs_per_processor(jobs)) +
           " per processor on " + std::to_string(program_processor_count()) +
           ", each at a phase of its own, the runners on the last";
}

// `key` finds the figure in figures::value and must match the name it is stored under to the
// letter; `label` is what the reader sees.
struct row {
    const char *key;
    const char *label;
};

// `first` is a program's index, and the three after it must be its floor, the shell with Ctrl-C
// and the shell with kill -INT: the headings of the ratio columns are fixed text and do not follow
// the subjects' names.
void print_table(const std::vector<subject> &subjects,
                 const std::vector<figures> &all, std::size_t first,
                 const std::vector<row> &rows) {
    const auto &ours = all[first];
    std::printf(
        "| %s | %s | %s | %s | %s | ÷ floor | ÷ shell, Ctrl-C | ÷ shell, "
        "kill -INT |\n|---|---|---|---|---|---|---|---|\n",
        subjects[first].cycle ? "Cycle" : "One run",
        subjects[first].name.c_str(), subjects[first + 1].name.c_str(),
        subjects[first + 2].name.c_str(), subjects[first + 3].name.c_str());
    for (const auto &line : rows) {
        // Each ratio is the program's figure over the other column's, so below 1 the program has
        // the smaller one: 0.5 ms against 2 ms gives 0.25×.
        const double mine = ours.value.at(line.key);
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", line.label,
                    number(mine).c_str(),
                    number(all[first + 1].value.at(line.key)).c_str(),
                    number(all[first + 2].value.at(line.key)).c_str(),
                    number(all[first + 3].value.at(line.key)).c_str(),
                    ratio(mine, all[first + 1].value.at(line.key)).c_str(),
                    ratio(mine, all[first + 2].value.at(line.key)).c_str(),
                    ratio(mine, all[first + 3].value.at(line.key)).c_str());
    }
    // The blank line ends the Markdown table; without it, text printed next could be taken for
    // another row.
    std::printf("\n");
}

// The table's rows: --quick shows the medians only.
std::vector<row> rows_for(bool cycle, bool quick) {
    std::vector<row> rows = {{"latency p50", "stop latency p50, ms"}};
    if (!quick) {
        rows.push_back({"latency p99", "stop latency p99, ms"});
        rows.push_back({"latency max", "stop latency max, ms"});
    }
    rows.push_back({"hold p50", "hold error p50, ms"});
    if (!quick) {
        rows.push_back({"hold mean", "hold error mean, ms"});
        rows.push_back({"hold p99", "hold error p99, ms"});
        rows.push_back({"hold max", "hold error max, ms"});
    }
    // One whole run has a single on-phase, so period and drift have a meaning only for the cycles.
    if (cycle) {
        rows.push_back({"period", "period, ms"});
        rows.push_back({"drift", "drift per cycle, ms"});
    }
    rows.push_back(
        {"CPU", cycle ? "CPU time per cycle, ms" : "CPU time per run, ms"});
    rows.push_back({"peak RSS", "peak RSS, KiB"});
    rows.push_back({"exec to HIGH", "exec to first HIGH, ms"});
    return rows;
}

// The interval as a goal's line gives it.
std::string interval_text(const goal_result &each) {
    // A low end that is not a number stands for having no interval at all, so the high end is not
    // looked at.
    if (std::isnan(each.estimate.range.low)) {
        return "no interval: too few";
    }
    // CONFIDENCE is a fraction and is printed as a percentage: 0.95 would read 95%.
    char range[64];
    (void)std::snprintf(range, sizeof range, "%.0f%% %s interval %s to %s",
                        CONFIDENCE * 100,
                        each.order_statistic ? "order-statistic" : "bootstrap",
                        ratio_text(each.estimate.range.low).c_str(),
                        ratio_text(each.estimate.range.high).c_str());
    return range;
}

// A verdict as a goal's line gives it: in bold unless met, with what would
// settle an inconclusive one.
std::string verdict_shown(const goal_result &each) {
    if (each.said == verdict::met) {
        return verdict_text(each.said);
    }
    std::string shown = "**" + verdict_text(each.said) + "**";
    // What would settle it follows the bold text, so that only the verdict itself stands out.
    if (each.said == verdict::inconclusive) {
        shown += ": " + each.settling;
    }
    return shown;
}

// A column as the values file names it: the program, or what stands beside
// it ("flowburst: floor").
std::string column_name(const std::vector<subject> &subjects,
                        std::size_t index) {
    // The names "floor" and "shell, Ctrl-C" occur once beside each program, so the program's name
    // is put before them to keep the columns apart. Index 5 lies past FLOWCYCLE and becomes
    // "flowcycle: floor"; index 4 is just "flowcycle".
    const std::size_t program = index < FLOWCYCLE ? FLOWBURST : FLOWCYCLE;
    return index == program
               ? subjects[index].name
               : subjects[program].name + ": " + subjects[index].name;
}

} // namespace

void print_header(const settings &chosen, const run_description &about) {
    char today[32];
    // Broken down with gmtime, since the format below states UTC as fixed text.
    const std::time_t now = std::time(nullptr);
    (void)std::strftime(today, sizeof today, "%Y-%m-%d %H:%M UTC",
                        std::gmtime(&now));
    // The arguments must keep the order and types of the placeholders, which run across several
    // joined strings. The seed is cast because the type behind a 64-bit unsigned integer differs
    // between platforms, while %llu expects one type.
    std::printf(
        "Measured on %s, %s; %d at a time (%s), %s, the runs' files %s, "
        "load average %s before and %s after%s, the processors' time taken "
        "by the host %s; seed %llu. Took %s for %zu runs: %d "
        "stops of each program "
        "at random moments of an on-phase, %s, each paired with one of the "
        "floor at the same moment, %d whole runs of flowburst and %d runs "
        "of %d cycles of flowcycle in real time, each paired likewise; the "
        "shell %d stops per column, in real time%s.\n\n",
        today, machine().c_str(), chosen.jobs, layout_text(chosen.jobs).c_str(),
        chosen.keep_awake ? "the program processors kept awake by a thread "
                            "spinning at the lowest priority on each"
                          : "the program processors left to halt when idle",
        chosen.files_in_memory ? "in memory" : "on disk",
        about.load_before.c_str(), about.load_after.c_str(),
        chosen.keep_awake ? " (the spinning threads counted in it)" : "",
        about.stolen.c_str(), static_cast<unsigned long long>(about.seed),
        duration_text(about.seconds).c_str(), about.run_count,
        about.counts.stop_pairs, stop_time_text(chosen.stop_scale).c_str(),
        about.counts.full_pairs, about.counts.long_pairs, LONG_RUN_CYCLES,
        about.counts.shell_stops, chosen.quick ? " (quick: medians only)" : "");
}

void print_tables(const std::vector<subject> &subjects,
                  const std::vector<figures> &all, bool quick) {
    // The same `all` serves both tables: FLOWBURST reads its first four entries and FLOWCYCLE the
    // next four.
    print_table(subjects, all, FLOWBURST, rows_for(false, quick));
    print_table(subjects, all, FLOWCYCLE, rows_for(true, quick));
}

void print_goals(const std::vector<goal_result> &goals) {
    for (const auto &each : goals) {
        // Pairs and values are counted apart because they can differ: one pair of long runs gives
        // LONG_RUN_CYCLES on-phases a side, so 400 pairs can stand for 4000 values on each side.
        std::printf("- %s: %s (%s; %zu pairs: %zu and %zu %s): %s\n",
                    each.name.c_str(), ratio_text(each.estimate.ratio).c_str(),
                    interval_text(each).c_str(), each.pairs, each.ours,
                    each.floor, each.unit, verdict_shown(each).c_str());
    }
}

// Needs at least one run, as the goals' names are taken from the first. Every run must list the
// same goals in the same order, since they are matched by position.
bool print_agreement(const std::vector<std::vector<goal_result>> &runs) {
    std::printf("\n## The %zu runs side by side\n\n| Goal |", runs.size());
    for (std::size_t run = 1; run <= runs.size(); ++run) {
        std::printf(" run %zu |", run);
    }
    std::printf("\n|---|");
    for (std::size_t run = 0; run < runs.size(); ++run) {
        std::printf("---|");
    }
    std::printf("\n");
    // Ordered by run and then by goal, while the table is printed goal by goal, so each printed
    // row adds one verdict to every run's list.
    std::vector<std::vector<verdict>> said(runs.size());
    for (std::size_t index = 0; index < runs.front().size(); ++index) {
        std::printf("| %s |", runs.front()[index].name.c_str());
        for (std::size_t run = 0; run < runs.size(); ++run) {
            said[run].push_back(runs[run][index].said);
            std::printf(" %s |", verdict_text(said[run].back()).c_str());
        }
        std::printf("\n");
    }
    // Can only be asked once the last row is done, when each run's list is complete. The answer is
    // both printed and returned, for the caller to act on.
    const bool agreed = verdicts_agree(said);
    std::printf("\nThe verdicts %s in all %zu runs.\n",
                agreed ? "agreed" : "**did not agree**", runs.size());
    return agreed;
}

std::string duration_text(double seconds) {
    // Rounded before it is split, so that 119.6 seconds give 2 min 00 s and not 1 min 60 s.
    const long whole = std::lround(seconds);
    char text[32];
    (void)std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60,
                        whole % 60);
    return text;
}

// Apart from write_values so that several runs can follow one heading, told apart by their run
// column. The six names here must match the fields written there.
void write_values_heading(std::FILE *out) {
    (void)std::fputs("run\tcolumn\twhat\tms\tat_s\tmoment_ms\n", out);
}

void write_values(std::FILE *out, int run, const std::vector<subject> &subjects,
                  const std::vector<std::vector<sample>> &samples) {
    // The earliest start of any subject's sample is the zero of at_s, so the columns of one run
    // share a time axis. With no samples it keeps this value, but then no line is written that
    // would use it.
    long long began_ns = LLONG_MAX;
    for (const auto &of_one : samples) {
        for (const auto &got : of_one) {
            began_ns = std::min(began_ns, got.started_ns);
        }
    }
    for (std::size_t index = 0; index < subjects.size(); ++index) {
        const std::string column = column_name(subjects, index);
        for (const auto &got : samples[index]) {
            // Subtracted as whole nanoseconds before the conversion, so no precision is lost on
            // large clock readings: a start 2500000000 ns after the first gives 2.500. It is the
            // sample's start, so all its values carry the same time.
            const double at_s =
                static_cast<double>(got.started_ns - began_ns) / 1e9;
            for (const double value : latency_of(got)) {
                (void)std::fprintf(
                    out, "%d\t%s\tstop latency\t%.6f\t%.3f\t%.3f\n", run,
                    column.c_str(), value, at_s, got.stop_moment_ms);
            }
            // A hold error has no stop moment. The tab before the line's end leaves the sixth
            // field empty, so these lines have as many fields as the others.
            for (const double value : hold_of(got)) {
                (void)std::fprintf(out, "%d\t%s\thold error\t%.6f\t%.3f\t\n",
                                   run, column.c_str(), value, at_s);
            }
        }
    }
}

} // namespace flowpump_bench
