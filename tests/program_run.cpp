#include "program_run.h"
#include "emulator.h"
#include "gpio_block.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#ifndef REAL_BOARD_QEMU
#define REAL_BOARD_QEMU ""
#endif
#ifndef REAL_BOARD_SYSROOT
#define REAL_BOARD_SYSROOT ""
#endif
#ifndef REAL_WIRINGPI_LIBRARY_DIR
#define REAL_WIRINGPI_LIBRARY_DIR ""
#endif
#ifndef HELD_CALLS_LIBRARY
#define HELD_CALLS_LIBRARY ""
#endif

namespace flowpump_test {
namespace {

constexpr long long NS_PER_MS = 1000000;
// Where the child's end cannot be waited on (no pidfd), how often to look.
constexpr long long EXIT_POLL_NS = 1000000;
// While the runner waits for the program to block printing or to stop, how
// often it looks.
constexpr long long STATE_POLL_NS = 1000000;
// From linux/capability.h, which clashes with the C library's headers.
constexpr int CAP_DAC_OVERRIDE_NUMBER = 1;
constexpr int CAP_DAC_READ_SEARCH_NUMBER = 2;
constexpr unsigned CAPABILITY_VERSION_3 = 0x20080522;
// The kernel reads and fills in the members the runner does not touch.
struct capability_header {
    // cppcheck-suppress unusedStructMember
    unsigned version;
    // cppcheck-suppress unusedStructMember
    int pid;
};
struct capability_sets {
    // cppcheck-suppress unusedStructMember
    unsigned effective;
    // cppcheck-suppress unusedStructMember
    unsigned permitted;
    unsigned inheritable;
};
// How often a real board's registers are read.
constexpr long long REGISTER_POLL_NS = 200000;

// The tests' clock and waits, like every target's, use a 64-bit time_t, on
// 32-bit builds too (see the top-level CMakeLists.txt).
static_assert(sizeof(time_t) == 8, "time_t must be 64 bits");

long long now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A new folder in TMPDIR (else /tmp), named after prefix.
std::string make_temporary_folder(const char *prefix) {
    const char *tmp = std::getenv("TMPDIR");
    std::string path =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" +
        prefix + "-XXXXXX";
    if (mkdtemp(path.data()) == nullptr) {
        fail("mkdtemp");
    }
    return path;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A line that is no trace line was written into the board's device by the
// program: kept, as stray output, with no time of its own.
trace_event parse_trace_line(const std::string &line) {
    const std::size_t space = line.find(' ');
    if (space == 0 || space == std::string::npos ||
        line.find_first_not_of("0123456789") != space) {
        return {-1, "stray output: " + line, -1};
    }
    const long long ns = std::stoll(line.substr(0, space));
    return {ns, line.substr(space + 1), ns};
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
    long long event_ns = -1;
    long long at_ns = -1;
};

// A point without an event is reached at the start.
void watch_start(point_watch &watch, long long started_ns) {
    if (watch.point != nullptr && watch.point->event.empty()) {
        watch.event_ns = started_ns;
        watch.at_ns =
            started_ns + std::llround(watch.point->after_ms * NS_PER_MS);
    }
}

void watch_events(point_watch &watch, const std::vector<trace_event> &events,
                  std::size_t from) {
    if (watch.point == nullptr || watch.at_ns >= 0) {
        return;
    }
    for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i].what == watch.point->event &&
            ++watch.seen == watch.point->occurrence) {
            watch.event_ns = events[i].ns;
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

const board_model &model_of(board_kind board) {
    static const char *const NAMES[] = {
        "",         "pi3",      "pi4",  "pi5",  "pi2",      "zero2w",
        "pi400",    "pi500",    "cm4",  "cm5",  "cm3",      "cm3plus",
        "pi1bplus", "pi1aplus", "pi1b", "pi1a", "pi1brev1", "cm1"};
    return *board_model_named(NAMES[static_cast<int>(board)]);
}

// The revision code as the firmware writes it in /proc/cpuinfo: four hex
// digits at least, as on a Pi 1 ("0002"), six on every later board.
std::string revision_text(board_kind board) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "%04x", model_of(board).revision);
    return text;
}

// The child's environment: ours without any board setting, library path or
// emulator setting of our own, plus the run's.
std::vector<std::string> child_environment(const run_options &options,
                                           const std::string &trace_path) {
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (starts_with(text, "BOARDSIM_") || starts_with(text, "WIRINGPI_") ||
            starts_with(text, "QEMU_") || starts_with(text, "FLOWPUMP_HOLD") ||
            starts_with(text, "LD_LIBRARY_PATH=") ||
            starts_with(text, "LD_PRELOAD=")) {
            continue;
        }
        env.push_back(text);
    }
    // Whichever GPIO library the programs were built against, the tests run
    // them against the board's: the simulated board, or the real library.
    const bool real = on_real_library(options.board);
    if (real) {
        env.emplace_back("LD_LIBRARY_PATH=" REAL_WIRINGPI_LIBRARY_DIR);
    } else {
        env.push_back("BOARDSIM_TRACE=" + trace_path);
        env.emplace_back("LD_LIBRARY_PATH=" BOARDSIM_DIR);
    }
    if (!real && options.setup.fails_with != 0) {
        env.push_back("BOARDSIM_SETUP_ERRNO=" +
                      std::to_string(options.setup.fails_with));
    }
    if (!real && options.setup.unknown_board) {
        env.emplace_back("BOARDSIM_UNKNOWN_BOARD=1");
    }
    if (!real && options.setup.identity != board_kind::simulated) {
        env.push_back("BOARDSIM_BOARD_REVISION=" +
                      revision_text(options.setup.identity));
    }
    // The simulated board's own settings mean nothing to the real library.
    for (const auto &[name, value] : options.settings) {
        if (!real || !starts_with(name, "BOARDSIM_")) {
            env.push_back(name);
            env.back().append("=").append(value);
        }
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

// Takes CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH away for good, so that the
// program after exec cannot get them back: from the bounding set, which
// root's exec would fill its permitted set from, and from the inheritable
// set (and with it the ambient one), which exec keeps whoever runs it (root
// in a container has them there). Raw system calls: async-signal-safe. The
// runner's own effective set is left: it is about to exec.
void drop_permission_override() {
    (void)prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE_NUMBER, 0, 0, 0);
    (void)prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH_NUMBER, 0, 0, 0);
    capability_header header{CAPABILITY_VERSION_3, 0};
    capability_sets sets[2]{};
    if (syscall(SYS_capget, &header, sets) != 0) {
        return;
    }
    sets[0].inheritable &=
        ~((1U << CAP_DAC_OVERRIDE_NUMBER) | (1U << CAP_DAC_READ_SEARCH_NUMBER));
    (void)syscall(SYS_capset, &header, sets);
}

// Between fork and exec: only async-signal-safe calls.
[[noreturn]] void become_program(const run_options &options, char **argv,
                                 char **envp, int stdout_fd, int stderr_fd) {
    if (options.interrupt_group) {
        setpgid(0, 0);
    }
    // A user without access to the GPIO device: one who cannot override a
    // file's permissions, whatever capability sets the tests started with.
    if (on_real_library(options.board) && options.setup.fails_with == EACCES) {
        drop_permission_override();
    }
    if (options.processor >= 0) {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(options.processor, &only);
        (void)sched_setaffinity(0, sizeof only, &only);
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

// The process's blocked signals and the system call it is in.
status_read read_status(pid_t pid) {
    status_read state;
    state.begin_ns = now_ns();
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
        if (starts_with(line, "SigBlk:")) {
            state.blocked_signals = std::stoull(line.substr(7), nullptr, 16);
            state.read = true;
        }
    }
    // "<number> <arguments...>", or "running", or "-1 ..." outside a call.
    std::ifstream syscall_file(proc + "/syscall");
    if (!(syscall_file >> state.syscall)) {
        state.syscall = -1;
    }
    state.end_ns = now_ns();
    return state;
}

std::string read_proc(pid_t pid, const char *file) {
    return read_file("/proc/" + std::to_string(pid) + "/" + file);
}

// Blocked in write(2) on its standard output, where the terminal holds it:
// asleep in the terminal's wait (wait_woken) inside a system call whose
// first argument is 1. Read from /proc as text and raw arguments, so that it
// holds for a program under qemu-user too, and for a runner that is.
bool blocked_printing(pid_t pid) {
    const std::string wchan = read_proc(pid, "wchan");
    std::istringstream call(read_proc(pid, "syscall"));
    std::string number;
    std::string first_argument;
    call >> number >> first_argument;
    return wchan == "wait_woken" && first_argument == "0x1";
}

// Stopped by a signal, as by Ctrl-Z ("T" in /proc/PID/stat).
bool stopped(pid_t pid) {
    const std::string stat = read_proc(pid, "stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() &&
           stat[name_end + 2] == 'T';
}

// Asleep in poll(2), as a held call waits: the kernel's poll_schedule_timeout
// in /proc/PID/wchan.
bool asleep_in_poll(pid_t pid) {
    return read_proc(pid, "wchan").rfind("poll_schedule_timeout", 0) == 0;
}

// SIGINT is ignored (SigIgn in /proc/PID/status).
bool ignores_sigint(pid_t pid) {
    std::istringstream status(read_proc(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        if (starts_with(line, "SigIgn:")) {
            const unsigned long long ignored =
                std::stoull(line.substr(7), nullptr, 16);
            return ((ignored >> (SIGINT - 1)) & 1U) != 0;
        }
    }
    return false;
}

bool seen_as(pid_t pid, seen state) {
    switch (state) {
    case seen::blocked_printing:
        return blocked_printing(pid);
    case seen::asleep_in_hold:
        return asleep_in_poll(pid);
    case seen::ignoring_sigint:
        return ignores_sigint(pid);
    case seen::anything:
        break;
    }
    return true;
}

// A watched point whose moment has come, with what it waits for (its once),
// and on a real board a read of the registers since its event
// (registers_read_ns, the last read), so that a write before the point is
// read before what the runner does there.
bool point_due(const point_watch &watch, long long now, pid_t pid,
               long long registers_read_ns) {
    return watch.at_ns >= 0 && now >= watch.at_ns &&
           registers_read_ns > watch.event_ns &&
           seen_as(pid, watch.point->once);
}

// A held call, its hold seen or not, its release given or not.
struct held_call_watch {
    std::string held_prefix; // "held delay"
    long long held_ns = -1;
    bool released = false;
};

// The trace line "held <call>" or "held <call> ...".
bool is_hold_of(const std::string &what, const std::string &prefix) {
    return starts_with(what, prefix) &&
           (what.size() == prefix.size() || what[prefix.size()] == ' ');
}

// Where the runner still has to act: a point reached (its event seen) whose
// action has not come. A point that waits for a blocked print is not one:
// the print comes after the release.
bool action_due(const point_watch &watch, bool done) {
    return watch.point != nullptr && watch.at_ns >= 0 && !done &&
           watch.point->once != seen::blocked_printing;
}

bool off_written_since(const std::vector<trace_event> &trace,
                       long long since_ns) {
    for (const auto &write : pump_writes(trace)) {
        if (write.ns >= since_ns && write.level == PUMP_OFF_LEVEL) {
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

// A real board's files: root is the program's view of the file system,
// every path the library reads.
struct board_paths {
    std::string root;
    std::string revision; // the device tree's, where the library looks first
    std::string cpuinfo;
    std::string device;
};

board_paths paths_of(const std::string &files, board_kind board) {
    const std::string root = files + "/root";
    return {root, root + "/proc/device-tree/system/linux,revision",
            root + "/proc/cpuinfo",
            root + gpio_device_path(model_of(board).chip)};
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) {
        fail("write " + path);
    }
}

// The revision code as the device tree holds it: big-endian.
std::string revision_bytes(board_kind board) {
    const std::uint32_t code = model_of(board).revision;
    return {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
            static_cast<char>(code >> 8), static_cast<char>(code)};
}

// Where the machine has a GPIO device of its own, a path missing from the
// program's view would lead the library to it (qemu-user falls back to the
// machine's file): the real library is run only where there is none.
void refuse_a_machine_with_gpio() {
    for (const char *device : {"/dev/gpiomem", "/dev/gpiomem0"}) {
        if (access(device, F_OK) == 0) {
            throw std::runtime_error(
                std::string("this machine has a GPIO device of its own (") +
                device + "): the real library is not run here");
        }
    }
}

// The real board's side of a run: its registers, and its identity where the
// library is kept waiting for it.
struct real_board_watch {
    std::optional<gpio_block> block;
    std::string revision_path;
    bool setup_held = false;
    bool unknown = false;
    int identity_fd = -1;
    bool identity_given = false;
    // When the registers were last read, and the read before.
    long long last_poll_ns = -1;
};

// Reads the registers; with a held set-up, sees it begin (the library opens
// the board's identity, a named pipe here, and waits for it).
void poll_real_board(real_board_watch &watch,
                     std::vector<trace_event> &events) {
    const long long previous_ns = watch.last_poll_ns;
    const long long now = now_ns();
    watch.last_poll_ns = now;
    if (watch.block) {
        for (auto &event : poll_gpio_block(*watch.block)) {
            events.push_back({now, std::move(event), previous_ns});
        }
    }
    if (watch.setup_held && watch.identity_fd < 0 && !watch.identity_given) {
        // Opens only once the library has the other end open for reading.
        watch.identity_fd = open(watch.revision_path.c_str(),
                                 O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (watch.identity_fd >= 0) {
            const long long opened_ns = now_ns();
            events.push_back({opened_ns, setup_begin_line(), opened_ns});
        }
    }
}

// Ends a held set-up on a real board: the library is given its identity.
void give_identity(real_board_watch &watch, board_kind board,
                   std::vector<trace_event> &events) {
    if (!watch.unknown) {
        // From now on the identity is there to read at once, as on a board:
        // the library reads it again after its set-up. In place before the
        // library's first read ends, so that no later open finds the pipe.
        const std::string file = watch.revision_path + ".given";
        write_file(file, revision_bytes(board));
        if (rename(file.c_str(), watch.revision_path.c_str()) != 0) {
            fail("rename " + file);
        }
        const std::string bytes = revision_bytes(board);
        (void)!write(watch.identity_fd, bytes.data(), bytes.size());
    }
    close(watch.identity_fd);
    watch.identity_fd = -1;
    watch.identity_given = true;
    const long long given_ns = now_ns();
    events.push_back({given_ns, "board identity given", given_ns});
}

// The holds as the board (BOARDSIM_HOLD) or the preloaded library
// (FLOWPUMP_HOLD) reads them: "pinMode:1,delay:3".
std::string holds_setting(const std::vector<held_call> &holds) {
    std::string setting;
    for (const auto &held : holds) {
        setting += (setting.empty() ? "" : ",") + held.call + ":" +
                   std::to_string(held.occurrence);
    }
    return setting;
}

// The calls the board or the preloaded library holds in this run.
std::vector<held_call> calls_to_hold(const run_options &options) {
    std::vector<held_call> holds = options.holds;
    auto holds_call = [&holds](const std::string &call) {
        return std::any_of(
            holds.begin(), holds.end(),
            [&call](const held_call &held) { return held.call == call; });
    };
    if (!on_real_library(options.board)) {
        if (options.setup.held && !holds_call("wiringPiSetup")) {
            holds.push_back({"wiringPiSetup", 1});
        }
        return holds;
    }
    for (const auto &held : holds) {
        if (held.call != "pinMode" && held.call != "delay") {
            throw std::runtime_error("a real board holds only pinMode and "
                                     "delay (its set-up: board_setup::held), "
                                     "not " +
                                     held.call);
        }
    }
    // Set-up writes the off level microseconds before it makes the pin an
    // output: held between them, the two are read in polls of their own.
    if (PUMP_ACTIVE_LOW && !holds_call("pinMode")) {
        holds.push_back({"pinMode", 1});
    }
    return holds;
}

} // namespace

run_result run_program(const run_options &options) {
    const std::string dir = make_temporary_folder("flowpump-test");
    const std::string trace_path = dir + "/trace";
    const std::string stdout_path = dir + "/stdout";
    const std::string stderr_path = dir + "/stderr";

    const bool real = on_real_library(options.board);
    std::string board_files = options.board_files;
    if (real) {
        refuse_a_machine_with_gpio();
        if (options.setup.identity != board_kind::simulated &&
            options.setup.identity != options.board) {
            throw std::runtime_error(
                std::string("a real board has its own identity: ") +
                board_name(options.board) + " cannot be " +
                board_name(options.setup.identity));
        }
        if (board_files.empty()) {
            board_files = make_board_files(options.board, options.setup);
        }
    }
    // Cross-built, the programs run under the same emulator as the tests; on
    // a real board, under qemu-user with the board's view of the files.
    std::vector<std::string> arg_texts;
    if (real) {
        arg_texts = {REAL_BOARD_QEMU, "-L",
                     paths_of(board_files, options.board).root};
    } else {
        for (const char *const *word = EMULATOR; *word != nullptr; ++word) {
            arg_texts.emplace_back(*word);
        }
    }
    arg_texts.push_back(options.program);
    arg_texts.insert(arg_texts.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env_texts = child_environment(options, trace_path);

    // The held calls' releases: a byte each into a named pipe that the
    // runner holds open for writing from before the start.
    const std::vector<held_call> holds = calls_to_hold(options);
    const std::string release_path = dir + "/release";
    int release_fd = -1;
    if (!holds.empty()) {
        if (mkfifo(release_path.c_str(), 0600) != 0) {
            fail("mkfifo " + release_path);
        }
        release_fd = open(release_path.c_str(), O_RDWR | O_CLOEXEC);
        if (release_fd < 0) {
            fail("open " + release_path);
        }
        if (real) {
            env_texts.push_back("FLOWPUMP_HOLD=" + holds_setting(holds));
            env_texts.push_back("FLOWPUMP_HOLD_RELEASE=" + release_path);
            env_texts.push_back("FLOWPUMP_HOLD_TRACE=" + trace_path);
            // To the program's loader alone: the emulator itself may be of
            // another machine than the library.
            arg_texts.insert(arg_texts.begin() + 3,
                             {"-E", "LD_PRELOAD=" HELD_CALLS_LIBRARY});
        } else {
            env_texts.push_back("BOARDSIM_HOLD=" + holds_setting(holds));
            env_texts.push_back("BOARDSIM_RELEASE=" + release_path);
        }
    }
    std::vector<held_call_watch> hold_watches;
    hold_watches.reserve(holds.size() + 1);
    for (const auto &held : holds) {
        hold_watches.push_back({"held " + held.call});
    }
    // A real board's held set-up shows as its begin.
    if (real && options.setup.held) {
        hold_watches.push_back({setup_begin_line()});
    }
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

    real_board_watch real_watch;
    if (real) {
        const board_paths paths = paths_of(board_files, options.board);
        if (access(paths.device.c_str(), F_OK) == 0) {
            // A device the program may not open, the runner still reads:
            // opened here, before the program starts, and closed to it again.
            const bool closed_to_the_program =
                options.setup.fails_with == EACCES;
            if (closed_to_the_program) {
                chmod(paths.device.c_str(), 0600);
            }
            const board_model &model = model_of(options.board);
            real_watch.block = open_gpio_block(model.chip, paths.device,
                                               PUMP_PIN, model.bcm_numbering);
            if (closed_to_the_program) {
                chmod(paths.device.c_str(), 0);
            }
        }
        real_watch.revision_path = paths.revision;
        real_watch.setup_held = options.setup.held;
        real_watch.unknown = options.setup.unknown_board;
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
    watch_start(interrupt_watch, started_ns);
    point_watch output_watch;
    if (options.hold_output_at && !held_from_start) {
        output_watch.point = &*options.hold_output_at;
    }
    std::vector<point_watch> status_watches(options.status_points.size());
    for (std::size_t i = 0; i < status_watches.size(); ++i) {
        status_watches[i].point = &options.status_points[i];
        watch_start(status_watches[i], started_ns);
    }
    result.status_reads.resize(status_watches.size());
    bool output_held = held_from_start;
    bool output_open = reads_output;
    int wait_status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &wait_status, WNOHANG, &usage);
        if (done == pid) {
            break;
        }
        const std::size_t first_new = trace.events.size();
        if (real) {
            poll_real_board(real_watch, trace.events);
        }
        char notes[4096];
        while (read(trace_watch, notes, sizeof notes) > 0) {
        }
        follow(trace);
        watch_events(interrupt_watch, trace.events, first_new);
        watch_events(output_watch, trace.events, first_new);
        for (auto &held : hold_watches) {
            for (std::size_t i = first_new;
                 i < trace.events.size() && held.held_ns < 0; ++i) {
                if (is_hold_of(trace.events[i].what, held.held_prefix)) {
                    held.held_ns = trace.events[i].ns;
                }
            }
        }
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
        // Points that wait for the program: blocked printing, or stopped.
        bool waits_for_program = false;
        const long long registers_read_ns =
            real ? real_watch.last_poll_ns : LLONG_MAX;
        // Before the interrupt, which may be due at the same moment.
        for (std::size_t i = 0; i < status_watches.size(); ++i) {
            watch_events(status_watches[i], trace.events, first_new);
            if (result.status_reads[i].begin_ns >= 0) {
                continue;
            }
            if (point_due(status_watches[i], now, pid, registers_read_ns)) {
                result.status_reads[i] = read_status(pid);
                now = now_ns();
            } else if (status_watches[i].at_ns >= 0 &&
                       now >= status_watches[i].at_ns) {
                waits_for_program = true;
            }
        }
        if (output_watch.at_ns >= 0 && !output_held &&
            result.output_resumed_ns < 0 && now >= output_watch.at_ns) {
            tcflow(pipe_fds[1], TCOOFF);
            output_held = true;
        }
        if (result.sigint_ns < 0 &&
            point_due(interrupt_watch, now, pid, registers_read_ns)) {
            if (options.hold_output_at_interrupt) {
                tcflow(pipe_fds[1], TCOOFF);
                output_held = true;
            }
            result.sigint_ns = now_ns();
            kill(options.interrupt_group ? -pid : pid,
                 options.interrupt_signal);
            result.sigint_done_ns = now_ns();
            now = result.sigint_done_ns;
        } else if (result.sigint_ns < 0 && interrupt_watch.at_ns >= 0 &&
                   now >= interrupt_watch.at_ns) {
            waits_for_program = true;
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
            if (later.once_stopped && !stopped(pid)) {
                waits_for_program = true;
                next_later_ns = -1;
                break;
            }
            result.later_signals_ns.push_back(now_ns());
            kill(options.interrupt_group ? -pid : pid, later.signal);
            now = now_ns();
            next_later_ns = -1;
        }
        // The held calls whose hold the runner is done with.
        bool due = action_due(interrupt_watch, result.sigint_ns >= 0) ||
                   action_due(output_watch,
                              output_held || result.output_resumed_ns >= 0);
        for (std::size_t i = 0; i < status_watches.size(); ++i) {
            due = due || action_due(status_watches[i],
                                    result.status_reads[i].begin_ns >= 0);
        }
        for (auto &held : hold_watches) {
            if (held.held_ns < 0 || held.released || due ||
                (real && real_watch.last_poll_ns <= held.held_ns)) {
                continue;
            }
            // Before: once released, the program may run before the runner.
            result.releases_ns.push_back(now_ns());
            if (held.held_prefix == setup_begin_line()) {
                give_identity(real_watch, options.board, trace.events);
            } else {
                (void)!write(release_fd, "x", 1);
            }
            held.released = true;
        }
        // When held output is to be resumed, -1 while it is not held.
        long long release_ns = -1;
        if (output_held && result.sigint_ns >= 0) {
            if (options.hold_output_at) {
                release_ns =
                    result.sigint_ns + HELD_OUTPUT_RELEASE_MS * NS_PER_MS;
            } else if (off_written_since(trace.events, result.sigint_ns)) {
                release_ns = now;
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
                                                           : output_watch.at_ns,
              release_ns, next_later_ns}) {
            if (at >= 0) {
                wake_ns = std::min(wake_ns, at);
            }
        }
        for (std::size_t i = 0; i < status_watches.size(); ++i) {
            if (status_watches[i].at_ns >= 0 &&
                result.status_reads[i].begin_ns < 0) {
                wake_ns = std::min(wake_ns, status_watches[i].at_ns);
            }
        }
        if (exit_fd < 0) {
            wake_ns = std::min(wake_ns, now + EXIT_POLL_NS);
        }
        if (waits_for_program) {
            wake_ns = std::min(wake_ns, now + STATE_POLL_NS);
        }
        if (real) {
            wake_ns = std::min(wake_ns, now + REGISTER_POLL_NS);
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
    if (release_fd >= 0) {
        close(release_fd);
        unlink(release_path.c_str());
    }
    if (real) {
        poll_real_board(real_watch, trace.events);
        if (real_watch.identity_fd >= 0) {
            close(real_watch.identity_fd);
        }
        if (real_watch.block) {
            result.pin_mode_at_end = gpio_block_pin_mode(*real_watch.block);
            close_gpio_block(*real_watch.block);
        }
        if (options.board_files.empty()) {
            remove_board_files(board_files);
        }
    }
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

std::string pump_on_line() { return pump_write_line(PUMP_ON_LEVEL); }
std::string pump_off_line() { return pump_write_line(PUMP_OFF_LEVEL); }

std::vector<std::string> setup_calls() {
    if (PUMP_ACTIVE_LOW) {
        return {pump_off_line(), pin_mode_line()};
    }
    return {pin_mode_line()};
}

std::vector<std::string>
setup_calls_then(const std::vector<std::string> &calls) {
    std::vector<std::string> all = setup_calls();
    all.insert(all.end(), calls.begin(), calls.end());
    return all;
}

std::vector<std::string> simulated_identity_calls() {
    constexpr int PI_4_MODEL_B = 17; // the library's number for it
    return {"piBoardId " + std::to_string(PI_4_MODEL_B),
            "wpiPinToGpio " + std::to_string(PUMP_PIN) + " " +
                std::to_string(PUMP_PIN_BCM)};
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

std::string time_scale_on(board_kind board, unsigned int ms,
                          double scale_at_2000_ms) {
    return on_real_library(board) ? "1" : time_scale_for(ms, scale_at_2000_ms);
}

interrupt_point pump_write_point(phase level, int k, double after_ms) {
    if (level == phase::on) {
        return {pump_on_line(), k, after_ms};
    }
    return {pump_off_line(), k + SETUP_OFF_WRITES, after_ms};
}

interrupt_point cycle_phase(phase which, int k, double after_ms) {
    return pump_write_point(which, k, after_ms);
}

std::string held_line(const std::string &call_line) {
    return "held " + call_line;
}

namespace {

held_wait held_delay(int number, unsigned int ms, double after_ms) {
    return {{"delay", number},
            {held_line("delay " + std::to_string(ms)), 1, after_ms}};
}

} // namespace

held_wait held_run(double after_ms) { return held_delay(1, RUN_MS, after_ms); }

held_wait held_cycle_phase(phase which, int k, double after_ms) {
    return which == phase::on ? held_delay(2 * k - 1, CYCLE_ON_MS, after_ms)
                              : held_delay(2 * k, CYCLE_OFF_MS, after_ms);
}

std::string setup_begin_line() { return "wiringPiSetup begin"; }

std::vector<pin_write> pump_writes(const std::vector<trace_event> &trace) {
    const std::string pump_write = pump_write_prefix();
    const std::string made_output = pin_mode_line();
    // A pin that was an output already (a real board kept from an earlier
    // run) shows no mode change: then every write counts.
    bool output =
        std::none_of(trace.begin(), trace.end(), [&](const trace_event &event) {
            return event.what == made_output;
        });
    std::vector<pin_write> writes;
    for (const auto &event : trace) {
        output = output || event.what == made_output;
        if (output && starts_with(event.what, pump_write)) {
            writes.push_back({event.ns,
                              std::stoi(event.what.substr(pump_write.size())),
                              event.since_ns});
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
            ends_with(event.what, " ignored") ||
            ends_with(event.what, " ambiguous") ||
            ends_with(event.what, " stray") ||
            starts_with(event.what, "stray output: ")) {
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

std::optional<long long> setup_done_ns(const run_result &result) {
    for (const auto &event : result.trace) {
        if (starts_with(event.what, "wiringPiSetup end ") ||
            event.what == "board identity given") {
            return event.ns;
        }
    }
    return std::nullopt;
}

long long stop_effective_ns(const run_result &result) {
    return std::max(result.sigint_ns, setup_done_ns(result).value_or(0));
}

bool pin_is_output_at_end(const run_result &result) {
    if (result.pin_mode_at_end >= 0) {
        return result.pin_mode_at_end == 1;
    }
    const std::string mode_prefix = "pinMode " + std::to_string(PUMP_PIN) + " ";
    std::string last_mode;
    for (const auto &event : result.trace) {
        if (starts_with(event.what, mode_prefix)) {
            last_mode = event.what.substr(mode_prefix.size());
        }
    }
    return last_mode == "1";
}

const char *board_name(board_kind board) {
    static const char *const NAMES[] = {
        "Simulated", "Pi3",      "Pi4",  "Pi5",  "Pi2",      "Zero2W",
        "Pi400",     "Pi500",    "Cm4",  "Cm5",  "Cm3",      "Cm3Plus",
        "Pi1BPlus",  "Pi1APlus", "Pi1B", "Pi1A", "Pi1BRev1", "Cm1"};
    return NAMES[static_cast<int>(board)];
}

bool on_real_library(board_kind board) {
    return board != board_kind::simulated;
}

const std::vector<board_kind> &boards_under_test() {
#ifdef FLOWPUMP_RUNNER_REAL_BOARDS
    // A list of board names, such as "pi3 pi4 pi5".
    static const std::vector<board_kind> boards = [] {
        std::vector<board_kind> named;
        std::istringstream names(FLOWPUMP_RUNNER_REAL_BOARDS);
        for (std::string name; names >> name;) {
            for (const board_kind board :
                 {board_kind::pi2, board_kind::pi3, board_kind::pi4,
                  board_kind::pi5, board_kind::zero2w}) {
                if (name == model_of(board).name) {
                    named.push_back(board);
                }
            }
        }
        return named;
    }();
#else
    static const std::vector<board_kind> boards{board_kind::simulated};
#endif
    return boards;
}

const std::vector<board_kind> &named_boards() {
    static const std::vector<board_kind> boards{
        board_kind::pi2,      board_kind::zero2w,   board_kind::pi400,
        board_kind::pi500,    board_kind::cm4,      board_kind::cm5,
        board_kind::pi1bplus, board_kind::pi1aplus, board_kind::pi1b,
        board_kind::pi1a,     board_kind::pi1brev1, board_kind::cm1,
        board_kind::cm3,      board_kind::cm3plus};
    return boards;
}

board_kind board_for_identity(board_kind identity) {
    return on_real_library(boards_under_test().front()) ? identity
                                                        : board_kind::simulated;
}

bool serves_pump_pin(board_kind board) {
    if (board == board_kind::simulated) {
        return true;
    }
    const board_model &model = model_of(board);
    return !model.bcm_numbering && header_has_line_of(model, PUMP_PIN_HEADER);
}

std::string make_board_files(board_kind board, const board_setup &setup) {
    namespace fs = std::filesystem;
    if (setup.fails_with != 0 && setup.fails_with != EACCES &&
        setup.fails_with != ENOENT) {
        throw std::runtime_error("a real board fails its set-up only with "
                                 "EACCES or ENOENT, not errno " +
                                 std::to_string(setup.fails_with));
    }
    std::string files = make_temporary_folder("flowpump-board");
    const board_paths paths = paths_of(files, board);
    const board_model &model = model_of(board);
    // Never openable, even for root: the library tries /dev/mem first, and
    // on a machine that has one, that is the machine's own memory. Where the
    // Pi 5 looks for its RP1 among the PCI devices, it finds none.
    fs::create_directories(paths.root + "/dev/mem");
    fs::create_directories(paths.root + "/sys/bus/pci/devices");
    fs::create_directories(fs::path(paths.revision).parent_path());
    if (setup.held) {
        if (mkfifo(paths.revision.c_str(), 0644) != 0) {
            fail("mkfifo " + paths.revision);
        }
    } else if (setup.unknown_board) {
        // There, but nothing can be read from it.
        fs::create_directory(paths.revision);
    } else {
        write_file(paths.revision, revision_bytes(board));
    }
    write_file(paths.cpuinfo,
               std::string("processor\t: 0\nFeatures\t: fp asimd\n") +
                   (setup.unknown_board
                        ? std::string()
                        : "Revision\t: " + revision_text(board) +
                              "\nModel\t\t: " + model.title + "\n"));
    if (setup.fails_with != ENOENT) {
        make_gpio_block_file(model.chip, paths.device);
        if (setup.fails_with == EACCES) {
            chmod(paths.device.c_str(), 0);
        }
    }
    // A cross-built program's loader and C library, where qemu-user looks.
    if (*REAL_BOARD_SYSROOT != '\0') {
        fs::create_directory_symlink(REAL_BOARD_SYSROOT "/lib",
                                     paths.root + "/lib");
    }
    return files;
}

void remove_board_files(const std::string &files) {
    std::error_code ignored;
    std::filesystem::remove_all(files, ignored);
}

std::string first_line_of(const std::string &text) {
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end + 1);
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

namespace {

std::string program_path(const char *built, const std::string &installed) {
    const char *root = std::getenv("FLOWPUMP_TEST_PROGRAMS_ROOT");
    return root != nullptr && *root != '\0' ? root + installed : built;
}

} // namespace

std::string flowburst_path() {
    return program_path(FLOWBURST_PATH, INSTALLED_BINDIR "/flowburst");
}
std::string flowcycle_path() {
    return program_path(FLOWCYCLE_PATH, INSTALLED_BINDIR "/flowcycle");
}
std::string board_driver_path() { return BOARD_DRIVER_PATH; }
std::string flowpump_off_path() {
    return program_path(FLOWPUMP_OFF_PATH, INSTALLED_FAILSAFE);
}

const char *gpio_device_of(board_kind board) {
    return gpio_device_path(model_of(board).chip);
}

} // namespace flowpump_test
