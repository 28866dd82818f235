// The benchmark's peak RSS is the program's own: what /usr/bin/time reports
// for the same program, run the same way, and not the runner's, however much
// memory the runner holds when it forks.
#include "emulator.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace flowpump_test;

constexpr const char *TIME_COMMAND = "/usr/bin/time";
// Far more than any of the programs: the forked runner's mark, which
// ru_maxrss keeps across the exec, would then show in the figure.
constexpr std::size_t RUNNER_BALLAST_BYTES = 48U << 20U;
constexpr double AGREEMENT = 0.10;

// How far ru_maxrss, and so /usr/bin/time, may be from the exact figure: it
// reads the kernel's running count of resident pages, which leaves out up to
// a batch (less one) of pages on each processor, for each of the counters
// that make up the RSS (anonymous, file and shared memory), while VmHWM sums
// them exactly (Linux 6.16 on). What is left out is a processor's own count
// since its last fold, which pages freed make negative as pages mapped make
// it positive: the figure may be that much above the exact one, or below.
// One processor, as the runs here are pinned to.
long held_back_kb() {
    constexpr long COUNTERS = 3;
    const long processors = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    const long batch = std::max(32L, 2 * processors);
    return COUNTERS * (batch - 1) * (sysconf(_SC_PAGESIZE) / 1024);
}

struct memory_case {
    const char *name;
    std::string program;
    std::vector<std::string> args;
    // Into the first on-phase, as the benchmark stops a run, with that wait
    // held until the SIGINT so that it lands there; none: the whole run.
    std::optional<held_wait> stopped_in;
};

// Named in a failure's message by its name, not its bytes.
void PrintTo(const memory_case &c, std::ostream *out) { *out << c.name; }

// As the benchmark runs each program: output to a file, the SIGINT at a
// moment of the first on-phase.
run_options bench_like(const memory_case &c) {
    run_options options;
    options.program = c.program;
    options.args = c.args;
    options.stdout_sink = output_sink::file;
    if (c.stopped_in) {
        options.holds = {c.stopped_in->wait};
        options.interrupt = c.stopped_in->point;
    }
    return options;
}

class OwnPeakRss : public testing::TestWithParam<memory_case> {
protected:
    static void SetUpTestSuite() {
        // Touched, so that every page of it is resident and forked.
        ballast_ = new std::vector<char>(RUNNER_BALLAST_BYTES, 1);
        // The programs inherit it: what the kernel holds back is then one
        // processor's.
        (void)sched_getaffinity(0, sizeof every_processor_, &every_processor_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        (void)sched_setaffinity(0, sizeof one, &one);
    }
    static void TearDownTestSuite() {
        (void)sched_setaffinity(0, sizeof every_processor_, &every_processor_);
        delete ballast_;
        ballast_ = nullptr;
    }
    static std::vector<char> *ballast_;
    static cpu_set_t every_processor_;
};

std::vector<char> *OwnPeakRss::ballast_ = nullptr;
cpu_set_t OwnPeakRss::every_processor_;

TEST_P(OwnPeakRss, IsWhatTimeReportsForTheProgram) {
    if (EMULATOR[0] != nullptr) {
        GTEST_SKIP() << "cross-built: under the emulator the memory is the "
                        "emulator's, and /usr/bin/time is the host's";
    }
    if (access(TIME_COMMAND, X_OK) != 0) {
        GTEST_SKIP() << TIME_COMMAND
                     << " is missing (Debian package time): nothing to "
                        "check the peak RSS against";
    }
    const memory_case &c = GetParam();

    run_options ours = bench_like(c);
    ours.read_own_peak_rss = true;
    const run_result measured = run_program(ours);
    ASSERT_EQ(measured.killed_by, 0) << c.name;
    ASSERT_FALSE(measured.trace.empty()) << c.name;

    // /usr/bin/time forks from its own small process and reports the
    // program's ru_maxrss; it ignores the SIGINT, so the group gets it, once
    // it has begun to ignore it.
    char report_template[] = "/tmp/flowpump-time-XXXXXX";
    const int report_fd = mkstemp(report_template);
    const bool report_made = report_fd >= 0 && close(report_fd) == 0;
    ASSERT_TRUE(report_made);
    const std::string report = report_template;
    run_options timed = bench_like(c);
    timed.program = TIME_COMMAND;
    timed.args = {"-f", "%M", "-o", report, c.program};
    timed.args.insert(timed.args.end(), c.args.begin(), c.args.end());
    timed.interrupt_group = true;
    if (timed.interrupt) {
        timed.interrupt->once = seen::ignoring_sigint;
    }
    const run_result reference = run_program(timed);
    long time_kb = 0;
    std::ifstream(report) >> time_kb;
    (void)std::remove(report.c_str());
    ASSERT_GT(time_kb, 0) << c.name << ": " << reference.err;

    const double own = static_cast<double>(measured.own_peak_rss_kb);
    const double reported = static_cast<double>(time_kb);
    const std::string both = std::string(c.name) + ": own peak " +
                             std::to_string(measured.own_peak_rss_kb) +
                             " KiB, /usr/bin/time " + std::to_string(time_kb) +
                             " KiB";
    EXPECT_GE(own,
              (1 - AGREEMENT) * reported - static_cast<double>(held_back_kb()))
        << both;
    EXPECT_LE(own,
              (1 + AGREEMENT) * reported + static_cast<double>(held_back_kb()))
        << both;
    // What the runner's wait4 reports holds the forked runner's memory.
    EXPECT_GT(measured.peak_rss_kb,
              static_cast<long>(RUNNER_BALLAST_BYTES / 1024))
        << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, OwnPeakRss,
    testing::Values(
        memory_case{"flowburst, stopped", flowburst_path(), {}, held_run()},
        memory_case{"flowburst, whole run", flowburst_path(), {}, std::nullopt},
        memory_case{"flowcycle, stopped",
                    flowcycle_path(),
                    {},
                    held_cycle_phase(phase::on, 1)},
        memory_case{"floor, stopped", PUMP_FLOOR_PATH, {}, held_run()},
        memory_case{"floor cycle, stopped",
                    PUMP_FLOOR_PATH,
                    {"cycle"},
                    held_cycle_phase(phase::on, 1)}),
    [](const testing::TestParamInfo<memory_case> &info) {
        std::string name;
        for (const char *letter = info.param.name; *letter != '\0'; ++letter) {
            if (std::isalnum(static_cast<unsigned char>(*letter)) != 0) {
                name += *letter;
            }
        }
        return name;
    });

} // namespace
