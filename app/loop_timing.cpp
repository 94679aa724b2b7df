#include "app/loop_timing.h"

#include "platform/clock.h"

const LoopTiming kRealLoopTiming = {&platform::TimeGetTime, &platform::SleepMilliseconds};
const LoopTiming* Timing = &kRealLoopTiming;
