#include "process_looks.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace flowpump_test {
namespace {

// While a reference child gets to its call, how often the runner looks, and
// how often before it gives up: only a kernel without /proc/PID/syscall, or
// a /proc that hides it, takes so long.
constexpr long LOOK_INTERVAL_NS = 1000000;
constexpr int REFERENCE_LOOKS = 60000;

std::string read_proc(pid_t pid, const char *file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The state letter after the command's closing parenthesis, '?' when the
// process is gone.
char state_of(pid_t pid) {
    const std::string stat = read_proc(pid, "stat");
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) {
        return '?';
    }
    return stat[name_end + 2];
}

struct blocked_call {
    long number;
    std::string first_argument; // as the kernel writes it: "0x1"
};

// The system call in which the process sleeps ("S"). /proc/PID/syscall says
// "running" while it runs and "-1 ..." while it is blocked outside a call.
std::optional<blocked_call> asleep_in_call(pid_t pid) {
    std::istringstream line(read_proc(pid, "syscall"));
    blocked_call call{-1, ""};
    if (!(line >> call.number >> call.first_argument) || call.number < 0) {
        return std::nullopt;
    }
    // Read after the call: asleep now, and in that call, since a process
    // the runner holds there cannot leave it in between.
    if (state_of(pid) != 'S') {
        return std::nullopt;
    }
    return call;
}

enum class reference_call { write_to_full_pipe, ppoll_without_end };

// In the child: only async-signal-safe calls, then blocked for good.
[[noreturn]] void block_in(reference_call call) {
    if (call == reference_call::write_to_full_pipe) {
        int ends[2];
        if (pipe(ends) != 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
            _exit(1);
        }
        char bytes[4096] = {};
        while (write(ends[1], bytes, sizeof bytes) > 0) {
        }
        while (write(ends[1], bytes, 1) > 0) {
        }
        if (fcntl(ends[1], F_SETFL, 0) != 0) {
            _exit(1);
        }
        (void)!write(ends[1], bytes, 1);
    } else {
        sigset_t none;
        sigemptyset(&none);
        (void)ppoll(nullptr, 0, nullptr, &none);
    }
    _exit(1);
}

// The number this kernel shows for a call, learnt from a child of the
// runner's own blocked in it on purpose. Under qemu-user the kernel shows
// the host's numbers, not the program's, and so it does for the child.
long kernel_number_of(reference_call call, const char *what) {
    const pid_t child = fork();
    if (child == 0) {
        block_in(call);
    }
    if (child < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    long number = -1;
    for (int look = 0; look < REFERENCE_LOOKS && number < 0; ++look) {
        if (const auto blocked = asleep_in_call(child)) {
            number = blocked->number;
        } else {
            const timespec interval{0, LOOK_INTERVAL_NS};
            nanosleep(&interval, nullptr);
        }
    }
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (number < 0) {
        throw std::runtime_error(std::string("a child blocked in ") + what +
                                 " never showed its system call in "
                                 "/proc/PID/syscall");
    }
    return number;
}

long write_number() {
    static const long number =
        kernel_number_of(reference_call::write_to_full_pipe, "write(2)");
    return number;
}

long ppoll_number() {
    static const long number =
        kernel_number_of(reference_call::ppoll_without_end, "ppoll(2)");
    return number;
}

} // namespace

bool stopped(pid_t pid) { return state_of(pid) == 'T'; }

bool blocked_printing(pid_t pid) {
    const auto call = asleep_in_call(pid);
    return call && call->number == write_number() &&
           call->first_argument == "0x1";
}

bool asleep_in_ppoll(pid_t pid) {
    const auto call = asleep_in_call(pid);
    return call && call->number == ppoll_number();
}

bool ignores_sigint(pid_t pid) {
    std::istringstream status(read_proc(pid, "status"));
    const std::string key = "SigIgn:";
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, key.size(), key) == 0) {
            const unsigned long long ignored =
                std::stoull(line.substr(key.size()), nullptr, 16);
            return ((ignored >> (SIGINT - 1)) & 1U) != 0;
        }
    }
    return false;
}

void learn_kernel_numbers() {
    (void)write_number();
    (void)ppoll_number();
}

} // namespace flowpump_test
