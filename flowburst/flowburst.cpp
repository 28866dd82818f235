// flowburst: runs the pump once for RUN_MS, then exits.

#include "pump_output.h"

#include <cstdio>

// Called by the system on SIGINT, so it has C linkage.
extern "C" {
static void sig_handler(int /*signal_number*/) {
    pump_output_stop("Process stopped by signal.");
}
}

int main() {
    pump_output_install_stop(sig_handler);
    if (!pump_output_setup()) {
        return 1;
    }
    std::puts("Pump is turning ON...");
    pump_on();
    pump_output_wait(RUN_MS);
    pump_off();
    std::puts("Pump is now OFF. Exiting...");
    pump_output_take_pending_stop();
    return 0;
}
