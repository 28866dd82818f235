// The programs' own lines, each as printed, with its line feed.
#ifndef FLOWPUMP_TESTS_PROGRAM_LINES_H
#define FLOWPUMP_TESTS_PROGRAM_LINES_H

#include <string>

namespace flowpump_test {

inline const std::string BURST_START_LINE = "Pump is turning ON...\n";
inline const std::string BURST_END_LINE = "Pump is now OFF. Exiting...\n";
inline const std::string BURST_STOP_LINE = "Process stopped by signal.\n";
inline const std::string CYCLE_LINE = "here - pump on\n";
inline const std::string CYCLE_STOP_LINE = "process stop\n";

} // namespace flowpump_test

#endif
