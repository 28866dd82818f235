// flowpump-off: drives the pump line to its off level (LOW, or HIGH for an
// active-low pump), whatever left it on. The services
// run it after their program has ended for any reason (a stop, a kill, a
// crash); by hand it switches off a pump that a killed program left running.
// Nothing is printed on success; a failed set-up prints the programs' failure
// line and exits with status 1.

#include "pump_output.h"

#include <csignal>

namespace {

constexpr int STOP_REQUESTS[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

int main() {
    // A stop request while it runs must not leave the pump as it was: the
    // off write is all it does, microseconds after set-up. SIGKILL still
    // ends it. Ignored, not handled: no handler ever runs, so no signal can
    // cut into the set-up or the pin write.
    for (const int request : STOP_REQUESTS) {
        (void)std::signal(request, SIG_IGN);
    }
    if (!pump_output_setup()) {
        return 1;
    }
    pump_off();
    return 0;
}
