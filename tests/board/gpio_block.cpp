/*
 * Makes a zero-filled register file for a chip, maps it for one pin, and reports which registers
 * hold something that pin's own calls do not account for. A caller picks a board from the table,
 * creates the file with make_gpio_block_file, then passes the gpio_block from open_gpio_block to
 * the read functions and at last to close_gpio_block. The mapping is shared, so writes made
 * through another mapping of the same file show up here. Registers are addressed as 32-bit word
 * indices from the start of the file, and become byte offsets only in the printed lines.
 */
#include "gpio_block.h"

#include "board_table.h"
#include "gpio_registers.h"
#include "wiringpi_pins.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace flowpump_test {
namespace {

using namespace gpio_registers;

// For failed system calls only: the reason is taken from errno, so a failure that sets none, such
// as a bad pin number in open_gpio_block, throws by itself.
[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// An atomic load, because another process may be writing the mapping: each call reads memory
// afresh, in program order. The index is not checked against block.size.
std::uint32_t word_at(const gpio_block &block, std::size_t index) {
    return __atomic_load_n(&block.words[index], __ATOMIC_SEQ_CST);
}

// offset is a word index and is printed in bytes: BCM_SET_WORD, 0x80007, comes out as 0x20001c.
std::string hex(std::size_t offset, std::uint32_t value) {
    // The longest text, with a 16-digit offset, takes 45 bytes with its terminator.
    char text[48];
    (void)std::snprintf(text, sizeof text, "register 0x%zx 0x%08x stray",
                        offset * WORD, value);
    return text;
}

// The words the library never writes for this pin: other pins' functions
// (on a BCM chip every register of the GPIO block, the levels and pulls
// among them, but the set and clear registers, read as events), and the
// start of the file, where a program's output lands if the device became
// one of its standard streams. A change there is stray.
std::vector<std::size_t> watched_words(gpio_chip chip) {
    std::vector<std::size_t> words;
    for (std::size_t i = 0; i < FILE_START_WORDS; ++i) {
        words.push_back(i);
    }
    if (chip == gpio_chip::bcm) {
        // Of the 61 words from 0x80000 on, the two set and two clear registers are left out,
        // because registers_left checks those four itself.
        for (std::size_t i = BCM_GPIO_WORD; i < BCM_GPIO_WORD + BCM_GPIO_WORDS;
             ++i) {
            if (!is_bcm_set_or_clear(i)) {
                words.push_back(i);
            }
        }
    } else {
        // The first 16 words, already added above, are the status and control of pins 0 to 7;
        // starting after them keeps a stray word from being reported twice.
        for (std::size_t i = FILE_START_WORDS; i < 2 * RP1_PINS; ++i) {
            words.push_back(i); // each pin's status and control
        }
    }
    return words;
}

int bcm_mode(const gpio_block &block) {
    const std::uint32_t word = word_at(block, bcm_function_word(block.bcm_pin));
    // Ten pins share a function word, three bits each: GPIO 5 has bits 15 to 17 of the first, so
    // an output there reads 0x8000.
    const int field =
        static_cast<int>((word >> bcm_function_shift(block.bcm_pin)) & 7U);
    return field == BCM_FSEL_OUTPUT ? MODE_OUTPUT
           : field == 0             ? MODE_INPUT
                                    : MODE_OTHER;
}

} // namespace

// Any count other than 26 is taken as the 40-pin header, and first_revision then has no effect.
constexpr gpio_header header_of(int header_pins, bool first_revision) {
    constexpr int SHORT_HEADER_PINS = 26;
    if (header_pins != SHORT_HEADER_PINS) {
        return gpio_header::forty_pins;
    }
    return first_revision ? gpio_header::twenty_six_pins_first_revision
                          : gpio_header::twenty_six_pins;
}

// Each board entry expands to one initializer in the field order of board_model, so a change to
// that struct's order must be made here too. The vector is built on the first call and lives until
// the program exits, which keeps the pointers from board_model_named valid.
const std::vector<board_model> &known_board_models() {
#define FLOWPUMP_BOARD(name, test_name, model, code, first_revision,           \
                       header_pins, bcm_numbering, drives, is_rp1, title)      \
    {#name,                                                                    \
     test_name,                                                                \
     title,                                                                    \
     code,                                                                     \
     (is_rp1) ? gpio_chip::rp1 : gpio_chip::bcm,                               \
     bcm_numbering,                                                            \
     header_of(header_pins, first_revision),                                   \
     drives},
    static const std::vector<board_model> models{FLOWPUMP_BOARDS};
#undef FLOWPUMP_BOARD
    return models;
}

const board_model *board_model_named(const std::string &name) {
    for (const auto &model : known_board_models()) {
        if (name == model.name) {
            return &model;
        }
    }
    return nullptr;
}

const char *gpio_device_path(gpio_chip chip) {
    return gpio_window_of(chip).device;
}

std::size_t gpio_block_file_size(gpio_chip chip) {
    return chip == gpio_chip::bcm ? BCM_FILE_SIZE : RP1_FILE_SIZE;
}

int bcm_gpio_of_wiringpi_pin(int pin) {
    constexpr int PINS = sizeof WIRINGPI_TO_BCM / sizeof WIRINGPI_TO_BCM[0];
    return pin >= 0 && pin < PINS ? WIRINGPI_TO_BCM[pin] : -1;
}

bool header_has_line_of(const board_model &model, int header_pin) {
    constexpr int SHORT_HEADER_PINS = 26;
    // BCM GPIO 0, 1 and 21 there, 2, 3 and 27 on every later board.
    constexpr int FIRST_REVISION_OTHER_LINES[] = {3, 5, 13};
    if (model.header == gpio_header::forty_pins) {
        return true;
    }
    if (header_pin > SHORT_HEADER_PINS) {
        return false;
    }
    // On a first-revision board physical pin 3 gives false and pin 7 true; on the later 26-pin
    // boards both give true.
    return model.header != gpio_header::twenty_six_pins_first_revision ||
           std::find(std::begin(FIRST_REVISION_OTHER_LINES),
                     std::end(FIRST_REVISION_OTHER_LINES),
                     header_pin) == std::end(FIRST_REVISION_OTHER_LINES);
}

void make_gpio_block_file(gpio_chip chip, const std::string &path) {
    // O_TRUNC drops the old contents before ftruncate extends the file again, so registers left by
    // an earlier run read as zero.
    const int fd =
        open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 ||
        ftruncate(fd, static_cast<off_t>(gpio_block_file_size(chip))) != 0) {
        fail("make the GPIO block " + path);
    }
    close(fd);
}

// The file must already have its full size, as make_gpio_block_file leaves it: touching a mapped
// page past the end of a file raises SIGBUS. The caller owns the mapping, and copies of the
// returned struct share it.
gpio_block open_gpio_block(gpio_chip chip, const std::string &path, int pin,
                           bool bcm_numbering) {
    gpio_block block;
    block.chip = chip;
    block.wiringpi_pin = pin;
    // Pin 21 becomes BCM GPIO 5 as a wiringPi pin, but stays 21 with bcm_numbering.
    block.bcm_pin = bcm_numbering ? pin : bcm_gpio_of_wiringpi_pin(pin);
    if (block.bcm_pin < 0) {
        throw std::runtime_error("not a header pin: " + std::to_string(pin));
    }
    block.size = gpio_block_file_size(chip);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        fail("open the GPIO block " + path);
    }
    void *mapped =
        mmap(nullptr, block.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (mapped == MAP_FAILED) {
        fail("map the GPIO block " + path);
    }
    block.words = static_cast<volatile std::uint32_t *>(mapped);
    return block;
}

void close_gpio_block(gpio_block &block) {
    if (block.words == nullptr) {
        return;
    }
    // NOLINTNEXTLINE: munmap takes the mapping as a plain pointer.
    munmap(const_cast<std::uint32_t *>(block.words), block.size);
    // Makes a second close of the same struct do nothing; a copy of it would still hold the
    // unmapped address.
    block.words = nullptr;
}

int gpio_block_pin_mode(const gpio_block &block) {
    return block.chip == gpio_chip::bcm ? bcm_mode(block) : -1;
}

std::vector<std::string> registers_left(const gpio_block &block) {
    std::vector<std::string> left;
    const std::vector<std::size_t> words =
        block.chip == gpio_chip::bcm
            ? std::vector<std::size_t>{BCM_SET_WORD, BCM_SET_WORD + 1,
                                       BCM_CLR_WORD, BCM_CLR_WORD + 1}
            : std::vector<std::size_t>{RP1_OUT_SET_WORD, RP1_OUT_CLR_WORD,
                                       RP1_OE_SET_WORD, RP1_OE_CLR_WORD};
    for (const std::size_t word : words) {
        if (word_at(block, word) != 0) {
            left.push_back(hex(word, word_at(block, word)));
        }
    }
    for (const std::size_t word : watched_words(block.chip)) {
        std::uint32_t value = word_at(block, word);
        if (block.chip == gpio_chip::bcm &&
            word == bcm_function_word(block.bcm_pin)) {
            // Only the pin's own three bits are excused: for GPIO 5, a function set for GPIO 4 in
            // bits 12 to 14 of the same word is still reported.
            value &= ~(7U << bcm_function_shift(block.bcm_pin));
        } else if (block.chip == gpio_chip::rp1 &&
                   word == rp1_ctrl_word(block.bcm_pin)) {
            // The pin's whole control word is excused, but not its status word just before it: for
            // GPIO 5, word 11 is skipped and word 10 still counts.
            value = 0;
        }
        if (value != 0) {
            // Prints the full register, so the pin's own function bits may appear beside the stray
            // ones.
            left.push_back(hex(word, word_at(block, word)));
        }
    }
    return left;
}

} // namespace flowpump_test
