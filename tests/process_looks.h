// What the runner sees of a process it started, from what proc(5)
// documents only: the state letter in /proc/PID/stat, SigIgn in
// /proc/PID/status, and the system call a blocked process is in, with its
// arguments, in /proc/PID/syscall. Never a kernel function's name: kernels
// built otherwise name their insides otherwise.
#pragma once

#include <sys/types.h>

namespace flowpump_test {

// Stopped by a signal, as by Ctrl-Z ("T").
bool stopped(pid_t pid);

// Asleep ("S") in write(2) on its standard output, as a program whose
// terminal output is held (Ctrl-S) blocks printing.
bool blocked_printing(pid_t pid);

// Asleep ("S") in ppoll(2), as a held call waits for its release.
bool asleep_in_ppoll(pid_t pid);

// SIGINT is ignored.
bool ignores_sigint(pid_t pid);

// The looks compare with the numbers this kernel shows for write(2) and
// ppoll(2), learnt once from children blocked in them. Learnt before a run,
// so that the runner does not learn them while it watches the program.
void learn_kernel_numbers();

} // namespace flowpump_test
