#pragma once

#include <cstdint>

// The millisecond clock and the 1 ms pause of the two loops. Tests replace
// them with a clock they move by hand.
struct LoopTiming {
    std::uint32_t (*timeGetTime)();
    void (*sleep)(std::uint32_t milliseconds);
};

extern const LoopTiming kRealLoopTiming;
extern const LoopTiming* Timing;
