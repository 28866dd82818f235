#include "pump_output.h"

#include "board_table.h"

#include <wiringPi.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

// Every target, the programs too, is built with a 64-bit time_t, on 32-bit
// boards as well (see the top-level CMakeLists.txt): a build that lost the
// definitions stops here.
static_assert(sizeof(time_t) == 8, "time_t must be 64 bits");

// How the stop is kept async-signal-safe:
//
// SIGINT stays blocked for the whole life of the process, except
//   - inside pump_output_wait, around the library's delay, and
//   - for an instant at each of these boundaries: the end of a successful
//     pump_output_setup, just before every on write in pump_on, and
//     pump_output_take_pending_stop.
// So the handler can only ever run while the main flow is in delay or
// between two sigprocmask calls: never inside stdio, never inside a pin call,
// never while wiringPiSetup runs. That is what lets the handler use puts,
// digitalWrite and exit, which are not safe to run over an arbitrary point.
// delay is only a sleep: it holds no lock and no state that digitalWrite or
// exit use, so cutting into it anywhere is safe.
//
// No SIGINT is lost or waited out: one that arrives while blocked stays
// pending and is delivered the moment the next boundary or wait unblocks it,
// before the wait has begun; one that arrives during the wait cuts it short,
// because the handler never returns. The program does not rely on delay
// returning early.
//
// The line goes to the on level (PUMP_ON_LEVEL: HIGH, or LOW for an
// active-low pump) only when no stop is pending: pump_on lets a pending stop
// through immediately before the write, so a SIGINT that came while the
// program was printing (a terminal held with Ctrl-S) never switches the pump
// on. One that arrives during the on write itself is taken by the wait that
// follows every pump_on.
//
// A board the programs do not drive, or on which PUMP_PIN is not the pump's
// line, is refused inside pump_output_setup, after the library's set-up and
// before the boundary at its end: SIGINT is still blocked there, so the
// handler, which writes the pin, can never run on a refused board, and a
// SIGINT that came during set-up is not taken, as after any failed set-up.
namespace {

sigset_t sigint_only() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

void hold_back_stop() {
    const sigset_t set = sigint_only();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void let_stop_through() {
    const sigset_t set = sigint_only();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Started without a standard stream, the process would hand that stream's
// number to the GPIO device that set-up opens, and the lines printed would be
// written into the GPIO registers. Each one closed is opened on /dev/null,
// which takes the lowest free number: its own.
void open_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            (void)open("/dev/null", O_RDWR);
        }
    }
}

// The reason a refused board gives in the failure line.
constexpr int NOT_THE_PUMP_LINE = ENODEV;

// The boards the programs drive, from the board table (cmake/board_table.txt):
// the library's model number and how many pins of the 40-pin header the
// board has. Every other model, and every board the library does not know,
// is refused.
struct driven_board {
    int model;
    int header_pins;
};
#define FLOWPUMP_BOARD(name, test_name, model, code, first_revision,           \
                       header_pins, bcm_numbering, drives, rp1, title)         \
    {(drives) ? (model) : -1, header_pins},
constexpr driven_board DRIVEN_BOARDS[] = {FLOWPUMP_BOARDS};
#undef FLOWPUMP_BOARD

// The library reads an old-style revision code it does not know ("0000",
// "0001") as a Model A of the first version, which none of the Model A's own
// codes is.
bool is_unknown_code(int model, int version) {
    return model == PI_MODEL_A && version == PI_VERSION_1;
}

// Whether the programs drive the board and its header has PUMP_PIN_HEADER.
bool drives_board(int model, int version) {
    if (model < 0 || is_unknown_code(model, version)) {
        return false;
    }
    for (const driven_board &board : DRIVEN_BOARDS) {
        if (board.model == model) {
            return PUMP_PIN_HEADER <= board.header_pins;
        }
    }
    return false;
}

// Whether the library, as set up for this board, drives PUMP_PIN_BCM for
// PUMP_PIN, and that line reaches the board's header. Only the library knows
// the board: it numbers some pins otherwise on the first revision of the
// Pi 1, and gives -1 for those that revision lacks.
bool board_has_pump_line() {
    int model = -1;
    int version = -1;
    int memory = 0;
    int maker = 0;
    int overvolted = 0;
    piBoardId(&model, &version, &memory, &maker, &overvolted);
    return drives_board(model, version) &&
           wpiPinToGpio(PUMP_PIN) == PUMP_PIN_BCM;
}

bool report_setup_failure(int reason) {
    (void)std::fprintf(stdout, "Unable to start wiringPi: %s\n",
                       std::strerror(reason));
    return false;
}

} // namespace

void pump_output_install_stop(void (*handler)(int)) {
    // Blocked before the handler exists, so it can never run before set-up.
    hold_back_stop();
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Replaces an inherited SIG_IGN as well as a default.
    sigaction(SIGINT, &action, nullptr);
}

bool pump_output_setup() {
    open_closed_standard_streams();
    // Without it, a failing set-up ends the process inside the library, with
    // its own message on standard error, instead of returning -1.
    setenv("WIRINGPI_CODES", "1", 0);
    if (wiringPiSetup() == -1) {
        return report_setup_failure(errno);
    }
    // Before the first pin call, with SIGINT still blocked (see above).
    if (!board_has_pump_line()) {
        return report_setup_failure(NOT_THE_PUMP_LINE);
    }
    // Made an output, the pin drives at once whatever its output latch
    // holds, which need not be the off level: an active-low relay would
    // click on until the first write. So the latch is set to the off level
    // first (it holds it while the pin is still an input). The default
    // build's set-up is left as it always was.
    if constexpr (PUMP_ACTIVE_LOW) {
        pump_off();
    }
    pinMode(PUMP_PIN, OUTPUT);
    // A SIGINT that came during set-up stops the program here.
    pump_output_take_pending_stop();
    return true;
}

void pump_on() {
    pump_output_take_pending_stop();
    digitalWrite(PUMP_PIN, PUMP_ACTIVE_LOW ? LOW : HIGH);
}

void pump_off() { digitalWrite(PUMP_PIN, PUMP_ACTIVE_LOW ? HIGH : LOW); }

void pump_output_take_pending_stop() {
    let_stop_through();
    hold_back_stop();
}

void pump_output_wait(unsigned int ms) {
    let_stop_through();
    delay(ms);
    hold_back_stop();
}

void pump_output_stop(const char *stop_line) {
    // Only reached from the SIGINT handler, which runs only where the main
    // flow is outside stdio and the pin calls (see above).
    //
    // The pump goes off before the line is printed: output can block (a
    // terminal held with Ctrl-S, a pipe nobody reads), and the pump must not
    // keep running while it does. It also means that once the stop line is
    // out, the pump is off.
    pump_off();
    std::puts(stop_line);
    std::exit(0);
}
