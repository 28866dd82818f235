// The runner's looks at a process, on children put in each state on
// purpose: a look must tell a held print and a held call's wait from a
// process still on its way there, asleep elsewhere or stopped, on whatever
// kernel the tests run.
#include "process_looks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <ostream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace flowpump_test {
namespace {

constexpr long LOOK_INTERVAL_NS = 1000000;
constexpr int MAX_LOOKS = 60000;

// The children: each says it is ready on ready_fd, then goes where its case
// says and stays there. Only async-signal-safe calls after the fork.
void say_ready(int ready_fd) {
    const char byte = 1;
    (void)!write(ready_fd, &byte, 1);
}

[[noreturn]] void spin(int ready_fd) {
    say_ready(ready_fd);
    volatile unsigned long turns = 0;
    for (;;) {
        turns = turns + 1;
    }
}

// Its first argument is 1 too, as a print's: CLOCK_MONOTONIC.
[[noreturn]] void sleep_on_the_monotonic_clock(int ready_fd) {
    say_ready(ready_fd);
    const timespec long_time{100000, 0};
    (void)clock_nanosleep(CLOCK_MONOTONIC, 0, &long_time, nullptr);
    _exit(1);
}

[[noreturn]] void write_into_a_full_pipe_on(int fd, int ready_fd) {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], fd) < 0 ||
        fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        _exit(1);
    }
    char bytes[4096] = {};
    while (write(fd, bytes, sizeof bytes) > 0) {
    }
    while (write(fd, bytes, 1) > 0) {
    }
    if (fcntl(fd, F_SETFL, 0) != 0) {
        _exit(1);
    }
    say_ready(ready_fd);
    (void)!write(fd, bytes, 1);
    _exit(1);
}

[[noreturn]] void print_into_a_full_pipe(int ready_fd) {
    write_into_a_full_pipe_on(STDOUT_FILENO, ready_fd);
}

[[noreturn]] void write_errors_into_a_full_pipe(int ready_fd) {
    write_into_a_full_pipe_on(STDERR_FILENO, ready_fd);
}

[[noreturn]] void wait_in_ppoll(int ready_fd) {
    say_ready(ready_fd);
    sigset_t none;
    sigemptyset(&none);
    (void)ppoll(nullptr, 0, nullptr, &none);
    _exit(1);
}

struct look_case {
    const char *name;
    void (*child)(int ready_fd);
    bool blocks;  // it ends up asleep in a system call
    bool stop_it; // then SIGSTOP, as Ctrl-Z
    bool printing;
    bool in_ppoll;
};

void PrintTo(const look_case &look, std::ostream *out) { *out << look.name; }

class ProcessLooks : public ::testing::TestWithParam<look_case> {};

std::string proc_file(pid_t pid, const char *file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

char state_letter(pid_t pid) {
    const std::string stat = proc_file(pid, "stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= stat.size()
               ? '?'
               : stat[name_end + 2];
}

// In a system call and not running, as proc(5) says of /proc/PID/syscall.
bool in_a_call(pid_t pid) {
    std::istringstream line(proc_file(pid, "syscall"));
    long number = -1;
    return (line >> number) && number >= 0;
}

template <typename Condition> bool comes(Condition condition) {
    for (int look = 0; look < MAX_LOOKS; ++look) {
        if (condition()) {
            return true;
        }
        const timespec interval{0, LOOK_INTERVAL_NS};
        nanosleep(&interval, nullptr);
    }
    return false;
}

TEST_P(ProcessLooks, TellWhereTheProcessIs) {
    const look_case &look = GetParam();
    learn_kernel_numbers();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        look.child(ready[1]);
    }
    close(ready[1]);
    char byte = 0;
    ssize_t got = 0;
    while ((got = read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    EXPECT_EQ(got, 1) << "the child never got ready";
    if (look.blocks) {
        EXPECT_TRUE(comes([&] {
            return in_a_call(child) && state_letter(child) == 'S';
        })) << "the child never slept in its call";
    }
    if (look.stop_it) {
        kill(child, SIGSTOP);
        EXPECT_TRUE(comes([&] { return state_letter(child) == 'T'; }));
    }

    EXPECT_EQ(blocked_printing(child), look.printing);
    EXPECT_EQ(asleep_in_ppoll(child), look.in_ppoll);
    EXPECT_EQ(stopped(child), look.stop_it);

    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, ProcessLooks,
    ::testing::Values(
        // On its way: running, in no call at all.
        look_case{"Running", spin, false, false, false, false},
        // Asleep, but in a wait that is neither.
        look_case{"SleepingOnTheMonotonicClock", sleep_on_the_monotonic_clock,
                  true, false, false, false},
        look_case{"BlockedPrinting", print_into_a_full_pipe, true, false, true,
                  false},
        look_case{"BlockedWritingErrors", write_errors_into_a_full_pipe, true,
                  false, false, false},
        look_case{"InPpoll", wait_in_ppoll, true, false, false, true},
        // A stopped process takes no signal until it goes on.
        look_case{"StoppedInPpoll", wait_in_ppoll, true, true, false, false},
        look_case{"StoppedPrinting", print_into_a_full_pipe, true, true, false,
                  false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace flowpump_test
