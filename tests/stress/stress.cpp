// Stops the programs with SIGINT at random moments, many times over, against
// the simulated board, and checks every run against what the programs
// promise: whole expected lines, the right status, the pump line LOW after
// the signal with no wait and no HIGH before it, and no GPIO call out of
// place. Each is read from the order of the run's trace, so that a loaded
// machine fails no right run; how soon the LOW comes is reported, and
// judged only where asked (--latency-bound-ms).
//
// Every run is drawn from its own seed, printed with any violation, so that
// one run can be replayed alone with --replay.
#include "program_run.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace flowpump_test;

// Each program's longest wait takes 40 ms: many runs, each still long
// enough to tell a wait cut short from one waited out.
constexpr double SCALE_AT_2000_MS = 0.02;
constexpr int SETUP_MS_MAX = 20; // the slow set-up, in real milliseconds
constexpr double FAILED_SETUP_SHARE = 0.1;
// In the programs' time: past the end of flowburst's run, and across three
// of flowcycle's cycles.
constexpr double FLOWBURST_SPAN_MS = RUN_MS * 1.5;
constexpr double FLOWCYCLE_SPAN_MS = (CYCLE_ON_MS + CYCLE_OFF_MS) * 3.0;
// Once kill has returned, the SIGINT is pending. A trace line the program
// stamped later was written while it was, and every line is written by a
// system call: on that call's return an unblocked SIGINT is taken, and a
// blocked one at the program's next look, which comes before every on
// write, every wait and the end. So the verdicts below ask only which lines
// come after that moment, in the trace's order, however late a loaded
// machine lets the program run.
constexpr double NS_PER_MS = 1e6;
constexpr int DEFAULT_RUNS = 300;
constexpr int DEFAULT_JOBS = 4;

const std::string START = "Pump is turning ON...";
const std::string END = "Pump is now OFF. Exiting...";
const std::string BURST_STOP = "Process stopped by signal.";
const std::string CYCLE_LINE = "here - pump on";
const std::string CYCLE_STOP = "process stop";
const std::string FAILURE = "Unable to start wiringPi: Permission denied";

enum class program_choice { flowburst, flowcycle, both };

struct scenario {
    std::uint64_t seed = 0;
    bool flowcycle = false;
    bool to_pipe = true; // else to a file
    bool early_return = true;
    bool setup_fails = false;
    int setup_ms = 0;
    double interrupt_ms = 0; // after the set-up began
};

struct violation {
    std::string kind;
    std::string detail;
};

struct run_record {
    scenario drawn;
    std::vector<violation> violations;
    std::string outcome;
    std::optional<double> latency_ms;
};

std::uint64_t splitmix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30U)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27U)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31U);
}

std::string time_scale_of(const scenario &drawn) {
    return time_scale_for(drawn.flowcycle ? LONGEST_CYCLE_PHASE_MS : RUN_MS,
                          SCALE_AT_2000_MS);
}

scenario draw(std::uint64_t seed, program_choice choice) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    scenario drawn;
    drawn.seed = seed;
    drawn.flowcycle = choice == program_choice::flowcycle ||
                      (choice == program_choice::both && unit(random) < 0.5);
    drawn.to_pipe = unit(random) < 0.5;
    drawn.early_return = unit(random) < 0.5;
    drawn.setup_fails = unit(random) < FAILED_SETUP_SHARE;
    drawn.setup_ms =
        std::uniform_int_distribution<int>(0, SETUP_MS_MAX)(random);
    const double span = drawn.setup_ms + (drawn.flowcycle ? FLOWCYCLE_SPAN_MS
                                                          : FLOWBURST_SPAN_MS) *
                                             std::stod(time_scale_of(drawn));
    drawn.interrupt_ms = unit(random) * span;
    return drawn;
}

std::string describe(const scenario &drawn) {
    char text[256];
    (void)std::snprintf(
        text, sizeof text,
        "%s, output to a %s, delay %s, set-up %s in %d ms, SIGINT "
        "%.3f ms after set-up began",
        drawn.flowcycle ? "flowcycle" : "flowburst",
        drawn.to_pipe ? "pipe" : "file",
        drawn.early_return ? "returns early" : "ignores signals",
        drawn.setup_fails ? "fails" : "succeeds", drawn.setup_ms,
        drawn.interrupt_ms);
    return text;
}

run_result run(const scenario &drawn) {
    run_options options;
    options.program = drawn.flowcycle ? flowcycle_path() : flowburst_path();
    options.stdout_sink = drawn.to_pipe ? output_sink::pipe : output_sink::file;
    options.settings = {{"BOARDSIM_TIME_SCALE", time_scale_of(drawn)},
                        {"BOARDSIM_SETUP_MS", std::to_string(drawn.setup_ms)}};
    if (!drawn.early_return) {
        options.settings.emplace_back("BOARDSIM_DELAY_IGNORES_SIGNALS", "1");
    }
    if (drawn.setup_fails) {
        options.settings.emplace_back("BOARDSIM_SETUP_RESULT", "-1");
    }
    options.interrupt =
        interrupt_point{"wiringPiSetup begin", 1, drawn.interrupt_ms};
    return run_program(options);
}

std::vector<std::string> split_lines(const std::string &out, bool *whole) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(out.substr(start, end - start));
    }
    *whole = start == out.size();
    return lines;
}

bool allowed_sequence(const scenario &drawn,
                      const std::vector<std::string> &lines) {
    if (drawn.setup_fails) {
        return lines == std::vector<std::string>{FAILURE};
    }
    if (!drawn.flowcycle) {
        // A SIGINT after the run still ends with the stop line.
        return lines == std::vector<std::string>{START, END} ||
               lines == std::vector<std::string>{START, END, BURST_STOP} ||
               lines == std::vector<std::string>{START, BURST_STOP} ||
               lines == std::vector<std::string>{BURST_STOP};
    }
    if (lines.empty() || lines.back() != CYCLE_STOP) {
        return false;
    }
    return std::all_of(
        lines.begin(), lines.end() - 1,
        [](const std::string &line) { return line == CYCLE_LINE; });
}

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const auto &line : lines) {
        text += (text.empty() ? "\"" : ", \"") + line + "\"";
    }
    return "[" + text + "]";
}

// The outcome and every broken promise of one run.
run_record check(const scenario &drawn, const run_result &result,
                 double latency_bound_ms) {
    run_record record;
    record.drawn = drawn;
    auto broken = [&record](const std::string &kind, const std::string &what) {
        record.violations.push_back({kind, what});
    };

    bool whole = true;
    const std::vector<std::string> lines = split_lines(result.out, &whole);
    if (result.killed_by != 0) {
        broken("ended by a signal",
               "signal " + std::to_string(result.killed_by));
    }
    if (!whole) {
        broken("partial line", "output ends inside a line");
    }
    if (!allowed_sequence(drawn, lines)) {
        broken("output", joined(lines));
    }
    if (!result.err.empty()) {
        broken("standard error", result.err);
    }
    const int expected_status = drawn.setup_fails ? 1 : 0;
    if (result.killed_by == 0 && result.exit_status != expected_status) {
        broken("status", std::to_string(result.exit_status));
    }
    for (const auto &flagged : flagged_calls(result.trace)) {
        broken("misuse", flagged);
    }

    const auto writes = pump_writes(result.trace);
    const auto calls = gpio_calls(result.trace);
    if (drawn.setup_fails) {
        if (!calls.empty()) {
            broken("pin touched after failed set-up", calls.front());
        }
        record.outcome = "failed set-up";
        return record;
    }
    // Set-up's calls first: the pin made an output (an active-low pump's
    // off level written before it).
    const std::vector<std::string> setup = setup_calls();
    if (!calls.empty() &&
        (calls.size() < setup.size() ||
         !std::equal(setup.begin(), setup.end(), calls.begin()))) {
        broken("pin used before set as output", calls.front());
    }
    if (!writes.empty() && writes.back().level != PUMP_OFF_LEVEL) {
        broken("pump left on", "last write is the on level");
    }
    if (writes.empty()) {
        broken("pump left on", "no write at all");
    }
    const auto highs = static_cast<std::size_t>(
        std::count_if(writes.begin(), writes.end(), [](const pin_write &write) {
            return write.level == PUMP_ON_LEVEL;
        }));
    const bool stopped = !lines.empty() && (lines.back() == BURST_STOP ||
                                            lines.back() == CYCLE_STOP);
    // Each HIGH follows its line; a stop pending at the HIGH write takes the
    // place of the last line's HIGH.
    const std::string &announcing = drawn.flowcycle ? CYCLE_LINE : START;
    const auto announced = static_cast<std::size_t>(
        std::count(lines.begin(), lines.end(), announcing));
    const bool withheld_by_stop = stopped && highs + 1 == announced;
    const bool ran_through =
        !drawn.flowcycle && std::count(lines.begin(), lines.end(), END) == 1;
    if ((highs != announced && !withheld_by_stop) ||
        (ran_through && highs != 1)) {
        broken("HIGH writes differ from lines",
               std::to_string(highs) + " HIGH, " + std::to_string(announced) +
                   " lines");
    }

    // A stop pending before the program's last look, just before an on
    // write, takes that write's place. The look comes after whatever the
    // program traced before the write, and a program stopped (by the
    // machine's load) between the look and the write traces the write late:
    // so an on write is wrong only where the SIGINT was pending when the
    // line before it was traced.
    const long long pending_ns = result.sigint_done_ns;
    if (pending_ns >= 0) {
        long long before_ns = -1;
        for (const auto &event : result.trace) {
            if (event.what == pump_on_line() && before_ns > pending_ns) {
                char text[96];
                (void)std::snprintf(
                    text, sizeof text,
                    "HIGH %.3f ms after SIGINT, which was pending %.3f ms "
                    "before the call before it",
                    ms_between(pending_ns, event.ns),
                    ms_between(pending_ns, before_ns));
                broken("pump started after SIGINT", text);
            }
            before_ns = event.ns;
        }
    }
    // A SIGINT pending before the final LOW of a full run is still taken.
    if (ran_through && !stopped && pending_ns >= 0 && !writes.empty() &&
        writes.back().ns > pending_ns) {
        broken("stop dropped after the run",
               "SIGINT pending before the last LOW, no stop line");
    }

    if (!stopped) {
        record.outcome = "ran to its end";
        if (drawn.flowcycle || result.sigint_ns < 0) {
            return record;
        }
    } else {
        record.outcome = lines.size() == 1 ? "stopped during set-up"
                         : ran_through     ? "stopped after the run"
                                           : "stopped while running";
    }
    if (result.sigint_ns < 0) {
        broken("stop line without SIGINT", joined(lines));
        return record;
    }

    const long long effective_ns = stop_effective_ns(result);
    bool pump_on_at_signal = false;
    for (const auto &write : writes) {
        if (write.ns <= effective_ns) {
            pump_on_at_signal = write.level == PUMP_ON_LEVEL;
        }
    }
    const auto low_after = std::find_if(
        writes.begin(), writes.end(), [effective_ns](const pin_write &write) {
            return write.ns >= effective_ns && write.level == PUMP_OFF_LEVEL;
        });
    if (stopped || pump_on_at_signal) {
        if (low_after == writes.end()) {
            broken("no LOW after SIGINT", "");
        } else {
            const double latency = ms_between(effective_ns, low_after->ns);
            if (stopped) {
                record.latency_ms = latency;
            }
            if (latency_bound_ms > 0 && latency > latency_bound_ms) {
                char text[64];
                (void)std::snprintf(text, sizeof text, "%.3f ms", latency);
                broken("LOW too late", text);
            }
        }
    }
    // A pending stop is taken as a wait begins, and cuts one short: the
    // first line traced while it was pending may be a wait's begin (the
    // SIGINT came after the look before it) or its end (the wait had ended
    // by itself), but no wait begins or ends after that line. And a wait
    // that the SIGINT found before its time was up (the board's sleep ends
    // no sooner, unless a handler runs) never ends.
    const double scale = std::stod(time_scale_of(drawn));
    bool pending_seen = false;
    long long wait_due_ns = -1;
    for (const auto &event : result.trace) {
        const bool begins = event.what.rfind("delay begin ", 0) == 0;
        const bool ends = event.what.rfind("delay end ", 0) == 0;
        if ((begins || ends) && pending_seen) {
            broken("wait not cut by SIGINT", event.what);
        } else if (ends && wait_due_ns > pending_ns) {
            broken("wait not cut by SIGINT",
                   event.what + ", the SIGINT pending " +
                       std::to_string((wait_due_ns - pending_ns) / 1000) +
                       " us before its time was up");
        }
        if (begins) {
            const double ms = std::stod(event.what.substr(12));
            wait_due_ns = event.ns + std::llround(ms * scale * NS_PER_MS);
        }
        pending_seen = pending_seen || event.ns > pending_ns;
    }
    return record;
}

struct settings {
    int runs = DEFAULT_RUNS;
    int jobs = DEFAULT_JOBS;
    std::uint64_t seed = 0;
    bool seed_given = false;
    std::optional<std::uint64_t> replay;
    program_choice choice = program_choice::both;
    // 0: no bound, the latency only reported.
    double latency_bound_ms = 0;
};

const char *choice_name(program_choice choice) {
    switch (choice) {
    case program_choice::flowburst:
        return "flowburst";
    case program_choice::flowcycle:
        return "flowcycle";
    case program_choice::both:
        break;
    }
    return "both";
}

[[noreturn]] void usage() {
    (void)std::fprintf(
        stderr, "usage: flowpump_stress [--runs N] [--jobs N] [--seed S]\n"
                "                       [--program flowburst|flowcycle|both]\n"
                "                       [--latency-bound-ms MS] [--replay "
                "RUN_SEED]\n");
    std::exit(2);
}

settings parse(int argc, char **argv) {
    settings chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            usage();
        }
        const char *value = argv[++i];
        char *end = nullptr;
        if (name == "--runs") {
            chosen.runs = static_cast<int>(std::strtol(value, &end, 10));
        } else if (name == "--jobs") {
            chosen.jobs = static_cast<int>(std::strtol(value, &end, 10));
        } else if (name == "--seed") {
            chosen.seed = std::strtoull(value, &end, 0);
            chosen.seed_given = true;
        } else if (name == "--replay") {
            chosen.replay = std::strtoull(value, &end, 0);
        } else if (name == "--latency-bound-ms") {
            chosen.latency_bound_ms = std::strtod(value, &end);
        } else if (name == "--program") {
            const std::string program = value;
            end = const_cast<char *>(value + program.size());
            if (program == "flowburst") {
                chosen.choice = program_choice::flowburst;
            } else if (program == "flowcycle") {
                chosen.choice = program_choice::flowcycle;
            } else if (program != "both") {
                usage();
            }
        } else {
            usage();
        }
        if (end == value || *end != '\0') {
            usage();
        }
    }
    if (chosen.runs < 1 || chosen.jobs < 1) {
        usage();
    }
    if (!chosen.seed_given) {
        chosen.seed = std::random_device{}();
        chosen.seed = (chosen.seed << 32U) ^ std::random_device{}();
    }
    return chosen;
}

void report_violations(const run_record &record, const settings &chosen) {
    for (const auto &broken : record.violations) {
        std::printf("VIOLATION %s: %s\n", broken.kind.c_str(),
                    broken.detail.c_str());
    }
    std::printf("  run seed 0x%016" PRIx64 ": %s\n", record.drawn.seed,
                describe(record.drawn).c_str());
    std::printf("  replay: flowpump_stress --program %s --replay 0x%016" PRIx64
                "\n",
                choice_name(chosen.choice), record.drawn.seed);
}

} // namespace

int main(int argc, char **argv) {
    const settings chosen = parse(argc, argv);
    if (chosen.replay) {
        const scenario drawn = draw(*chosen.replay, chosen.choice);
        const run_result result = run(drawn);
        const run_record record = check(drawn, result, chosen.latency_bound_ms);
        std::printf("%s\noutcome: %s\nstdout:\n%s", describe(drawn).c_str(),
                    record.outcome.c_str(), result.out.c_str());
        for (const auto &event : result.trace) {
            std::printf("trace %lld %s\n", event.ns, event.what.c_str());
        }
        if (result.sigint_ns >= 0) {
            std::printf("SIGINT sent at %lld\n", result.sigint_ns);
        }
        if (!record.violations.empty()) {
            report_violations(record, chosen);
            return 1;
        }
        std::printf("no violation\n");
        return 0;
    }

    std::printf("stress: %d runs of %s, seed 0x%016" PRIx64 ", %d jobs\n",
                chosen.runs, choice_name(chosen.choice), chosen.seed,
                chosen.jobs);
    (void)std::fflush(stdout);
    std::vector<run_record> records(static_cast<std::size_t>(chosen.runs));
    std::atomic<int> next{0};
    std::mutex printing;
    auto worker = [&]() {
        for (int index; (index = next++) < chosen.runs;) {
            const scenario drawn = draw(
                splitmix64(chosen.seed + static_cast<std::uint64_t>(index)),
                chosen.choice);
            run_record record =
                check(drawn, run(drawn), chosen.latency_bound_ms);
            if (!record.violations.empty()) {
                const std::lock_guard<std::mutex> lock(printing);
                report_violations(record, chosen);
                (void)std::fflush(stdout);
            }
            records[static_cast<std::size_t>(index)] = std::move(record);
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(chosen.jobs));
    for (int job = 0; job < chosen.jobs; ++job) {
        workers.emplace_back(worker);
    }
    for (auto &running : workers) {
        running.join();
    }

    std::map<std::string, int> outcomes;
    std::map<std::string, int> kinds;
    std::map<std::string, std::vector<double>> latencies;
    int failed_runs = 0;
    for (const auto &record : records) {
        const std::string program =
            record.drawn.flowcycle ? "flowcycle" : "flowburst";
        ++outcomes[program + ": " + record.outcome];
        failed_runs += record.violations.empty() ? 0 : 1;
        for (const auto &broken : record.violations) {
            ++kinds[broken.kind];
        }
        if (record.latency_ms) {
            latencies[program].push_back(*record.latency_ms);
        }
    }
    std::printf("runs: %d\n", chosen.runs);
    for (const auto &[outcome, count] : outcomes) {
        std::printf("  %-40s %d\n", outcome.c_str(), count);
    }
    for (const auto &[program, values] : latencies) {
        std::printf("SIGINT to LOW, %s, %zu stops: p50 %.3f ms, p99 %.3f ms, "
                    "max %.3f ms",
                    program.c_str(), values.size(), quantile(values, 0.5),
                    quantile(values, 0.99), quantile(values, 1.0));
        if (chosen.latency_bound_ms > 0) {
            std::printf(" (bound %.0f ms)", chosen.latency_bound_ms);
        }
        std::printf("\n");
    }
    std::printf("violations: %d runs\n", failed_runs);
    for (const auto &[kind, count] : kinds) {
        std::printf("  %-40s %d\n", kind.c_str(), count);
    }
    return failed_runs == 0 ? 0 : 1;
}
