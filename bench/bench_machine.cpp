/*
 * Describes the machine and its state during the runs, from /proc, /etc and system calls, and
 * makes the folder in memory. Load and processor time are snapshots: a caller takes them before
 * and after the runs, and stolen_text compares the two processor times.
 */
#include "bench_machine.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace flowpump_bench {

namespace {

// The key matches as a prefix, and a file that can't be opened has no lines, so it gives "unknown"
// too.
std::string first_line_of(const std::string &path, const std::string &key) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) {
            // Without a separator, npos + 1 wraps to 0 and the whole line is kept.
            std::string value = line.substr(line.find_first_of(":=") + 1);
            value.erase(0, value.find_first_not_of(" \""));
            value.erase(value.find_last_not_of(" \"") + 1);
            return value;
        }
    }
    return "unknown";
}

} // namespace

std::string machine() {
    utsname names{};
    (void)uname(&names);
    return first_line_of("/proc/cpuinfo", "model name") + ", " +
           std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, " +
           names.machine + " Linux " + names.release + ", " +
           first_line_of("/etc/os-release", "PRETTY_NAME");
}

// Each call that succeeds creates a new folder, which the caller has to remove; "" when the mount
// is no tmpfs or the folder can't be made.
std::string files_in_memory() {
    struct statfs about {};
    if (statfs(MEMORY_FOLDER, &about) != 0 ||
        about.f_type != static_cast<decltype(about.f_type)>(TMPFS_MAGIC)) {
        return "";
    }
    // mkdtemp writes the final name over the X's, so it needs this writable copy.
    std::string folder = std::string(MEMORY_FOLDER) + "/flowpump-bench-XXXXXX";
    return mkdtemp(folder.data()) != nullptr ? folder : "";
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one_minute = "unknown";
    in >> one_minute;
    return one_minute;
}

// The ticks count up from boot over all processors together, so only a difference of two readings
// describes the runs.
processor_time processor_time_now() {
    std::ifstream in("/proc/stat");
    std::string label;
    in >> label;
    processor_time now;
    // user, nice, system, idle, iowait, irq, softirq, steal
    constexpr int FIELDS = 8;
    // An index from 0. The guest fields after it are already part of user and nice, and adding
    // them would count them twice.
    constexpr int STEAL = 7;
    for (int field = 0; field < FIELDS; ++field) {
        unsigned long long ticks = 0;
        in >> ticks;
        now.all += ticks;
        if (field == STEAL) {
            now.stolen = ticks;
        }
    }
    return now;
}

std::string stolen_text(const processor_time &before,
                        const processor_time &after) {
    // Also keeps 0 out of the divisor. Otherwise 50 stolen ticks of 2000 passed give "2.50%".
    if (after.all <= before.all) {
        return "unknown";
    }
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.2f%%",
                        100.0 *
                            static_cast<double>(after.stolen - before.stolen) /
                            static_cast<double>(after.all - before.all));
    return text;
}

} // namespace flowpump_bench
