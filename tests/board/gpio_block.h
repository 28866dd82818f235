// The GPIO block of a Raspberry Pi as a plain file: what the real GPIO
// library maps in place of the board's GPIO device, and what the tests read
// back. It stands in for the hardware, not for the library.
//
// The chip's set and clear registers are write-only: a plain file keeps what
// was written. The pin call trace preloaded into a program
// (pin_call_trace.cpp) reads and clears them around each of its pin calls,
// so each write is seen once, as the call's; a level is never read out of
// them.
#ifndef FLOWPUMP_TESTS_GPIO_BLOCK_H
#define FLOWPUMP_TESTS_GPIO_BLOCK_H

#include "gpio_registers.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace flowpump_test {

// The two GPIO designs of the boards the programs run on.
enum class gpio_chip {
    bcm, // BCM2835 to BCM2711 (Pi 1 to 4): /dev/gpiomem, GPFSEL/GPSET/GPCLR
    rp1, // the Pi 5's RP1: /dev/gpiomem0, per-pin control and RIO registers
};

// What the boards' kernel drivers give every mapping of the chip's GPIO
// device, whatever offset it asks for: a window of the file, from offset,
// size bytes long. bcm2835-gpiomem (/dev/gpiomem) maps the GPIO page for
// any offset, and the file holds it where /dev/mem has it, at 0x200000 of
// the peripherals; the RP1's /dev/gpiomem0 holds its IO bank 0, RIO and
// pads blocks, the whole file, which the library maps from its start only.
// The real-library tests preload tests/real_library/gpio_device_mapping.cpp,
// which maps the window so.
struct gpio_window {
    const char *device;
    std::size_t offset;
    std::size_t size;
};
constexpr gpio_window BCM_GPIO_WINDOW{"/dev/gpiomem",
                                      gpio_registers::BCM_GPIO_OFFSET,
                                      gpio_registers::BCM_GPIO_PAGE_SIZE};
constexpr gpio_window RP1_GPIO_WINDOW{"/dev/gpiomem0", 0,
                                      gpio_registers::RP1_FILE_SIZE};
constexpr const gpio_window &gpio_window_of(gpio_chip chip) {
    return chip == gpio_chip::bcm ? BCM_GPIO_WINDOW : RP1_GPIO_WINDOW;
}

// Which lines a board's header reaches.
enum class gpio_header {
    forty_pins, // every board since the Pi 1 Model B+ and A+
    // 26 pins, the first 26 of the 40: the Pi 1 Model A and B
    twenty_six_pins,
    // the same 26 as the first revision of the Pi 1 Model B wired them,
    // three of them to other lines
    twenty_six_pins_first_revision,
};

struct board_model {
    const char *name;       // "pi4"
    const char *test_name;  // "Pi4"
    const char *title;      // "Raspberry Pi 4 Model B Rev 1.1"
    std::uint32_t revision; // the board revision code its firmware reports
    gpio_chip chip;
    // The library takes a pin number as a BCM GPIO number on this board
    // (Compute Modules 1, 3 and 3+), not as a wiringPi pin.
    bool bcm_numbering = false;
    gpio_header header = gpio_header::forty_pins;
    // The board table says the programs drive it.
    bool driven = false;
};

// Every board of the board table (cmake/board_table.txt), in its order, by
// its identity: those the programs drive and those they refuse, the model
// numbers the library has no board for among them.
const std::vector<board_model> &known_board_models();
// nullptr for a name that is none of them.
const board_model *board_model_named(const std::string &name);

// Where the library looks for the GPIO device of the chip, and how large a
// file stands in for it.
const char *gpio_device_path(gpio_chip chip);
std::size_t gpio_block_file_size(gpio_chip chip);

// BCM GPIO number of a wiringPi pin (the numbering of every board since the
// second revision of the first Pi); -1 where the pin is not on the header.
int bcm_gpio_of_wiringpi_pin(int pin);

// Whether the board's header has the line that the 40-pin header has at its
// physical pin header_pin.
bool header_has_line_of(const board_model &model, int header_pin);

// Creates (or empties) the file: sparse, all registers zero.
void make_gpio_block_file(gpio_chip chip, const std::string &path);

// The file mapped, for one pin.
struct gpio_block {
    gpio_chip chip = gpio_chip::bcm;
    int wiringpi_pin = -1;
    int bcm_pin = -1;
    volatile std::uint32_t *words = nullptr;
    std::size_t size = 0;
};

// pin: as the library numbers it on the board (a wiringPi pin, or with
// bcm_numbering a BCM GPIO).
gpio_block open_gpio_block(gpio_chip chip, const std::string &path, int pin,
                           bool bcm_numbering = false);
void close_gpio_block(gpio_block &block);

// What a block that only the pin's own calls wrote, each write taken by a
// trace as it was made (tests/board/pin_call_trace.cpp), cannot hold: a set
// or clear register not yet taken, or any other register but the pin's
// function, as "register <offset> <value> stray" lines. For a block that
// started all zero.
std::vector<std::string> registers_left(const gpio_block &block);

// The pin's mode now (as in pinMode lines: 1 output, 0 input, 2 another
// function); -1 on the RP1, whose output enable the file cannot show (its
// set and clear aliases are write-only).
int gpio_block_pin_mode(const gpio_block &block);

} // namespace flowpump_test

#endif
