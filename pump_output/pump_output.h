// The pump line: how the pump is wired, how the GPIO library is brought up,
// and how a SIGINT stops the pump safely. Both programs use it:
//
//   pump_output_install_stop(sig_handler);   // first thing in main
//   if (!pump_output_setup()) return 1;
//   ... pump_on(); pump_output_wait(ms); pump_off(); ...
//   pump_output_take_pending_stop();          // last, for a program that ends
//
// and each program's sig_handler calls pump_output_stop(its stop line).
#ifndef PUMP_OUTPUT_H
#define PUMP_OUTPUT_H

#include "pump_settings.h" // PUMP_PIN, its levels and the programs' times

// Installs handler for SIGINT, whatever disposition and mask the process
// inherited, and holds SIGINT back until the program reaches a point where
// the stop is safe: the end of a successful set-up, an on write, a wait, or
// the program's own end.
void pump_output_install_stop(void (*handler)(int));

// Brings up the GPIO library and makes the pump line an output, off from its
// first instant (an active-low pump's off level is written first). On failure
// prints "Unable to start wiringPi: <reason>" and returns false without
// touching the pin; so too, with the reason ENODEV, on a board the board
// table (cmake/board_table.txt) does not say the programs drive (the
// Compute Modules 1, 3 and 3+, and every board the library does not know),
// and on one where the library would take PUMP_PIN for another line or for
// none on its header (the Pi 1 Model A and B for some pins).
// A standard stream the program was started without is first opened on
// /dev/null, so that the library's GPIO device never takes its place.
bool pump_output_setup();

// Drives the pump line to its on level (HIGH, or LOW for an active-low
// pump), unless a SIGINT is pending: then the program stops instead, and the
// pump stays off. pump_off drives it to the off level.
void pump_on();
void pump_off();

// Stops the program here if a SIGINT came while it was held back. A program
// that ends by itself calls it after its last line, so that a SIGINT during
// its final steps still ends with the stop line.
void pump_output_take_pending_stop();

// Holds the current level for ms milliseconds. A SIGINT stops the program
// from inside the wait, at once; one that came just before it stops it on
// entry.
void pump_output_wait(unsigned int ms);

// The stop, for a SIGINT handler: switches the pump off, prints stop_line
// and exits with status 0 through the normal exit path, so that every line
// already printed is written out.
[[noreturn]] void pump_output_stop(const char *stop_line);

#endif
