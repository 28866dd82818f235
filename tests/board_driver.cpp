// Calls the simulated board directly, one call per argument, so that tests
// can check the board itself:
//   setup            wiringPiSetup, printing "setup <result> <errno>"
//   mode             pinMode(PUMP_PIN, OUTPUT)
//   high | low       digitalWrite(PUMP_PIN, HIGH | LOW)
//   board            piBoardId, printing "board <model>"
//   gpios            wpiPinToGpio of wiringPi pins 0 to 31, printing
//                    "gpios <gpio of 0> <gpio of 1> ..."
//   delay:MS         delay(MS)
//   alarm-every:MS   every MS, a SIGALRM whose handler counts it and returns
//   catch            the same handler for a SIGALRM that the test sends
//   catch-low        for that SIGALRM, a handler that writes LOW
//   alarms           prints "alarms <how many came so far>"
//   _exit            ends the process at once with _exit(0), past its exit
//                    handlers, as a program that stops in a signal handler
#include "pump_settings.h"

#include <wiringPi.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int PIN = PUMP_PIN;
constexpr int WIRINGPI_PINS = 32;

volatile sig_atomic_t alarms = 0;

extern "C" void count_and_return(int /*signal_number*/) { alarms = alarms + 1; }

extern "C" void write_low(int /*signal_number*/) { digitalWrite(PIN, LOW); }

void catch_alarm(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
}

// A SIGALRM every ms.
void arm_alarm(void (*handler)(int), long ms) {
    catch_alarm(handler);
    itimerval timer{};
    timer.it_value.tv_sec = ms / 1000;
    timer.it_value.tv_usec = (ms % 1000) * 1000;
    timer.it_interval = timer.it_value;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

long number_after(const char *command, const char *prefix) {
    return std::strtol(command + std::strlen(prefix), nullptr, 10);
}

bool starts_with(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const char *command = argv[i];
        if (std::strcmp(command, "setup") == 0) {
            const int result = wiringPiSetup();
            std::printf("setup %d %d\n", result, result == -1 ? errno : 0);
        } else if (std::strcmp(command, "mode") == 0) {
            pinMode(PIN, OUTPUT);
        } else if (std::strcmp(command, "high") == 0) {
            digitalWrite(PIN, HIGH);
        } else if (std::strcmp(command, "low") == 0) {
            digitalWrite(PIN, LOW);
        } else if (std::strcmp(command, "board") == 0) {
            int model = -1;
            int rev = 0;
            int mem = 0;
            int maker = 0;
            int overvolted = 0;
            piBoardId(&model, &rev, &mem, &maker, &overvolted);
            std::printf("board %d\n", model);
        } else if (std::strcmp(command, "gpios") == 0) {
            std::printf("gpios");
            for (int pin = 0; pin < WIRINGPI_PINS; ++pin) {
                std::printf(" %d", wpiPinToGpio(pin));
            }
            std::printf("\n");
        } else if (starts_with(command, "delay:")) {
            delay(static_cast<unsigned int>(number_after(command, "delay:")));
        } else if (starts_with(command, "alarm-every:")) {
            arm_alarm(count_and_return, number_after(command, "alarm-every:"));
        } else if (std::strcmp(command, "catch") == 0) {
            catch_alarm(count_and_return);
        } else if (std::strcmp(command, "catch-low") == 0) {
            catch_alarm(write_low);
        } else if (std::strcmp(command, "alarms") == 0) {
            std::printf("alarms %d\n", static_cast<int>(alarms));
        } else if (std::strcmp(command, "_exit") == 0) {
            (void)std::fflush(stdout);
            _exit(0);
        } else {
            (void)std::fprintf(stderr, "board_driver: unknown command %s\n",
                               command);
            return 2;
        }
    }
    return 0;
}
