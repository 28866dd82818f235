/*
 * Reads the command line in one pass, left to right, storing each accepted value in the settings
 * at once, so those before a rejected argument stay set when parse returns false.
 */
#include "bench_options.h"

#include <cstdlib>

namespace flowpump_bench {

namespace {

// Text without digits leaves end at its start, and "12x" leaves it on the x; both fail. A number
// too large for long comes back as the type's limit, which parse's range check refuses.
bool whole_number(const char *text, long *value) {
    char *end = nullptr;
    *value = std::strtol(text, &end, 10);
    return end != text && *end == '\0';
}

} // namespace

bool parse(int argc, char **argv, settings *chosen) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--quick") {
            chosen->quick = true;
            continue;
        }
        if (name == "--let-idle") {
            chosen->keep_awake = false;
            continue;
        }
        if (name == "--values" && i + 1 < argc) {
            chosen->values_path = argv[++i];
            continue;
        }
        if (name == "--stop-scale" && i + 1 < argc) {
            char *end = nullptr;
            chosen->stop_scale = std::strtod(argv[++i], &end);
            // Written as a negated comparison so that a NaN is refused too.
            if (*end != '\0' || !(chosen->stop_scale >= 0.001) ||
                chosen->stop_scale > 1) {
                return false;
            }
            continue;
        }
        long value = 0;
        // Every remaining option takes a number from 1 to 1000000, which fits an int. A --values
        // or --stop-scale with nothing after it also ends up here and fails.
        if (i + 1 >= argc || !whole_number(argv[i + 1], &value) || value < 1 ||
            value > 1000000) {
            return false;
        }
        ++i;
        if (name == "--runs") {
            chosen->stop_pairs = static_cast<int>(value);
        } else if (name == "--jobs") {
            chosen->jobs = static_cast<int>(value);
        } else if (name == "--repeat") {
            chosen->repeat = static_cast<int>(value);
        } else if (name == "--seed") {
            chosen->seed = static_cast<std::uint64_t>(value);
        } else {
            return false;
        }
    }
    return true;
}

} // namespace flowpump_bench
