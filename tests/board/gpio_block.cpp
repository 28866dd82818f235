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

[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Reads and clears a write-only register in one step.
// NOLINTNEXTLINE(readability-non-const-parameter): cleared through it.
std::uint32_t take(volatile std::uint32_t *word) {
    return __atomic_exchange_n(word, 0U, __ATOMIC_SEQ_CST);
}

std::uint32_t word_at(const gpio_block &block, std::size_t index) {
    return __atomic_load_n(&block.words[index], __ATOMIC_SEQ_CST);
}

std::string hex(std::size_t offset, std::uint32_t value) {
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
        for (std::size_t i = BCM_GPIO_WORD; i < BCM_GPIO_WORD + BCM_GPIO_WORDS;
             ++i) {
            if (!is_bcm_set_or_clear(i)) {
                words.push_back(i);
            }
        }
    } else {
        for (std::size_t i = FILE_START_WORDS; i < 2 * RP1_PINS; ++i) {
            words.push_back(i); // each pin's status and control
        }
    }
    return words;
}

std::vector<std::uint32_t> function_words(const gpio_block &block) {
    std::vector<std::uint32_t> values;
    for (const std::size_t word : watched_words(block.chip)) {
        values.push_back(word_at(block, word));
    }
    return values;
}

int bcm_mode(const gpio_block &block) {
    const std::uint32_t word = word_at(block, bcm_function_word(block.bcm_pin));
    const int field =
        static_cast<int>((word >> bcm_function_shift(block.bcm_pin)) & 7U);
    return field == BCM_FSEL_OUTPUT ? MODE_OUTPUT
           : field == 0             ? MODE_INPUT
                                    : MODE_OTHER;
}

// An RP1 pin drives its line only under the RIO block with its output
// enabled; set-up writes the function first, the enable next, and a poll
// between them sees no output yet, not an input.
int rp1_mode(const gpio_block &block) {
    const std::uint32_t control = word_at(block, rp1_ctrl_word(block.bcm_pin));
    const bool driven =
        (control & RP1_FSEL_MASK) == RP1_FSEL_SYS_RIO && block.output_enabled;
    return driven ? MODE_OUTPUT : MODE_INPUT;
}

// A watched word that changed, but for the pin's own function field.
void note_stray_functions(gpio_block &block, std::vector<std::string> &events) {
    const std::vector<std::size_t> words = watched_words(block.chip);
    const std::vector<std::uint32_t> now = function_words(block);
    for (std::size_t i = 0; i < now.size(); ++i) {
        std::uint32_t changed = now[i] ^ block.functions[i];
        if (block.chip == gpio_chip::bcm &&
            words[i] == bcm_function_word(block.bcm_pin)) {
            changed &= ~(7U << bcm_function_shift(block.bcm_pin));
        } else if (block.chip == gpio_chip::rp1 &&
                   words[i] == rp1_ctrl_word(block.bcm_pin)) {
            changed = 0;
        }
        if (changed != 0) {
            events.push_back(hex(words[i], now[i]));
        }
    }
    block.functions = now;
}

// One set and one clear register: true where the pin's bit was written;
// other bits are stray.
bool pin_written(std::size_t word, std::uint32_t value, std::uint32_t bit,
                 std::vector<std::string> &stray) {
    if ((value & ~bit) != 0) {
        stray.push_back(hex(word, value));
    }
    return (value & bit) != 0;
}

} // namespace

constexpr gpio_header header_of(int header_pins, bool first_revision) {
    constexpr int SHORT_HEADER_PINS = 26;
    if (header_pins != SHORT_HEADER_PINS) {
        return gpio_header::forty_pins;
    }
    return first_revision ? gpio_header::twenty_six_pins_first_revision
                          : gpio_header::twenty_six_pins;
}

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
    return model.header != gpio_header::twenty_six_pins_first_revision ||
           std::find(std::begin(FIRST_REVISION_OTHER_LINES),
                     std::end(FIRST_REVISION_OTHER_LINES),
                     header_pin) == std::end(FIRST_REVISION_OTHER_LINES);
}

void make_gpio_block_file(gpio_chip chip, const std::string &path) {
    const int fd =
        open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 ||
        ftruncate(fd, static_cast<off_t>(gpio_block_file_size(chip))) != 0) {
        fail("make the GPIO block " + path);
    }
    close(fd);
}

gpio_block open_gpio_block(gpio_chip chip, const std::string &path, int pin,
                           bool bcm_numbering) {
    gpio_block block;
    block.chip = chip;
    block.wiringpi_pin = pin;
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
    close(fd);
    if (mapped == MAP_FAILED) {
        fail("map the GPIO block " + path);
    }
    block.words = static_cast<volatile std::uint32_t *>(mapped);
    block.functions = function_words(block);
    block.mode = gpio_block_pin_mode(block);
    return block;
}

void close_gpio_block(gpio_block &block) {
    if (block.words == nullptr) {
        return;
    }
    // NOLINTNEXTLINE: munmap takes the mapping as a plain pointer.
    munmap(const_cast<std::uint32_t *>(block.words), block.size);
    block.words = nullptr;
}

int gpio_block_pin_mode(const gpio_block &block) {
    return block.chip == gpio_chip::bcm ? bcm_mode(block) : rp1_mode(block);
}

// The program makes the pin an output before it first drives it, and on
// the RP1 writes the pin's function before its output enable; it may run
// between any two of a poll's reads. So a poll reads each word after those
// the program writes later: the levels first, then the RP1's output enable,
// then the functions. A write it sees has then never come before a mode
// change it has not seen. (The one write before the mode change, an
// active-low set-up's off level, is seen in a poll of its own: the runner
// holds the pinMode until the registers have been read.)
std::vector<std::string> poll_gpio_block(gpio_block &block) {
    std::vector<std::string> events;
    auto take_word = [&block](std::size_t word) {
        const std::uint32_t value = take(&block.words[word]);
        if (block.after_read) {
            block.after_read();
        }
        return value;
    };
    if (block.report_setups && block.chip == gpio_chip::bcm &&
        take_word(BCM_TIMER_CONTROL_WORD) != 0) {
        events.emplace_back("wiringPiSetup timer");
    }
    std::vector<std::string> stray;
    const std::uint32_t bit = 1U << (block.bcm_pin % 32);
    bool set = false;
    bool cleared = false;
    if (block.chip == gpio_chip::bcm) {
        const std::size_t offset = block.bcm_pin < 32 ? 0 : 1;
        for (std::size_t word : {BCM_SET_WORD, BCM_CLR_WORD}) {
            for (std::size_t bank = 0; bank < 2; ++bank) {
                const std::uint32_t value = take_word(word + bank);
                const bool ours = pin_written(word + bank, value,
                                              bank == offset ? bit : 0U, stray);
                (word == BCM_SET_WORD ? set : cleared) |= ours;
            }
        }
    } else {
        set = pin_written(RP1_OUT_SET_WORD, take_word(RP1_OUT_SET_WORD), bit,
                          stray);
        cleared = pin_written(RP1_OUT_CLR_WORD, take_word(RP1_OUT_CLR_WORD),
                              bit, stray);
        const std::uint32_t oe_set = take_word(RP1_OE_SET_WORD);
        const std::uint32_t oe_clear = take_word(RP1_OE_CLR_WORD);
        if (pin_written(RP1_OE_SET_WORD, oe_set, bit, stray)) {
            block.output_enabled = true;
        }
        if (pin_written(RP1_OE_CLR_WORD, oe_clear, bit, stray)) {
            block.output_enabled = false;
        }
    }
    note_stray_functions(block, stray);

    const int mode = gpio_block_pin_mode(block);
    const std::string pin = std::to_string(block.wiringpi_pin);
    if (mode != block.mode) {
        events.push_back("pinMode " + pin + " " + std::to_string(mode));
        block.mode = mode;
    }
    if (set && cleared) {
        events.push_back("digitalWrite " + pin + " 1 0 ambiguous");
    } else if (set || cleared) {
        events.push_back("digitalWrite " + pin + (set ? " 1" : " 0"));
    }
    events.insert(events.end(), stray.begin(), stray.end());
    return events;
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
            value &= ~(7U << bcm_function_shift(block.bcm_pin));
        } else if (block.chip == gpio_chip::rp1 &&
                   word == rp1_ctrl_word(block.bcm_pin)) {
            value = 0;
        }
        if (value != 0) {
            left.push_back(hex(word, word_at(block, word)));
        }
    }
    return left;
}

} // namespace flowpump_test
