// The GPIO block file from the command line, for tests that run the real
// library outside the test runner (the services in a container), where the
// pin call trace (pin_call_trace.cpp) preloaded into the programs reads it:
//
//   gpio_block make BOARD FILE
//       creates FILE, the GPIO block of BOARD (pi3, pi4, pi5, or another
//       board of known_board_models), all zero
//   gpio_block line BOARD PIN
//       prints the line that pin PIN drives on BOARD (numbered as the
//       library numbers it there: a BCM GPIO on cm1, cm3 and cm3plus), as
//       the trace takes it, and the chip ("5 bcm")
//   gpio_block check BOARD PIN FILE
//       prints what FILE holds that writes of pin PIN alone, each taken by
//       the trace, cannot leave (registers_left), one a line; status 1
//       where it holds any
#include "gpio_block.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

int usage() {
    (void)std::fputs("usage: gpio_block make BOARD FILE\n"
                     "       gpio_block line BOARD PIN\n"
                     "       gpio_block check BOARD PIN FILE\n",
                     stderr);
    return 2;
}

// The pin number of argv, or -1.
int pin_of(const char *text) {
    char *end = nullptr;
    const long pin = std::strtol(text, &end, 10);
    return *text != '\0' && *end == '\0' && pin >= 0 && pin < 64
               ? static_cast<int>(pin)
               : -1;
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
        const int pin = pin_of(argv[3]);
        if (command == "line" && argc == 4 && pin >= 0) {
            const int line = model->bcm_numbering
                                 ? pin
                                 : flowpump_test::bcm_gpio_of_wiringpi_pin(pin);
            if (line < 0) {
                (void)std::fprintf(stderr, "gpio_block: no line for pin %d\n",
                                   pin);
                return 1;
            }
            (void)std::printf(
                "%d %s\n", line,
                model->chip == flowpump_test::gpio_chip::bcm ? "bcm" : "rp1");
            return 0;
        }
        if (command == "check" && argc == 5 && pin >= 0) {
            flowpump_test::gpio_block block = flowpump_test::open_gpio_block(
                model->chip, argv[4], pin, model->bcm_numbering);
            const std::vector<std::string> left =
                flowpump_test::registers_left(block);
            flowpump_test::close_gpio_block(block);
            for (const auto &line : left) {
                (void)std::printf("%s\n", line.c_str());
            }
            return left.empty() ? 0 : 1;
        }
    } catch (const std::exception &error) {
        (void)std::fprintf(stderr, "gpio_block: %s\n", error.what());
        return 1;
    }
    return usage();
}
