#include "bench_measure.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace flowpump_bench {

namespace {

using namespace flowpump_test;

constexpr long long RUN_TIMEOUT_MS = 60000;
constexpr double NS_PER_MS = 1e6;

std::string scale_text(double scale) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%g", scale);
    return text;
}

// The process's CPU time per cycle, between the HIGH writes LONG_RUN_CYCLES
// apart that the runner marked.
std::optional<double> cpu_per_cycle_ms(const run_result &result) {
    const auto &marks = result.cpu_marks_ns;
    if (marks.size() > LONG_RUN_CYCLES && marks.front() >= 0) {
        return static_cast<double>(marks[LONG_RUN_CYCLES] - marks.front()) /
               NS_PER_MS / LONG_RUN_CYCLES;
    }
    return std::nullopt;
}

// The pump's writes: the first HIGH, the periods between HIGHs and the hold
// of each on-phase that ran its course before the SIGINT, and the stop
// latency from the SIGINT to the LOW after it.
void read_writes(const run_result &result, const subject &who, sample *got) {
    const auto writes = pump_writes(result.trace);
    got->pump_left_on = writes.empty() || writes.back().level != PUMP_OFF_LEVEL;
    const long long stop_ns =
        result.sigint_ns >= 0 ? result.sigint_ns : (1LL << 62);
    std::optional<long long> last_high;
    std::optional<long long> running_since;
    for (const auto &write : writes) {
        if (write.level == PUMP_ON_LEVEL && write.ns < stop_ns) {
            if (!got->exec_to_high_ms) {
                got->exec_to_high_ms = ms_between(result.started_ns, write.ns);
            }
            if (last_high) {
                got->period_ms.push_back(ms_between(*last_high, write.ns));
            }
            last_high = write.ns;
            running_since = write.ns;
        } else if (write.level == PUMP_OFF_LEVEL && running_since &&
                   write.ns < stop_ns) {
            // An on-phase that ran its course, not one cut by the SIGINT.
            got->hold_error_ms.push_back(std::fabs(
                ms_between(*running_since, write.ns) - on_ms_of(who)));
            running_since.reset();
        } else if (write.level == PUMP_OFF_LEVEL && write.ns >= stop_ns &&
                   !got->latency_ms) {
            got->latency_ms = ms_between(result.sigint_ns, write.ns);
        }
    }
}

} // namespace

run_options options_for(const subject &who, run_kind kind, double after_ms,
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
    return options;
}

sample sample_of(const run_result &result, const subject &who, run_kind kind,
                 double after_ms) {
    sample got;
    got.kind = kind;
    got.cpu_ms = static_cast<double>(result.cpu_ns) / NS_PER_MS;
    got.started_ns = result.started_ns;
    got.stop_moment_ms = after_ms;
    got.peak_rss_kb = result.own_peak_rss_kb;
    got.cpu_per_cycle_ms = cpu_per_cycle_ms(result);
    read_writes(result, who, &got);
    if (kind != run_kind::latency) {
        got.latency_ms.reset(); // a stop at a set moment, not a drawn one
    }
    return got;
}

sample measure(const subject &who, run_kind kind, double after_ms,
               double stop_scale, int processor) {
    return sample_of(
        run_program(options_for(who, kind, after_ms, stop_scale, processor)),
        who, kind, after_ms);
}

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

} // namespace flowpump_bench
