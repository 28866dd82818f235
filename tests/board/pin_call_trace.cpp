// Preloaded (LD_PRELOAD) into a program that runs the real GPIO library on a
// GPIO block file, it traces the program's pin calls in the order made, each
// stamped with the program's own clock, and what each call wrote into the
// registers, in the simulated board's trace lines:
//
//   "<ns> wiringPiSetup begin", "<ns> wiringPiSetup end <result>"
//   "<ns> pinMode <pin> <mode>"    the pin's function changed
//   "<ns> digitalWrite <pin> <level>"
//                                  a set (1) or clear (0) write of the pin
//   "<ns> delay begin <ms>", "<ns> delay end <ms>"
//   "... unseen"                   a call on the pin, after a set-up that
//                                  succeeded, that left no such change
//   "... stray"                    a write to another pin or register, or one
//                                  made outside every traced call
//
// The registers decide which pin and level a write reached; the call only
// says when it was made. A watcher that polls the file from outside loses
// the order of two writes in one poll, and stamps each with its own, later
// time: this trace does neither, since it reads the registers in the
// program itself, before and after each call.
//
// Settings, from the environment:
//   FLOWPUMP_PIN_TRACE        the trace file, appended to
//   FLOWPUMP_PIN_TRACE_PIN    the pin as the library numbers it
//   FLOWPUMP_PIN_TRACE_GPIO   its line, which the registers name
//   FLOWPUMP_PIN_TRACE_CHIP   "bcm" (Pi 1 to 4, the default) or "rp1" (Pi 5)
//   FLOWPUMP_PIN_TRACE_CALLS  "0": only the registers' lines, not the
//                             calls' own (set-up and wait)
//   FLOWPUMP_PIN_TRACE_BLOCK  the block file (default /dev/gpiomem), laid
//                             out as gpio_registers.h says: a BCM chip's
//                             GPIO page is mapped (where a preloaded
//                             mapping gives the device's window for any
//                             offset, that page too), the RP1's whole file
//
// The programs call digitalWrite in their SIGINT handler, so every traced
// call is async-signal-safe: only system calls and stores, no allocation.
// Each call's look holds every signal back, so that a handler that cuts
// into the program's pin call sees the writes made before it as that
// call's; and an open file description lock on the block makes two
// processes on one block (a program's fail-safes, which may overlap) take
// turns, so that neither reads the other's writes as its own.
#include "gpio_registers.h"

#include <dlfcn.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace flowpump_test::gpio_registers;

using setup_call = int (*)();
using pin_call = void (*)(int, int);
using delay_call = void (*)(unsigned int);

setup_call library_setup = nullptr;
pin_call library_pin_mode = nullptr;
pin_call library_digital_write = nullptr;
delay_call library_delay = nullptr;

constexpr long long NS_PER_S = 1000000000;
constexpr std::size_t PATH_SIZE = 256;
constexpr std::size_t WATCHED_MAX = 96;

char block_path[PATH_SIZE] = "/dev/gpiomem";
int trace_fd = -1;
bool trace_calls = true;
int traced_pin = -1;
int traced_gpio = -1;
bool rp1 = false;

// The block, mapped at the first traced call: word indices below are the
// file's, less the start of the mapping.
int block_fd = -1;
bool mapping_tried = false;
volatile std::uint32_t *mapping = nullptr;
std::size_t first_word = 0;
// The words that only writes to other pins change (every register of a BCM
// chip's GPIO block but the set and clear ones; the start of the RP1's file
// and each of its pins' status and control), as the call's look found them.
std::size_t watched[WATCHED_MAX];
std::uint32_t watched_before[WATCHED_MAX];
std::size_t watched_count = 0;
int mode_before = MODE_INPUT;
bool rp1_output_enabled = false; // its enable registers are write-only too

// Whether the library's set-up succeeded: before it the library writes
// nothing (it refuses the call), so no write is missed there.
bool library_set_up = false;

// Traced calls under way: a call inside another is a handler's, or the
// library's own.
volatile sig_atomic_t depth = 0;

// ---- lines ----------------------------------------------------------------

struct line_buffer {
    char text[160];
    std::size_t length = 0;
};

void append(line_buffer &line, const char *text) {
    while (*text != '\0' && line.length < sizeof line.text - 1) {
        line.text[line.length++] = *text++;
    }
}

void append_number(line_buffer &line, long long value) {
    char digits[24];
    std::size_t count = 0;
    const bool negative = value < 0;
    unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value)
                 : static_cast<unsigned long long>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && count < sizeof digits);
    if (negative) {
        append(line, "-");
    }
    while (count > 0 && line.length < sizeof line.text - 1) {
        line.text[line.length++] = digits[--count];
    }
}

void append_hex(line_buffer &line, unsigned long long value, int digits) {
    append(line, "0x");
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        const char text[2] = {"0123456789abcdef"[(value >> shift) & 0xF], 0};
        append(line, text);
    }
}

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * NS_PER_S + now.tv_nsec;
}

// One line, one write: lines of processes that share the trace never mix.
void trace(line_buffer &line) {
    if (trace_fd < 0) {
        return;
    }
    line_buffer stamped;
    append_number(stamped, monotonic_ns());
    append(stamped, " ");
    line.text[line.length] = '\0';
    append(stamped, line.text);
    stamped.text[stamped.length++] = '\n';
    (void)!write(trace_fd, stamped.text, stamped.length);
}

void trace_call(const char *what, long long number, const char *flag) {
    if (!trace_calls) {
        return;
    }
    line_buffer line;
    append(line, what);
    append(line, " ");
    append_number(line, number);
    append(line, flag);
    trace(line);
}

void trace_pin(const char *call, int value, const char *flag) {
    line_buffer line;
    append(line, call);
    append(line, " ");
    append_number(line, traced_pin);
    append(line, " ");
    append_number(line, value);
    append(line, flag);
    trace(line);
}

void trace_stray(std::size_t word, std::uint32_t value) {
    line_buffer line;
    append(line, "register ");
    append_hex(line, word * WORD, 6);
    append(line, " ");
    append_hex(line, value, 8);
    append(line, " stray");
    trace(line);
}

// ---- the block ------------------------------------------------------------

std::uint32_t take(std::size_t word) {
    return __atomic_exchange_n(&mapping[word - first_word], 0U,
                               __ATOMIC_SEQ_CST);
}

std::uint32_t word_at(std::size_t word) {
    return __atomic_load_n(&mapping[word - first_word], __ATOMIC_SEQ_CST);
}

int pin_mode_now() {
    if (rp1) {
        const std::uint32_t control = word_at(rp1_ctrl_word(traced_gpio));
        return (control & RP1_FSEL_MASK) == RP1_FSEL_SYS_RIO &&
                       rp1_output_enabled
                   ? MODE_OUTPUT
                   : MODE_INPUT;
    }
    const unsigned field = (word_at(bcm_function_word(traced_gpio)) >>
                            bcm_function_shift(traced_gpio)) &
                           7U;
    return field == BCM_FSEL_OUTPUT ? MODE_OUTPUT
           : field == 0             ? MODE_INPUT
                                    : MODE_OTHER;
}

void note_watched_words() {
    for (std::size_t i = 0; i < watched_count; ++i) {
        watched_before[i] = word_at(watched[i]);
    }
    mode_before = pin_mode_now();
}

void list_watched_words() {
    watched_count = 0;
    auto add = [](std::size_t word) {
        if (watched_count < WATCHED_MAX) {
            watched[watched_count++] = word;
        }
    };
    if (rp1) {
        for (std::size_t i = 0; i < 2 * RP1_PINS; ++i) {
            add(i);
        }
        return;
    }
    for (std::size_t i = BCM_GPIO_WORD; i < BCM_GPIO_WORD + BCM_GPIO_WORDS;
         ++i) {
        if (!is_bcm_set_or_clear(i)) {
            add(i);
        }
    }
}

// The whole file, once: only system calls, so a first call in a handler may
// map it too.
bool mapped() {
    if (mapping != nullptr || mapping_tried) {
        return mapping != nullptr;
    }
    mapping_tried = true;
    const std::size_t offset = rp1 ? 0 : BCM_GPIO_OFFSET;
    const std::size_t size = rp1 ? RP1_FILE_SIZE : BCM_GPIO_PAGE_SIZE;
    const int fd = open(block_path, O_RDWR | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0 ||
        static_cast<std::size_t>(status.st_size) < offset + size) {
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                     static_cast<off_t>(offset));
    if (map == MAP_FAILED) {
        close(fd);
        return false;
    }
    block_fd = fd;
    mapping = static_cast<volatile std::uint32_t *>(map);
    first_word = offset / WORD;
    list_watched_words();
    note_watched_words();
    return true;
}

// Whole-file lock of the open file description: the same in a handler as
// in the call it cut into, taken and left by the outer call only.
void lock_block(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    while (fcntl(block_fd, type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW,
                 &lock) != 0 &&
           errno == EINTR) {
    }
}

// What the writes seen since the last look did, in the trace.
struct effects {
    bool wrote_high = false;
    bool wrote_low = false;
};

// A set and a clear register: whether the pin's bit was written; any other
// bit is stray.
bool pin_bit_taken(std::size_t word, std::uint32_t bit) {
    const std::uint32_t value = take(word);
    if ((value & ~bit) != 0) {
        trace_stray(word, value);
    }
    return (value & bit) != 0;
}

// Reads and clears the write-only registers and, for a call's own writes,
// compares the others with the last look. flag marks every line (" stray"
// for writes that no call made). Outside every call the others are only
// noted again: another process's call may have changed them meanwhile,
// under the lock, and what no call changed the test finds in the block
// itself.
effects take_effects(const char *flag, bool own_writes) {
    effects seen;
    const std::uint32_t bit = 1U << (static_cast<unsigned>(traced_gpio) % 32);
    bool set = false;
    bool cleared = false;
    if (rp1) {
        set = pin_bit_taken(RP1_OUT_SET_WORD, bit);
        cleared = pin_bit_taken(RP1_OUT_CLR_WORD, bit);
        if (pin_bit_taken(RP1_OE_SET_WORD, bit)) {
            rp1_output_enabled = true;
        }
        if (pin_bit_taken(RP1_OE_CLR_WORD, bit)) {
            rp1_output_enabled = false;
        }
    } else {
        const std::size_t bank = traced_gpio < 32 ? 0 : 1;
        for (std::size_t i = 0; i < 2; ++i) {
            const std::uint32_t ours = i == bank ? bit : 0U;
            set = pin_bit_taken(BCM_SET_WORD + i, ours) || set;
            cleared = pin_bit_taken(BCM_CLR_WORD + i, ours) || cleared;
        }
    }
    for (std::size_t i = 0; own_writes && i < watched_count; ++i) {
        const std::uint32_t now = word_at(watched[i]);
        std::uint32_t changed = now ^ watched_before[i];
        if (!rp1 && watched[i] == bcm_function_word(traced_gpio)) {
            changed &= ~(7U << bcm_function_shift(traced_gpio));
        } else if (rp1 && watched[i] == rp1_ctrl_word(traced_gpio)) {
            changed = 0;
        }
        if (changed != 0) {
            trace_stray(watched[i], now);
        }
    }
    const int mode = pin_mode_now();
    if (own_writes && mode != mode_before) {
        trace_pin("pinMode", mode, flag);
    }
    if (set && cleared) {
        // One call made two writes, whose order no look can tell.
        line_buffer line;
        append(line, "digitalWrite ");
        append_number(line, traced_pin);
        append(line, " set and clear stray");
        trace(line);
    } else if (set || cleared) {
        trace_pin("digitalWrite", set ? 1 : 0, flag);
    }
    seen.wrote_high = set;
    seen.wrote_low = cleared;
    note_watched_words();
    return seen;
}

// ---- a traced call ----------------------------------------------------------

void trace_text(const char *text) {
    if (!trace_calls) {
        return;
    }
    line_buffer line;
    append(line, text);
    trace(line);
}

// Before the library's call, with every signal held back: the block locked
// by the outermost call, the writes since the last look taken (outside
// every traced call they are stray; inside one, they are its own, made
// before a handler cut into it), then the call's first line.
void call_begins(const char *text, long long number, bool with_number) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    if (mapped()) {
        if (depth == 0) {
            lock_block(F_WRLCK);
        }
        (void)take_effects(depth == 0 ? " stray" : "", depth != 0);
    }
    if (text != nullptr) {
        if (with_number) {
            trace_call(text, number, "");
        } else {
            trace_text(text);
        }
    }
    depth = depth + 1;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// After the library's call: its writes; the lock left by the outermost.
effects call_ends() {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    effects seen;
    if (mapping != nullptr) {
        seen = take_effects("", true);
    }
    depth = depth - 1;
    if (depth == 0 && mapping != nullptr) {
        lock_block(F_UNLCK);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return seen;
}

bool load_library_call(const char *name, void **call) {
    *call = dlsym(RTLD_NEXT, name);
    return *call != nullptr;
}

__attribute__((constructor)) void load_settings() {
    // NOLINTBEGIN: dlsym hands the functions back as plain pointers.
    void *call = nullptr;
    if (load_library_call("wiringPiSetup", &call)) {
        library_setup = reinterpret_cast<setup_call>(call);
    }
    if (load_library_call("pinMode", &call)) {
        library_pin_mode = reinterpret_cast<pin_call>(call);
    }
    if (load_library_call("digitalWrite", &call)) {
        library_digital_write = reinterpret_cast<pin_call>(call);
    }
    if (load_library_call("delay", &call)) {
        library_delay = reinterpret_cast<delay_call>(call);
    }
    // NOLINTEND
    const char *trace_path = std::getenv("FLOWPUMP_PIN_TRACE");
    const char *pin = std::getenv("FLOWPUMP_PIN_TRACE_PIN");
    const char *gpio = std::getenv("FLOWPUMP_PIN_TRACE_GPIO");
    const char *chip = std::getenv("FLOWPUMP_PIN_TRACE_CHIP");
    const char *block = std::getenv("FLOWPUMP_PIN_TRACE_BLOCK");
    const char *calls = std::getenv("FLOWPUMP_PIN_TRACE_CALLS");
    if (trace_path == nullptr || pin == nullptr || gpio == nullptr) {
        return;
    }
    traced_pin = static_cast<int>(std::strtol(pin, nullptr, 10));
    traced_gpio = static_cast<int>(std::strtol(gpio, nullptr, 10));
    rp1 = chip != nullptr && std::strcmp(chip, "rp1") == 0;
    trace_calls = calls == nullptr || std::strcmp(calls, "0") != 0;
    const std::size_t block_length = block != nullptr ? std::strlen(block) : 0;
    if (block_length > 0 && block_length < sizeof block_path) {
        std::memcpy(block_path, block, block_length + 1);
    }
    int fd = open(trace_path, O_WRONLY | O_APPEND | O_CLOEXEC);
    // Above the standard streams, so that it never takes the place of one
    // that the program was started without.
    if (fd >= 0 && fd <= STDERR_FILENO) {
        const int high_fd = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = high_fd;
    }
    trace_fd = fd;
}

} // namespace

extern "C" {

// NOLINTBEGIN(readability-identifier-naming): the library's own names.
int wiringPiSetup() {
    call_begins("wiringPiSetup begin", 0, false);
    const int result = library_setup != nullptr ? library_setup() : -1;
    library_set_up = library_set_up || result == 0;
    (void)call_ends();
    trace_call("wiringPiSetup end", result, "");
    return result;
}

void pinMode(int pin, int mode) {
    call_begins(nullptr, 0, false);
    if (library_pin_mode != nullptr) {
        library_pin_mode(pin, mode);
    }
    (void)call_ends();
    if (pin == traced_pin && mapping != nullptr && library_set_up &&
        (mode == MODE_INPUT || mode == MODE_OUTPUT) && pin_mode_now() != mode) {
        trace_pin("pinMode", mode, " unseen");
    }
}

void digitalWrite(int pin, int value) {
    call_begins(nullptr, 0, false);
    if (library_digital_write != nullptr) {
        library_digital_write(pin, value);
    }
    const effects seen = call_ends();
    if (pin == traced_pin && mapping != nullptr && library_set_up &&
        !(value != 0 ? seen.wrote_high : seen.wrote_low)) {
        trace_pin("digitalWrite", value != 0 ? 1 : 0, " unseen");
    }
}

void delay(unsigned int ms) {
    if (depth == 0) {
        // A look, and the line; the wait itself holds nothing.
        call_begins("delay begin", ms, true);
        (void)call_ends();
    }
    if (library_delay != nullptr) {
        library_delay(ms);
    }
    if (depth == 0) {
        trace_call("delay end", ms, "");
    }
}
// NOLINTEND(readability-identifier-naming)

} // extern "C"
