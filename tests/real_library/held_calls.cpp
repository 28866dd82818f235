// Preloaded (LD_PRELOAD) into a program run on a real board: every pinMode
// waits PINMODE_DELAY_MS before the library's own runs. The registers are
// read a poll at a time, so a write made microseconds before the function
// select would fall into the same poll as it, and their order could not be
// read; the wait sets the two apart by many polls. It changes nothing else.
#include "pinmode_delay.h"

#include <dlfcn.h>

#include <cerrno>
#include <ctime>

using pin_mode_call = void (*)(int, int);

extern "C" void pinMode(int pin, int mode) {
    // NOLINTNEXTLINE: dlsym hands the function back as a plain pointer.
    static const auto real =
        reinterpret_cast<pin_mode_call>(dlsym(RTLD_NEXT, "pinMode"));
    timespec wait{0, flowpump_test::PINMODE_DELAY_MS * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    real(pin, mode);
}
