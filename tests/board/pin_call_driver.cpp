// Makes the pin calls its arguments name, against the library it is linked
// with, for the pin call trace's own test:
//   setup              wiringPiSetup()
//   mode:PIN:MODE      pinMode(PIN, MODE)
//   write:PIN:LEVEL    digitalWrite(PIN, LEVEL)
//   delay:MS           delay(MS)
//   poke:GPIO          a set write of BCM GPIO straight into the block file
//                      (FAKE_WIRINGPI_BLOCK), outside every call
// On SIGUSR1 its handler drives pin 21 LOW and ends the process, as the
// programs' stop does.
#include "gpio_registers.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
// NOLINTBEGIN(readability-identifier-naming): the library's own names.
int wiringPiSetup();
void pinMode(int pin, int mode);
void digitalWrite(int pin, int value);
void delay(unsigned int ms);
// NOLINTEND(readability-identifier-naming)
}

namespace {

using namespace flowpump_test::gpio_registers;

extern "C" void stop(int /*signal_number*/) {
    digitalWrite(21, 0);
    _exit(0);
}

void poke(int gpio) {
    const char *path = std::getenv("FAKE_WIRINGPI_BLOCK");
    const int fd = path != nullptr ? open(path, O_RDWR | O_CLOEXEC) : -1;
    void *map = fd >= 0
                    ? mmap(nullptr, BCM_GPIO_PAGE_SIZE, PROT_READ | PROT_WRITE,
                           MAP_SHARED, fd, BCM_GPIO_OFFSET)
                    : MAP_FAILED;
    if (fd >= 0) {
        close(fd);
    }
    if (map == MAP_FAILED) {
        _exit(2);
    }
    auto *words = static_cast<volatile std::uint32_t *>(map);
    words[BCM_SET_WORD - BCM_GPIO_WORD + static_cast<std::size_t>(gpio) / 32] =
        1U << (static_cast<unsigned>(gpio) % 32);
    munmap(map, BCM_GPIO_PAGE_SIZE);
}

} // namespace

int main(int argc, char **argv) {
    struct sigaction action {};
    action.sa_handler = stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const std::size_t colon = step.find(':');
        const std::string call = step.substr(0, colon);
        const char *rest =
            colon == std::string::npos ? "" : argv[i] + colon + 1;
        const int first = static_cast<int>(std::strtol(rest, nullptr, 10));
        const char *second = std::strchr(rest, ':');
        const int value =
            second != nullptr
                ? static_cast<int>(std::strtol(second + 1, nullptr, 10))
                : 0;
        if (call == "setup") {
            (void)wiringPiSetup();
        } else if (call == "mode") {
            pinMode(first, value);
        } else if (call == "write") {
            digitalWrite(first, value);
        } else if (call == "delay") {
            delay(static_cast<unsigned int>(first));
        } else if (call == "poke") {
            poke(first);
        } else {
            return 2;
        }
    }
    return 0;
}
