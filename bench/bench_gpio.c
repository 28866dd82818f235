/* A tiny command in the style of the GPIO library's gpio utility, for the
 * shell-script alternative: bench_gpio mode PIN out | bench_gpio write PIN
 * 0|1. Each call sets up the library, as such a utility does. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wiringPi.h>

static int whole_number(const char *text, long *value) {
    char *end = NULL;
    errno = 0;
    *value = strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0;
}

static int usage(void) {
    (void)fputs("usage: bench_gpio mode PIN out | bench_gpio write PIN 0|1\n",
                stderr);
    return 2;
}

int main(int argc, char **argv) {
    long pin = 0;
    long level = 0;
    if (argc != 4 || !whole_number(argv[2], &pin)) {
        return usage();
    }
    if (wiringPiSetup() == -1) {
        return 1;
    }
    if (strcmp(argv[1], "mode") == 0 && strcmp(argv[3], "out") == 0) {
        pinMode((int)pin, OUTPUT);
    } else if (strcmp(argv[1], "write") == 0 && whole_number(argv[3], &level)) {
        digitalWrite((int)pin, level != 0 ? HIGH : LOW);
    } else {
        return usage();
    }
    return 0;
}
