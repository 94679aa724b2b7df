/*
 * Monotonic millisecond clock and a sleep that interruptions cannot cut short, for Linux.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

std::uint32_t TimeGetTime() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms =
        static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    // Cut to 32 bits, so the value wraps about every 49.7 days.
    return static_cast<std::uint32_t>(ms);
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    // 1500 ms becomes 1 s plus 500000000 ns; after EINTR, rest holds only what remains.
    timespec rest{static_cast<time_t>(milliseconds / 1000u),
                  static_cast<long>(milliseconds % 1000u) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

// Linux timers already have sub-millisecond resolution.
void BeginTimerPeriod() {}
void EndTimerPeriod() {}

} // namespace platform
