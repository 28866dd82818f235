// The simulated board: a stand-in for the GPIO library and the pump line, so
// that the programs run and are tested on any Linux machine.
//
// Settings, read from the environment:
//   BOARDSIM_TRACE=PATH        append one line per call to PATH
//   BOARDSIM_SETUP_RESULT=N    wiringPiSetup returns N (default 0)
//   BOARDSIM_SETUP_ERRNO=N     wiringPiSetup fails: returns -1 with errno N
//   BOARDSIM_SETUP_MS=N        wiringPiSetup takes N real milliseconds
//   BOARDSIM_PIN_CALL_MS=N     pinMode and digitalWrite each take N real
//                              milliseconds, not cut short by signals; each
//                              such call also traces its end
//   BOARDSIM_UNKNOWN_BOARD=1   wiringPiSetup finds a board it cannot
//                              identify: it reports that on standard error
//                              and ends the process with status 1, whatever
//                              the program asked for
//   BOARDSIM_BOARD_REVISION=X  the board's revision code, in hex, as its
//                              firmware reports it (default c03111, a Pi 4
//                              Model B): piBoardId's model and
//                              wpiPinToGpio's numbering follow from it
//   BOARDSIM_TIME_SCALE=F      delay(ms) sleeps ms * F (the trace keeps ms)
//   BOARDSIM_DELAY_IGNORES_SIGNALS=1
//                              delay sleeps its whole time, even when a
//                              signal handler interrupts it
//   BOARDSIM_HOLD=CALL:N[,CALL:N...]
//                              the N-th call (from 1) of CALL (wiringPiSetup,
//                              pinMode, digitalWrite or delay; exit:1 is the
//                              process's end, after its exit handlers or
//                              in _exit) is held: it
//                              traces "held CALL ..." and waits, before it
//                              does anything else, for a byte from
//                              BOARDSIM_RELEASE (then traces "released
//                              CALL ..." and goes on as usual). A held delay
//                              also ends when a signal interrupts it, and
//                              without BOARDSIM_RELEASE only then; signals
//                              do not end the others' hold, and stay blocked
//                              through the hold at exit
//   BOARDSIM_RELEASE=PATH      a named pipe: each byte written to it releases
//                              one held call
//
// Like the real library, a failing set-up returns -1 only when WIRINGPI_CODES
// is in the environment; otherwise it reports on standard error and ends the
// process with status 1. On a board it cannot identify it ends the process
// that way in any case. Its messages start as the library's do. A set-up
// that succeeds opens a descriptor for the board's GPIO device, as the
// library does, at the lowest free number: where the program was started
// without a standard stream, the device takes its place, and whatever is
// written there lands in the trace (the real library's device would take it
// into the GPIO registers). Before set-up, pinMode ends the process and
// digitalWrite only complains, as in the library.
//
// pinMode and digitalWrite may be called from a signal handler, so they and
// everything they reach are async-signal-safe: settings are read once when
// the library is loaded, state is a sig_atomic_t or a lock-free atomic, and a
// trace line is formatted on the stack and written with a single write(2). A
// slow pin call sleeps with poll(2) and clock_gettime(2), and a held one
// waits with sigprocmask(2), ppoll(2) (poll(2) with a signal mask, a plain
// system call) and read(2), all async-signal-safe.
//
// A hold lets a test act inside a chosen call on any machine, however slow:
// the call cannot end before the test has done its part there (sent its
// signal, read the process's state, held the output) and released it.

#include "wiringPi.h"

#include "board_table.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

enum setup_state_value : int {
    SETUP_NEVER_CALLED,
    SETUP_RUNNING,
    SETUP_SUCCEEDED,
    SETUP_FAILED,
};

constexpr int EXIT_BAD_SETTING = 2;
constexpr const char *UNKNOWN_BOARD_LINE =
    "Oops: Unable to determine Raspberry Pi board revision from "
    "/proc/device-tree/system/linux,revision and from /proc/cpuinfo";
constexpr int DEFAULT_SETUP_ERRNO = EACCES;
constexpr long NS_PER_MS = 1000000L;
constexpr long NS_PER_S = 1000000000L;

constexpr unsigned long DEFAULT_BOARD_REVISION = 0xc03111;
constexpr unsigned long HIGHEST_BOARD_REVISION = 0xffffffff;
// Set in every code since the Pi 2's; the Pi 1 and the first Compute Module
// have old-style codes, of which the library reads the last four digits.
constexpr unsigned long NEW_STYLE_REVISION = 1UL << 23;
constexpr unsigned long OLD_STYLE_DIGITS = 0xffff;
constexpr unsigned long NEW_STYLE_TYPE_SHIFT = 4;
constexpr unsigned long NEW_STYLE_TYPE_MASK = 0xff;
constexpr unsigned long NEW_STYLE_VERSION_MASK = 0xf;

struct old_style_board {
    unsigned long code;
    int model;
    // The first revision of the Pi 1 Model B wires some wiringPi pins to
    // other lines.
    bool first_layout;
};

// The library's model of each old-style code, from the board table
// (cmake/board_table.txt); any other is a Model A of the first version to it.
#define FLOWPUMP_OLD_STYLE_CODE(code, model, first_layout)                     \
    {code, model, first_layout},
constexpr old_style_board OLD_STYLE_BOARDS[] = {FLOWPUMP_OLD_STYLE_CODES};
#undef FLOWPUMP_OLD_STYLE_CODE

// The BCM GPIO of wiringPi pin N is item N; -1 past the end. The first
// layout has none of the later boards' pins from 17 on.
constexpr int FIRST_LAYOUT_GPIOS[] = {17, 18, 21, 22, 23, 24, 25, 4, 0,
                                      1,  8,  7,  10, 9,  11, 14, 15};
constexpr int LATER_LAYOUT_GPIOS[] = {17, 18, 27, 22, 23, 24, 25, 4,  2,  3,  8,
                                      7,  10, 9,  11, 14, 15, 28, 29, 30, 31, 5,
                                      6,  13, 19, 26, 12, 16, 20, 21, 0,  1};
constexpr int WIRINGPI_PIN_MASK = 63;

template <std::size_t N> int gpio_of(const int (&gpios)[N], std::size_t pin) {
    return pin < N ? gpios[pin] : -1;
}
// The calls a test can hold, each counted apart.
enum held_call_kind : int {
    CALL_SETUP,
    CALL_PIN_MODE,
    CALL_DIGITAL_WRITE,
    CALL_DELAY,
    CALL_EXIT,
    CALL_KINDS,
};
constexpr const char *CALL_NAMES[CALL_KINDS] = {
    "wiringPiSetup", "pinMode", "digitalWrite", "delay", "exit"};

volatile sig_atomic_t setup_state = SETUP_NEVER_CALLED;
// How many calls of each kind have begun. A pin call in a signal handler can
// cut into one in the main flow: the count is taken with one atomic step, so
// each call has a number of its own.
std::atomic<int> calls_begun[CALL_KINDS];
static_assert(std::atomic<int>::is_always_lock_free,
              "the call counts must be safe in a signal handler");

// Settings, fixed before main runs.
int trace_fd = -1;
const char *trace_path = nullptr;
int device_fd = -1;
double time_scale = 1.0;
bool delay_ignores_signals = false;
int setup_result = 0;
int setup_errno = 0;
long setup_ms = 0;
long pin_call_ms = 0;
bool unknown_board = false;
int board_model = 0;
int board_version = PI_VERSION_1;
bool board_first_layout = false;
// For each kind of call, the number of the one held, 0 for none.
int held_call_number[CALL_KINDS] = {};
int release_fd = -1;

struct trace_line {
    char text[192];
    size_t length;
};

void append_text(trace_line *line, const char *text) {
    while (*text != '\0' && line->length < sizeof line->text - 1) {
        line->text[line->length++] = *text++;
    }
}

void append_number(trace_line *line, long long value) {
    char digits[24];
    size_t count = 0;
    // Work in negative numbers so that LLONG_MIN needs no special case.
    long long rest = value < 0 ? value : -value;
    do {
        digits[count++] = static_cast<char>('0' - rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0) {
        append_text(line, "-");
    }
    while (count > 0 && line->length < sizeof line->text - 1) {
        line->text[line->length++] = digits[--count];
    }
}

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * NS_PER_S + now.tv_nsec;
}

const char *pin_call_note() {
    switch (setup_state) {
    case SETUP_NEVER_CALLED:
        return "ignored";
    case SETUP_RUNNING:
    case SETUP_FAILED:
        // The real library would write through registers it has not mapped.
        return "misuse";
    default:
        return nullptr;
    }
}

// One line: "<monotonic ns> <call> [<stage>] [<number>...] [<note>]".
void trace(const char *call, const char *stage, const long long *numbers,
           size_t count, const char *note) {
    if (trace_fd < 0) {
        return;
    }
    const int saved_errno = errno;
    trace_line line{};
    append_number(&line, monotonic_ns());
    append_text(&line, " ");
    append_text(&line, call);
    if (stage != nullptr) {
        append_text(&line, " ");
        append_text(&line, stage);
    }
    for (size_t i = 0; i < count; ++i) {
        append_text(&line, " ");
        append_number(&line, numbers[i]);
    }
    if (note != nullptr) {
        append_text(&line, " ");
        append_text(&line, note);
    }
    line.text[line.length++] = '\n';
    (void)!write(trace_fd, line.text, line.length);
    errno = saved_errno;
}

void trace_setup(const char *stage, const long long *result) {
    trace("wiringPiSetup", stage, result, result == nullptr ? 0 : 1, nullptr);
}

void trace_pin_call(const char *call, const char *stage, int pin, int value) {
    const long long numbers[] = {pin, value};
    trace(call, stage, numbers, 2,
          stage == nullptr ? pin_call_note() : nullptr);
}

void trace_delay(const char *stage, unsigned int ms) {
    const long long requested = ms;
    trace("delay", stage, &requested, 1, nullptr);
}

void complain(const char *prefix, const char *detail, const char *end = "") {
    (void)!write(STDERR_FILENO, prefix, strlen(prefix));
    (void)!write(STDERR_FILENO, detail, strlen(detail));
    (void)!write(STDERR_FILENO, end, strlen(end));
    (void)!write(STDERR_FILENO, "\n", 1);
}

[[noreturn]] void bad_setting(const char *name) {
    complain("boardsim: invalid setting ", name);
    _exit(EXIT_BAD_SETTING);
}

long long integer_setting(const char *name, long long fallback,
                          long long lowest, long long highest) {
    const char *text = getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char *end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < lowest || value > highest) {
        bad_setting(name);
    }
    return value;
}

bool flag_setting(const char *name) {
    const char *text = getenv(name);
    return text != nullptr && *text != '\0' && strcmp(text, "0") != 0;
}

// Moves fd above 2, so that it never takes the place of a standard stream
// that the program was started without.
int above_standard_streams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int high_fd = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return high_fd;
}

int open_trace(const char *path) {
    return above_standard_streams(
        open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
}

// BOARDSIM_HOLD: "delay:3" or "pinMode:1,delay:2"; each kind at most once.
void read_holds(const char *text) {
    while (*text != '\0') {
        const char *colon = strchr(text, ':');
        if (colon == nullptr) {
            bad_setting("BOARDSIM_HOLD");
        }
        int kind = 0;
        while (kind < CALL_KINDS &&
               (strlen(CALL_NAMES[kind]) != static_cast<size_t>(colon - text) ||
                strncmp(CALL_NAMES[kind], text, colon - text) != 0)) {
            ++kind;
        }
        char *end = nullptr;
        errno = 0;
        const long number = strtol(colon + 1, &end, 10);
        if (kind == CALL_KINDS || end == colon + 1 || errno != 0 ||
            number < 1 || number > INT_MAX || held_call_number[kind] != 0 ||
            (*end != '\0' && *end != ',')) {
            bad_setting("BOARDSIM_HOLD");
        }
        held_call_number[kind] = static_cast<int>(number);
        text = *end == ',' ? end + 1 : end;
    }
}

// The GPIO device's descriptor, as the library keeps it open after set-up:
// the trace, for what the program may write into it, else nowhere.
void open_device() {
    const char *device = trace_path != nullptr ? trace_path : "/dev/null";
    device_fd = open(device, O_WRONLY | O_APPEND | O_CLOEXEC);
}

// The model and layout the library finds in a revision code.
void identify_board(unsigned long revision) {
    if ((revision & NEW_STYLE_REVISION) != 0) {
        board_model = static_cast<int>((revision >> NEW_STYLE_TYPE_SHIFT) &
                                       NEW_STYLE_TYPE_MASK);
        board_version = static_cast<int>(revision & NEW_STYLE_VERSION_MASK);
        return;
    }
    board_model = PI_MODEL_A;
    board_version = PI_VERSION_1;
    for (const old_style_board &board : OLD_STYLE_BOARDS) {
        if (board.code == (revision & OLD_STYLE_DIGITS)) {
            board_model = board.model;
            board_version = board.first_layout ? PI_VERSION_1 : PI_VERSION_1_2;
            board_first_layout = board.first_layout;
        }
    }
}

unsigned long revision_setting() {
    const char *text = getenv("BOARDSIM_BOARD_REVISION");
    if (text == nullptr || *text == '\0') {
        return DEFAULT_BOARD_REVISION;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long value = strtoul(text, &end, 16);
    if (isxdigit(static_cast<unsigned char>(*text)) == 0 || errno != 0 ||
        *end != '\0' || value > HIGHEST_BOARD_REVISION) {
        bad_setting("BOARDSIM_BOARD_REVISION");
    }
    return value;
}

__attribute__((constructor)) void load_settings() {
    trace_path = getenv("BOARDSIM_TRACE");
    if (trace_path != nullptr && *trace_path == '\0') {
        trace_path = nullptr;
    }
    if (trace_path != nullptr) {
        trace_fd = open_trace(trace_path);
        if (trace_fd < 0) {
            bad_setting("BOARDSIM_TRACE");
        }
    }
    const char *scale_text = getenv("BOARDSIM_TIME_SCALE");
    if (scale_text != nullptr && *scale_text != '\0') {
        char *end = nullptr;
        time_scale = strtod(scale_text, &end);
        if (*end != '\0' || !std::isfinite(time_scale) || time_scale <= 0) {
            bad_setting("BOARDSIM_TIME_SCALE");
        }
    }
    delay_ignores_signals = flag_setting("BOARDSIM_DELAY_IGNORES_SIGNALS");
    unknown_board = flag_setting("BOARDSIM_UNKNOWN_BOARD");
    identify_board(revision_setting());
    setup_result = static_cast<int>(
        integer_setting("BOARDSIM_SETUP_RESULT", 0, INT_MIN, INT_MAX));
    setup_errno = static_cast<int>(
        integer_setting("BOARDSIM_SETUP_ERRNO", 0, 0, INT_MAX));
    if (setup_errno != 0) {
        setup_result = -1;
    } else if (setup_result == -1) {
        setup_errno = DEFAULT_SETUP_ERRNO;
    }
    setup_ms = static_cast<long>(
        integer_setting("BOARDSIM_SETUP_MS", 0, 0, LONG_MAX / NS_PER_MS));
    pin_call_ms = static_cast<long>(
        integer_setting("BOARDSIM_PIN_CALL_MS", 0, 0, INT_MAX));
    const char *holds = getenv("BOARDSIM_HOLD");
    read_holds(holds != nullptr ? holds : "");
    const char *release_path = getenv("BOARDSIM_RELEASE");
    if (release_path != nullptr && *release_path != '\0') {
        // Not blocking, so that the open does not wait for the writer.
        release_fd = above_standard_streams(
            open(release_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (release_fd < 0) {
            bad_setting("BOARDSIM_RELEASE");
        }
    }
    // Only a delay can end without its release: the others would never end.
    for (int kind = 0; kind < CALL_KINDS; ++kind) {
        if (kind != CALL_DELAY && held_call_number[kind] != 0 &&
            release_fd < 0) {
            bad_setting("BOARDSIM_RELEASE");
        }
    }
}

// Every target is built with a 64-bit time_t, 32-bit ones too (see the
// top-level CMakeLists.txt), so the board's sleeps and clock outlast 2038.
static_assert(sizeof(time_t) == 8, "time_t must be 64 bits");

timespec to_timespec(long long ns) {
    timespec span{};
    span.tv_sec = static_cast<time_t>(ns / NS_PER_S);
    span.tv_nsec = static_cast<long>(ns % NS_PER_S);
    return span;
}

void sleep_through_signals(timespec span) {
    while (nanosleep(&span, &span) == -1 && errno == EINTR) {
    }
}

// The same for a pin call, which may run in a signal handler: only
// async-signal-safe calls, and errno as it was.
void sleep_through_signals_safely(long ms) {
    const int saved_errno = errno;
    const long long until_ns = monotonic_ns() + ms * NS_PER_MS;
    for (long long left_ns; (left_ns = until_ns - monotonic_ns()) > 0;) {
        (void)poll(nullptr, 0,
                   static_cast<int>((left_ns + NS_PER_MS - 1) / NS_PER_MS));
    }
    errno = saved_errno;
}

// Counts the call; true if it is the one to hold.
bool is_held(held_call_kind kind) {
    const int number = calls_begun[kind].fetch_add(1) + 1;
    return number == held_call_number[kind];
}

enum hold_end { RELEASED, INTERRUPTED };

// "held delay 2000", then the wait for the release: a byte from
// BOARDSIM_RELEASE, or its writers gone (then nothing is left to release
// it), then "released delay 2000"; the numbers are the call's. With
// signals_end_it, a signal handler that returns ends the wait too. Every
// signal is blocked from before the line until the wait, which lets them
// through as it begins (ppoll), so that one sent once the line is seen is
// never taken before the wait and missed (with signals_wait, they stay
// blocked through it). Only async-signal-safe calls, and
// errno as it was: a pin call may be held in a signal handler.
hold_end hold(held_call_kind kind, const long long *numbers, size_t count,
              bool signals_end_it, bool signals_wait = false) {
    const int saved_errno = errno;
    sigset_t every_signal;
    sigset_t mask;
    sigfillset(&every_signal);
    sigprocmask(SIG_BLOCK, &every_signal, &mask);
    trace("held", CALL_NAMES[kind], numbers, count, nullptr);
    pollfd release{release_fd, POLLIN, 0};
    const nfds_t watched = release_fd >= 0 ? 1 : 0;
    hold_end end = RELEASED;
    for (;;) {
        if (ppoll(&release, watched, nullptr,
                  signals_wait ? &every_signal : &mask) > 0) {
            char byte = 0;
            (void)!read(release_fd, &byte, 1);
            break;
        }
        if (errno == EINTR && signals_end_it) {
            end = INTERRUPTED;
            break;
        }
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (end == RELEASED) {
        trace("released", CALL_NAMES[kind], numbers, count, nullptr);
    }
    errno = saved_errno;
    return end;
}

// The trace's line for a pin call comes at its start; a slow one also
// traces its end, so that a test can tell it was still inside.
void pin_call(held_call_kind kind, int pin, int value) {
    const char *call = CALL_NAMES[kind];
    trace_pin_call(call, nullptr, pin, value);
    if (is_held(kind)) {
        const long long numbers[] = {pin, value};
        (void)hold(kind, numbers, 2, false);
    }
    if (pin_call_ms > 0) {
        sleep_through_signals_safely(pin_call_ms);
        trace_pin_call(call, "end", pin, value);
    }
}

// The process's end, held where BOARDSIM_HOLD asks: a test reads the
// process's memory while it still holds everything it ever held. After the
// exit handlers (the library's destructor), or in _exit (below) for a
// program that ends without them; signals wait through the hold, so that
// no handler runs while the process ends.
__attribute__((destructor)) void hold_at_exit() {
    if (is_held(CALL_EXIT)) {
        (void)hold(CALL_EXIT, nullptr, 0, false, true);
    }
}

// As the library does where it finds no revision code: the message, and the
// end of the process, whatever the program asked for.
[[noreturn]] void end_on_unknown_board(const char *call) {
    const long long status = 1;
    trace(call, "exit", &status, 1, nullptr);
    complain(UNKNOWN_BOARD_LINE, "");
    complain(" -> ", "this is the simulated board, set to be unknown");
    exit(1);
}

} // namespace

// A program that stops in a signal handler leaves with _exit, which runs no
// exit handlers: the library's own _exit, which the program's call reaches
// first, takes the hold at exit there, then ends the process at once, as
// the C library's does. Only async-signal-safe calls.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void _exit(int status) {
    hold_at_exit();
    for (;;) {
        (void)syscall(SYS_exit_group, status);
    }
}

extern "C" int wiringPiSetup(void) {
    setup_state = SETUP_RUNNING;
    trace_setup("begin", nullptr);
    if (is_held(CALL_SETUP)) {
        (void)hold(CALL_SETUP, nullptr, 0, false);
    }
    if (setup_ms > 0) {
        // Bringing up the hardware is not cut short by signals.
        sleep_through_signals(to_timespec(setup_ms * NS_PER_MS));
    }
    if (unknown_board) {
        setup_state = SETUP_FAILED;
        end_on_unknown_board("wiringPiSetup");
    }
    if (setup_result != -1) {
        open_device();
        setup_state = SETUP_SUCCEEDED;
        const long long result = setup_result;
        trace_setup("end", &result);
        return setup_result;
    }
    setup_state = SETUP_FAILED;
    if (getenv("WIRINGPI_CODES") == nullptr) {
        const long long status = 1;
        trace_setup("exit", &status);
        complain("wiringPiSetup: Unable to open /dev/mem or /dev/gpiomem: ",
                 strerror(setup_errno), ".");
        exit(1);
    }
    const long long failure = -1;
    trace_setup("end", &failure);
    errno = setup_errno;
    return -1;
}

// Before set-up the library knows neither the board nor its pin numbering.
// Both are misuse that the programs never make, so the exit here (not
// async-signal-safe) is reached only where the library would take it.
extern "C" void pinMode(int pin, int mode) {
    pin_call(CALL_PIN_MODE, pin, mode);
    if (setup_state == SETUP_NEVER_CALLED) {
        complain("pinMode: You have not called one of the wiringPiSetup", "");
        complain("  functions, so I'm aborting your program before it crashes "
                 "anyway.",
                 "");
        exit(1);
    }
}

extern "C" void digitalWrite(int pin, int value) {
    pin_call(CALL_DIGITAL_WRITE, pin, value);
    if (setup_state == SETUP_NEVER_CALLED) {
        complain("digitalWrite: invalid mode", "");
    }
}

extern "C" void delay(unsigned int ms) {
    trace_delay("begin", ms);
    const long long requested = ms;
    // A held wait that a signal cut short ends there, as a sleep does.
    const bool cut_short = is_held(CALL_DELAY) &&
                           hold(CALL_DELAY, &requested, 1, true) == INTERRUPTED;
    const auto scaled_ns =
        std::llround(static_cast<double>(ms) * NS_PER_MS * time_scale);
    timespec span = to_timespec(scaled_ns);
    if (delay_ignores_signals) {
        sleep_through_signals(span);
    } else if (!cut_short) {
        // A single sleep: like the real library, it ends early when a signal
        // handler runs.
        nanosleep(&span, nullptr);
    }
    trace_delay("end", ms);
}

// The library reads the revision code anew for each call. The model is the
// library's; the version only tells an old-style code the library knows (1.2,
// or 1 for the first layout) from one it does not (1), and is a new-style
// code's own; the memory, maker and warranty fields are 0.
extern "C" void piBoardId(int *model, int *rev, int *mem, int *maker,
                          int *overVolted) {
    if (unknown_board) {
        end_on_unknown_board("piBoardId");
    }
    const long long traced = board_model;
    trace("piBoardId", nullptr, &traced, 1, nullptr);
    *model = board_model;
    *rev = board_version;
    *mem = 0;
    *maker = 0;
    *overVolted = 0;
}

// Before set-up the library has no numbering yet (its table is not chosen):
// a call then is misuse.
extern "C" int wpiPinToGpio(int wpiPin) {
    const auto pin = static_cast<std::size_t>(wpiPin & WIRINGPI_PIN_MASK);
    const int gpio = board_first_layout ? gpio_of(FIRST_LAYOUT_GPIOS, pin)
                                        : gpio_of(LATER_LAYOUT_GPIOS, pin);
    const long long numbers[] = {wpiPin, gpio};
    trace("wpiPinToGpio", nullptr, numbers, 2,
          setup_state == SETUP_SUCCEEDED ? nullptr : "misuse");
    return gpio;
}
