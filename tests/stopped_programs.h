// The three programs as the cases about one board run them: flowburst and
// flowcycle stopped 50 ms into their first on-phase, the fail-safe to its
// own end.
#ifndef FLOWPUMP_TESTS_STOPPED_PROGRAMS_H
#define FLOWPUMP_TESTS_STOPPED_PROGRAMS_H

#include "program_lines.h"
#include "program_run.h"

#include <string>
#include <vector>

namespace flowpump_test {

struct program_case {
    const char *name;
    std::string (*path)();
    // Its lines when stopped 50 ms into its first on-phase; the fail-safe
    // ends by itself, silently.
    std::string stopped_out;
    bool switches_on;
    bool simulated_only = false;
};

inline const std::vector<program_case> &stopped_programs() {
    static const std::vector<program_case> programs{
        {"Flowburst", flowburst_path, BURST_START_LINE + BURST_STOP_LINE, true},
        {"Flowcycle", flowcycle_path, CYCLE_LINE + CYCLE_STOP_LINE, true},
        {"Failsafe", flowpump_off_path, "", false}};
    return programs;
}

inline run_options stopped_run(board_kind board, const program_case &program) {
    run_options options;
    options.board = board;
    options.program = program.path();
    if (program.switches_on) {
        options.interrupt = pump_write_point(phase::on, 1, 50);
    }
    return options;
}

} // namespace flowpump_test

#endif
