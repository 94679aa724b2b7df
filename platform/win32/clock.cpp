#include "platform/clock.h"

#include <windows.h>

#include <mmsystem.h> // after windows.h, which it needs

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
