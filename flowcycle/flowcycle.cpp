// flowcycle: runs the pump CYCLE_ON_MS on, CYCLE_OFF_MS off, until SIGINT.

#include "pump_output.h"

#include <cstdio>

// Called by the system on SIGINT, so it has C linkage.
extern "C" {
static void sig_handler(int /*signal_number*/) {
    pump_output_stop("process stop");
}
}

int main() {
    pump_output_install_stop(sig_handler);
    if (!pump_output_setup()) {
        return 1;
    }
    for (;;) {
        std::puts("here - pump on");
        pump_on();
        pump_output_wait(CYCLE_ON_MS);
        pump_off();
        pump_output_wait(CYCLE_OFF_MS);
    }
}
