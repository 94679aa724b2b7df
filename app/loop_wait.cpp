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
    std::uint32_t timeoutMs;
    std::size_t signalCount;
    platform::Waitable signals[platform::kMaxWaitables];
    bool repeatDue; // the timeout is a held button's next repeat
};

Plan PlanWait() {
    Plan plan{true, 1, 0, {}, false};
    if ((CenteringEnabled != 0 && CenteringCanAct()) || WatchedControllers.empty()) {
        return plan;
    }
    std::uint32_t timeoutMs = platform::kWaitForever;
    for (const WatchedController& controller : WatchedControllers) {
        // Before what it can announce: one lost before its first good read
        // (or never found) has not told that yet, and polling it every
        // millisecond finds it no sooner than its next search.
        if (controller.lost) {
            const std::uint32_t waited = Timing->timeGetTime() - controller.searchTime;
            const std::uint32_t left =
                waited >= kJoystickSearchPeriodMs ? 0 : kJoystickSearchPeriodMs - waited;
            timeoutMs = left < timeoutMs ? left : timeoutMs;
            continue;
        }
        const JoystickReporting& reporting = controller.reporting;
        if (!reporting.announces || !reporting.signal.Present() || reporting.changePending ||
            plan.signalCount == platform::kMaxWaitables) {
            return plan;
        }
        plan.signals[plan.signalCount++] = reporting.signal;
    }
    plan.tick = false;
    // A held button's next repeat is a deadline, not a reason to tick.
    const std::uint32_t repeatIn = NextHoldRepeatIn();
    plan.repeatDue = repeatIn != platform::kWaitForever;
    plan.timeoutMs = repeatIn < timeoutMs ? repeatIn : timeoutMs;
    return plan;
}

} // namespace

platform::WaitEnd WaitForControlLoopNews(const platform::Waitable* controllers, std::size_t count,
                                         std::uint32_t timeoutMs) {
    return ControlLoopWaitSet().Wait(controllers, count, timeoutMs);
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
        // A repeat deadline is kept to the millisecond, not to the default timer tick.
        HoldTimerPeriod(plan.repeatDue);
        if (Timing->wait(plan.signals, plan.signalCount, plan.timeoutMs) != platform::WaitEnd::Failed) {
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
