// The register watch against a program that writes between any two of a
// poll's reads: a loaded machine may run the program there. Whatever read
// the program's writes come after, the watch reports the pin made an
// output before it reports the pin driven, as the program did them.
#include "gpio_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

namespace flowpump_test {
namespace {

constexpr int PIN = 21; // wiringPi pin 21: BCM GPIO 5 on both chips
constexpr std::size_t WORD = 4;

// Where the library writes, by the chips' register maps: BCM GPFSEL0 and
// GPSET0 in the GPIO block (mapped at 0x200000 of the device); the RP1's
// GPIO5_CTRL in IO bank 0, and the RIO block's set aliases of OUT and OE.
constexpr std::size_t BCM_GPIO = 0x200000 / WORD;
constexpr std::size_t BCM_FSEL0 = BCM_GPIO;
constexpr std::size_t BCM_SET0 = BCM_GPIO + 0x1C / WORD;
constexpr std::size_t RP1_GPIO5_CTRL = (5 * 8 + 4) / WORD;
constexpr std::size_t RP1_OUT_SET = (0x10000 + 0x2000) / WORD;
constexpr std::size_t RP1_OE_SET = (0x10000 + 0x2004) / WORD;
constexpr std::uint32_t GPIO5 = 1U << 5;

struct chip_case {
    const char *name;
    gpio_chip chip;
};

// What set-up and the first on write do, word by word, in the library's
// order.
void make_output_then_drive(gpio_block &program) {
    if (program.chip == gpio_chip::bcm) {
        program.words[BCM_FSEL0] = 1U << (3 * 5); // function: output
        program.words[BCM_SET0] = GPIO5;
    } else {
        program.words[RP1_GPIO5_CTRL] = 0x05; // function: RIO
        program.words[RP1_OE_SET] = GPIO5;
        program.words[RP1_OUT_SET] = GPIO5;
    }
}

class RegisterWatch : public ::testing::TestWithParam<chip_case> {
protected:
    void SetUp() override {
        path_ = ::testing::TempDir() + "flowpump-gpio-block-" +
                std::to_string(getpid()) + "-" + GetParam().name;
    }
    void TearDown() override { (void)unlink(path_.c_str()); }

    // The events of two polls, the program's writes made after the
    // writes_after-th register the first one takes (0: before it).
    std::vector<std::string> events_with_writes_after(int writes_after) {
        make_gpio_block_file(GetParam().chip, path_); // all zero: an input
        gpio_block watch = open_gpio_block(GetParam().chip, path_, PIN);
        gpio_block program = open_gpio_block(GetParam().chip, path_, PIN);
        int reads = 0;
        if (writes_after == 0) {
            make_output_then_drive(program);
        }
        watch.after_read = [&] {
            if (++reads == writes_after) {
                make_output_then_drive(program);
            }
        };
        std::vector<std::string> events = poll_gpio_block(watch);
        watch.after_read = nullptr;
        for (auto &event : poll_gpio_block(watch)) {
            events.push_back(event);
        }
        reads_in_a_poll_ = reads;
        close_gpio_block(program);
        close_gpio_block(watch);
        return events;
    }

    std::string path_;
    int reads_in_a_poll_ = 0;
};

TEST_P(RegisterWatch, SeesThePinMadeAnOutputBeforeItIsDriven) {
    const std::vector<std::string> in_order{"pinMode 21 1",
                                            "digitalWrite 21 1"};
    (void)events_with_writes_after(-1);
    const int reads = reads_in_a_poll_;
    ASSERT_GT(reads, 0);
    for (int after = 0; after <= reads; ++after) {
        EXPECT_EQ(events_with_writes_after(after), in_order)
            << "the program's writes after read " << after << " of " << reads;
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, RegisterWatch,
                         ::testing::Values(chip_case{"Bcm", gpio_chip::bcm},
                                           chip_case{"Rp1", gpio_chip::rp1}),
                         [](const auto &info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace flowpump_test
