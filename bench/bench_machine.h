// The machine the benchmark runs on, as its output describes it: the
// processor and system, its load and what its host took, and where the
// runs' files go.
#ifndef FLOWPUMP_BENCH_BENCH_MACHINE_H
#define FLOWPUMP_BENCH_BENCH_MACHINE_H

#include <string>

namespace flowpump_bench {

constexpr const char *MEMORY_FOLDER = "/dev/shm";

// The processor, its count, the kernel and the system.
std::string machine();

// The runs' files (the trace, the output) go to a folder in memory where
// there is one: on disk, a program's write to them waits at times for the
// file system's journal (measured on 8 cores, one run per processor: 35%
// of flowburst's on-phases over 0.6 ms with the files on ext4, 5.6% in
// /dev/shm). Makes the folder in MEMORY_FOLDER; "" where there is none.
std::string files_in_memory();

// The load average over the last minute.
std::string load_average();

// The machine's processor time so far, from /proc/stat, in clock ticks:
// all of it, and what the host of a virtual machine took from it (steal),
// when the machine had work for a processor the host ran something else
// on, so that a wake on it came late.
struct processor_time {
    unsigned long long all = 0;
    unsigned long long stolen = 0;
};
processor_time processor_time_now();
// The share the host took between the two, as a percentage.
std::string stolen_text(const processor_time &before,
                        const processor_time &after);

} // namespace flowpump_bench

#endif
