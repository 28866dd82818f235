// The pin call trace (pin_call_trace.cpp) preloaded into a program whose
// library writes a GPIO block file (fake_wiringpi.cpp): every write in the
// order made, however close, with the register deciding which pin and
// level it reached; a write no call made, one that reached another line,
// one a handler's call found made before it, and two processes on one
// block, each with its own writes.
#include "emulator.h"
#include "gpio_block.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace flowpump_test {
namespace {

struct traced_run {
    std::vector<std::string> lines; // without their times
    bool times_in_order = true;
    int status = -1;
};

class PinCallTrace : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = ::testing::TempDir() + "flowpump-pin-call-trace-" +
               std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        (void)mkdir(dir_.c_str(), 0755);
        block_ = dir_ + "/gpiomem";
        make_gpio_block_file(gpio_chip::bcm, block_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Starts the driver with STEPS, its trace in TRACE, and SETTINGS.
    pid_t start(const std::string &trace, const std::vector<std::string> &steps,
                const std::vector<std::string> &settings = {}) {
        std::ofstream{trace}.flush();
        std::vector<std::string> words;
        const std::string preload = "LD_PRELOAD=" PIN_CALL_TRACE_PATH;
        for (const char *const *word = emulator_words(); *word != nullptr;
             ++word) {
            words.emplace_back(*word);
        }
        const bool emulated = !words.empty();
        if (emulated) {
            words.emplace_back("-E");
            words.push_back(preload);
        }
        words.emplace_back(PIN_CALL_DRIVER_PATH);
        words.insert(words.end(), steps.begin(), steps.end());
        // A sanitizer build's runtime would refuse a library loaded first:
        // told not to, after whatever options the run already gives it.
        std::string asan_options = "ASAN_OPTIONS=";
        std::vector<std::string> env;
        for (char **entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (text.rfind("ASAN_OPTIONS=", 0) == 0) {
                asan_options = text + ":";
            } else {
                env.push_back(text);
            }
        }
        env.push_back(asan_options + "verify_asan_link_order=0");
        if (!emulated) {
            env.push_back(preload);
        }
        env.push_back("FAKE_WIRINGPI_BLOCK=" + block_);
        env.push_back("FLOWPUMP_PIN_TRACE=" + trace);
        env.emplace_back("FLOWPUMP_PIN_TRACE_PIN=21");
        env.emplace_back("FLOWPUMP_PIN_TRACE_GPIO=5");
        env.push_back("FLOWPUMP_PIN_TRACE_BLOCK=" + block_);
        env.insert(env.end(), settings.begin(), settings.end());
        std::vector<char *> argv;
        std::vector<char *> envp;
        argv.reserve(words.size() + 1);
        envp.reserve(env.size() + 1);
        for (auto &word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        for (auto &entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(),
                              envp.data()),
                  0);
        return pid;
    }

    static traced_run finish(pid_t pid, const std::string &trace) {
        traced_run traced;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        traced.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in{trace};
        long long last_ns = 0;
        for (std::string line; std::getline(in, line);) {
            const std::size_t space = line.find(' ');
            const long long ns = std::stoll(line.substr(0, space));
            traced.times_in_order = traced.times_in_order && ns >= last_ns;
            last_ns = ns;
            traced.lines.push_back(line.substr(space + 1));
        }
        return traced;
    }

    traced_run run(const std::vector<std::string> &steps,
                   const std::vector<std::string> &settings = {}) {
        const std::string trace = dir_ + "/trace";
        return finish(start(trace, steps, settings), trace);
    }

    std::string dir_;
    std::string block_;
};

struct trace_case {
    const char *name;
    std::vector<std::string> steps;
    std::vector<std::string> settings;
    std::vector<std::string> lines;
};

const std::vector<std::string> SETUP{"wiringPiSetup begin",
                                     "wiringPiSetup end 0"};

std::vector<std::string> after_setup(std::vector<std::string> lines) {
    lines.insert(lines.begin(), SETUP.begin(), SETUP.end());
    return lines;
}

TEST_F(PinCallTrace, EachCallWithWhatItWroteInTheOrderMade) {
    const std::vector<trace_case> cases{
        {"writes microseconds apart",
         {"setup", "mode:21:1", "write:21:1", "write:21:0", "write:21:1",
          "delay:1", "write:21:0"},
         {},
         after_setup({"pinMode 21 1", "digitalWrite 21 1", "digitalWrite 21 0",
                      "digitalWrite 21 1", "delay begin 1", "delay end 1",
                      "digitalWrite 21 0"})},
        // wiringPi pin 7 is BCM GPIO 4: a clear at GPCLR0.
        {"a write to another pin",
         {"setup", "write:7:0"},
         {},
         after_setup({"register 0x200028 0x00000010 stray"})},
        {"a library whose write reaches another line",
         {"setup", "write:21:1"},
         {"FAKE_WIRINGPI_MISWIRED=1"},
         after_setup({"register 0x20001c 0x00000040 stray",
                      "digitalWrite 21 1 unseen"})},
        {"a write that no call made, found by the next call",
         {"setup", "poke:5", "write:21:0"},
         {},
         after_setup({"digitalWrite 21 1 stray", "digitalWrite 21 0"})},
        // The handler's call finds the write of the call it cut into.
        {"a handler that cuts into a write",
         {"setup", "mode:21:1", "write:21:1", "write:21:1"},
         {"FAKE_WIRINGPI_SIGNAL=1"},
         after_setup(
             {"pinMode 21 1", "digitalWrite 21 1", "digitalWrite 21 0"})},
    };
    for (const auto &tried : cases) {
        make_gpio_block_file(gpio_chip::bcm, block_);
        const traced_run traced = run(tried.steps, tried.settings);
        EXPECT_EQ(traced.status, 0) << tried.name;
        EXPECT_EQ(traced.lines, tried.lines) << tried.name;
        EXPECT_TRUE(traced.times_in_order) << tried.name;
    }
}

// Whether /proc/locks (proc(5)) shows a request blocked on a lock of FILE.
bool lock_awaited_on(const std::string &file) {
    struct stat status {};
    if (stat(file.c_str(), &status) != 0) {
        return false;
    }
    std::ostringstream inode;
    inode << ':' << status.st_ino << ' ';
    std::ifstream locks{"/proc/locks"};
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos &&
            line.find(inode.str()) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void pause_a_millisecond() {
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
}

bool ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info,
                  WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// The first holds its write's call open until the second has asked for the
// block: the second's look then waits, and takes none of the first's
// writes as its own.
TEST_F(PinCallTrace, TwoProcessesOnOneBlockEachSeeTheirOwnWrites) {
    const std::string inside = dir_ + "/inside";
    const std::string first_trace = dir_ + "/first";
    const std::string second_trace = dir_ + "/second";
    const pid_t first = start(first_trace, {"setup", "write:21:1"},
                              {"FAKE_WIRINGPI_INSIDE=" + inside});
    while (access(inside.c_str(), F_OK) != 0 && !ended(first)) {
        pause_a_millisecond();
    }
    const pid_t second = start(second_trace, {"setup", "write:21:0"});
    while (!lock_awaited_on(block_) && !ended(second)) {
        pause_a_millisecond();
    }
    std::ofstream{inside + ".go"}.flush();
    const traced_run first_run = finish(first, first_trace);
    const traced_run second_run = finish(second, second_trace);
    EXPECT_EQ(first_run.lines, after_setup({"digitalWrite 21 1"}));
    EXPECT_EQ(second_run.lines, after_setup({"digitalWrite 21 0"}));
}

} // namespace
} // namespace flowpump_test
