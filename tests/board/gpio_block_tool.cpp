// The GPIO block file from the command line, for tests that run the real
// library outside the test runner (the services in a container):
//
//   gpio_block make BOARD FILE
//       creates FILE, the GPIO block of BOARD (pi3, pi4, pi5, or another
//       board of known_board_models), all zero
//   gpio_block watch BOARD PIN FILE TRACE
//       appends to TRACE a line for every change of pin PIN (numbered as the
//       library numbers it on BOARD: a BCM GPIO on cm1, cm3 and cm3plus) and
//       every set-up of the library, in the simulated board's trace format
//       ("<monotonic ns> digitalWrite 21 1"), until SIGTERM or SIGINT
#include "gpio_block.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr long POLL_NS = 200000;

// Set by the handler, read by the loop between polls: nothing else happens
// in the handler, so it is safe wherever it interrupts.
volatile sig_atomic_t stop_requested = 0;

extern "C" void request_stop(int /*signal_number*/) { stop_requested = 1; }

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int usage() {
    (void)std::fputs("usage: gpio_block make BOARD FILE\n"
                     "       gpio_block watch BOARD PIN FILE TRACE\n",
                     stderr);
    return 2;
}

int watch(const flowpump_test::board_model &model, int pin,
          const std::string &file, const std::string &trace_path) {
    const int trace = open(trace_path.c_str(),
                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (trace < 0) {
        std::perror(trace_path.c_str());
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    flowpump_test::gpio_block block = flowpump_test::open_gpio_block(
        model.chip, file, pin, model.bcm_numbering);
    block.report_setups = true;
    const timespec pause{0, POLL_NS};
    for (bool last = false; !last;) {
        last = stop_requested != 0;
        const long long now = monotonic_ns();
        for (const auto &event : flowpump_test::poll_gpio_block(block)) {
            const std::string line = std::to_string(now) + " " + event + "\n";
            (void)!write(trace, line.data(), line.size());
        }
        if (!last) {
            nanosleep(&pause, nullptr);
        }
    }
    flowpump_test::close_gpio_block(block);
    close(trace);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        return usage();
    }
    const std::string command = argv[1];
    const auto *model = flowpump_test::board_model_named(argv[2]);
    if (model == nullptr) {
        (void)std::fprintf(stderr, "gpio_block: no board named %s\n", argv[2]);
        return 2;
    }
    try {
        if (command == "make" && argc == 4) {
            flowpump_test::make_gpio_block_file(model->chip, argv[3]);
            return 0;
        }
        if (command == "watch" && argc == 6) {
            char *end = nullptr;
            const long pin = std::strtol(argv[3], &end, 10);
            if (*end != '\0') {
                return usage();
            }
            return watch(*model, static_cast<int>(pin), argv[4], argv[5]);
        }
    } catch (const std::exception &error) {
        (void)std::fprintf(stderr, "gpio_block: %s\n", error.what());
        return 1;
    }
    return usage();
}
