#include "program_run.h"
#include "emulator.h"
#include "gpio_block.h"
#include "process_looks.h"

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
#ifndef GPIO_DEVICE_MAPPING_LIBRARY
#define GPIO_DEVICE_MAPPING_LIBRARY ""
#endif
#ifndef PIN_CALL_TRACE_LIBRARY
#define PIN_CALL_TRACE_LIBRARY ""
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
// How often a real board's held set-up is looked for: the library opens the
// board's identity, a named pipe, which wakes nothing.
constexpr long long IDENTITY_LOOK_NS = 200000;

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
    int grown_fd = -1; // inotify's: the trace has grown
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

// The simulated board has none: it is no board_kind of the table's.
const board_model &model_of(board_kind board) {
    return known_board_models().at(static_cast<std::size_t>(board) - 1);
}

// The revision code as the firmware writes it in /proc/cpuinfo: four hex
// digits at least, as on a Pi 1 ("0002"), six on every later board.
std::string revision_text(board_kind board) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "%04x", model_of(board).revision);
    return text;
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

// ---- What /proc shows of the program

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
    for (std::size_t fd = 0; fd < state.streams.size(); ++fd) {
        char target[PATH_MAX];
        const ssize_t length =
            readlink((proc + "/fd/" + std::to_string(fd)).c_str(), target,
                     sizeof target - 1);
        state.streams[fd].assign(
            target, length > 0 ? static_cast<std::size_t>(length) : 0);
    }
    state.end_ns = now_ns();
    return state;
}

bool seen_as(pid_t pid, seen state) {
    switch (state) {
    case seen::blocked_printing:
        return blocked_printing(pid);
    case seen::asleep_in_hold:
        return asleep_in_ppoll(pid);
    case seen::ignoring_sigint:
        return ignores_sigint(pid);
    case seen::anything:
        break;
    }
    return true;
}

// A watched point whose moment has come, with what it waits for (its once).
bool point_due(const point_watch &watch, long long now, pid_t pid) {
    return watch.at_ns >= 0 && now >= watch.at_ns &&
           seen_as(pid, watch.point->once);
}

// Where the runner still has to act: a point reached (its event seen) whose
// action has not come. A point that waits for a blocked print is not one:
// the print comes after the release.
bool action_due(const point_watch &watch, bool done) {
    return watch.point != nullptr && watch.at_ns >= 0 && !done &&
           watch.point->once != seen::blocked_printing;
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

bool off_written_since(const std::vector<trace_event> &trace,
                       long long since_ns) {
    for (const auto &write : pump_writes(trace)) {
        if (write.ns >= since_ns && write.level == PUMP_OFF_LEVEL) {
            return true;
        }
    }
    return false;
}

// ---- The run's files

// In a folder of the run's own, removed at its end.
struct run_files {
    std::string dir;
    std::string trace; // the simulated board's trace, and every hold's line
    std::string stdout_file;
    std::string stderr_file;
    std::string release; // the named pipe through which held calls go on
};

run_files make_run_files() {
    const std::string dir = make_temporary_folder("flowpump-test");
    return {dir, dir + "/trace", dir + "/stdout", dir + "/stderr",
            dir + "/release"};
}

void remove_run_files(const run_files &files) {
    for (const auto *path : {&files.trace, &files.stdout_file,
                             &files.stderr_file, &files.release}) {
        unlink(path->c_str());
    }
    rmdir(files.dir.c_str());
}

// ---- The board kinds, side by side
//
// Everything in which a run on a real board differs from one on the
// simulated board is here; the steps further down never ask the kind.
//   the simulated board  our stand-in library in the program writes the
//                        trace itself and holds calls (BOARDSIM_HOLD)
//   a real board         the real library under qemu-user, in a view of the
//                        files of its own; the runner reads the GPIO
//                        block's registers into trace lines and ends a held
//                        set-up by handing over the board's identity; a
//                        library preloaded into the program holds its calls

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
// library is kept waiting for it. The pin call trace preloaded into the
// program writes what each of its pin calls did to the registers into the
// run's trace, in the order made and at the program's own time
// (tests/board/pin_call_trace.cpp); the runner reads the block itself only
// at the end, for the pin's mode and for writes that no call made.
struct real_board_watch {
    std::optional<gpio_block> block;
    std::string revision_path;
    bool setup_held = false;
    bool unknown = false;
    int identity_fd = -1;
    bool identity_given = false;
};

// With a held set-up, sees it begin (the library opens the board's
// identity, a named pipe here, and waits for it).
void watch_identity(real_board_watch &watch, std::vector<trace_event> &events) {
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
// Its line is stamped before: from then on the library may go on, and the
// pin call trace stamps its writes with the program's own clock.
void give_identity(real_board_watch &watch, board_kind board,
                   std::vector<trace_event> &events) {
    const long long given_ns = now_ns();
    events.push_back({given_ns, "board identity given", given_ns});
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
}

// The board of one run, of either kind.
struct board_run {
    board_kind board = board_kind::simulated;
    bool real = false;
    std::string files;              // a real board's
    bool files_of_this_run = false; // made for this run: removed at its end
    real_board_watch watch;         // a real board's registers and identity
};

board_run prepare_board(const run_options &options) {
    board_run board;
    board.board = options.board;
    board.real = on_real_library(options.board);
    if (!board.real) {
        return board;
    }
    refuse_a_machine_with_gpio();
    if (options.setup.identity != board_kind::simulated &&
        options.setup.identity != options.board) {
        throw std::runtime_error(
            std::string("a real board has its own identity: ") +
            board_name(options.board) + " cannot be " +
            board_name(options.setup.identity));
    }
    board.files = options.board_files;
    if (board.files.empty()) {
        board.files = make_board_files(options.board, options.setup);
        board.files_of_this_run = true;
    }
    return board;
}

// The calls the board or the preloaded library holds in this run.
std::vector<held_call> calls_to_hold(const run_options &options,
                                     const board_run &board) {
    std::vector<held_call> holds = options.holds;
    auto holds_call = [&holds](const std::string &call) {
        return std::any_of(
            holds.begin(), holds.end(),
            [&call](const held_call &held) { return held.call == call; });
    };
    if (!board.real) {
        if (options.setup.held && !holds_call("wiringPiSetup")) {
            holds.push_back({"wiringPiSetup", 1});
        }
        // Held at its end, the program's last mark is read before it goes:
        // a read after its last trace line could come once it has gone.
        if (options.read_own_peak_rss && !holds_call("exit")) {
            holds.push_back({"exit", 1});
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
    return holds;
}

// Cross-built, the programs run under the same emulator as the tests; on a
// real board, under qemu-user with the board's view of the files, and
// preloaded for the program's loader alone (the emulator itself may be of
// another machine than the library): the mapping of the GPIO device as the
// boards' driver maps it, the library that holds calls, and last, nearest
// the library, the pin call trace.
std::vector<std::string> board_command(const run_options &options,
                                       const board_run &board,
                                       bool with_holds) {
    std::vector<std::string> words;
    if (board.real) {
        words = {REAL_BOARD_QEMU, "-L", paths_of(board.files, board.board).root,
                 "-E",
                 std::string("LD_PRELOAD=" GPIO_DEVICE_MAPPING_LIBRARY) +
                     (with_holds ? " " HELD_CALLS_LIBRARY : "") +
                     " " PIN_CALL_TRACE_LIBRARY};
    } else {
        for (const char *const *word = emulator_words(); *word != nullptr;
             ++word) {
            words.emplace_back(*word);
        }
    }
    words.push_back(options.program);
    words.insert(words.end(), options.args.begin(), options.args.end());
    return words;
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

// The program's environment: ours without any board setting, library path
// or emulator setting of our own, plus the run's and its holds'.
std::vector<std::string>
board_environment(const run_options &options, const board_run &board,
                  const run_files &files, const std::vector<held_call> &holds) {
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (starts_with(text, "BOARDSIM_") || starts_with(text, "WIRINGPI_") ||
            starts_with(text, "QEMU_") || starts_with(text, "FLOWPUMP_HOLD") ||
            starts_with(text, "FLOWPUMP_PIN_TRACE") ||
            starts_with(text, "LD_LIBRARY_PATH=") ||
            starts_with(text, "LD_PRELOAD=")) {
            continue;
        }
        env.push_back(text);
    }
    // Whichever GPIO library the programs were built against, the tests run
    // them against the board's: the simulated board, or the real library.
    if (board.real) {
        env.emplace_back("LD_LIBRARY_PATH=" REAL_WIRINGPI_LIBRARY_DIR);
        // The registers' lines only: the runner knows the calls otherwise.
        const board_model &model = model_of(board.board);
        const int line =
            model.bcm_numbering ? PUMP_PIN : bcm_gpio_of_wiringpi_pin(PUMP_PIN);
        env.push_back("FLOWPUMP_PIN_TRACE=" + files.trace);
        env.push_back("FLOWPUMP_PIN_TRACE_PIN=" + std::to_string(PUMP_PIN));
        env.push_back("FLOWPUMP_PIN_TRACE_GPIO=" + std::to_string(line));
        env.push_back(std::string("FLOWPUMP_PIN_TRACE_CHIP=") +
                      (model.chip == gpio_chip::bcm ? "bcm" : "rp1"));
        env.push_back(std::string("FLOWPUMP_PIN_TRACE_BLOCK=") +
                      gpio_device_path(model.chip));
        env.emplace_back("FLOWPUMP_PIN_TRACE_CALLS=0");
    } else {
        env.push_back("BOARDSIM_TRACE=" + files.trace);
        env.emplace_back("LD_LIBRARY_PATH=" BOARDSIM_DIR);
        if (options.setup.fails_with != 0) {
            env.push_back("BOARDSIM_SETUP_ERRNO=" +
                          std::to_string(options.setup.fails_with));
        }
        if (options.setup.unknown_board) {
            env.emplace_back("BOARDSIM_UNKNOWN_BOARD=1");
        }
        if (options.setup.identity != board_kind::simulated) {
            env.push_back("BOARDSIM_BOARD_REVISION=" +
                          revision_text(options.setup.identity));
        }
    }
    // The simulated board's own settings mean nothing to the real library.
    for (const auto &[name, value] : options.settings) {
        if (!board.real || !starts_with(name, "BOARDSIM_")) {
            env.push_back(name);
            env.back().append("=").append(value);
        }
    }
    if (!holds.empty() && board.real) {
        env.push_back("FLOWPUMP_HOLD=" + holds_setting(holds));
        env.push_back("FLOWPUMP_HOLD_RELEASE=" + files.release);
        env.push_back("FLOWPUMP_HOLD_TRACE=" + files.trace);
    } else if (!holds.empty()) {
        env.push_back("BOARDSIM_HOLD=" + holds_setting(holds));
        env.push_back("BOARDSIM_RELEASE=" + files.release);
    }
    return env;
}

// The trace line that shows each hold: "held <call> ...", and a real
// board's held set-up as its begin.
std::vector<held_call_watch>
hold_watches_of(const std::vector<held_call> &holds, const board_run &board,
                const run_options &options) {
    std::vector<held_call_watch> watches;
    watches.reserve(holds.size() + 1);
    for (const auto &held : holds) {
        watches.push_back({"held " + held.call});
    }
    if (board.real && options.setup.held) {
        watches.push_back({setup_begin_line()});
    }
    return watches;
}

// A real board's registers, opened before the program starts.
void open_registers(board_run &board, const run_options &options) {
    if (!board.real) {
        return;
    }
    const board_paths paths = paths_of(board.files, options.board);
    if (access(paths.device.c_str(), F_OK) == 0) {
        // A device the program may not open, the runner still reads: opened
        // here, before the program starts, and closed to it again.
        const bool closed_to_the_program = options.setup.fails_with == EACCES;
        if (closed_to_the_program) {
            chmod(paths.device.c_str(), 0600);
        }
        const board_model &model = model_of(options.board);
        board.watch.block = open_gpio_block(model.chip, paths.device, PUMP_PIN,
                                            model.bcm_numbering);
        if (closed_to_the_program) {
            chmod(paths.device.c_str(), 0);
        }
    }
    board.watch.revision_path = paths.revision;
    board.watch.setup_held = options.setup.held;
    board.watch.unknown = options.setup.unknown_board;
}

// On a real board, the program may not open the GPIO device (a permission
// that a file's mode alone does not take from root). A plain test, for the
// child between fork and exec.
bool device_closed_to_the_program(const run_options &options) {
    return on_real_library(options.board) && options.setup.fails_with == EACCES;
}

// A held set-up's begin on a real board; every other line of either board
// is in the trace.
void look_at_board(board_run &board, std::vector<trace_event> &events) {
    if (board.real) {
        watch_identity(board.watch, events);
    }
}

// When to look for a held set-up's begin next; -1 where none is awaited:
// the trace wakes the runner itself.
long long next_identity_look_ns(const board_run &board, long long now) {
    const real_board_watch &watch = board.watch;
    return board.real && watch.setup_held && !watch.identity_given &&
                   watch.identity_fd < 0
               ? now + IDENTITY_LOOK_NS
               : -1;
}

// Lets a held call go on: a real board's set-up by its identity, any other
// by a byte into the release pipe.
void release_hold(board_run &board, const held_call_watch &held, int release_fd,
                  std::vector<trace_event> &events) {
    if (board.real && held.held_prefix == setup_begin_line()) {
        give_identity(board.watch, board.board, events);
    } else {
        (void)!write(release_fd, "x", 1);
    }
}

// The pin's mode in the registers, and what they hold that no pin call's
// write could leave (a write no call made, one to another register, the
// program's output where the device took a standard stream's place); a
// real board made for this run alone is removed.
void finish_board(board_run &board, run_result &result) {
    if (!board.real) {
        return;
    }
    if (board.watch.identity_fd >= 0) {
        close(board.watch.identity_fd);
        board.watch.identity_fd = -1;
    }
    if (board.watch.block) {
        const long long read_ns = now_ns();
        for (auto &left : registers_left(*board.watch.block)) {
            result.trace.push_back({read_ns, std::move(left), read_ns});
        }
        result.pin_mode_at_end = gpio_block_pin_mode(*board.watch.block);
        close_gpio_block(*board.watch.block);
    }
    if (board.files_of_this_run) {
        remove_board_files(board.files);
    }
}

// ---- The output sink
//
// Where the program's standard output and error go, and where the runner
// reads them: a pipe or a terminal read as the program runs, a file read
// once it has ended, or nowhere (closed).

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

struct output_channel {
    output_sink sink = output_sink::pipe;
    int reader_fd = -1;  // the pipe's or the terminal's reading end
    int program_fd = -1; // the program's standard output; -1: closed
    int stderr_fd = -1;  // its standard error, a file; -1: closed
    bool open = false;   // read as the program runs, until the pipe's end
};

output_channel open_output(const run_options &options, const run_files &files) {
    output_channel output;
    output.sink = options.stdout_sink;
    if (options.stdout_sink == output_sink::pipe) {
        int fds[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC) != 0) {
            fail("pipe2");
        }
        output.reader_fd = fds[0];
        output.program_fd = fds[1];
    } else if (options.stdout_sink == output_sink::terminal) {
        open_terminal(&output.reader_fd, &output.program_fd);
    } else if (options.stdout_sink == output_sink::file) {
        output.program_fd =
            open(files.stdout_file.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (!options.stderr_closed) {
        output.stderr_fd = open(files.stderr_file.c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if ((!options.stderr_closed && output.stderr_fd < 0) ||
        (options.stdout_sink == output_sink::file && output.program_fd < 0)) {
        fail("open output file");
    }
    output.open = output.reader_fd >= 0;
    return output;
}

// Once the program has its own: the runner keeps what it reads from, and a
// terminal's program side too, through which output is held and resumed
// (and which keeps the terminal there until the runner is done with it).
void keep_runner_ends(output_channel &output) {
    if (output.stderr_fd >= 0) {
        close(output.stderr_fd);
        output.stderr_fd = -1;
    }
    if (output.sink != output_sink::terminal && output.program_fd >= 0) {
        close(output.program_fd);
        output.program_fd = -1;
    }
    if (output.reader_fd >= 0) {
        fcntl(output.reader_fd, F_SETFL, O_NONBLOCK);
    }
}

// As Ctrl-S and Ctrl-Q do, on a terminal.
void suspend_output(const output_channel &output) {
    tcflow(output.program_fd, TCOOFF);
}
void resume_output(const output_channel &output) {
    tcflow(output.program_fd, TCOON);
}

// Held before the program can print its first line.
bool hold_output_from_start(const run_options &options,
                            const output_channel &output) {
    const bool from_start =
        options.hold_output_at && options.hold_output_at->event.empty();
    if (from_start) {
        suspend_output(output);
    }
    return from_start;
}

void read_output(output_channel &output, std::string &out) {
    if (output.open) {
        output.open = drain(output.reader_fd, out);
    }
}

// What the program printed, once it has ended.
void collect_output(output_channel &output, const run_files &files,
                    const run_options &options, run_result &result) {
    if (output.sink == output_sink::pipe) {
        fcntl(output.reader_fd, F_SETFL, 0);
        drain(output.reader_fd, result.out);
        close(output.reader_fd);
    } else if (output.sink == output_sink::terminal) {
        // We hold the terminal open too, so read what is there, not to EOF.
        drain(output.reader_fd, result.out);
        close(output.reader_fd);
        close(output.program_fd);
    } else if (output.sink == output_sink::file) {
        result.out = read_file(files.stdout_file);
    }
    if (!options.stderr_closed) {
        result.err = read_file(files.stderr_file);
    }
}

// ---- The holds

// The held calls, their watches, and their release: a byte each into a
// named pipe that the runner holds open for writing from before the start.
struct hold_control {
    std::vector<held_call> calls;
    std::vector<held_call_watch> watches;
    int release_fd = -1;
};

hold_control open_holds(const run_options &options, const board_run &board,
                        const run_files &files) {
    hold_control holds;
    holds.calls = calls_to_hold(options, board);
    holds.watches = hold_watches_of(holds.calls, board, options);
    if (holds.calls.empty()) {
        return holds;
    }
    if (mkfifo(files.release.c_str(), 0600) != 0) {
        fail("mkfifo " + files.release);
    }
    holds.release_fd = open(files.release.c_str(), O_RDWR | O_CLOEXEC);
    if (holds.release_fd < 0) {
        fail("open " + files.release);
    }
    return holds;
}

// ---- The board watch
//
// What the program did to the board, as trace lines: those the program
// writes into the trace (the simulated board's, and every hold's line), and
// on a real board those the runner reads from its registers
// (look_at_board, with the board kinds above). The trace exists before the
// program starts, so that it can be watched: the runner sleeps until it
// grows (inotify), and reads only what is new.

trace_follower open_trace(const run_files &files) {
    trace_follower trace;
    trace.fd = open(files.trace.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    trace.grown_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (trace.fd < 0 || trace.grown_fd < 0 ||
        inotify_add_watch(trace.grown_fd, files.trace.c_str(), IN_MODIFY) < 0) {
        fail("watch the trace");
    }
    return trace;
}

void read_trace(trace_follower &trace) {
    char notes[4096];
    while (read(trace.grown_fd, notes, sizeof notes) > 0) {
    }
    follow(trace);
}

void close_trace(trace_follower &trace) {
    follow(trace);
    close(trace.fd);
    close(trace.grown_fd);
}

// ---- The spawn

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

// SIGINT as the program's parent leaves it: the default, ignored or blocked,
// with nothing else of the runner's own blocked.
void inherit_sigint(inherited_sigint parent) {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigaction(SIGINT, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (parent == inherited_sigint::ignored) {
        plain.sa_handler = SIG_IGN;
        sigaction(SIGINT, &plain, nullptr);
    } else if (parent == inherited_sigint::blocked) {
        sigset_t sigint;
        sigemptyset(&sigint);
        sigaddset(&sigint, SIGINT);
        sigprocmask(SIG_BLOCK, &sigint, nullptr);
    }
}

// Each standard stream on its sink, or closed.
void set_standard_streams(bool stdin_closed, int stdout_fd, int stderr_fd) {
    if (stdin_closed) {
        close(STDIN_FILENO);
    }
    if (stdout_fd >= 0) {
        dup2(stdout_fd, STDOUT_FILENO);
    } else {
        close(STDOUT_FILENO);
    }
    if (stderr_fd >= 0) {
        dup2(stderr_fd, STDERR_FILENO);
    } else {
        close(STDERR_FILENO);
    }
}

// Between fork and exec: only async-signal-safe calls.
[[noreturn]] void become_program(const run_options &options, char **argv,
                                 char **envp, const output_channel &output) {
    if (options.interrupt_group) {
        setpgid(0, 0);
    }
    // A user without access to the GPIO device: one who cannot override a
    // file's permissions, whatever capability sets the tests started with.
    if (device_closed_to_the_program(options)) {
        drop_permission_override();
    }
    if (options.processor >= 0) {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(options.processor, &only);
        (void)sched_setaffinity(0, sizeof only, &only);
    }
    inherit_sigint(options.parent_sigint);
    set_standard_streams(options.stdin_closed, output.program_fd,
                         output.stderr_fd);
    execve(argv[0], argv, envp);
    _exit(127);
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

// Forks and execs the program. Its command and environment are made before
// the fork, so that the child has only to exec them.
pid_t spawn(const run_options &options, std::vector<std::string> command,
            std::vector<std::string> environment, const output_channel &output,
            run_result &result) {
    std::vector<char *> argv = pointers_to(command);
    std::vector<char *> envp = pointers_to(environment);
    result.started_ns = now_ns();
    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        become_program(options, argv.data(), envp.data(), output);
    }
    if (options.interrupt_group) {
        // Also here, so that the group exists before any SIGINT is sent.
        setpgid(pid, pid);
    }
    return pid;
}

// ---- The event loop
//
// Each round: what the board shows since the last one, then every action
// that has come due, in a fixed order, then a sleep until the trace grows,
// the output or the program's end wakes the runner, or a moment comes.

struct run_loop {
    const run_options &options;
    board_run &board;
    trace_follower &trace;
    output_channel &output;
    hold_control &holds;
    run_result &result;
    pid_t pid = -1;
    int exit_fd = -1;
    point_watch interrupt{};
    point_watch output_point{}; // where output is held
    std::vector<point_watch> status{};
    bool output_held = false;
    // This round's: the first new trace line, the time, whether a point
    // waits for the program's state, and when the next later signal is due
    // and held output is to be resumed (-1: none).
    std::size_t first_new = 0;
    long long now = 0;
    bool waits_for_program = false;
    long long next_later_ns = -1;
    long long output_release_ns = -1;
};

// The points, from the start (a point without an event is reached there);
// output held from the start was held before the fork, and has no point.
void watch_points(run_loop &loop) {
    const run_options &options = loop.options;
    const long long started_ns = loop.result.started_ns;
    loop.interrupt.point = options.interrupt ? &*options.interrupt : nullptr;
    watch_start(loop.interrupt, started_ns);
    if (options.hold_output_at && !loop.output_held) {
        loop.output_point.point = &*options.hold_output_at;
    }
    loop.status.resize(options.status_points.size());
    for (std::size_t i = 0; i < loop.status.size(); ++i) {
        loop.status[i].point = &options.status_points[i];
        watch_start(loop.status[i], started_ns);
    }
    loop.result.status_reads.resize(loop.status.size());
}

// The new trace lines (a real board's registers read first), the points and
// holds they reach, and what is read of the process at them.
void look_at_program(run_loop &loop) {
    std::vector<trace_event> &events = loop.trace.events;
    const std::size_t first_new = events.size();
    loop.first_new = first_new;
    look_at_board(loop.board, events);
    read_trace(loop.trace);
    watch_events(loop.interrupt, events, first_new);
    watch_events(loop.output_point, events, first_new);
    for (auto &held : loop.holds.watches) {
        for (std::size_t i = first_new; i < events.size() && held.held_ns < 0;
             ++i) {
            if (is_hold_of(events[i].what, held.held_prefix)) {
                held.held_ns = events[i].ns;
            }
        }
    }
    // A trace line comes from the program itself, after the exec: before it,
    // the process is still the forked copy of the runner.
    if (loop.options.read_own_peak_rss && events.size() > first_new) {
        loop.result.own_peak_rss_kb = std::max(
            loop.result.own_peak_rss_kb, own_peak_rss_so_far_kb(loop.pid));
    }
    if (!loop.options.cpu_mark_event.empty()) {
        for (std::size_t i = first_new; i < events.size(); ++i) {
            if (events[i].what == loop.options.cpu_mark_event) {
                loop.result.cpu_marks_ns.push_back(cpu_so_far_ns(loop.pid));
            }
        }
    }
}

// Before the interrupt, which may be due at the same moment.
void read_status_points(run_loop &loop) {
    for (std::size_t i = 0; i < loop.status.size(); ++i) {
        point_watch &watch = loop.status[i];
        watch_events(watch, loop.trace.events, loop.first_new);
        if (loop.result.status_reads[i].begin_ns >= 0) {
            continue;
        }
        if (point_due(watch, loop.now, loop.pid)) {
            loop.result.status_reads[i] = read_status(loop.pid);
            loop.now = now_ns();
        } else if (watch.at_ns >= 0 && loop.now >= watch.at_ns) {
            loop.waits_for_program = true;
        }
    }
}

// Output held at a point of its own, so that the program is blocked
// printing when the interrupt comes.
void hold_output_when_due(run_loop &loop) {
    if (loop.output_point.at_ns >= 0 && !loop.output_held &&
        loop.result.output_resumed_ns < 0 &&
        loop.now >= loop.output_point.at_ns) {
        suspend_output(loop.output);
        loop.output_held = true;
    }
}

void send_interrupt_when_due(run_loop &loop) {
    run_result &result = loop.result;
    if (result.sigint_ns >= 0) {
        return;
    }
    if (point_due(loop.interrupt, loop.now, loop.pid)) {
        if (loop.options.hold_output_at_interrupt) {
            suspend_output(loop.output);
            loop.output_held = true;
        }
        // Noted before and after: the program may run before kill returns,
        // and from its return on the signal is pending for sure.
        result.sigint_ns = now_ns();
        kill(loop.options.interrupt_group ? -loop.pid : loop.pid,
             loop.options.interrupt_signal);
        result.sigint_done_ns = now_ns();
        loop.now = result.sigint_done_ns;
    } else if (loop.interrupt.at_ns >= 0 && loop.now >= loop.interrupt.at_ns) {
        loop.waits_for_program = true;
    }
}

// In order, each after_ms after the interrupt; one sent once the program is
// stopped waits for /proc to show it so.
void send_later_signals_when_due(run_loop &loop) {
    run_result &result = loop.result;
    const auto &later_signals = loop.options.later_signals;
    while (result.sigint_ns >= 0 &&
           result.later_signals_ns.size() < later_signals.size()) {
        const later_signal &later =
            later_signals[result.later_signals_ns.size()];
        loop.next_later_ns =
            result.sigint_ns + std::llround(later.after_ms * NS_PER_MS);
        if (loop.now < loop.next_later_ns) {
            return;
        }
        if (later.once_stopped && !stopped(loop.pid)) {
            loop.waits_for_program = true;
            loop.next_later_ns = -1;
            return;
        }
        result.later_signals_ns.push_back(now_ns());
        kill(loop.options.interrupt_group ? -loop.pid : loop.pid, later.signal);
        loop.now = now_ns();
        loop.next_later_ns = -1;
    }
}

// Each held call whose hold the trace shows is released once no point that
// has been reached still waits for its action.
void release_holds_when_done(run_loop &loop) {
    run_result &result = loop.result;
    bool due = action_due(loop.interrupt, result.sigint_ns >= 0) ||
               action_due(loop.output_point,
                          loop.output_held || result.output_resumed_ns >= 0);
    for (std::size_t i = 0; i < loop.status.size(); ++i) {
        due = due ||
              action_due(loop.status[i], result.status_reads[i].begin_ns >= 0);
    }
    for (auto &held : loop.holds.watches) {
        if (held.held_ns < 0 || held.released || due) {
            continue;
        }
        // Before: once released, the program may run before the runner.
        result.releases_ns.push_back(now_ns());
        release_hold(loop.board, held, loop.holds.release_fd,
                     loop.trace.events);
        held.released = true;
    }
}

// Output held at a point of its own is resumed a fixed time after the
// interrupt; held at the interrupt, once the pump's off write is seen.
void resume_output_when_due(run_loop &loop) {
    run_result &result = loop.result;
    if (loop.output_held && result.sigint_ns >= 0) {
        if (loop.options.hold_output_at) {
            loop.output_release_ns =
                result.sigint_ns + HELD_OUTPUT_RELEASE_MS * NS_PER_MS;
        } else if (off_written_since(loop.trace.events, result.sigint_ns)) {
            loop.output_release_ns = loop.now;
        }
    }
    if (loop.output_release_ns >= 0 && loop.now >= loop.output_release_ns) {
        result.output_resumed_ns = loop.now;
        resume_output(loop.output);
        loop.output_held = false;
        loop.output_release_ns = -1;
    }
}

void kill_when_timed_out(const run_loop &loop) {
    if (loop.now - loop.result.started_ns >
        loop.options.timeout_ms * NS_PER_MS) {
        kill(loop.pid, SIGKILL);
    }
}

// The earliest moment at which any of the above can change.
long long next_wake_ns(const run_loop &loop) {
    const run_result &result = loop.result;
    long long wake_ns = result.started_ns + loop.options.timeout_ms * NS_PER_MS;
    const bool output_point_done =
        loop.output_held || result.output_resumed_ns >= 0;
    for (const long long at :
         {result.sigint_ns < 0 ? loop.interrupt.at_ns : -1LL,
          output_point_done ? -1LL : loop.output_point.at_ns,
          loop.output_release_ns, loop.next_later_ns,
          next_identity_look_ns(loop.board, loop.now)}) {
        if (at >= 0) {
            wake_ns = std::min(wake_ns, at);
        }
    }
    for (std::size_t i = 0; i < loop.status.size(); ++i) {
        if (loop.status[i].at_ns >= 0 && result.status_reads[i].begin_ns < 0) {
            wake_ns = std::min(wake_ns, loop.status[i].at_ns);
        }
    }
    // Where the program's end wakes no descriptor, and where a point waits
    // for its state, the runner looks again soon.
    if (loop.exit_fd < 0) {
        wake_ns = std::min(wake_ns, loop.now + EXIT_POLL_NS);
    }
    if (loop.waits_for_program) {
        wake_ns = std::min(wake_ns, loop.now + STATE_POLL_NS);
    }
    return wake_ns;
}

void sleep_until_something_changes(const run_loop &loop) {
    pollfd watched[3] = {
        {loop.trace.grown_fd, POLLIN, 0},
        {loop.exit_fd, POLLIN, 0},
        {loop.output.open ? loop.output.reader_fd : -1, POLLIN, 0}};
    const long long sleep_ns = std::max(0LL, next_wake_ns(loop) - now_ns());
    const timespec sleep_for{static_cast<time_t>(sleep_ns / 1000000000LL),
                             static_cast<long>(sleep_ns % 1000000000LL)};
    ppoll(watched, 3, &sleep_for, nullptr);
}

// Until the program has ended: its wait status and resource usage.
void run_until_ended(run_loop &loop, int &wait_status, rusage &usage) {
    while (wait4(loop.pid, &wait_status, WNOHANG, &usage) != loop.pid) {
        look_at_program(loop);
        loop.now = now_ns();
        loop.waits_for_program = false;
        loop.next_later_ns = -1;
        loop.output_release_ns = -1;
        read_status_points(loop);
        hold_output_when_due(loop);
        send_interrupt_when_due(loop);
        send_later_signals_when_due(loop);
        release_holds_when_done(loop);
        resume_output_when_due(loop);
        read_output(loop.output, loop.result.out);
        kill_when_timed_out(loop);
        sleep_until_something_changes(loop);
    }
}

// ---- The collection

void collect_process(int wait_status, const rusage &usage, run_result &result) {
    result.cpu_ns =
        (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
    result.peak_rss_kb = usage.ru_maxrss;
    if (WIFEXITED(wait_status)) {
        result.exit_status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.killed_by = WTERMSIG(wait_status);
    }
}

// The trace's last lines, then the board's, and every descriptor the run
// opened is closed.
void collect_trace(run_loop &loop) {
    if (loop.exit_fd >= 0) {
        close(loop.exit_fd);
    }
    close_trace(loop.trace);
    if (loop.holds.release_fd >= 0) {
        close(loop.holds.release_fd);
    }
    loop.result.trace = std::move(loop.trace.events);
    finish_board(loop.board, loop.result);
}

} // namespace

// Everything the program meets is made before it starts; then it is
// watched and acted on until it ends, and what it left is collected.
// Whether a point waits for a look that compares with the kernel's numbers.
bool looks_at_calls(const run_options &options) {
    std::vector<const interrupt_point *> points = {
        options.interrupt ? &*options.interrupt : nullptr,
        options.hold_output_at ? &*options.hold_output_at : nullptr};
    for (const auto &point : options.status_points) {
        points.push_back(&point);
    }
    return std::any_of(points.begin(), points.end(), [](const auto *point) {
        return point != nullptr && (point->once == seen::blocked_printing ||
                                    point->once == seen::asleep_in_hold);
    });
}

run_result run_program(const run_options &options) {
    if (looks_at_calls(options)) {
        learn_kernel_numbers();
    }
    const run_files files = make_run_files();
    board_run board = prepare_board(options);
    hold_control holds = open_holds(options, board, files);
    output_channel output = open_output(options, files);
    trace_follower trace = open_trace(files);
    const bool held_from_start = hold_output_from_start(options, output);
    open_registers(board, options);

    run_result result;
    run_loop loop{options, board, trace, output, holds, result};
    loop.output_held = held_from_start;
    loop.pid = spawn(
        options, board_command(options, board, !holds.calls.empty()),
        board_environment(options, board, files, holds.calls), output, result);
    keep_runner_ends(output);
    loop.exit_fd = exit_descriptor(loop.pid);
    watch_points(loop);

    int wait_status = 0;
    rusage usage{};
    run_until_ended(loop, wait_status, usage);

    collect_trace(loop);
    collect_output(output, files, options, result);
    collect_process(wait_status, usage, result);
    remove_run_files(files);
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
            ends_with(event.what, " unseen") ||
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
    return board == board_kind::simulated ? "Simulated"
                                          : model_of(board).test_name;
}

// Every board of the table, in its order.
std::vector<board_kind> table_boards() {
    std::vector<board_kind> boards;
    for (std::size_t index = 1; index <= known_board_models().size(); ++index) {
        boards.push_back(static_cast<board_kind>(index));
    }
    return boards;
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
            for (const board_kind board : table_boards()) {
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
    static const std::vector<board_kind> boards = [] {
        const std::vector<board_kind> &every_case = boards_under_test();
        std::vector<board_kind> named;
        for (const board_kind board : table_boards()) {
            if (std::find(every_case.begin(), every_case.end(), board) ==
                every_case.end()) {
                named.push_back(board);
            }
        }
        return named;
    }();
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
    return model.driven && !model.bcm_numbering &&
           header_has_line_of(model, PUMP_PIN_HEADER);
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

std::string board_device_file(const std::string &files, board_kind board) {
    return paths_of(files, board).device;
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
