#pragma once

#include <cstdint>

// The millisecond clock and the 1 ms pause of the two loops. Tests replace
// them with a clock they move by hand.
struct LoopTiming {
    std::uint32_t (*timeGetTime)();
    void (*sleep)(std::uint32_t milliseconds);
    // The event thread's wait for its event (platform::WaitForEvent), with the
    // timeout in this clock's milliseconds (platform::kWaitForever: none);
    // true when signalled. A clock without it (one that runs at another pace
    // than the system's) has the thread poll with sleep(1) instead.
    bool (*waitForEvent)(void* event, std::uint32_t timeoutMs) = nullptr;
};

extern const LoopTiming kRealLoopTiming;
extern const LoopTiming* Timing;
