// A stand-in for the GPIO library's pin calls on a BCM chip's GPIO block
// file, for the pin call trace's own test: each call writes the registers
// as the library does, so that the trace (pin_call_trace.cpp), preloaded in
// front of it, has something to read. Settings, from the environment:
//   FAKE_WIRINGPI_BLOCK        the block file
//   FAKE_WIRINGPI_MISWIRED=1   pin 21 drives BCM GPIO 6, not 5: a library
//                              whose write reaches another line
//   FAKE_WIRINGPI_SIGNAL=N     the N-th digitalWrite raises SIGUSR1 after its
//                              store, as a SIGINT that came during the call
//   FAKE_WIRINGPI_INSIDE=PATH  the first digitalWrite, after its store,
//                              makes PATH and waits until PATH.go exists
#include "gpio_registers.h"
#include "wiringpi_pins.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace flowpump_test::gpio_registers;

volatile std::uint32_t *gpio = nullptr;
int writes = 0;

int line_of(int pin) {
    const char *miswired = std::getenv("FAKE_WIRINGPI_MISWIRED");
    if (pin == 21 && miswired != nullptr && std::strcmp(miswired, "1") == 0) {
        return 6;
    }
    constexpr int PINS = sizeof flowpump_test::WIRINGPI_TO_BCM /
                         sizeof flowpump_test::WIRINGPI_TO_BCM[0];
    return pin >= 0 && pin < PINS ? flowpump_test::WIRINGPI_TO_BCM[pin] : -1;
}

void wait_inside(const char *mark) {
    const std::string go = std::string(mark) + ".go";
    close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const timespec pause{0, 1000000};
    while (access(go.c_str(), F_OK) != 0) {
        nanosleep(&pause, nullptr);
    }
}

} // namespace

extern "C" {

// NOLINTBEGIN(readability-identifier-naming): the library's own names.
int wiringPiSetup() {
    const char *path = std::getenv("FAKE_WIRINGPI_BLOCK");
    const int fd = path != nullptr ? open(path, O_RDWR | O_CLOEXEC) : -1;
    if (fd < 0) {
        return -1;
    }
    void *map = mmap(nullptr, BCM_GPIO_PAGE_SIZE, PROT_READ | PROT_WRITE,
                     MAP_SHARED, fd, BCM_GPIO_OFFSET);
    close(fd);
    if (map == MAP_FAILED) {
        return -1;
    }
    gpio = static_cast<volatile std::uint32_t *>(map);
    return 0;
}

void pinMode(int pin, int mode) {
    const int line = line_of(pin);
    if (gpio == nullptr || line < 0) {
        return;
    }
    const std::size_t word = bcm_function_word(line) - BCM_GPIO_WORD;
    const unsigned shift = bcm_function_shift(line);
    gpio[word] =
        (gpio[word] & ~(7U << shift)) |
        (static_cast<unsigned>(mode == 1 ? BCM_FSEL_OUTPUT : 0) << shift);
}

void digitalWrite(int pin, int value) {
    const int line = line_of(pin);
    if (gpio == nullptr || line < 0) {
        return;
    }
    const std::size_t word = (value != 0 ? BCM_SET_WORD : BCM_CLR_WORD) -
                             BCM_GPIO_WORD +
                             static_cast<std::size_t>(line) / 32;
    gpio[word] = 1U << (static_cast<unsigned>(line) % 32);
    ++writes;
    const char *signal_at = std::getenv("FAKE_WIRINGPI_SIGNAL");
    if (signal_at != nullptr && std::strtol(signal_at, nullptr, 10) == writes) {
        (void)raise(SIGUSR1);
    }
    const char *inside = std::getenv("FAKE_WIRINGPI_INSIDE");
    if (inside != nullptr && writes == 1) {
        wait_inside(inside);
    }
}

void delay(unsigned int ms) {
    const timespec span{static_cast<time_t>(ms / 1000),
                        static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&span, nullptr);
}
// NOLINTEND(readability-identifier-naming)

} // extern "C"
