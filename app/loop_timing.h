#pragma once

#include "platform/clock.h"
#include "platform/wait_set.h"

#include <cstddef>
#include <cstdint>

// The control loop's wait for the next thing that can change what it does:
// a signal of one of the count controllers or WakeControlLoop, at most
// timeoutMs (platform::kWaitForever: no limit).
platform::WaitEnd WaitForControlLoopNews(const platform::Waitable* controllers, std::size_t count,
                                         std::uint32_t timeoutMs);

// The millisecond clock, the 1 ms pause of the two loops, the control loop's
// wait and the timer period held while a loop pauses 1 ms at a time. Tests
// replace them with a clock they move by hand.
struct LoopTiming {
    std::uint32_t (*timeGetTime)();
    void (*sleep)(std::uint32_t milliseconds);
    // The event thread's wait for its event (platform::WaitForEvent), with the
    // timeout in this clock's milliseconds (platform::kWaitForever: none);
    // true when signalled. A clock without it (one that runs at another pace
    // than the system's) has the thread poll with sleep(1) instead.
    bool (*waitForEvent)(void* event, std::uint32_t timeoutMs) = nullptr;
    platform::WaitEnd (*wait)(const platform::Waitable* controllers, std::size_t count,
                              std::uint32_t timeoutMs) = &WaitForControlLoopNews;
    void (*beginTimerPeriod)() = &platform::BeginTimerPeriod;
    void (*endTimerPeriod)() = &platform::EndTimerPeriod;
};

extern const LoopTiming kRealLoopTiming;
extern const LoopTiming* Timing;
