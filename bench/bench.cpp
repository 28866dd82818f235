// Measures the programs side by side with the floor (a minimal C program
// whose handler writes LOW and calls _exit) and with the usual alternative
// (a shell script with a trap on INT and sleep), all on the simulated board
// in real time and in one run, and prints a Markdown table of the figures
// and their ratios.
#include "program_run.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace flowpump_test;

constexpr double PERIOD_MS = CYCLE_ON_MS + CYCLE_OFF_MS;
constexpr int DEFAULT_LATENCY_RUNS = 200; // per subject
// A p99 is shown only from this many samples: with fewer it is the maximum.
constexpr std::size_t P99_MIN_SAMPLES = 100;
// The programs and the floor get enough full on-phases for a hold error p99;
// the shell, far behind, only enough for its mean and maximum.
constexpr int FULL_RUNS = 100;      // per one-run subject
constexpr int SHELL_FULL_RUNS = 20; // per one-run shell subject
constexpr int LONG_RUNS = 10;       // per cycle subject
constexpr int SHELL_LONG_RUNS = 4;  // per cycle shell subject
constexpr int LONG_RUN_CYCLES = 10; // full cycles before the stop
constexpr long long RUN_TIMEOUT_MS = 60000;
constexpr double NS_PER_MS = 1e6;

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

enum class run_kind { latency, full, long_cycles };

struct task {
    std::size_t subject_index;
    run_kind kind;
    double after_ms; // into the on-phase, for a latency run
};

struct sample {
    run_kind kind;
    std::optional<double> latency_ms;
    std::optional<double> exec_to_high_ms;
    std::vector<double> hold_error_ms;
    std::vector<double> period_ms;
    double cpu_ms = 0;
    std::optional<double> cpu_per_cycle_ms; // of the process alone
    double peak_rss_kb = 0;
    bool pump_left_on = false;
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

sample measure(const subject &who, const task &what) {
    run_options options;
    options.program = who.program;
    options.args = who.args;
    options.stdout_sink = output_sink::file;
    options.timeout_ms = RUN_TIMEOUT_MS;
    options.interrupt_group = who.how == signalled::group;
    if (what.kind == run_kind::latency) {
        options.interrupt =
            interrupt_point{pump_write_line(1), 1, what.after_ms};
    } else if (what.kind == run_kind::long_cycles) {
        options.cpu_mark_event = pump_write_line(1);
        options.interrupt = interrupt_point{
            pump_write_line(1), LONG_RUN_CYCLES + 1, on_ms_of(who) / 2};
    }
    const run_result result = run_program(options);

    sample got;
    got.kind = what.kind;
    got.cpu_ms = static_cast<double>(result.cpu_ns) / NS_PER_MS;
    got.peak_rss_kb = static_cast<double>(result.peak_rss_kb);
    const auto &marks = result.cpu_marks_ns;
    if (marks.size() > LONG_RUN_CYCLES && marks.front() >= 0) {
        got.cpu_per_cycle_ms =
            static_cast<double>(marks[LONG_RUN_CYCLES] - marks.front()) /
            NS_PER_MS / LONG_RUN_CYCLES;
    }
    const auto writes = pump_writes(result.trace);
    got.pump_left_on = writes.empty() || writes.back().level != 0;
    const long long stop_ns =
        result.sigint_ns >= 0 ? result.sigint_ns : (1LL << 62);
    std::optional<long long> last_high;
    std::optional<long long> running_since;
    for (const auto &write : writes) {
        if (write.level == 1 && write.ns < stop_ns) {
            if (!got.exec_to_high_ms) {
                got.exec_to_high_ms = ms_between(result.started_ns, write.ns);
            }
            if (last_high) {
                got.period_ms.push_back(ms_between(*last_high, write.ns));
            }
            last_high = write.ns;
            running_since = write.ns;
        } else if (write.level == 0 && running_since && write.ns < stop_ns) {
            // An on-phase that ran its course, not one cut by the SIGINT.
            got.hold_error_ms.push_back(ms_between(*running_since, write.ns) -
                                        on_ms_of(who));
            running_since.reset();
        } else if (write.level == 0 && write.ns >= stop_ns && !got.latency_ms) {
            got.latency_ms = ms_between(result.sigint_ns, write.ns);
        }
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

struct figures {
    std::map<std::string, double> value;
    int runs = 0;
    int pump_left_on = 0;
};

figures summarize(const subject &who, const std::vector<sample> &samples) {
    std::vector<double> latency;
    std::vector<double> exec_to_high;
    std::vector<double> hold_error;
    std::vector<double> period;
    std::vector<double> cpu_short;
    std::vector<double> cpu_whole;
    std::vector<double> rss;
    std::vector<double> cpu_per_cycle;
    figures out;
    for (const auto &got : samples) {
        ++out.runs;
        out.pump_left_on += got.pump_left_on ? 1 : 0;
        if (got.latency_ms && got.kind == run_kind::latency) {
            latency.push_back(*got.latency_ms);
        }
        if (got.exec_to_high_ms) {
            exec_to_high.push_back(*got.exec_to_high_ms);
        }
        for (const double error : got.hold_error_ms) {
            hold_error.push_back(std::fabs(error));
        }
        period.insert(period.end(), got.period_ms.begin(), got.period_ms.end());
        if (got.kind == run_kind::latency) {
            cpu_short.push_back(got.cpu_ms);
        } else {
            cpu_whole.push_back(got.cpu_ms);
            rss.push_back(got.peak_rss_kb);
            if (got.cpu_per_cycle_ms) {
                cpu_per_cycle.push_back(*got.cpu_per_cycle_ms);
            }
        }
    }
    auto &value = out.value;
    value["latency p50"] = quantile(latency, 0.5);
    value["latency p99"] = p99_of(latency);
    value["latency max"] = quantile(latency, 1.0);
    value["hold mean"] = mean(hold_error);
    value["hold p99"] = p99_of(hold_error);
    value["hold max"] = quantile(hold_error, 1.0);
    value["exec to HIGH"] = quantile(exec_to_high, 0.5);
    value["peak RSS"] = quantile(rss, 0.5) / 1024.0;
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
            value["CPU"] = quantile(cpu_per_cycle, 0.5);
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

std::string ratio(double ours, double theirs) {
    if (std::isnan(ours) || std::isnan(theirs) || theirs == 0) {
        return "–";
    }
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.2f×", ours / theirs);
    return text;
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

void print_goals(const std::vector<subject> &subjects,
                 const std::vector<figures> &all, std::size_t first) {
    const auto &ours = all[first].value;
    const auto &floor = all[first + 1].value;
    const char *name = subjects[first].cycle ? "flowcycle" : "flowburst";
    struct goal {
        std::string what;
        bool met;
    };
    // Each against the floor in the same run: an absolute time would not
    // carry from one machine to the next.
    const std::vector<goal> goals = {
        {"stop latency p99 within 1.5× the floor",
         ours.at("latency p99") <= 1.5 * floor.at("latency p99")},
        {"hold error p99 within 1.5× the floor",
         ours.at("hold p99") <= 1.5 * floor.at("hold p99")},
        {"CPU time within 2× the floor", ours.at("CPU") <= 2 * floor.at("CPU")},
        {"peak RSS within 1.5× the floor",
         ours.at("peak RSS") <= 1.5 * floor.at("peak RSS")},
    };
    for (const auto &each : goals) {
        std::printf("- %s: %s: %s\n", name, each.what.c_str(),
                    each.met ? "met" : "**not met**");
    }
}

std::string machine() {
    std::string model = "unknown processor";
    if (FILE *info = std::fopen("/proc/cpuinfo", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, info) != nullptr) {
            std::string text = line;
            if (text.rfind("model name", 0) == 0) {
                model = text.substr(text.find(':') + 2);
                model.erase(model.find_last_not_of("\n ") + 1);
                break;
            }
        }
        (void)std::fclose(info);
    }
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
           " cores";
}

} // namespace

int main(int argc, char **argv) {
    int latency_runs = DEFAULT_LATENCY_RUNS;
    // About half the cores, so that every subject and its runner have a
    // processor to themselves.
    int jobs =
        static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN) / 2));
    bool understood = argc % 2 == 1;
    for (int i = 1; understood && i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        char *end = nullptr;
        const long value = std::strtol(argv[i + 1], &end, 10);
        understood = end != argv[i + 1] && *end == '\0';
        if (name == "--runs") {
            latency_runs = static_cast<int>(value);
        } else if (name == "--jobs") {
            jobs = static_cast<int>(value);
        } else {
            understood = false;
        }
    }
    if (!understood || latency_runs < 1 || jobs < 1) {
        (void)std::fputs("usage: flowpump_bench [--runs N] [--jobs N]\n",
                         stderr);
        return 2;
    }
    // The shell script finds bench_gpio beside the bench.
    const std::string dir = BENCH_DIR;
    const char *path = std::getenv("PATH");
    setenv("PATH",
           (dir + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);

    const std::vector<subject> subjects = subjects_in(dir);
    std::vector<task> tasks;
    std::mt19937_64 random(std::random_device{}());
    std::uniform_real_distribution<double> moment(0.0, 1.0);
    // Interleaved, so that whatever else the machine does falls on all
    // subjects alike.
    for (int run = 0; run < latency_runs; ++run) {
        for (std::size_t index = 0; index < subjects.size(); ++index) {
            tasks.push_back({index, run_kind::latency,
                             moment(random) * on_ms_of(subjects[index])});
        }
    }
    for (std::size_t index = 0; index < subjects.size(); ++index) {
        const bool shell = subjects[index].starts_commands;
        const int count = subjects[index].cycle
                              ? (shell ? SHELL_LONG_RUNS : LONG_RUNS)
                              : (shell ? SHELL_FULL_RUNS : FULL_RUNS);
        for (int run = 0; run < count; ++run) {
            tasks.push_back(
                {index,
                 subjects[index].cycle ? run_kind::long_cycles : run_kind::full,
                 0});
        }
    }
    std::shuffle(tasks.begin(), tasks.end(), random);

    (void)std::fprintf(stderr, "bench: %zu runs, %d at a time\n", tasks.size(),
                       jobs);
    std::vector<std::vector<sample>> samples(subjects.size());
    std::mutex collecting;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    auto worker = [&]() {
        for (std::size_t index; (index = next++) < tasks.size();) {
            const task &what = tasks[index];
            sample got = measure(subjects[what.subject_index], what);
            const std::lock_guard<std::mutex> lock(collecting);
            samples[what.subject_index].push_back(std::move(got));
            if (++done % 100 == 0) {
                (void)std::fprintf(stderr, "bench: %zu/%zu\n", done.load(),
                                   tasks.size());
            }
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(jobs));
    for (int job = 0; job < jobs; ++job) {
        workers.emplace_back(worker);
    }
    for (auto &running : workers) {
        running.join();
    }

    std::vector<figures> all;
    all.reserve(subjects.size());
    for (std::size_t index = 0; index < subjects.size(); ++index) {
        all.push_back(summarize(subjects[index], samples[index]));
    }

    char today[16];
    const std::time_t now = std::time(nullptr);
    (void)std::strftime(today, sizeof today, "%Y-%m-%d", std::gmtime(&now));
    std::printf("Measured on %s, %s, %d at a time; %d stops at random "
                "moments of an on-phase per column, all columns in one run. "
                "A p99 needs %zu samples (–: fewer).\n\n",
                today, machine().c_str(), jobs, latency_runs, P99_MIN_SAMPLES);
    const std::vector<row> common = {
        {"latency p50", "stop latency p50, ms"},
        {"latency p99", "stop latency p99, ms"},
        {"latency max", "stop latency max, ms"},
        {"hold mean", "hold error mean, ms"},
        {"hold p99", "hold error p99, ms"},
        {"hold max", "hold error max, ms"},
    };
    std::vector<row> burst_rows = common;
    burst_rows.push_back({"CPU", "CPU time per run, ms"});
    burst_rows.push_back({"peak RSS", "peak RSS, MiB"});
    burst_rows.push_back({"exec to HIGH", "exec to first HIGH, ms"});
    std::vector<row> cycle_rows = common;
    cycle_rows.push_back({"period", "period, ms"});
    cycle_rows.push_back({"drift", "drift per cycle, ms"});
    cycle_rows.push_back({"CPU", "CPU time per cycle, ms"});
    cycle_rows.push_back({"peak RSS", "peak RSS, MiB"});
    cycle_rows.push_back({"exec to HIGH", "exec to first HIGH, ms"});
    print_table(subjects, all, 0, burst_rows);
    print_table(subjects, all, 4, cycle_rows);
    print_goals(subjects, all, 0);
    print_goals(subjects, all, 4);

    int left_on = 0;
    for (const auto &each : all) {
        left_on += each.pump_left_on;
    }
    if (left_on != 0) {
        std::printf("\n%d runs ended with the pump line HIGH.\n", left_on);
    }
    return 0;
}
