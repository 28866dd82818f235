// Measures the programs against the floor (a minimal C program whose handler
// writes LOW and calls _exit), each run of a program back to back with one
// of the floor, and beside the usual alternative (a shell script with a trap
// on INT and sleep), all on the simulated board in real time. Prints a
// Markdown table of the figures and their ratios, and judges each goal on an
// interval of its ratio to the floor.
#include "bench_phase.h"
#include "bench_stats.h"
#include "program_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <linux/magic.h>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <pthread.h>
#include <random>
#include <sched.h>
#include <string>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace flowpump_test;
using namespace flowpump_bench;

constexpr double PERIOD_MS = CYCLE_ON_MS + CYCLE_OFF_MS;
// Every wait of every subject, the shell's sleeps included, lasts a whole
// number of these.
constexpr long long WAIT_CIRCLE_MS =
    std::gcd(std::gcd(RUN_MS, CYCLE_ON_MS), CYCLE_OFF_MS);
// The stops of the programs and the floor run with the simulated board's
// waits at this share of their time: the on-phase they are stopped in lasts
// a twentieth as long, so twenty times as many stops fit in the same time.
// What a stop measures hardly changes with it: the process is in the same
// wait, whatever its length, when the SIGINT comes. The on-phases whose
// hold is measured run in real time.
constexpr double DEFAULT_STOP_TIME_SCALE = 0.05;
// The benchmark's own runs disturb each other's: a process started or
// ending on the processor where a stopped one wakes delays it. Measured on
// 15 cores, 2000 stops a side of each program with nothing else running:
// 15 at a time put 2% of the stops over 0.2 ms, on every side, and left
// every stop latency p99 unsettled; 4 at a time, each worker's programs
// kept on a processor of their own, 0.16%, with every p99 about 0.10 ms
// and settled. So only this many workers take the stops, each alone on a
// processor of its own until the stops are done.
constexpr int STOP_LANES = 4;
// The runs in real time sleep all but a few milliseconds, so a processor
// holds several at once; but a process starting on the processor where
// another wakes delays that wake by up to a few milliseconds (measured on
// 8 cores, whole runs of flowburst three at a time per processor: 7.8% of
// on-phases over 0.6 ms, one at a time: under 2%). So each run on a
// processor keeps to a phase of its own: every wait of every subject lasts
// a whole number of WAIT_CIRCLE_MS, so a run's start-up and all its wakes
// fall within PHASE_ARC_MS of its start, on a circle of that length, and a
// run starts only where its arc meets no other run's on that processor.
// Nor within MACHINE_ARC_MS of a run on another processor: with runs at
// the same phases on every processor, their late wakes came several at
// once, at the same moments.
constexpr int RUNS_PER_PROCESSOR = 6;
constexpr long long PHASE_ARC_MS = 25;
constexpr long long MACHINE_ARC_MS = 5;
// The runners themselves wake at every trace line of their program; on the
// program's processor that delays its next step (measured: 41% of
// on-phases over 0.6 ms with each runner on its program's processor). So
// the runners keep to one processor, the last, and the programs to the
// others.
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
// A p99 is shown only from this many samples: with fewer it is the maximum.
constexpr std::size_t P99_MIN_SAMPLES = 100;
constexpr int LONG_RUN_CYCLES = 10; // full cycles before the stop
// The host's own load comes in spells of a minute or two, and the wakes in
// them come late on every side alike. With the runs of cycles spread over
// the first LONG_RUNS_BY of the runs' time and the other runs among and
// after them, a spell falls on a smaller share of each goal's values than
// with the runs of cycles first and all the whole runs after them. None
// starts later, so that the last minute is not one worker alone on one.
constexpr double LONG_RUNS_BY = 0.8;
constexpr long long RUN_TIMEOUT_MS = 60000;
constexpr const char *MEMORY_FOLDER = "/dev/shm";
constexpr double NS_PER_MS = 1e6;
constexpr long long NS_PER_MS_WHOLE = 1000000;
constexpr double CONFIDENCE = 0.95;
constexpr int RESAMPLES = 2000;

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

struct task {
    // A pair runs `first` then `second` (a program and its floor, in an
    // order drawn for the pair); a shell run has no second.
    std::size_t first;
    std::optional<std::size_t> second;
    run_kind kind;
    double after_ms; // into the on-phase, for a stop; the same for both
};

struct sample {
    run_kind kind;
    std::optional<double> latency_ms;
    std::optional<double> exec_to_high_ms;
    std::vector<double> hold_error_ms; // absolute
    std::vector<double> period_ms;
    double cpu_ms = 0;
    std::optional<double> cpu_per_cycle_ms; // of the process alone
    long peak_rss_kb = 0; // the process's own, 0 if never read
    bool pump_left_on = false;
    long long started_ns = 0;  // when the run began, on the monotonic clock
    double stop_moment_ms = 0; // into the on-phase, for a stop
};

struct pair_sample {
    sample ours;
    sample floor;
};

std::vector<subject> subjects_in(const std::string &dir) {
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

// How long the subject holds the pump on: flowburst's run or flowcycle's
// on-phase, and the same for the others beside each.
double on_ms_of(const subject &who) { return who.cycle ? CYCLE_ON_MS : RUN_MS; }

std::string scale_text(double scale) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%g", scale);
    return text;
}

// How the stops ran, as the output says it.
std::string stop_time_text(double scale) {
    if (scale == 1) {
        return "in real time";
    }
    char text[64];
    (void)std::snprintf(text, sizeof text,
                        "with the board's waits at 1/%g of their time",
                        1 / scale);
    return text;
}

// How long the on-phase that a stop cuts lasts, in real time.
double stop_on_ms_of(const subject &who, double scale) {
    return on_ms_of(who) * (who.starts_commands ? 1 : scale);
}

// One run; a stop's with the board's waits at stop_scale of their time.
sample measure(const subject &who, run_kind kind, double after_ms,
               double stop_scale, int processor) {
    run_options options;
    options.program = who.program;
    options.processor = processor;
    options.args = who.args;
    options.stdout_sink = output_sink::file;
    options.timeout_ms = RUN_TIMEOUT_MS;
    options.interrupt_group = who.how == signalled::group;
    // Not ru_maxrss, which holds the mark of the runner forked before the
    // exec: the process's own.
    options.read_own_peak_rss = true;
    if (kind == run_kind::latency) {
        options.interrupt = interrupt_point{pump_on_line(), 1, after_ms};
        // The shell's sleep is not the board's: it keeps its real time.
        if (!who.starts_commands) {
            options.settings = {
                {"BOARDSIM_TIME_SCALE", scale_text(stop_scale)}};
        }
    } else if (kind == run_kind::long_cycles) {
        options.cpu_mark_event = pump_on_line();
        options.interrupt = interrupt_point{pump_on_line(), LONG_RUN_CYCLES + 1,
                                            on_ms_of(who) / 2};
    }
    const run_result result = run_program(options);

    sample got;
    got.kind = kind;
    got.cpu_ms = static_cast<double>(result.cpu_ns) / NS_PER_MS;
    got.started_ns = result.started_ns;
    got.stop_moment_ms = after_ms;
    got.peak_rss_kb = result.own_peak_rss_kb;
    const auto &marks = result.cpu_marks_ns;
    if (marks.size() > LONG_RUN_CYCLES && marks.front() >= 0) {
        got.cpu_per_cycle_ms =
            static_cast<double>(marks[LONG_RUN_CYCLES] - marks.front()) /
            NS_PER_MS / LONG_RUN_CYCLES;
    }
    const auto writes = pump_writes(result.trace);
    got.pump_left_on = writes.empty() || writes.back().level != PUMP_OFF_LEVEL;
    const long long stop_ns =
        result.sigint_ns >= 0 ? result.sigint_ns : (1LL << 62);
    std::optional<long long> last_high;
    std::optional<long long> running_since;
    for (const auto &write : writes) {
        if (write.level == PUMP_ON_LEVEL && write.ns < stop_ns) {
            if (!got.exec_to_high_ms) {
                got.exec_to_high_ms = ms_between(result.started_ns, write.ns);
            }
            if (last_high) {
                got.period_ms.push_back(ms_between(*last_high, write.ns));
            }
            last_high = write.ns;
            running_since = write.ns;
        } else if (write.level == PUMP_OFF_LEVEL && running_since &&
                   write.ns < stop_ns) {
            // An on-phase that ran its course, not one cut by the SIGINT.
            got.hold_error_ms.push_back(std::fabs(
                ms_between(*running_since, write.ns) - on_ms_of(who)));
            running_since.reset();
        } else if (write.level == PUMP_OFF_LEVEL && write.ns >= stop_ns &&
                   !got.latency_ms) {
            got.latency_ms = ms_between(result.sigint_ns, write.ns);
        }
    }
    if (kind != run_kind::latency) {
        got.latency_ms.reset(); // a stop at a set moment, not a drawn one
    }
    return got;
}

double mean(const std::vector<double> &values) {
    double sum = 0;
    for (const double value : values) {
        sum += value;
    }
    return values.empty() ? std::nan("")
                          : sum / static_cast<double>(values.size());
}

double p99_of(const std::vector<double> &values) {
    return values.size() < P99_MIN_SAMPLES ? std::nan("")
                                           : quantile(values, 0.99);
}

// Each goal's values from one sample, as the goals and the table take them.
std::vector<double> latency_of(const sample &got) {
    return got.latency_ms ? std::vector<double>{*got.latency_ms}
                          : std::vector<double>{};
}
std::vector<double> hold_of(const sample &got) {
    return got.kind == run_kind::latency ? std::vector<double>{}
                                         : got.hold_error_ms;
}
std::vector<double> cpu_of(const sample &got) {
    if (got.kind == run_kind::full) {
        return {got.cpu_ms};
    }
    if (got.kind == run_kind::long_cycles && got.cpu_per_cycle_ms) {
        return {*got.cpu_per_cycle_ms};
    }
    return {};
}
// Every run has set up and written HIGH by the time it is stopped, so each
// has reached its high-water mark. In KiB.
std::vector<double> rss_of(const sample &got) {
    return got.peak_rss_kb > 0
               ? std::vector<double>{static_cast<double>(got.peak_rss_kb)}
               : std::vector<double>{};
}

using values_of = std::vector<double> (*)(const sample &);

std::vector<double> pooled(const std::vector<sample> &samples,
                           values_of which) {
    std::vector<double> values;
    for (const auto &got : samples) {
        const std::vector<double> more = which(got);
        values.insert(values.end(), more.begin(), more.end());
    }
    return values;
}

struct figures {
    std::map<std::string, double> value;
    int runs = 0;
    int pump_left_on = 0;
};

figures summarize(const subject &who, const std::vector<sample> &samples) {
    const std::vector<double> latency = pooled(samples, latency_of);
    const std::vector<double> hold_error = pooled(samples, hold_of);
    std::vector<double> exec_to_high;
    std::vector<double> period;
    std::vector<double> cpu_short;
    std::vector<double> cpu_whole;
    figures out;
    for (const auto &got : samples) {
        ++out.runs;
        out.pump_left_on += got.pump_left_on ? 1 : 0;
        if (got.exec_to_high_ms) {
            exec_to_high.push_back(*got.exec_to_high_ms);
        }
        period.insert(period.end(), got.period_ms.begin(), got.period_ms.end());
        (got.kind == run_kind::latency ? cpu_short : cpu_whole)
            .push_back(got.cpu_ms);
    }
    auto &value = out.value;
    value["latency p50"] = quantile(latency, 0.5);
    value["latency p99"] = p99_of(latency);
    value["latency max"] = quantile(latency, 1.0);
    value["hold p50"] = quantile(hold_error, 0.5);
    value["hold mean"] = mean(hold_error);
    value["hold p99"] = p99_of(hold_error);
    value["hold max"] = quantile(hold_error, 1.0);
    value["exec to HIGH"] = quantile(exec_to_high, 0.5);
    value["peak RSS"] = quantile(pooled(samples, rss_of), 0.5);
    if (who.cycle) {
        value["period"] = mean(period);
        value["drift"] = mean(period) - PERIOD_MS;
        if (who.starts_commands) {
            // The commands' time only shows in the totals: the long runs hold
            // LONG_RUN_CYCLES more cycles than the short ones stopped in
            // their first on-phase.
            value["CPU"] =
                (quantile(cpu_whole, 0.5) - quantile(cpu_short, 0.5)) /
                LONG_RUN_CYCLES;
        } else {
            // Read from the process between two HIGH writes LONG_RUN_CYCLES
            // apart: no start-up in it.
            value["CPU"] = quantile(pooled(samples, cpu_of), 0.5);
        }
    } else {
        value["CPU"] = quantile(cpu_whole, 0.5);
    }
    return out;
}

std::string number(double value) {
    char text[32];
    if (std::isnan(value)) {
        return "–";
    }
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

std::string ratio(double ours, double theirs) {
    return theirs == 0 ? "–" : ratio_text(ours / theirs);
}

struct row {
    const char *key;
    const char *label;
};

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

struct goal {
    const char *what; // e.g. "stop latency p99"
    values_of which;
    double share;
    double limit;
    const char *unit; // what one value is: "stops", "on-phases", "runs"
    // Values a side that each unit of --runs gives.
    double per_run;
};

// Beyond this many times the values, a goal's projection says only that.
constexpr double MOST_SETTLING_FACTOR = 100;

// A count as it is said: 2,300.
std::string count_text(double count) {
    std::string digits = std::to_string(std::llround(count));
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0;
         at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

// Rounded up to two significant digits, as an estimate is said.
double roughly(double count) {
    const double scale =
        std::pow(10.0, std::max(0.0, std::floor(std::log10(count)) - 1));
    return std::ceil(count / scale) * scale;
}

// What would settle an inconclusive goal, from how many times as many values
// as now would (HUGE_VAL: none that are worth running), or, for a tail too
// thin to bound, how many would bound it at all.
std::string settling_text(double factor, std::size_t values_now,
                          const goal &each, bool unbounded) {
    if (std::isinf(factor) || std::isnan(factor)) {
        return "not even " + count_text(MOST_SETTLING_FACTOR) +
               " times as many " + each.unit +
               " would settle it: the ratio lies that near the goal";
    }
    const double now = static_cast<double>(values_now);
    const double needed = std::max(roughly(factor * now), now + 1);
    return "about " + count_text(needed - now) + " more " + each.unit +
           " a side would " + (unbounded ? "bound" : "settle") + " it, " +
           count_text(needed) + " in all (`--runs " +
           std::to_string(std::llround(roughly(needed / each.per_run))) + "`)";
}

struct judged {
    std::string name; // e.g. "flowburst: stop latency p99 within 1.5×"
    verdict said;
};

std::vector<pair_values> pairs_for(const std::vector<pair_sample> &pairs,
                                   values_of which) {
    std::vector<pair_values> out;
    for (const auto &pair : pairs) {
        pair_values values{which(pair.ours), which(pair.floor)};
        if (!values.ours.empty() || !values.floor.empty()) {
            out.push_back(std::move(values));
        }
    }
    return out;
}

std::string limit_text(double limit) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "%g×", limit);
    return text;
}

std::vector<judged> print_goals(const char *name,
                                const std::vector<pair_sample> &pairs,
                                bool cycle, bool quick, std::uint64_t seed) {
    // Each against the floor in the same pairs of runs: an absolute time
    // would not carry from one machine to the next. The medians are judged
    // more tightly than the tails, which the machine's noise makes.
    const char *whole_runs = cycle ? "runs of 10 cycles" : "runs";
    const double whole_per_run =
        static_cast<double>(cycle ? DEFAULT_CYCLE_PAIRS : DEFAULT_WHOLE_PAIRS) /
        DEFAULT_STOP_PAIRS;
    const double on_phases_per_run =
        whole_per_run * (cycle ? LONG_RUN_CYCLES : 1);
    const std::vector<goal> goals = {
        {"stop latency p99", latency_of, 0.99, 1.5, "stops", 1},
        {"stop latency median", latency_of, 0.5, 1.2, "stops", 1},
        {"hold error p99", hold_of, 0.99, 1.5, "on-phases", on_phases_per_run},
        {"hold error median", hold_of, 0.5, 1.2, "on-phases",
         on_phases_per_run},
        {"CPU time", cpu_of, 0.5, 2, whole_runs, whole_per_run},
        // Every run of the program, its stops too.
        {"peak RSS", rss_of, 0.5, 1.5, "runs", 1 + whole_per_run},
    };
    std::vector<judged> out;
    for (const auto &each : goals) {
        if (quick && each.share != 0.5) {
            continue;
        }
        const std::vector<pair_values> values = pairs_for(pairs, each.which);
        // A bootstrap of a median draws on values from all over the middle;
        // one of a p99 only on the few largest, so that its interval jumps
        // with them from run to run. The tails are bounded by the order
        // statistics instead.
        const bool tail = each.share > 0.5;
        ratio_estimate estimate =
            tail ? order_statistic_ratio(values, each.share, CONFIDENCE)
                 : bootstrap_ratio(values, each.share, CONFIDENCE, RESAMPLES,
                                   seed + out.size());
        // Below P99_MIN_SAMPLES a p99 is the maximum: no interval then.
        if (tail && std::min(values_in(values, true),
                             values_in(values, false)) < P99_MIN_SAMPLES) {
            estimate.range = {std::nan(""), std::nan("")};
        }
        const verdict said = judge(estimate.range, each.limit);
        std::string shown = "**" + verdict_text(said) + "**";
        if (said == verdict::met) {
            shown = verdict_text(said);
        } else if (said == verdict::inconclusive) {
            const std::size_t ours = values_in(values, true);
            // Too few to say where the tail lies: first enough to bound it.
            const bool too_few = tail && std::isnan(estimate.range.low);
            const double factor =
                too_few
                    ? static_cast<double>(
                          fewest_values_to_bound(each.share, CONFIDENCE)) /
                          static_cast<double>(std::max<std::size_t>(1, ours))
                : tail ? order_statistic_settling_factor(values, each.share,
                                                         CONFIDENCE, each.limit,
                                                         MOST_SETTLING_FACTOR)
                       : bootstrap_settling_factor(estimate, each.limit,
                                                   MOST_SETTLING_FACTOR);
            shown += ": " + settling_text(factor, ours, each, too_few);
        }
        const std::string goal_name = std::string(name) + ": " + each.what +
                                      " within " + limit_text(each.limit) +
                                      " the floor";
        char range[64];
        if (std::isnan(estimate.range.low)) {
            (void)std::snprintf(range, sizeof range, "no interval: too few");
        } else {
            (void)std::snprintf(range, sizeof range,
                                "%.0f%% %s interval %s to %s", CONFIDENCE * 100,
                                tail ? "order-statistic" : "bootstrap",
                                ratio_text(estimate.range.low).c_str(),
                                ratio_text(estimate.range.high).c_str());
        }
        std::printf("- %s: %s (%s; %zu pairs: %zu and %zu %s): %s\n",
                    goal_name.c_str(), ratio_text(estimate.ratio).c_str(),
                    range, values.size(), values_in(values, true),
                    values_in(values, false), each.unit, shown.c_str());
        out.push_back({goal_name, said});
    }
    return out;
}

std::string first_line_of(const std::string &path, const std::string &key) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) {
            std::string value = line.substr(line.find_first_of(":=") + 1);
            value.erase(0, value.find_first_not_of(" \""));
            value.erase(value.find_last_not_of(" \"") + 1);
            return value;
        }
    }
    return "unknown";
}

// The processor, its count, the kernel and the system.
std::string machine() {
    utsname names{};
    (void)uname(&names);
    return first_line_of("/proc/cpuinfo", "model name") + ", " +
           std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, " +
           names.machine + " Linux " + names.release + ", " +
           first_line_of("/etc/os-release", "PRETTY_NAME");
}

// The runs' files (the trace, the output) go to a folder in memory where
// there is one: on disk, a program's write to them waits at times for the
// file system's journal (measured on 8 cores, one run per processor: 35%
// of flowburst's on-phases over 0.6 ms with the files on ext4, 5.6% in
// /dev/shm). The folder, or "" where there is none.
std::string files_in_memory() {
    struct statfs about {};
    if (statfs(MEMORY_FOLDER, &about) != 0 ||
        about.f_type != static_cast<decltype(about.f_type)>(TMPFS_MAGIC)) {
        return "";
    }
    std::string folder = std::string(MEMORY_FOLDER) + "/flowpump-bench-XXXXXX";
    return mkdtemp(folder.data()) != nullptr ? folder : "";
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one_minute = "unknown";
    in >> one_minute;
    return one_minute;
}

// The machine's processor time so far, from /proc/stat, in clock ticks:
// all of it, and what the host of a virtual machine took from it (steal),
// when the machine had work for a processor the host ran something else
// on, so that a wake on it came late.
struct processor_time {
    unsigned long long all = 0;
    unsigned long long stolen = 0;
};

processor_time processor_time_now() {
    std::ifstream in("/proc/stat");
    std::string label;
    in >> label;
    processor_time now;
    // user, nice, system, idle, iowait, irq, softirq, steal
    constexpr int FIELDS = 8;
    constexpr int STEAL = 7;
    for (int field = 0; field < FIELDS; ++field) {
        unsigned long long ticks = 0;
        in >> ticks;
        now.all += ticks;
        if (field == STEAL) {
            now.stolen = ticks;
        }
    }
    return now;
}

std::string stolen_text(const processor_time &before,
                        const processor_time &after) {
    if (after.all <= before.all) {
        return "unknown";
    }
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.2f%%",
                        100.0 *
                            static_cast<double>(after.stolen - before.stolen) /
                            static_cast<double>(after.all - before.all));
    return text;
}

int processor_count() {
    return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

// The processors the programs run on: all but the last, the runners'; on
// one processor, that one.
int program_processor_count() { return std::max(1, processor_count() - 1); }

// How many runs at once each program processor holds, for jobs in all.
int runs_per_processor(int jobs) {
    return (jobs + program_processor_count() - 1) / program_processor_count();
}

// Where the runs went, as the output says it.
std::string layout_text(int jobs) {
    if (processor_count() == 1) {
        return "on the one processor";
    }
    return "up to " + std::to_string(runs_per_processor(jobs)) +
           " per processor on " + std::to_string(program_processor_count()) +
           ", each at a phase of its own, the runners on the last";
}

std::string duration_text(double seconds) {
    const long whole = std::lround(seconds);
    char text[32];
    (void)std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60,
                        whole % 60);
    return text;
}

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

// A column as the values file names it: the program, or what stands beside
// it ("flowburst: floor").
std::string column_name(const std::vector<subject> &subjects,
                        std::size_t index) {
    const std::size_t program = index < FLOWCYCLE ? FLOWBURST : FLOWCYCLE;
    return index == program
               ? subjects[index].name
               : subjects[program].name + ": " + subjects[index].name;
}

// Every stop latency and hold error behind the figures, one a line: the
// run of --repeat, the column, what, the value in ms, when its run began
// (seconds after the first run began) and, for a stop, its moment in the
// on-phase (ms after the HIGH write).
void write_values(std::FILE *out, int run, const std::vector<subject> &subjects,
                  const std::vector<std::vector<sample>> &samples) {
    long long began_ns = LLONG_MAX;
    for (const auto &of_one : samples) {
        for (const auto &got : of_one) {
            began_ns = std::min(began_ns, got.started_ns);
        }
    }
    for (std::size_t index = 0; index < subjects.size(); ++index) {
        const std::string column = column_name(subjects, index);
        for (const auto &got : samples[index]) {
            const double at_s =
                static_cast<double>(got.started_ns - began_ns) / 1e9;
            for (const double value : latency_of(got)) {
                (void)std::fprintf(
                    out, "%d\t%s\tstop latency\t%.6f\t%.3f\t%.3f\n", run,
                    column.c_str(), value, at_s, got.stop_moment_ms);
            }
            for (const double value : hold_of(got)) {
                (void)std::fprintf(out, "%d\t%s\thold error\t%.6f\t%.3f\t\n",
                                   run, column.c_str(), value, at_s);
            }
        }
    }
}

struct outcome {
    std::vector<judged> verdicts;
    int pump_left_on = 0;
};

// Where the runs go: the program processors, how many runs each holds and
// at which phases (see RUNS_PER_PROCESSOR). While stops are left, the stop
// lanes' processors are theirs alone.
struct processor_pool {
    std::mutex lock;
    std::condition_variable freed;
    int per_processor = 1;
    std::vector<bool> kept_for_stops; // by program processor
    // By program processor: the start of each run on it, on the monotonic
    // clock, by the worker that runs it.
    std::vector<std::map<int, long long>> phases;
};

long long monotonic_ns() {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A processor for a worker's next pair: the one with the fewest runs, of
// those it may use, once one has room.
int take_processor(processor_pool &pool, int worker) {
    std::unique_lock<std::mutex> hold(pool.lock);
    for (;;) {
        int chosen = -1;
        for (int at = 0; at < static_cast<int>(pool.phases.size()); ++at) {
            if (pool.kept_for_stops[at]) {
                continue;
            }
            const auto held = static_cast<int>(pool.phases[at].size());
            if (held < pool.per_processor &&
                (chosen < 0 ||
                 held < static_cast<int>(pool.phases[chosen].size()))) {
                chosen = at;
            }
        }
        if (chosen >= 0) {
            pool.phases[chosen][worker] = -1; // held, no phase yet
            return chosen;
        }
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

// A stop lane's processor, once its stops are done, for the other runs.
void end_stops_on(processor_pool &pool, int processor) {
    {
        const std::lock_guard<std::mutex> hold(pool.lock);
        pool.kept_for_stops[processor] = false;
    }
    pool.freed.notify_all();
}

// Waits until a run of the worker's may start on the processor: where its
// start meets no other run's there within PHASE_ARC_MS, nor any elsewhere
// within MACHINE_ARC_MS; and keeps that phase as the worker's.
void wait_for_phase(processor_pool &pool, int processor, int worker) {
    const long long circle_ns = WAIT_CIRCLE_MS * NS_PER_MS_WHOLE;
    long long start_ns = 0;
    {
        const std::lock_guard<std::mutex> hold(pool.lock);
        std::vector<phase_arc> others;
        for (std::size_t at = 0; at < pool.phases.size(); ++at) {
            const long long arc_ms = static_cast<int>(at) == processor
                                         ? PHASE_ARC_MS
                                         : MACHINE_ARC_MS;
            for (const auto &[other, phase_ns] : pool.phases[at]) {
                if (other != worker && phase_ns >= 0) {
                    others.push_back({phase_ns, arc_ms * NS_PER_MS_WHOLE});
                }
            }
        }
        start_ns = clear_start_ns(monotonic_ns(), others, circle_ns);
        pool.phases[static_cast<std::size_t>(processor)][worker] = start_ns;
    }
    const long long wait_ns = start_ns - monotonic_ns();
    if (wait_ns > 0) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(wait_ns));
    }
}

// Keeps the calling thread, and the processes it starts until they choose
// their own, on the one processor.
void keep_to_processor(int processor) {
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(processor, &only);
    (void)pthread_setaffinity_np(pthread_self(), sizeof only, &only);
}

// A processor of a virtual machine with nothing to run halts, and its host
// may then run something else there, so that a wake on it comes late by up
// to a few milliseconds: in default runs on 15 cores, 2.9% to 4.5% of each
// side's on-phases ended over 0.6 ms late and put each hold error p99 among
// those late wakes, at about 1.1 ms. So, while the runs go, a thread on
// each program processor spins at the lowest priority (SCHED_IDLE), from
// which any other thread there takes the processor at once: the processor
// never halts, and its wakes come from a running one (0.07% to 0.20% late
// and p99s about 0.37 ms, while the host took little; when it takes more,
// its own late wakes remain). --let-idle leaves the processors to halt.
// Starts one on each program processor, spinning until `stop`.
std::vector<std::thread>
spin_on_program_processors(const std::atomic<bool> &stop) {
    std::vector<std::thread> spinners;
    spinners.reserve(static_cast<std::size_t>(program_processor_count()));
    for (int at = 0; at < program_processor_count(); ++at) {
        spinners.emplace_back([at, &stop] {
            const sched_param lowest{};
            (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest);
            keep_to_processor(at);
            while (!stop.load(std::memory_order_relaxed)) {
                // Only the processor's time is wanted.
            }
        });
    }
    return spinners;
}

// About how long a task's runs take, for spread_order.
double task_ms(const task &what) {
    const double each = what.kind == run_kind::latency ? what.after_ms
                        : what.kind == run_kind::full
                            ? static_cast<double>(RUN_MS)
                            : LONG_RUN_CYCLES * PERIOD_MS;
    return what.second ? 2 * each : each;
}

outcome run_once(const settings &chosen, const std::vector<subject> &subjects,
                 std::uint64_t seed, int repeat_number, std::FILE *values) {
    const run_counts counts = counts_for(chosen.stop_pairs, chosen.quick);
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> moment(0.0, 1.0);
    std::bernoulli_distribution floor_first(0.5);
    std::vector<task> tasks;
    auto add_pairs = [&](std::size_t program, run_kind kind, int count) {
        for (int run = 0; run < count; ++run) {
            const std::size_t floor = program + FLOOR_AFTER;
            const double after_ms =
                kind == run_kind::latency
                    ? moment(random) *
                          stop_on_ms_of(subjects[program], chosen.stop_scale)
                    : 0;
            tasks.push_back(floor_first(random)
                                ? task{floor, program, kind, after_ms}
                                : task{program, floor, kind, after_ms});
        }
    };
    auto add_shell = [&](std::size_t shell, run_kind kind, int count) {
        for (int run = 0; run < count; ++run) {
            tasks.push_back(
                {shell, std::nullopt, kind,
                 moment(random) *
                     stop_on_ms_of(subjects[shell], chosen.stop_scale)});
        }
    };
    for (const std::size_t program : {FLOWBURST, FLOWCYCLE}) {
        add_pairs(program, run_kind::latency, counts.stop_pairs);
        for (const std::size_t shell : {program + 2, program + 3}) {
            add_shell(shell, run_kind::latency, counts.shell_stops);
            add_shell(shell,
                      program == FLOWCYCLE ? run_kind::long_cycles
                                           : run_kind::full,
                      program == FLOWCYCLE ? counts.shell_long_runs
                                           : counts.shell_full_runs);
        }
    }
    add_pairs(FLOWBURST, run_kind::full, counts.full_pairs);
    add_pairs(FLOWCYCLE, run_kind::long_cycles, counts.long_pairs);
    // In random order, with the long runs of cycles spread over the first
    // LONG_RUNS_BY of the runs' time (see spread_order).
    std::shuffle(tasks.begin(), tasks.end(), random);
    {
        std::vector<double> cost;
        std::vector<bool> is_long;
        for (const auto &each : tasks) {
            cost.push_back(task_ms(each));
            is_long.push_back(each.kind == run_kind::long_cycles);
        }
        std::vector<task> spread;
        spread.reserve(tasks.size());
        for (const std::size_t k : spread_order(cost, is_long, LONG_RUNS_BY)) {
            spread.push_back(tasks[k]);
        }
        tasks = std::move(spread);
    }
    // The programs' and the floor's stops, apart: only STOP_LANES workers
    // take them (see there).
    std::vector<task> stops;
    std::vector<task> others;
    for (const auto &each : tasks) {
        (each.kind == run_kind::latency && each.second ? stops : others)
            .push_back(each);
    }

    std::size_t run_count = 0;
    for (const auto &each : tasks) {
        run_count += each.second ? 2 : 1;
    }
    const std::string load_before = load_average();
    const processor_time time_before = processor_time_now();
    (void)std::fprintf(stderr, "bench: %zu runs, %d at a time\n", run_count,
                       chosen.jobs);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::vector<sample>> samples(subjects.size());
    std::vector<pair_sample> pairs[2];
    std::mutex collecting;
    std::atomic<std::size_t> next_stop{0};
    std::atomic<std::size_t> next_other{0};
    // The runners on the last processor, the programs on the others (see
    // RUNS_PER_PROCESSOR); on one processor, all together.
    const int processors = processor_count();
    const int program_processors = program_processor_count();
    const int lanes = std::min({STOP_LANES, program_processors, chosen.jobs});
    processor_pool pool;
    pool.per_processor = runs_per_processor(chosen.jobs);
    pool.phases.resize(static_cast<std::size_t>(program_processors));
    pool.kept_for_stops.assign(static_cast<std::size_t>(program_processors),
                               false);
    for (int lane = 0; lane < lanes; ++lane) {
        pool.kept_for_stops[static_cast<std::size_t>(lane)] = true;
    }
    std::size_t done = 0;
    // A task's run or pair of runs, each after before_each().
    auto run_task = [&](const task &what, int processor, auto before_each) {
        before_each();
        sample got = measure(subjects[what.first], what.kind, what.after_ms,
                             chosen.stop_scale, processor);
        std::optional<sample> then;
        if (what.second) {
            before_each();
            then = measure(subjects[*what.second], what.kind, what.after_ms,
                           chosen.stop_scale, processor);
        }
        return std::make_pair(std::move(got), std::move(then));
    };
    auto collect = [&](const task &what, sample got,
                       std::optional<sample> then) {
        const subject &first = subjects[what.first];
        const std::lock_guard<std::mutex> lock(collecting);
        const std::size_t before = done;
        done += then ? 2 : 1;
        if (done / 100 != before / 100) {
            (void)std::fprintf(stderr, "bench: %zu/%zu\n", done, run_count);
        }
        if (!then) {
            samples[what.first].push_back(std::move(got));
            return;
        }
        const bool ours_first =
            what.first == FLOWBURST || what.first == FLOWCYCLE;
        pair_sample pair{ours_first ? got : *then, ours_first ? *then : got};
        const std::size_t program = first.cycle ? FLOWCYCLE : FLOWBURST;
        samples[program].push_back(pair.ours);
        samples[program + FLOOR_AFTER].push_back(pair.floor);
        pairs[first.cycle ? 1 : 0].push_back(std::move(pair));
    };
    auto worker = [&](int job) {
        // A stop lane takes the stops first, alone on its processor with
        // its runner, which sends the SIGINT from there.
        if (job < lanes) {
            keep_to_processor(job);
            for (std::size_t index; (index = next_stop++) < stops.size();) {
                auto [got, then] = run_task(stops[index], job, [] {});
                collect(stops[index], std::move(got), std::move(then));
            }
            end_stops_on(pool, job);
        }
        if (processors > 1) {
            keep_to_processor(processors - 1);
        }
        for (std::size_t index; (index = next_other++) < others.size();) {
            const task &what = others[index];
            const int processor = take_processor(pool, job);
            auto [got, then] = run_task(
                what, processor, [&] { wait_for_phase(pool, processor, job); });
            give_back_processor(pool, processor, job);
            collect(what, std::move(got), std::move(then));
        }
    };
    std::atomic<bool> runs_done{false};
    std::vector<std::thread> spinners;
    if (chosen.keep_awake) {
        spinners = spin_on_program_processors(runs_done);
    }
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(chosen.jobs));
    for (int job = 0; job < chosen.jobs; ++job) {
        workers.emplace_back(worker, job);
    }
    for (auto &running : workers) {
        running.join();
    }
    runs_done = true;
    for (auto &spinning : spinners) {
        spinning.join();
    }
    const double seconds = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - started)
                               .count();

    if (values != nullptr) {
        write_values(values, repeat_number, subjects, samples);
    }
    std::vector<figures> all;
    all.reserve(subjects.size());
    for (std::size_t index = 0; index < subjects.size(); ++index) {
        all.push_back(summarize(subjects[index], samples[index]));
    }

    char today[32];
    const std::time_t now = std::time(nullptr);
    (void)std::strftime(today, sizeof today, "%Y-%m-%d %H:%M UTC",
                        std::gmtime(&now));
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
        chosen.files_in_memory ? "in memory" : "on disk", load_before.c_str(),
        load_average().c_str(),
        chosen.keep_awake ? " (the spinning threads counted in it)" : "",
        stolen_text(time_before, processor_time_now()).c_str(),
        static_cast<unsigned long long>(seed), duration_text(seconds).c_str(),
        run_count, counts.stop_pairs, stop_time_text(chosen.stop_scale).c_str(),
        counts.full_pairs, counts.long_pairs, LONG_RUN_CYCLES,
        counts.shell_stops, chosen.quick ? " (quick: medians only)" : "");
    print_table(subjects, all, FLOWBURST, rows_for(false, chosen.quick));
    print_table(subjects, all, FLOWCYCLE, rows_for(true, chosen.quick));

    outcome result;
    result.verdicts =
        print_goals("flowburst", pairs[0], false, chosen.quick, seed);
    const std::vector<judged> cycle_verdicts =
        print_goals("flowcycle", pairs[1], true, chosen.quick, seed + 100);
    result.verdicts.insert(result.verdicts.end(), cycle_verdicts.begin(),
                           cycle_verdicts.end());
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

// Whether every goal got the same verdict in every run; prints them side by
// side.
bool print_agreement(const std::vector<outcome> &runs) {
    std::printf("\n## The %zu runs side by side\n\n| Goal |", runs.size());
    for (std::size_t run = 1; run <= runs.size(); ++run) {
        std::printf(" run %zu |", run);
    }
    std::printf("\n|---|");
    for (std::size_t run = 0; run < runs.size(); ++run) {
        std::printf("---|");
    }
    std::printf("\n");
    std::vector<std::vector<verdict>> said(runs.size());
    for (std::size_t index = 0; index < runs.front().verdicts.size(); ++index) {
        const judged &goal_of_all = runs.front().verdicts[index];
        std::printf("| %s |", goal_of_all.name.c_str());
        for (std::size_t run = 0; run < runs.size(); ++run) {
            said[run].push_back(runs[run].verdicts[index].said);
            std::printf(" %s |", verdict_text(said[run].back()).c_str());
        }
        std::printf("\n");
    }
    const bool agreed = verdicts_agree(said);
    std::printf("\nThe verdicts %s in all %zu runs.\n",
                agreed ? "agreed" : "**did not agree**", runs.size());
    return agreed;
}

bool whole_number(const char *text, long *value) {
    char *end = nullptr;
    *value = std::strtol(text, &end, 10);
    return end != text && *end == '\0';
}

bool parse(int argc, char **argv, settings *chosen) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--quick") {
            chosen->quick = true;
            continue;
        }
        if (name == "--let-idle") {
            chosen->keep_awake = false;
            continue;
        }
        if (name == "--values" && i + 1 < argc) {
            chosen->values_path = argv[++i];
            continue;
        }
        if (name == "--stop-scale" && i + 1 < argc) {
            char *end = nullptr;
            chosen->stop_scale = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(chosen->stop_scale >= 0.001) ||
                chosen->stop_scale > 1) {
                return false;
            }
            continue;
        }
        long value = 0;
        if (i + 1 >= argc || !whole_number(argv[i + 1], &value) || value < 1 ||
            value > 1000000) {
            return false;
        }
        ++i;
        if (name == "--runs") {
            chosen->stop_pairs = static_cast<int>(value);
        } else if (name == "--jobs") {
            chosen->jobs = static_cast<int>(value);
        } else if (name == "--repeat") {
            chosen->repeat = static_cast<int>(value);
        } else if (name == "--seed") {
            chosen->seed = static_cast<std::uint64_t>(value);
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    settings chosen;
    // The subjects sleep all but a few milliseconds of each run, so each
    // program processor holds RUNS_PER_PROCESSOR at once.
    chosen.jobs = RUNS_PER_PROCESSOR * program_processor_count();
    chosen.seed = std::random_device{}();
    if (!parse(argc, argv, &chosen)) {
        (void)std::fputs(
            "usage: flowpump_bench [--quick] [--runs N] [--jobs N] "
            "[--repeat N] [--seed N] [--stop-scale F] [--values FILE] "
            "[--let-idle]\n",
            stderr);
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
        (void)std::fputs("run\tcolumn\twhat\tms\tat_s\tmoment_ms\n", values);
    }

    const std::string memory_folder = files_in_memory();
    chosen.files_in_memory = !memory_folder.empty();
    if (chosen.files_in_memory) {
        setenv("TMPDIR", memory_folder.c_str(), 1);
    } else {
        (void)std::fprintf(stderr,
                           "bench: no %s: the runs' files go to disk, and a "
                           "write to them may wait for it\n",
                           MEMORY_FOLDER);
    }
    const auto started = std::chrono::steady_clock::now();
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
    if (values != nullptr && std::fclose(values) != 0) {
        std::perror(chosen.values_path.c_str());
        return 2;
    }
    bool fine = true;
    if (chosen.repeat > 1) {
        fine = print_agreement(runs);
        std::printf(
            "All %d runs took %s.\n", chosen.repeat,
            duration_text(std::chrono::duration<double>(
                              std::chrono::steady_clock::now() - started)
                              .count())
                .c_str());
    }
    for (const auto &run : runs) {
        fine = fine && run.pump_left_on == 0;
        for (const auto &each : run.verdicts) {
            fine = fine && each.said != verdict::not_met;
        }
    }
    if (!memory_folder.empty()) {
        (void)rmdir(memory_folder.c_str());
    }
    return fine ? 0 : 1;
}
