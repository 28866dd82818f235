#include "program_run.h"
#include "emulator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace flowpump_test {
namespace {

constexpr long long NS_PER_MS = 1000000;
// Where the child's end cannot be waited on (no pidfd), how often to look.
constexpr long long EXIT_POLL_NS = 1000000;
constexpr long long HOLD_OUTPUT_MS = 1000;

long long now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

trace_event parse_trace_line(const std::string &line) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) {
        throw std::runtime_error("malformed trace line: " + line);
    }
    return {std::stoll(line.substr(0, space)), line.substr(space + 1)};
}

// Reads the trace as the program writes it: only what is new each time, and
// only whole lines (the rest waits for the next read).
struct trace_follower {
    int fd = -1;
    std::string partial;
    std::vector<trace_event> events;
};

void follow(trace_follower &trace) {
    char buffer[4096];
    for (ssize_t count; (count = read(trace.fd, buffer, sizeof buffer)) > 0;) {
        trace.partial.append(buffer, static_cast<std::size_t>(count));
    }
    std::size_t start = 0;
    for (std::size_t end;
         (end = trace.partial.find('\n', start)) != std::string::npos;
         start = end + 1) {
        trace.events.push_back(
            parse_trace_line(trace.partial.substr(start, end - start)));
    }
    trace.partial.erase(0, start);
}

// When a chosen point of the run comes: the moment its trace line is seen.
struct point_watch {
    const interrupt_point *point = nullptr;
    int seen = 0;
    long long at_ns = -1;
};

void watch_events(point_watch &watch, const std::vector<trace_event> &events,
                  std::size_t from) {
    if (watch.point == nullptr || watch.at_ns >= 0) {
        return;
    }
    for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i].what == watch.point->event &&
            ++watch.seen == watch.point->occurrence) {
            watch.at_ns =
                events[i].ns + std::llround(watch.point->after_ms * NS_PER_MS);
            return;
        }
    }
}

bool starts_with(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) ==
               0;
}

// The child's environment: ours without any board setting or library path
// of our own, plus the run's.
std::vector<std::string> child_environment(const run_options &options,
                                           const std::string &trace_path) {
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (starts_with(text, "BOARDSIM_") ||
            starts_with(text, "WIRINGPI_CODES=") ||
            starts_with(text, "LD_LIBRARY_PATH=")) {
            continue;
        }
        env.push_back(text);
    }
    env.push_back("BOARDSIM_TRACE=" + trace_path);
    // Whichever GPIO library the programs were built against, the tests run
    // them on the simulated board.
    env.emplace_back("LD_LIBRARY_PATH=" BOARDSIM_DIR);
    for (const auto &[name, value] : options.settings) {
        env.push_back(name);
        env.back().append("=").append(value);
    }
    return env;
}

std::vector<char *> pointers_to(std::vector<std::string> &texts) {
    std::vector<char *> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto &text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Between fork and exec: only async-signal-safe calls.
[[noreturn]] void become_program(const run_options &options, char **argv,
                                 char **envp, int stdout_fd, int stderr_fd) {
    if (options.interrupt_group) {
        setpgid(0, 0);
    }
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigaction(SIGINT, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.parent_sigint == inherited_sigint::ignored) {
        plain.sa_handler = SIG_IGN;
        sigaction(SIGINT, &plain, nullptr);
    } else if (options.parent_sigint == inherited_sigint::blocked) {
        sigset_t sigint;
        sigemptyset(&sigint);
        sigaddset(&sigint, SIGINT);
        sigprocmask(SIG_BLOCK, &sigint, nullptr);
    }
    if (stdout_fd >= 0) {
        dup2(stdout_fd, STDOUT_FILENO);
    } else {
        close(STDOUT_FILENO);
    }
    dup2(stderr_fd, STDERR_FILENO);
    execve(argv[0], argv, envp);
    _exit(127);
}

// Reads what is there; false once the writing end is closed.
bool drain(int fd, std::string &into) {
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count == 0) {
            return false;
        }
        if (count < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        into.append(buffer, static_cast<std::size_t>(count));
    }
}

// A pseudo-terminal that passes output through unchanged.
void open_terminal(int *reader_fd, int *program_fd) {
    *reader_fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*reader_fd < 0 || grantpt(*reader_fd) != 0 ||
        unlockpt(*reader_fd) != 0) {
        fail("posix_openpt");
    }
    *program_fd = open(ptsname(*reader_fd), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*program_fd < 0) {
        fail("open the terminal");
    }
    termios settings{};
    tcgetattr(*program_fd, &settings);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(*program_fd, TCSANOW, &settings);
}

// The CPU time the process has run so far, in nanoseconds.
long long cpu_so_far_ns(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    in >> ns;
    return ns;
}

// The process's own high-water mark in KiB (VmHWM), 0 once it has ended.
long own_peak_rss_so_far_kb(pid_t pid) {
    const std::string key = "VmHWM:";
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (starts_with(line, key)) {
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
        }
    }
    return 0;
}

bool low_written_since(const std::vector<trace_event> &trace,
                       long long since_ns) {
    for (const auto &write : pump_writes(trace)) {
        if (write.ns >= since_ns && write.level == 0) {
            return true;
        }
    }
    return false;
}

// A descriptor that becomes readable when the child ends; -1 where the
// kernel (or an emulator) has none.
int exit_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

} // namespace

run_result run_program(const run_options &options) {
    const char *tmp = std::getenv("TMPDIR");
    std::string dir_template =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
        "/flowpump-test-XXXXXX";
    if (mkdtemp(dir_template.data()) == nullptr) {
        fail("mkdtemp");
    }
    const std::string dir = dir_template;
    const std::string trace_path = dir + "/trace";
    const std::string stdout_path = dir + "/stdout";
    const std::string stderr_path = dir + "/stderr";

    // Cross-built, the programs run under the same emulator as the tests.
    std::vector<std::string> arg_texts;
    for (const char *const *word = EMULATOR; *word != nullptr; ++word) {
        arg_texts.emplace_back(*word);
    }
    arg_texts.push_back(options.program);
    arg_texts.insert(arg_texts.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env_texts = child_environment(options, trace_path);
    std::vector<char *> argv = pointers_to(arg_texts);
    std::vector<char *> envp = pointers_to(env_texts);

    // reader_fd: where the test reads what the program prints.
    int pipe_fds[2] = {-1, -1};
    int stdout_fd = -1;
    const bool reads_output = options.stdout_sink == output_sink::pipe ||
                              options.stdout_sink == output_sink::terminal;
    if (options.stdout_sink == output_sink::pipe) {
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
            fail("pipe2");
        }
        stdout_fd = pipe_fds[1];
    } else if (options.stdout_sink == output_sink::terminal) {
        open_terminal(&pipe_fds[0], &pipe_fds[1]);
        stdout_fd = pipe_fds[1];
    } else if (options.stdout_sink == output_sink::file) {
        stdout_fd = open(stdout_path.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    const int stderr_fd = open(stderr_path.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (stderr_fd < 0 ||
        (options.stdout_sink == output_sink::file && stdout_fd < 0)) {
        fail("open output file");
    }

    // The trace exists before the program starts, so that it can be
    // watched: the runner sleeps until it grows, the output or the child's
    // end wakes it, or a chosen moment comes.
    trace_follower trace;
    trace.fd = open(trace_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    const int trace_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (trace.fd < 0 || trace_watch < 0 ||
        inotify_add_watch(trace_watch, trace_path.c_str(), IN_MODIFY) < 0) {
        fail("watch the trace");
    }
    const bool held_from_start =
        options.hold_output_at && options.hold_output_at->event.empty();
    if (held_from_start) {
        tcflow(pipe_fds[1], TCOOFF);
    }

    run_result result;
    result.started_ns = now_ns();
    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        become_program(options, argv.data(), envp.data(), stdout_fd, stderr_fd);
    }
    if (options.interrupt_group) {
        // Also here, so that the group exists before any SIGINT is sent.
        setpgid(pid, pid);
    }
    close(stderr_fd);
    if (options.stdout_sink == output_sink::file) {
        close(stdout_fd);
    }
    if (options.stdout_sink == output_sink::pipe) {
        close(pipe_fds[1]);
    }
    if (reads_output) {
        fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    }
    const int exit_fd = exit_descriptor(pid);

    const long long started_ns = result.started_ns;
    point_watch interrupt_watch;
    interrupt_watch.point = options.interrupt ? &*options.interrupt : nullptr;
    point_watch hold_watch;
    if (options.hold_output_at && !held_from_start) {
        hold_watch.point = &*options.hold_output_at;
    }
    bool output_held = held_from_start;
    bool output_open = reads_output;
    int wait_status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &wait_status, WNOHANG, &usage);
        if (done == pid) {
            break;
        }
        char notes[4096];
        while (read(trace_watch, notes, sizeof notes) > 0) {
        }
        const std::size_t first_new = trace.events.size();
        follow(trace);
        watch_events(interrupt_watch, trace.events, first_new);
        watch_events(hold_watch, trace.events, first_new);
        // A trace line comes from the program itself, after the exec: before
        // it, the process is still the forked copy of the runner.
        if (options.read_own_peak_rss && trace.events.size() > first_new) {
            result.own_peak_rss_kb =
                std::max(result.own_peak_rss_kb, own_peak_rss_so_far_kb(pid));
        }
        if (!options.cpu_mark_event.empty()) {
            for (std::size_t i = first_new; i < trace.events.size(); ++i) {
                if (trace.events[i].what == options.cpu_mark_event) {
                    result.cpu_marks_ns.push_back(cpu_so_far_ns(pid));
                }
            }
        }

        long long now = now_ns();
        if (hold_watch.at_ns >= 0 && !output_held &&
            result.output_resumed_ns < 0 && now >= hold_watch.at_ns) {
            tcflow(pipe_fds[1], TCOOFF);
            output_held = true;
        }
        if (interrupt_watch.at_ns >= 0 && result.sigint_ns < 0 &&
            now >= interrupt_watch.at_ns) {
            if (options.hold_output_at_interrupt) {
                tcflow(pipe_fds[1], TCOOFF);
                output_held = true;
            }
            result.sigint_ns = now_ns();
            kill(options.interrupt_group ? -pid : pid,
                 options.interrupt_signal);
            result.sigint_done_ns = now_ns();
            now = result.sigint_done_ns;
        }
        // The later signals that are due.
        long long next_later_ns = -1;
        while (result.sigint_ns >= 0 &&
               result.later_signals_ns.size() < options.later_signals.size()) {
            const auto &later =
                options.later_signals[result.later_signals_ns.size()];
            next_later_ns =
                result.sigint_ns + std::llround(later.after_ms * NS_PER_MS);
            if (now < next_later_ns) {
                break;
            }
            result.later_signals_ns.push_back(now_ns());
            kill(options.interrupt_group ? -pid : pid, later.signal);
            now = now_ns();
            next_later_ns = -1;
        }
        // When held output is to be resumed, -1 while it is not held.
        long long release_ns = -1;
        if (output_held && result.sigint_ns >= 0) {
            if (options.hold_output_at) {
                release_ns =
                    result.sigint_ns + HELD_OUTPUT_RELEASE_MS * NS_PER_MS;
            } else {
                release_ns =
                    low_written_since(trace.events, result.sigint_ns)
                        ? now
                        : result.sigint_ns + HOLD_OUTPUT_MS * NS_PER_MS;
            }
        }
        if (release_ns >= 0 && now >= release_ns) {
            result.output_resumed_ns = now;
            tcflow(pipe_fds[1], TCOON);
            output_held = false;
            release_ns = -1;
        }
        if (output_open) {
            output_open = drain(pipe_fds[0], result.out);
        }
        if (now - started_ns > options.timeout_ms * NS_PER_MS) {
            kill(pid, SIGKILL);
        }

        // Sleep until something of the above can change.
        long long wake_ns = started_ns + options.timeout_ms * NS_PER_MS;
        for (const long long at :
             {result.sigint_ns < 0 ? interrupt_watch.at_ns : -1LL,
              output_held || result.output_resumed_ns >= 0 ? -1LL
                                                           : hold_watch.at_ns,
              release_ns, next_later_ns}) {
            if (at >= 0) {
                wake_ns = std::min(wake_ns, at);
            }
        }
        if (exit_fd < 0) {
            wake_ns = std::min(wake_ns, now + EXIT_POLL_NS);
        }
        pollfd watched[3] = {{trace_watch, POLLIN, 0},
                             {exit_fd, POLLIN, 0},
                             {output_open ? pipe_fds[0] : -1, POLLIN, 0}};
        const long long sleep_ns = std::max(0LL, wake_ns - now_ns());
        const timespec sleep_for{static_cast<time_t>(sleep_ns / 1000000000LL),
                                 static_cast<long>(sleep_ns % 1000000000LL)};
        ppoll(watched, 3, &sleep_for, nullptr);
    }
    if (exit_fd >= 0) {
        close(exit_fd);
    }
    follow(trace);
    close(trace.fd);
    close(trace_watch);
    if (options.stdout_sink == output_sink::pipe) {
        fcntl(pipe_fds[0], F_SETFL, 0);
        drain(pipe_fds[0], result.out);
        close(pipe_fds[0]);
    } else if (options.stdout_sink == output_sink::terminal) {
        // We hold the terminal open too, so read what is there, not to EOF.
        drain(pipe_fds[0], result.out);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
    } else if (options.stdout_sink == output_sink::file) {
        result.out = read_file(stdout_path);
    }
    result.err = read_file(stderr_path);
    result.cpu_ns =
        (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
    result.peak_rss_kb = usage.ru_maxrss;
    result.trace = std::move(trace.events);
    if (WIFEXITED(wait_status)) {
        result.exit_status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.killed_by = WTERMSIG(wait_status);
    }
    for (const auto *path : {&trace_path, &stdout_path, &stderr_path}) {
        unlink(path->c_str());
    }
    rmdir(dir.c_str());
    return result;
}

std::string pin_mode_line() {
    return "pinMode " + std::to_string(PUMP_PIN) + " 1";
}

namespace {

// What every trace line of a pump write starts with.
std::string pump_write_prefix() {
    return "digitalWrite " + std::to_string(PUMP_PIN) + " ";
}

} // namespace

std::string pump_write_line(int level) {
    return pump_write_prefix() + std::to_string(level);
}

std::string delay_line(const char *stage, unsigned int ms) {
    return std::string("delay ") + stage + " " + std::to_string(ms);
}

std::string time_scale_for(unsigned int ms, double scale_at_2000_ms) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.9g",
                        scale_at_2000_ms * 2000.0 / ms);
    return text;
}

interrupt_point cycle_phase(phase which, int k, const char *stage,
                            double after_ms) {
    const bool on = which == phase::on;
    const int occurrence =
        CYCLE_ON_MS == CYCLE_OFF_MS ? 2 * k - (on ? 1 : 0) : k;
    return {delay_line(stage, on ? CYCLE_ON_MS : CYCLE_OFF_MS), occurrence,
            after_ms};
}

std::vector<pin_write> pump_writes(const std::vector<trace_event> &trace) {
    const std::string pump_write = pump_write_prefix();
    std::vector<pin_write> writes;
    for (const auto &event : trace) {
        if (starts_with(event.what, pump_write)) {
            writes.push_back(
                {event.ns, std::stoi(event.what.substr(pump_write.size()))});
        }
    }
    return writes;
}

std::vector<std::string> gpio_calls(const std::vector<trace_event> &trace) {
    std::vector<std::string> calls;
    for (const auto &event : trace) {
        if (starts_with(event.what, "pinMode ") ||
            starts_with(event.what, "digitalWrite ")) {
            calls.push_back(event.what);
        }
    }
    return calls;
}

std::vector<std::string> flagged_calls(const std::vector<trace_event> &trace) {
    std::vector<std::string> flagged;
    for (const auto &event : trace) {
        if (ends_with(event.what, " misuse") ||
            ends_with(event.what, " ignored")) {
            flagged.push_back(event.what);
        }
    }
    return flagged;
}

std::optional<long long> first_time_of(const std::vector<trace_event> &trace,
                                       const std::string &what) {
    for (const auto &event : trace) {
        if (event.what == what) {
            return event.ns;
        }
    }
    return std::nullopt;
}

double ms_between(long long from_ns, long long to_ns) {
    return static_cast<double>(to_ns - from_ns) / NS_PER_MS;
}

long long stop_effective_ns(const run_result &result) {
    return std::max(
        result.sigint_ns,
        first_time_of(result.trace, "wiringPiSetup end 0").value_or(0));
}

double quantile(std::vector<double> values, double share) {
    if (values.empty()) {
        return std::nan("");
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(
        std::lround(share * static_cast<double>(values.size() - 1)));
    return values[index];
}

std::string flowburst_path() { return FLOWBURST_PATH; }
std::string flowcycle_path() { return FLOWCYCLE_PATH; }
std::string board_driver_path() { return BOARD_DRIVER_PATH; }
std::string flowpump_off_path() { return FLOWPUMP_OFF_PATH; }

} // namespace flowpump_test
