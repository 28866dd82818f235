// Runs a program as its own process on a board and collects what it left
// behind: standard output and error, the exit status and the board's trace
// of what the program did to the pin.
//
// A board is of one of two kinds. On the simulated board the programs run
// against our stand-in for the GPIO library, which writes a trace of every
// call. On a real board (Pi 3, 4 or 5) they run against the real wiringPi,
// under qemu-user with a file view of their own: the board's identity, and
// a plain file in place of its GPIO device, mapped as the boards' driver
// maps the device (gpio_window_of), whose registers the runner reads
// as the program runs and turns into the same trace lines ("pinMode 21 1",
// "digitalWrite 21 0"). The real library has no trace of its set-up or its
// waits: only the pin's lines are there.
#ifndef FLOWPUMP_TESTS_PROGRAM_RUN_H
#define FLOWPUMP_TESTS_PROGRAM_RUN_H

#include "board_table.h"
#include "pump_settings.h"

#include <array>
#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace flowpump_test {

// The simulated board and every board of the board table
// (cmake/board_table.txt), by its name there. The real boards of a build
// (FLOWPUMP_REAL_BOARDS) run every case; the others run the cases of
// identity_test.cpp alone.
#define FLOWPUMP_BOARD(name, ...) name,
enum class board_kind { simulated, FLOWPUMP_BOARDS };
#undef FLOWPUMP_BOARD

// "Simulated", "Pi3", "Zero2W", ...: for test names.
const char *board_name(board_kind board);
bool on_real_library(board_kind board);

// The boards this test program runs its cases on: the simulated board, or
// the real boards this build's architecture serves.
const std::vector<board_kind> &boards_under_test();

// Every board of the board table that boards_under_test leaves out, by its
// identity: those the programs serve and those set-up refuses.
const std::vector<board_kind> &named_boards();

// Where a case about a board's identity runs in this test program: on that
// board under the real library, or on the simulated board given its
// identity (board_setup's identity).
board_kind board_for_identity(board_kind identity);

// Whether the programs, built for PUMP_PIN, drive the pump's line on the
// board: the board table says they drive it, the library numbers the pin as
// wiringPi does since the second revision of the Pi 1, and the board's
// header has that line at the pin. Elsewhere set-up refuses the board.
bool serves_pump_pin(board_kind board);

// How the board's set-up goes, whichever its kind.
struct board_setup {
    // Set-up fails with this errno. A real board gives EACCES (a GPIO device
    // the program may not open) and ENOENT (none at all); the simulated
    // board any.
    int fails_with = 0;
    // The library cannot identify the board: it ends the process itself.
    bool unknown_board = false;
    // Set-up is held until the run's interrupt signal, aimed at its begin,
    // has been sent (see run_options::holds): the signal lands inside it on
    // any machine. On a real board the board's identity is handed over
    // then.
    bool held = false;
    // The simulated board takes on this board's identity, its revision
    // code; simulated: its own (a Pi 4 Model B). A real board is itself.
    board_kind identity = board_kind::simulated;
};

// Output held from a chosen point is resumed this long after the SIGINT.
constexpr long long HELD_OUTPUT_RELEASE_MS = 300;

// terminal: a pseudo-terminal, so that output is line-buffered as in an
// interactive shell.
enum class output_sink { pipe, file, closed, terminal };
enum class inherited_sigint { default_action, ignored, blocked };

// What a point waits for besides its moment: that the process the runner
// started is seen (in /proc)
//   blocked_printing  blocked writing its standard output (a terminal whose
//                     output is held): the point is inside that print on
//                     any machine
//   asleep_in_hold    asleep in a held call's wait (see run_options::holds),
//                     past the few steps from the hold's trace line to it
//   ignoring_sigint   ignoring SIGINT (as /usr/bin/time does while its
//                     program runs)
enum class seen { anything, blocked_printing, asleep_in_hold, ignoring_sigint };

// after_ms after the occurrence-th trace line equal to event (an empty event
// is the moment before the program starts), once the process is seen as
// once says.
struct interrupt_point {
    std::string event;
    int occurrence = 1;
    double after_ms = 0;
    seen once = seen::anything;
};

// With once_stopped, not before the program is seen stopped (as by Ctrl-Z):
// a signal sent earlier could be taken before the stop is.
struct later_signal {
    double after_ms;
    int signal;
    bool once_stopped = false;
};

// A call of the program's GPIO library held until the runner releases it:
// the occurrence-th (from 1) "wiringPiSetup", "pinMode", "digitalWrite" or
// "delay". Its hold begins with the trace line "held <call> ...". The
// simulated board holds any of them; on a real board a library preloaded
// into the program holds pinMode and delay (set-up: board_setup::held).
struct held_call {
    std::string call;
    int occurrence = 1;
};

struct run_options {
    board_kind board = board_kind::simulated;
    board_setup setup;
    // A real board's files from make_board_files, kept across runs (as one
    // run left its registers, the next finds them); empty: a new board for
    // this run alone.
    std::string board_files;
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> settings;
    output_sink stdout_sink = output_sink::pipe;
    // The program starts without its standard input, or without its
    // standard error (then run_result's err is empty), as a program may be
    // started by one that closed them.
    bool stdin_closed = false;
    bool stderr_closed = false;
    inherited_sigint parent_sigint = inherited_sigint::default_action;
    std::optional<interrupt_point> interrupt;
    // What is sent at the interrupt point: SIGINT, the programs' stop, or
    // another signal.
    int interrupt_signal = SIGINT;
    // More signals, each after_ms after the interrupt signal was sent (to
    // the group too with interrupt_group), in this order.
    std::vector<later_signal> later_signals;
    // Calls held, at most one of each kind. The runner releases each once
    // the trace shows its hold and it has done its part there: every point
    // reached by then has had its action (the interrupt signal sent, the
    // output held, the status read; not a point that waits for a blocked
    // print, which only comes after the release), and on a real board the
    // registers have been read since, so that a write before the held call
    // is read before anything after it. A held delay also ends when a
    // signal interrupts it: a signal aimed into it lands there, however
    // slow the machine. With an active-low pump, a real board's first
    // pinMode is always held, so that set-up's order can be read.
    std::vector<held_call> holds;
    // With a terminal: output is suspended (as by Ctrl-S) just before the
    // SIGINT, and resumed once the pump line has gone LOW (a program that
    // waits for its output runs into timeout_ms).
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
    // (VmHWM, from /proc): see own_peak_rss_kb. On the simulated board the
    // program is then held at its end (after its exit handlers), so that
    // the last read comes while it still holds all it held.
    bool read_own_peak_rss = false;
    // The one processor the program runs on, or -1 for any: the benchmark
    // keeps each of its workers' programs on a processor of their own.
    int processor = -1;
    // At each of these points the process's state is read from /proc, into
    // run_result's status_reads (native builds only: under an emulator it is
    // the emulator's).
    std::vector<interrupt_point> status_points;
};

// What was read of the process at one of the run's status_points.
struct status_read {
    long long begin_ns = -1; // just before the read; -1: the point never came
    long long end_ns = -1;   // just after it
    bool read = false;       // /proc/PID/status was there and had SigBlk
    unsigned long long blocked_signals = 0; // SigBlk: bit n-1 for signal n
    // The system call it was blocked in (/proc/PID/syscall), -1 when it was
    // in none or that could not be read.
    long syscall = -1;
    // What its standard input, output and error are (/proc/PID/fd/0 to 2),
    // "" where one is closed.
    std::array<std::string, 3> streams;
};

struct trace_event {
    // The latest it can have happened: where the program traced it (on a
    // real board, the pin call trace, just after the call's write).
    long long ns;
    std::string what; // e.g. "digitalWrite 21 0", "delay begin 2000"
    // The earliest it can have happened: ns too, for every line the program
    // traced and every one the runner stamped.
    long long since_ns;
};

// The trace lines of the pump pin and of the waits, with the pin, levels and
// times this build was configured with. The waits are the simulated board's
// only. The pump's levels are the settings header's PUMP_ON_LEVEL and
// PUMP_OFF_LEVEL (HIGH and LOW, or the other way round for an active-low
// pump): every case is judged by them.
std::string pin_mode_line();            // "pinMode 21 1"
std::string pump_write_line(int level); // "digitalWrite 21 1"
std::string pump_on_line();             // pump_write_line(PUMP_ON_LEVEL)
std::string pump_off_line();            // pump_write_line(PUMP_OFF_LEVEL)
// The pin calls of a successful set-up: the pin made an output, with an
// active-low pump after its off level was written.
std::vector<std::string> setup_calls();
// setup_calls, then these.
std::vector<std::string>
setup_calls_then(const std::vector<std::string> &calls);
// The simulated board's trace of set-up's look at the board, before its pin
// calls, on its own identity: "piBoardId 17", "wpiPinToGpio 21 5".
std::vector<std::string> simulated_identity_calls();
// How many off writes set-up makes before the pin is an output.
constexpr int SETUP_OFF_WRITES = PUMP_ACTIVE_LOW ? 1 : 0;
std::string delay_line(const char *stage, unsigned int ms); // "delay end 2000"
// Where a slow pin call ends (BOARDSIM_PIN_CALL_MS): "digitalWrite end 21 1"
// for "digitalWrite 21 1".
inline std::string pin_call_end_line(const std::string &call_line) {
    const std::size_t space = call_line.find(' ');
    return call_line.substr(0, space) + " end" + call_line.substr(space);
}

// flowcycle's k-th (from 1) on- or off-phase, after_ms after its write (its
// HIGH or its LOW), on every board.
enum class phase { on, off };

// The longest wait of each program.
constexpr unsigned int LONGEST_CYCLE_PHASE_MS =
    CYCLE_ON_MS > CYCLE_OFF_MS ? CYCLE_ON_MS : CYCLE_OFF_MS;

// The simulated board's time scale that makes a wait of ms last as long as
// one of 2000 ms (the programs' times by default) at scale_at_2000_ms: each
// test keeps its length in real time, whatever times the programs were built
// with. A real board's waits take their real time: "1".
std::string time_scale_for(unsigned int ms, double scale_at_2000_ms);
std::string time_scale_on(board_kind board, unsigned int ms,
                          double scale_at_2000_ms);
interrupt_point cycle_phase(phase which, int k, double after_ms);
// A wait held until the signal aimed into it is sent (or the runner releases
// it): the held call, and the point where its hold begins ("held delay
// 2000"), after_ms later. Flowburst's run is its first wait, flowcycle's
// k-th on-phase its 2k-1-th and its k-th off-phase its 2k-th.
struct held_wait {
    held_call wait;
    interrupt_point point;
};
held_wait held_run(double after_ms = 0);
held_wait held_cycle_phase(phase which, int k, double after_ms = 0);
std::string held_line(const std::string &call_line); // "held delay 2000"
// after_ms after the program's k-th (from 1) on or off write, set-up's own
// off write not counted.
interrupt_point pump_write_point(phase level, int k, double after_ms);
// Where set-up begins: on a real board, where the library asks for the
// board's identity (seen only with a slow set-up).
std::string setup_begin_line();

struct pin_write {
    long long ns;
    int level;
    long long since_ns; // as trace_event's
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
    // Just before each held call was released, in order.
    std::vector<long long> releases_ns;
    long long started_ns = -1; // just before the fork
    long long cpu_ns = 0;      // user and system time, with waited-for children
    // ru_maxrss, which also holds the forked runner's mark before the exec.
    long peak_rss_kb = 0;
    // With read_own_peak_rss: the greatest VmHWM read, the program's own
    // address space only. Read once the program writes to the trace, the last
    // time at its last trace line, on the simulated board its hold at exit:
    // what it touches after that is not in it. 0 if never read.
    long own_peak_rss_kb = 0;
    std::vector<long long> cpu_marks_ns;
    std::vector<status_read> status_reads; // one for each status point
    std::vector<trace_event> trace;
    // On a real board: the pin's mode in its registers at the end (1 output,
    // 0 input, 2 other); -1 on the simulated board.
    int pin_mode_at_end = -1;
};

run_result run_program(const run_options &options);

// Where the library finds a real board's GPIO device.
const char *gpio_device_of(board_kind board);

// A real board's files, to keep across runs, and their removal.
std::string make_board_files(board_kind board, const board_setup &setup);
void remove_board_files(const std::string &files);
// The file that stands in for the board's GPIO device among them.
std::string board_device_file(const std::string &files, board_kind board);

// The trace helpers. pump_writes: the writes that reached the line, from the
// moment the pin was first made an output (before, the pin only keeps the
// level for then); all of them where the trace shows no pinMode.
std::vector<pin_write> pump_writes(const std::vector<trace_event> &trace);
std::vector<std::string> gpio_calls(const std::vector<trace_event> &trace);
std::vector<std::string> flagged_calls(const std::vector<trace_event> &trace);
std::optional<long long> first_time_of(const std::vector<trace_event> &trace,
                                       const std::string &what);
double ms_between(long long from_ns, long long to_ns);
// When set-up was over (on a real board: when the board's identity was
// handed over), if the trace shows it.
std::optional<long long> setup_done_ns(const run_result &result);
// When a SIGINT could stop the program: it is held back while the library
// sets up.
long long stop_effective_ns(const run_result &result);
// The pin is an output at the end of the run: traced by the simulated board,
// read from the registers on a real one.
bool pin_is_output_at_end(const run_result &result);

// The value below which share of the values lie (0.5: the median); NaN for
// none.
double quantile(std::vector<double> values, double share);

// The programs under test: this build's, or with FLOWPUMP_TEST_PROGRAMS_ROOT
// set, those installed under that root (a package's files, unpacked there).
std::string flowburst_path();
std::string flowcycle_path();
std::string board_driver_path();
std::string flowpump_off_path();

// The first line of what the library prints on standard error on a board it
// cannot identify (the rest names the machine), as the simulated board
// prints it too.
inline const std::string UNKNOWN_BOARD_FIRST_LINE =
    "Oops: Unable to determine Raspberry Pi board revision from "
    "/proc/device-tree/system/linux,revision and from /proc/cpuinfo\n";
std::string first_line_of(const std::string &text);

} // namespace flowpump_test

#endif
