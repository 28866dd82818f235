// The three programs as the cases about one board run them: flowburst and
// flowcycle stopped in their first on-phase, held until the SIGINT, the
// fail-safe to its own end.
#ifndef FLOWPUMP_TESTS_STOPPED_PROGRAMS_H
#define FLOWPUMP_TESTS_STOPPED_PROGRAMS_H

#include "program_lines.h"
#include "program_run.h"

#include <optional>
#include <string>
#include <vector>

namespace flowpump_test {

struct program_case {
    const char *name;
    std::string (*path)();
    // Its lines when stopped in its first on-phase, held until the SIGINT;
    // the fail-safe ends by itself, silently.
    std::string stopped_out;
    std::optional<held_wait> on_phase;
    bool simulated_only = false;
};

inline const std::vector<program_case> &stopped_programs() {
    static const std::vector<program_case> programs{
        {"Flowburst", flowburst_path, BURST_START_LINE + BURST_STOP_LINE,
         held_run()},
        {"Flowcycle", flowcycle_path, CYCLE_LINE + CYCLE_STOP_LINE,
         held_cycle_phase(phase::on, 1)},
        {"Failsafe", flowpump_off_path, "", std::nullopt}};
    return programs;
}

inline run_options stopped_run(board_kind board, const program_case &program) {
    run_options options;
    options.board = board;
    options.program = program.path();
    if (program.on_phase) {
        options.holds.push_back(program.on_phase->wait);
        options.interrupt = program.on_phase->point;
    }
    return options;
}

} // namespace flowpump_test

#endif
