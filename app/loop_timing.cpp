/*
 * Points the loop's clock, pause and event wait at the real platform functions; the other fields
 * keep their defaults.
 */
#include "app/loop_timing.h"

#include "platform/async_stream.h"
#include "platform/clock.h"

const LoopTiming kRealLoopTiming = {&platform::TimeGetTime, &platform::SleepMilliseconds,
                                    &platform::WaitForEvent};
const LoopTiming* Timing = &kRealLoopTiming;
