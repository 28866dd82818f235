// Where the benchmark's runs go: which processors, how many runs on each,
// at which phases, and the processors kept awake while they go. The
// benchmark's own runs disturb each other's timing, and each rule here keeps
// one such disturbance out of the figures.
#ifndef FLOWPUMP_BENCH_BENCH_PROCESSORS_H
#define FLOWPUMP_BENCH_BENCH_PROCESSORS_H

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace flowpump_bench {

// A process started or ending on the processor where a stopped one wakes
// delays it. Measured on 15 cores, 2000 stops a side of each program with
// nothing else running: 15 at a time put 2% of the stops over 0.2 ms, on
// every side, and left every stop latency p99 unsettled; 4 at a time, each
// worker's programs kept on a processor of their own, 0.16%, with every
// p99 about 0.10 ms and settled. So only this many workers take the stops,
// each alone on a processor of its own until the stops are done.
constexpr int STOP_LANES = 4;
// The runs in real time sleep all but a few milliseconds, so a processor
// holds several at once; but a process starting on the processor where
// another wakes delays that wake by up to a few milliseconds (measured on
// 8 cores, whole runs of flowburst three at a time per processor: 7.8% of
// on-phases over 0.6 ms, one at a time: under 2%). So each run on a
// processor keeps to a phase of its own: every wait of every subject lasts
// a whole number of WAIT_CIRCLE_MS, so a run's start-up and all its wakes
// fall within PHASE_ARC_MS of its start, on a circle of that length, and a
// run starts only where its arc meets no other run's on that processor.
// Nor within MACHINE_ARC_MS of a run on another processor: with runs at
// the same phases on every processor, their late wakes came several at
// once, at the same moments.
constexpr int RUNS_PER_PROCESSOR = 6;
constexpr long long PHASE_ARC_MS = 25;
constexpr long long MACHINE_ARC_MS = 5;
// The runners themselves wake at every trace line of their program; on the
// program's processor that delays its next step (measured: 41% of
// on-phases over 0.6 ms with each runner on its program's processor). So
// the runners keep to one processor, the last, and the programs to the
// others.
// The processors the benchmark was started on (its affinity, as taskset
// or a cpuset gives it): processors below are counted among those only.
int processor_count();
// The processors the programs run on: all but the last, the runners'; on
// one processor, that one.
int program_processor_count();
// How many runs at once each program processor holds, for jobs in all.
int runs_per_processor(int jobs);

// Where the runs go: the program processors, how many runs each holds and
// at which phases (see RUNS_PER_PROCESSOR). While stops are left, the stop
// lanes' processors are theirs alone.
struct processor_pool {
    std::mutex lock;
    std::condition_variable freed;
    int per_processor = 1;
    std::vector<bool> kept_for_stops; // by program processor
    // By program processor: the start of each run on it, on the monotonic
    // clock, by the worker that runs it.
    std::vector<std::map<int, long long>> phases;
};

// The pool for jobs runs at once, the first `lanes` processors kept for
// the stops.
void set_up_pool(processor_pool *pool, int jobs, int lanes);
// A processor for a worker's next pair: the one with the fewest runs, of
// those it may use, once one has room.
int take_processor(processor_pool &pool, int worker);
void give_back_processor(processor_pool &pool, int processor, int worker);
// A stop lane's processor, once its stops are done, for the other runs.
void end_stops_on(processor_pool &pool, int processor);
// Waits until a run of the worker's may start on the processor: where its
// start meets no other run's there within PHASE_ARC_MS, nor any elsewhere
// within MACHINE_ARC_MS; and keeps that phase as the worker's.
void wait_for_phase(processor_pool &pool, int processor, int worker);

// Keeps the calling thread, and the processes it starts until they choose
// their own, on the one processor (counted among those given).
void keep_to_processor(int processor);

// A processor of a virtual machine with nothing to run halts, and its host
// may then run something else there, so that a wake on it comes late by up
// to a few milliseconds: in default runs on 15 cores, 2.9% to 4.5% of each
// side's on-phases ended over 0.6 ms late and put each hold error p99 among
// those late wakes, at about 1.1 ms. So, while the runs go, a thread on
// each program processor spins at the lowest priority (SCHED_IDLE), from
// which any other thread there takes the processor at once: the processor
// never halts, and its wakes come from a running one (0.07% to 0.20% late
// and p99s about 0.37 ms, while the host took little; when it takes more,
// its own late wakes remain). --let-idle leaves the processors to halt.
// Starts one on each program processor, spinning until `stop`.
std::vector<std::thread>
spin_on_program_processors(const std::atomic<bool> &stop);

} // namespace flowpump_bench

#endif
