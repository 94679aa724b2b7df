#include "platform/clock.h"

// mmsystem.h needs the types of windows.h first.
#include <windows.h>

#include <mmsystem.h>

namespace platform {

std::uint32_t TimeGetTime() {
    return timeGetTime();
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    Sleep(milliseconds);
}

void BeginTimerPeriod() {
    timeBeginPeriod(1);
}

void EndTimerPeriod() {
    timeEndPeriod(1);
}

} // namespace platform
