// Against the real library only. What the programs leave in the GPIO device
// mapped as the boards' kernel drivers map it (gpio_device_mapping.cpp).
//
// Through /dev/gpiomem, set up without /dev/mem, the library 3.14 maps its
// GPIO, PWM, clock, pads and system timer blocks, each at its own offset;
// the driver gives the GPIO page to each. So set-up's timer words (the
// control, 0x280, at 0x408 of the timer block; the pre-divider, 0xF9, at
// 0x41C) land at 0x408 and 0x41C of the GPIO page: past the GPIO block's
// last register on every BCM SoC (the test register at 0xB0 on the BCM2835
// to 2837, GPIO_PUP_PDN_CNTRL_REG3 at 0xF0 on the BCM2711), where the SoCs'
// documentation has no register. Nothing else of set-up's reaches the page
// but the pump pin's function select and its set and clear writes.
//
// Through the Pi 5's /dev/gpiomem0 the library maps the RP1's window once,
// from its start (IO bank 0, RIO at 0x10000, pads at 0x20000), leaves PWM
// and clock unmapped and has no timer: set-up writes the pump pin's control
// (its function), its pad (output enabled, 12 mA, the power-on pull kept),
// its output enable and its set and clear writes, and nothing else.
//
// The words are read from the file once the program has ended: the pin call
// trace has taken the write-only set, clear and enable words as each call
// made them, which the trace shows, and every other word is as the program
// left it.
#include "program_run.h"
#include "stopped_programs.h"

#include "board_cases.h"
#include "gpio_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace flowpump_test {
namespace {

constexpr std::size_t WORD = 4;

// The register maps of the SoCs' GPIO blocks, by offset in the page.
struct named_register {
    std::size_t offset;
    const char *name;
};

const std::vector<named_register> &bcm_common_registers() {
    static const std::vector<named_register> registers{
        {0x00, "GPFSEL0"}, {0x04, "GPFSEL1"}, {0x08, "GPFSEL2"},
        {0x0C, "GPFSEL3"}, {0x10, "GPFSEL4"}, {0x14, "GPFSEL5"},
        {0x1C, "GPSET0"},  {0x20, "GPSET1"},  {0x28, "GPCLR0"},
        {0x2C, "GPCLR1"},  {0x34, "GPLEV0"},  {0x38, "GPLEV1"},
        {0x40, "GPEDS0"},  {0x44, "GPEDS1"},  {0x4C, "GPREN0"},
        {0x50, "GPREN1"},  {0x58, "GPFEN0"},  {0x5C, "GPFEN1"},
        {0x64, "GPHEN0"},  {0x68, "GPHEN1"},  {0x70, "GPLEN0"},
        {0x74, "GPLEN1"},  {0x7C, "GPAREN0"}, {0x80, "GPAREN1"},
        {0x88, "GPAFEN0"}, {0x8C, "GPAFEN1"}};
    return registers;
}

// BCM2835 to 2837 (and the Zero 2 W's BCM2710A1): the pull control and its
// clocks, and the test register, the block's last.
const std::vector<named_register> &bcm2835_registers() {
    static const std::vector<named_register> registers{{0x94, "GPPUD"},
                                                       {0x98, "GPPUDCLK0"},
                                                       {0x9C, "GPPUDCLK1"},
                                                       {0xB0, "test register"}};
    return registers;
}

// BCM2711: the pull control of each pin, its last registers.
const std::vector<named_register> &bcm2711_registers() {
    static const std::vector<named_register> registers{
        {0xE4, "GPIO_PUP_PDN_CNTRL_REG0"},
        {0xE8, "GPIO_PUP_PDN_CNTRL_REG1"},
        {0xEC, "GPIO_PUP_PDN_CNTRL_REG2"},
        {0xF0, "GPIO_PUP_PDN_CNTRL_REG3"}};
    return registers;
}

enum class soc { bcm2835_family, bcm2711, rp1 };

struct board_soc {
    board_kind board;
    const char *name;
    soc family;
};

// The boards the real-library tests run every case on.
const board_soc &soc_of(board_kind board) {
    static const board_soc socs[] = {
        {board_kind::pi2, "BCM2836", soc::bcm2835_family},
        {board_kind::pi3, "BCM2837", soc::bcm2835_family},
        {board_kind::zero2w, "BCM2710A1", soc::bcm2835_family},
        {board_kind::pi4, "BCM2711", soc::bcm2711},
        {board_kind::pi5, "RP1", soc::rp1}};
    for (const auto &entry : socs) {
        if (entry.board == board) {
            return entry;
        }
    }
    throw std::runtime_error(std::string("no SoC known for ") +
                             board_name(board));
}

// What a BCM GPIO page's word is on the SoC.
std::string bcm_register_name(soc family, std::size_t offset) {
    const std::size_t end = family == soc::bcm2711 ? 0xF4 : 0xB4;
    for (const auto *registers :
         {&bcm_common_registers(), family == soc::bcm2711
                                       ? &bcm2711_registers()
                                       : &bcm2835_registers()}) {
        for (const auto &known : *registers) {
            if (known.offset == offset) {
                return known.name;
            }
        }
    }
    return offset < end ? "reserved" : "no register";
}

// What a word of the RP1's window is.
std::string rp1_register_name(std::size_t offset) {
    constexpr std::size_t PINS = 28;
    constexpr std::size_t RIO = 0x10000;
    constexpr std::size_t PADS = 0x20000;
    if (offset < 8 * PINS) {
        return "GPIO" + std::to_string(offset / 8) +
               (offset % 8 == 0 ? "_STATUS" : "_CTRL");
    }
    if (offset < RIO) {
        return "IO bank 0";
    }
    if (offset < PADS) {
        static const char *const ALIASES[] = {"", " XOR", " SET", " CLR"};
        static const char *const WORDS[] = {"RIO_OUT", "RIO_OE", "RIO_SYNC_IN"};
        const std::size_t alias = (offset - RIO) / 0x1000;
        const std::size_t word = (offset - RIO) % 0x1000 / WORD;
        return alias < std::size(ALIASES) && word < std::size(WORDS)
                   ? std::string(WORDS[word]) + ALIASES[alias]
                   : "RIO";
    }
    if (offset == PADS) {
        return "PADS VOLTAGE_SELECT";
    }
    const std::size_t pad = (offset - PADS) / WORD;
    return pad <= PINS ? "PADS GPIO" + std::to_string(pad - 1) : "pads";
}

std::string word_line(std::size_t offset, const std::string &name,
                      std::uint32_t value) {
    char text[96];
    (void)std::snprintf(text, sizeof text, "0x%05zx %s 0x%08x", offset,
                        name.c_str(), value);
    return text;
}

std::vector<std::uint32_t> read_words(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint32_t> words;
    for (std::uint32_t word = 0;
         in.read(reinterpret_cast<char *>(&word), sizeof word);) {
        words.push_back(word);
    }
    return words;
}

// The words the program left, but those at zero, each named by the SoC's
// map: those of the device's window, and those of the rest of the file,
// which no mapping of the device reaches.
struct left_words {
    std::vector<std::string> in_window;
    std::vector<std::string> outside;
};

left_words words_left(const std::string &path, board_kind board) {
    const board_soc &chip = soc_of(board);
    const gpio_window &window = gpio_window_of(
        chip.family == soc::rp1 ? gpio_chip::rp1 : gpio_chip::bcm);
    left_words left;
    const std::vector<std::uint32_t> words = read_words(path);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == 0) {
            continue;
        }
        const std::size_t at = i * WORD;
        if (at < window.offset || at >= window.offset + window.size) {
            left.outside.push_back(word_line(at, "file", words[i]));
            continue;
        }
        const std::size_t offset = at - window.offset;
        left.in_window.push_back(word_line(
            offset,
            chip.family == soc::rp1 ? rp1_register_name(offset)
                                    : bcm_register_name(chip.family, offset),
            words[i]));
    }
    return left;
}

// What set-up leaves on the board's SoC, found so with the library 3.14.
std::vector<std::string> expected_words(board_kind board) {
    const board_soc &chip = soc_of(board);
    const auto pin = static_cast<std::size_t>(PUMP_PIN_BCM);
    if (chip.family == soc::rp1) {
        // FUNCSEL 5 (SYS_RIO), the debounce at 4; the pad: slew fast,
        // Schmitt trigger, the power-on pull (up to GPIO 8, down above),
        // 12 mA, input enabled, output not disabled.
        constexpr std::uint32_t RIO_FUNCTION = 0x85;
        const std::uint32_t pad = pin <= 8 ? 0x7B : 0x77;
        const std::size_t control = 8 * pin + 4;
        const std::size_t pad_at = 0x20000 + WORD * (pin + 1);
        return {word_line(control, rp1_register_name(control), RIO_FUNCTION),
                word_line(pad_at, rp1_register_name(pad_at), pad)};
    }
    // The pin's function select, output; the library's system timer words,
    // in the page.
    constexpr std::size_t TIMER_CONTROL = 0x408;
    constexpr std::size_t TIMER_PRE_DIVIDER = 0x41C;
    const std::size_t select = WORD * (pin / 10);
    return {word_line(select, bcm_register_name(chip.family, select),
                      1U << (3 * (pin % 10))),
            word_line(TIMER_CONTROL, "no register", 0x280),
            word_line(TIMER_PRE_DIVIDER, "no register", 0xF9)};
}

class GpioWindow : public ::testing::TestWithParam<on_board<program_case>> {};

TEST_P(GpioWindow, HoldsThePinsWordsAndOnABcmBoardTheTimersInThePage) {
    const auto &[board, program] = GetParam();
    run_options options = stopped_run(board, program);
    options.board_files = make_board_files(board, {});
    const run_result result = run_program(options);
    const left_words left =
        words_left(board_device_file(options.board_files, board), board);
    remove_board_files(options.board_files);

    EXPECT_EQ(result.exit_status, 0) << "ended by signal " << result.killed_by;
    EXPECT_EQ(result.out, program.stopped_out);
    EXPECT_EQ(result.err, "");
    // Every set and clear write was the pin's, and no other register of the
    // block changed while the program ran.
    EXPECT_EQ(flagged_calls(result.trace), std::vector<std::string>{});
    const std::vector<std::string> calls = gpio_calls(result.trace);
    ASSERT_GE(calls.size(), setup_calls().size());
    EXPECT_EQ(std::vector<std::string>(
                  calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(
                                                     setup_calls().size())),
              setup_calls());
    EXPECT_EQ(left.in_window, expected_words(board))
        << "in " << soc_of(board).name << "'s " << gpio_device_of(board)
        << " window";
    EXPECT_EQ(left.outside, std::vector<std::string>{})
        << "written where no mapping of " << gpio_device_of(board)
        << " reaches";
}

INSTANTIATE_TEST_SUITE_P(Programs, GpioWindow,
                         ::testing::ValuesIn(on_boards(stopped_programs())),
                         board_case_name<program_case>);

} // namespace
} // namespace flowpump_test
