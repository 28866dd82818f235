// How long the preloaded pinMode (pinmode_delay.cpp) waits before the
// library's own: many register polls, yet well inside the tests' limits on a
// stop that comes during set-up.
#ifndef FLOWPUMP_TESTS_PINMODE_DELAY_H
#define FLOWPUMP_TESTS_PINMODE_DELAY_H

namespace flowpump_test {
constexpr long PINMODE_DELAY_MS = 30;
}

#endif
