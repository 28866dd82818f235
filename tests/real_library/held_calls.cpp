// Preloaded (LD_PRELOAD) into a program run on a real board, it holds calls
// as the simulated board does (BOARDSIM_HOLD): the N-th pinMode or delay
// named in FLOWPUMP_HOLD ("pinMode:1,delay:3") is held until the runner
// writes a byte to the named pipe FLOWPUMP_HOLD_RELEASE, and its hold is
// traced into FLOWPUMP_HOLD_TRACE in the board's words ("held delay 2000").
// So a test acts inside a chosen call on any machine: the runner releases it
// only once it has done its part there.
//
// A held pinMode waits before the library's own runs. A held delay runs the
// library's own delay again and again, so that a signal still lands in the
// library's wait, until a signal cuts one short (it ends there, as the
// library's does) or the release comes; it traces its end too.
//
// Neither call is made in a signal handler by the programs; the hold uses
// only async-signal-safe calls all the same.
#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr long long NS_PER_MS = 1000000;
constexpr long long NS_PER_S = 1000000000;

using pin_mode_call = void (*)(int, int);
using delay_call = void (*)(unsigned int);

pin_mode_call library_pin_mode = nullptr;
delay_call library_delay = nullptr;
int held_pin_mode = 0; // the number of the call held, 0 for none
int held_delay = 0;
int pin_modes_begun = 0;
int delays_begun = 0;
int release_fd = -1;
int trace_fd = -1;

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * NS_PER_S + now.tv_nsec;
}

// "<monotonic ns> <what>": one write, as the board's trace lines.
void trace(const char *what, long long number) {
    if (trace_fd < 0) {
        return;
    }
    char digits[24];
    char line[128];
    size_t length = 0;
    auto append = [&line, &length](const char *text) {
        while (*text != '\0' && length < sizeof line - 1) {
            line[length++] = *text++;
        }
    };
    auto append_number = [&](long long value) {
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && count < sizeof digits);
        while (count > 0 && length < sizeof line - 1) {
            line[length++] = digits[--count];
        }
    };
    append_number(monotonic_ns());
    append(" ");
    append(what);
    append(" ");
    append_number(number);
    line[length++] = '\n';
    (void)!write(trace_fd, line, length);
}

// Above 2, so that it never takes the place of a standard stream that the
// program was started without.
int above_standard_streams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int high_fd = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return high_fd;
}

// The number after "call:" in FLOWPUMP_HOLD, 0 where call is not named.
int held_number(const char *holds, const char *call) {
    const size_t length = std::strlen(call);
    for (const char *at = holds; (at = std::strstr(at, call)) != nullptr;
         at += length) {
        if ((at == holds || at[-1] == ',') && at[length] == ':') {
            const long number = std::strtol(at + length + 1, nullptr, 10);
            return number > 0 && number <= INT_MAX ? static_cast<int>(number)
                                                   : 0;
        }
    }
    return 0;
}

__attribute__((constructor)) void load_settings() {
    // NOLINTBEGIN: dlsym hands the functions back as plain pointers.
    library_pin_mode =
        reinterpret_cast<pin_mode_call>(dlsym(RTLD_NEXT, "pinMode"));
    library_delay = reinterpret_cast<delay_call>(dlsym(RTLD_NEXT, "delay"));
    // NOLINTEND
    const char *holds = std::getenv("FLOWPUMP_HOLD");
    if (holds != nullptr) {
        held_pin_mode = held_number(holds, "pinMode");
        held_delay = held_number(holds, "delay");
    }
    const char *release = std::getenv("FLOWPUMP_HOLD_RELEASE");
    if (release != nullptr && *release != '\0') {
        // Not blocking, so that the open does not wait for the writer.
        release_fd = above_standard_streams(
            open(release, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
    const char *trace_path = std::getenv("FLOWPUMP_HOLD_TRACE");
    if (trace_path != nullptr && *trace_path != '\0') {
        trace_fd = above_standard_streams(
            open(trace_path, O_WRONLY | O_APPEND | O_CLOEXEC));
    }
}

// Whether the release has come, waiting for it up to timeout_ms (-1: for
// good, through signals). A writer gone counts: nothing would release it.
bool released(int timeout_ms) {
    pollfd release{release_fd, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&release, release_fd >= 0 ? 1 : 0, timeout_ms)) < 0 &&
           errno == EINTR) {
    }
    if (ready <= 0) {
        return false;
    }
    char byte = 0;
    (void)!read(release_fd, &byte, 1);
    return true;
}

} // namespace

extern "C" void pinMode(int pin, int mode) {
    if (++pin_modes_begun == held_pin_mode) {
        const int saved_errno = errno;
        trace("held pinMode", pin);
        while (!released(-1)) {
        }
        trace("released pinMode", pin);
        errno = saved_errno;
    }
    library_pin_mode(pin, mode);
}

extern "C" void delay(unsigned int ms) {
    if (++delays_begun != held_delay) {
        library_delay(ms);
        return;
    }
    trace("held delay", ms);
    for (;;) {
        const long long begun_ns = monotonic_ns();
        library_delay(ms);
        if (monotonic_ns() - begun_ns < ms * NS_PER_MS) {
            break;
        }
        if (released(0)) {
            trace("released delay", ms);
            break;
        }
    }
    trace("delay end", ms);
}
