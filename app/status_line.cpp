/*
 * Builds the status line from the shared atomics and parses the Display setting into
 * DisplayEnabled. Each value is read once with relaxed order, so the line is a set of separate
 * reads and not one consistent snapshot. The elevator's share is measured against the limit of the
 * side the trim is on.
 */
#include "app/status_line.h"

#include "app/app_state.h"

#include <atomic>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.141592653589793;

} // namespace

std::string StatusLineText() {
    const bool testMode = TestMode.load(std::memory_order_relaxed) != 0;
    const double elevator = ElevatorTrim.load(std::memory_order_relaxed);
    const bool up = elevator >= 0.0;
    // Zero counts as up, so a trim of exactly 0 is shown against the up limit.
    const double limit = up ? ElevatorUpLimit.load(std::memory_order_relaxed)
                            : ElevatorDownLimit.load(std::memory_order_relaxed);
    // A limit of zero or below leaves "--", which also keeps the division off zero. For example,
    // elevator 0.05 with a limit of 0.1 prints 50%.
    char share[16] = "--";
    if (limit > 0.0) {
        (void)std::snprintf(share, sizeof share, "%.0f%%", std::fabs(elevator) / limit * 100.0);
    }
    char text[128];
    (void)std::snprintf(text, sizeof text,
                        "%s  Elevator %+.2f deg (%s of %s)  Rudder %+.1f%%  Aileron %+.1f%%",
                        testMode ? "Test mode" : "Connected", elevator * kDegreesPerRadian, share,
                        up ? "up" : "down", RudderTrim.load(std::memory_order_relaxed) * 100.0,
                        AileronTrim.load(std::memory_order_relaxed) * 100.0);
    return text;
}

// Only ASCII A to Z are lowered, so "ON", "On" and "oN" all match. On success echo gets the
// lowered word, and the empty return means no error.
std::string ParseDisplay(std::string_view value, int, std::string& echo) {
    std::string lower;
    for (const char c : value) {
        lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (lower != "on" && lower != "off") {
        return "Display takes on or off, not \"" + std::string(value) + "\"";
    }
    DisplayEnabled = lower == "on" ? 1 : 0;
    echo = lower;
    return {};
}
