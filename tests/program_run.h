// Runs a program as its own process against the simulated board and collects
// what it left behind: standard output and error, the exit status and the
// board's trace of every GPIO call.
#ifndef FLOWPUMP_TESTS_PROGRAM_RUN_H
#define FLOWPUMP_TESTS_PROGRAM_RUN_H

#include "pump_settings.h"

#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace flowpump_test {

// Generous, so that a loaded machine or an emulated one does not fail a run
// that is right; the benchmark measures the real figures.
constexpr long long STOP_LATENCY_LIMIT_MS = 250;
constexpr long long HOLD_OVERRUN_LIMIT_MS = 400;
// Output held from a chosen point is resumed this long after the SIGINT.
constexpr long long HELD_OUTPUT_RELEASE_MS = 300;

// terminal: a pseudo-terminal, so that output is line-buffered as in an
// interactive shell.
enum class output_sink { pipe, file, closed, terminal };
enum class inherited_sigint { default_action, ignored, blocked };

// after_ms after the occurrence-th trace line equal to event; an empty event
// is the moment before the program starts.
struct interrupt_point {
    std::string event;
    int occurrence = 1;
    double after_ms = 0;
};

struct later_signal {
    double after_ms;
    int signal;
};

struct run_options {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> settings;
    output_sink stdout_sink = output_sink::pipe;
    inherited_sigint parent_sigint = inherited_sigint::default_action;
    std::optional<interrupt_point> interrupt;
    // What is sent at the interrupt point: SIGINT, the programs' stop, or
    // another signal.
    int interrupt_signal = SIGINT;
    // More signals, each after_ms after the interrupt signal was sent (to
    // the group too with interrupt_group), in this order.
    std::vector<later_signal> later_signals;
    // With a terminal: output is suspended (as by Ctrl-S) just before the
    // SIGINT, and resumed once the pump line has gone LOW or a second passed.
    bool hold_output_at_interrupt = false;
    // With a terminal: output is suspended at this point instead, so that
    // the program is blocked printing when the SIGINT comes, and resumed
    // HELD_OUTPUT_RELEASE_MS after the SIGINT.
    std::optional<interrupt_point> hold_output_at;
    // Then the program is killed with SIGKILL.
    long long timeout_ms = 60000;
    // The program leads a process group of its own, and the SIGINT goes to
    // the whole group, as a terminal's Ctrl-C does.
    bool interrupt_group = false;
    // At each occurrence of this trace line, the process's own CPU time so
    // far is read (from /proc: it excludes children).
    std::string cpu_mark_event;
    // At every new trace line, the process's own high-water mark is read
    // (VmHWM, from /proc): see own_peak_rss_kb.
    bool read_own_peak_rss = false;
};

struct trace_event {
    long long ns;
    std::string what; // e.g. "digitalWrite 21 0", "delay begin 2000"
};

// The trace lines of the pump pin and of the waits, with the pin and times
// this build was configured with.
std::string pin_mode_line();            // "pinMode 21 1"
std::string pump_write_line(int level); // "digitalWrite 21 1"
std::string delay_line(const char *stage, unsigned int ms); // "delay end 2000"

// flowcycle's k-th (from 1) on- or off-phase, where its wait begins or ends
// (stage "begin" or "end"). The on- and off-phases may have the same length,
// so that their waits trace alike: then they are counted together.
enum class phase { on, off };

// The longest wait of each program.
constexpr unsigned int LONGEST_CYCLE_PHASE_MS =
    CYCLE_ON_MS > CYCLE_OFF_MS ? CYCLE_ON_MS : CYCLE_OFF_MS;

// The board's time scale that makes a wait of ms last as long as one of
// 2000 ms (the programs' times by default) at scale_at_2000_ms: each test
// keeps its length in real time, whatever times the programs were built
// with.
std::string time_scale_for(unsigned int ms, double scale_at_2000_ms);
interrupt_point cycle_phase(phase which, int k, const char *stage,
                            double after_ms);

struct pin_write {
    long long ns;
    int level;
};

struct run_result {
    std::string out;
    std::string err;
    int exit_status = -1; // -1 when ended by a signal
    int killed_by = 0;    // the signal that ended it, if any
    // When SIGINT (or the run's interrupt_signal) was sent, -1 if never.
    long long sigint_ns = -1;
    // When kill had returned: from then on the signal is pending for sure.
    long long sigint_done_ns = -1;
    long long output_resumed_ns = -1;
    // Just before each of the later signals that was sent: a program it
    // wakes may run before kill returns.
    std::vector<long long> later_signals_ns;
    long long started_ns = -1; // just before the fork
    long long cpu_ns = 0;      // user and system time, with waited-for children
    // ru_maxrss, which also holds the forked runner's mark before the exec.
    long peak_rss_kb = 0;
    // With read_own_peak_rss: the greatest VmHWM read, the program's own
    // address space only. Read once the program writes to the trace, the last
    // time at its last trace line: what it touches after that, on its way
    // out, is not in it. 0 if never read.
    long own_peak_rss_kb = 0;
    std::vector<long long> cpu_marks_ns;
    std::vector<trace_event> trace;
};

run_result run_program(const run_options &options);

// The trace helpers.
std::vector<pin_write> pump_writes(const std::vector<trace_event> &trace);
std::vector<std::string> gpio_calls(const std::vector<trace_event> &trace);
std::vector<std::string> flagged_calls(const std::vector<trace_event> &trace);
std::optional<long long> first_time_of(const std::vector<trace_event> &trace,
                                       const std::string &what);
double ms_between(long long from_ns, long long to_ns);
// When a SIGINT could stop the program: it is held back while the library
// sets up.
long long stop_effective_ns(const run_result &result);

// The value below which share of the values lie (0.5: the median); NaN for
// none.
double quantile(std::vector<double> values, double share);

std::string flowburst_path();
std::string flowcycle_path();
std::string board_driver_path();
std::string flowpump_off_path();

// What the simulated board prints on standard error when it is set to be a
// board that the library cannot identify (BOARDSIM_UNKNOWN_BOARD).
inline const std::string UNKNOWN_BOARD_MESSAGE =
    "wiringPiSetup: this board is not one the library knows\n";

} // namespace flowpump_test

#endif
