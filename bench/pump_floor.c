/* The floor: the least a program can do to run the pump and stop it on
 * SIGINT. Its handler writes LOW and leaves with _exit; no output, no
 * signal mask. One run of FLOOR_RUN_MS; with "cycle": FLOOR_ON_MS on,
 * FLOOR_OFF_MS off, until SIGINT. The build passes the pin and times. */
#include <signal.h>
#include <string.h>
#include <unistd.h>
#include <wiringPi.h>

static void floor_stop(int signal_number) {
    (void)signal_number;
    digitalWrite(FLOOR_PIN, LOW);
    _exit(0);
}

int main(int argc, char **argv) {
    const int cycle = argc > 1 && strcmp(argv[1], "cycle") == 0;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = floor_stop;
    sigaction(SIGINT, &action, NULL);
    if (wiringPiSetup() == -1) {
        return 1;
    }
    pinMode(FLOOR_PIN, OUTPUT);
    if (!cycle) {
        digitalWrite(FLOOR_PIN, HIGH);
        delay(FLOOR_RUN_MS);
        digitalWrite(FLOOR_PIN, LOW);
        return 0;
    }
    for (;;) {
        digitalWrite(FLOOR_PIN, HIGH);
        delay(FLOOR_ON_MS);
        digitalWrite(FLOOR_PIN, LOW);
        delay(FLOOR_OFF_MS);
    }
}
