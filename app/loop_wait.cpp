#include "app/loop_wait.h"

#include "app/app_state.h"
#include "app/control_loop.h"
#include "app/joystick.h"
#include "app/loop_timing.h"
#include "app/trim_stepping.h"

namespace {

// One per process: WakeControlLoop may come from any thread at any time,
// also before the loop runs (the wake then ends its first wait).
platform::WaitSet& ControlLoopWaitSet() {
    static platform::WaitSet waitSet;
    return waitSet;
}

struct Plan {
    bool tick;
    bool onController;
    std::uint32_t timeoutMs;
};

constexpr Plan kTick = {true, false, 1};

Plan PlanWait() {
    if (CenteringEnabled != 0 && CenteringCanAct()) {
        return kTick;
    }
    // Before what it can announce: one lost before its first good read has
    // not told that yet, and polling it every millisecond finds nothing sooner.
    if (JoystickLost.load(std::memory_order_relaxed) != 0) {
        const std::uint32_t waited = Timing->timeGetTime() - JoystickSearchTime;
        return {false, false, waited >= kJoystickSearchPeriodMs ? 0 : kJoystickSearchPeriodMs - waited};
    }
    const JoystickReporting& reporting = SelectedReporting;
    if (!reporting.announces) {
        return kTick;
    }
    if (!reporting.signal.Present() || reporting.changePending) {
        return kTick;
    }
    return {false, true, platform::kWaitForever};
}

} // namespace

platform::WaitEnd WaitForControlLoopNews(platform::Waitable controller, std::uint32_t timeoutMs) {
    return ControlLoopWaitSet().Wait(controller, timeoutMs);
}

void WakeControlLoop() {
    ControlLoopWaitSet().Wake();
}

LoopWaiter::~LoopWaiter() {
    HoldTimerPeriod(false);
}

void LoopWaiter::Wait() {
    const Plan plan = PlanWait();
    if (!plan.tick && MayWait()) {
        HoldTimerPeriod(false);
        const platform::Waitable controller =
            plan.onController ? SelectedReporting.signal : platform::Waitable{};
        if (Timing->wait(controller, plan.timeoutMs) != platform::WaitEnd::Failed) {
            waitFailures_ = 0;
            return;
        }
        // This pass polls as a loop without waits does; a later one tries again.
        ++waitFailures_;
        passesBeforeRetry_ = (1u << (waitFailures_ - 1)) - 1;
    }
    HoldTimerPeriod(true);
    Timing->sleep(1);
}

bool LoopWaiter::MayWait() {
    if (waitFailures_ >= kWaitFailuresBeforePolling) {
        return false;
    }
    if (passesBeforeRetry_ > 0) {
        --passesBeforeRetry_;
        return false;
    }
    return true;
}

void LoopWaiter::HoldTimerPeriod(bool hold) {
    if (hold == timerPeriodHeld_) {
        return;
    }
    if (hold) {
        Timing->beginTimerPeriod();
    } else {
        Timing->endTimerPeriod();
    }
    timerPeriodHeld_ = hold;
}
