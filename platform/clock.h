#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start; wraps after about 49.7 days, so
// callers subtract in unsigned arithmetic.
std::uint32_t TimeGetTime();

void SleepMilliseconds(std::uint32_t milliseconds);

// A timeout of the waits that never ends (INFINITE).
inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;

// Raise and restore the system timer resolution to 1 ms around the 1 ms loops.
void BeginTimerPeriod();
void EndTimerPeriod();

} // namespace platform
