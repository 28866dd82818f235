// Where the registers the tests read lie in a GPIO block file, as 32-bit
// word indices: shared by the register watch (gpio_block.cpp) and the pin
// call trace preloaded into a program (pin_call_trace.cpp). Constants only,
// so that the trace, which runs inside signal handlers, needs nothing else.
#ifndef FLOWPUMP_TESTS_GPIO_REGISTERS_H
#define FLOWPUMP_TESTS_GPIO_REGISTERS_H

#include <cstddef>
#include <cstdint>

namespace flowpump_test::gpio_registers {

constexpr std::size_t WORD = sizeof(std::uint32_t);

// The words at the start of the file: a program's output lands there if the
// device took the place of one of its standard streams.
constexpr std::size_t FILE_START_WORDS = 16;

// BCM2835 to BCM2711, through /dev/gpiomem: the file is laid out as
// /dev/mem's peripheral window, so the GPIO registers sit at 0x200000, with
// the timer (0xB000), pads (0x100000), clock (0x101000) and PWM (0x20C000)
// blocks that the library maps too, 4 KiB each, around them.
constexpr std::size_t BCM_FILE_SIZE = std::size_t{4} * 1024 * 1024;
constexpr std::size_t BCM_GPIO_OFFSET = 0x200000;
constexpr std::size_t BCM_GPIO_PAGE_SIZE = 0x1000;
constexpr std::size_t BCM_GPIO_WORD = BCM_GPIO_OFFSET / WORD;
// The GPIO block's registers: to GPIO_PUP_PDN_CNTRL_REG3 (0xF0) on the
// BCM2711, to the test register (0xB0) on the BCM2835 to 2837. The rest of
// the page is none of its registers.
constexpr std::size_t BCM_GPIO_WORDS = 0xF4 / WORD;
constexpr std::size_t BCM_SET_WORD = BCM_GPIO_WORD + 0x1C / WORD;
constexpr std::size_t BCM_CLR_WORD = BCM_GPIO_WORD + 0x28 / WORD;
constexpr int BCM_FSEL_OUTPUT = 1;
constexpr bool is_bcm_set_or_clear(std::size_t word) {
    return word == BCM_SET_WORD || word == BCM_SET_WORD + 1 ||
           word == BCM_CLR_WORD || word == BCM_CLR_WORD + 1;
}
constexpr std::size_t bcm_function_word(int gpio) {
    return BCM_GPIO_WORD + static_cast<std::size_t>(gpio) / 10;
}
constexpr unsigned bcm_function_shift(int gpio) {
    return 3 * (static_cast<unsigned>(gpio) % 10);
}

// The Pi 5's RP1, through /dev/gpiomem0: bank 0's per-pin status and control
// words from 0, its RIO block at 0x10000 (set aliases at +0x2000, clear
// aliases at +0x3000), its pads at 0x20000.
constexpr std::size_t RP1_FILE_SIZE = 0x30000;
constexpr std::size_t RP1_PINS = 28;
constexpr std::size_t RP1_RIO = 0x10000;
constexpr std::size_t RP1_OUT_SET_WORD = (RP1_RIO + 0x2000) / WORD;
constexpr std::size_t RP1_OE_SET_WORD = (RP1_RIO + 0x2004) / WORD;
constexpr std::size_t RP1_OUT_CLR_WORD = (RP1_RIO + 0x3000) / WORD;
constexpr std::size_t RP1_OE_CLR_WORD = (RP1_RIO + 0x3004) / WORD;
constexpr std::uint32_t RP1_FSEL_MASK = 0x1F;
constexpr std::uint32_t RP1_FSEL_SYS_RIO = 0x05;
constexpr std::size_t rp1_ctrl_word(int gpio) {
    return 2 * static_cast<std::size_t>(gpio) + 1;
}

// A pin's mode, as pinMode lines name it.
constexpr int MODE_INPUT = 0;
constexpr int MODE_OUTPUT = 1;
constexpr int MODE_OTHER = 2;

} // namespace flowpump_test::gpio_registers

#endif
