/*
 * Runs the main loop on the calling thread: each pass polls the controllers, steps centring when
 * it is enabled and then the three trims, and waits, until QuitRequested is set.
 */
#include "app/control_loop.h"

#include "app/app_state.h"
#include "app/console_output.h"
#include "app/joystick.h"
#include "app/loop_timing.h"
#include "app/loop_wait.h"
#include "app/sim_event_thread.h"
#include "app/trim_stepping.h"
#include "platform/console.h"

#include <atomic>

void RunControlLoop() {
    StartSimEventThread(platform::GetConsoleWindowHandle());
    // The first connection attempt is over: what the status line shows is true.
    ShowConsoleStatus();
    // LastStepTime starts at the current time before any step runs; a quit already requested skips
    // the loop.
    LastStepTime = Timing->timeGetTime();
    if (QuitRequested.load(std::memory_order_relaxed) != 0) {
        return;
    }
    LoopWaiter waiter;
    do {
        PollJoystick();
        if (CenteringEnabled != 0) {
            StepCentering();
        }
        StepRudderTrim();
        StepElevatorTrim();
        StepAileronTrim();
        waiter.Wait();
    } while (QuitRequested.load(std::memory_order_relaxed) == 0);
}
