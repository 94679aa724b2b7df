/*
 * Turns the three axes' button bytes into trim steps. Each stepper compares its byte with the last
 * one it saw and steps on a change or on a due hold repeat. The new value is clamped to the axis's
 * bounds, stored in the shared atomic and written to the simulator under SimConnectLock. All axes
 * share one LastStepTime, so a step on one axis decides whether the next step on any axis is slow
 * or fast. A separate centring run pulls the trim that CenteringAxis selects one fixed step
 * towards zero per call.
 */
#include "app/trim_stepping.h"

#include "app/app_state.h"
#include "app/console_output.h"
#include "app/hold_repeat.h"
#include "app/loop_timing.h"
#include "app/sim_api.h"
#include "app/sim_ids.h"

#include <algorithm>
#include <atomic>
#include <mutex>

std::uint8_t LastRudderButtons = 0;
std::uint8_t LastElevatorButtons = 0;
std::uint8_t LastAileronButtons = 0;
std::uint32_t LastStepTime = 0;
std::uint32_t StepInterval = 0;

namespace {

// Holds references to the shared globals, so each call reads the current steps and windows, not
// copies taken when the constants were built.
struct TrimAxis {
    const char* name;  // first word of the test-mode messages
    const char* colon; // the elevator's messages have a blank before the colon
    std::atomic<double>& value;
    const std::uint8_t& buttons;
    std::uint8_t& lastButtons;
    const float& slowStep;
    const float& fastStep;
    const std::int32_t& fastWindow;
    std::uint32_t definition;
    // Bounds are functions so the elevator's can follow the limit atomics on every step. Rudder
    // and aileron stay at full travel of ±1.
    double (*upperBound)();
    double (*lowerBound)();
    HoldRepeat& hold;
};

double FullTravelUp() {
    return 1.0;
}
double FullTravelDown() {
    return -1.0;
}
double ElevatorUpBound() {
    return ElevatorUpLimit.load(std::memory_order_relaxed);
}
// The down limit is stored positive and negated here to serve as a lower bound.
double ElevatorDownBound() {
    return -ElevatorDownLimit.load(std::memory_order_relaxed);
}

HoldRepeat RudderHold;
HoldRepeat ElevatorHold;
HoldRepeat AileronHold;

const TrimAxis kRudder{"Rudder",          ":",
                       RudderTrim,        RudderButtons,
                       LastRudderButtons, RudderSlowStep,
                       RudderFastStep,    RudderFastWindow,
                       kRudderDefinition, &FullTravelUp,
                       &FullTravelDown,   RudderHold};
const TrimAxis kElevator{"Elevator",          " :",
                         ElevatorTrim,        ElevatorButtons,
                         LastElevatorButtons, ElevatorSlowStep,
                         ElevatorFastStep,    ElevatorFastWindow,
                         kElevatorDefinition, &ElevatorUpBound,
                         &ElevatorDownBound,  ElevatorHold};
const TrimAxis kAileron{"Aileron",          ":",
                        AileronTrim,        AileronButtons,
                        LastAileronButtons, AileronSlowStep,
                        AileronFastStep,    AileronFastWindow,
                        kAileronDefinition, &FullTravelUp,
                        &FullTravelDown,    AileronHold};

// Answers whether it was written in test mode. The connection is borrowed for
// this one request (the event thread cannot close it meanwhile), and test
// mode read with it: they change together.
bool WriteTrim(std::uint32_t definition, double value) {
    // LastResult keeps the return of the latest write from any axis, centring included.
    std::lock_guard<std::mutex> borrow(SimConnectLock);
    LastResult.store(SimApi->setDataOnSimObject(SimConnectHandle, definition, SIMCONNECT_OBJECT_ID_USER, 0, 0,
                                                sizeof(double), &value),
                     std::memory_order_relaxed);
    return TestMode.load(std::memory_order_relaxed) != 0;
}

enum class StepSize { ByWindow, Slow, Fast };

void StepOnce(const TrimAxis& axis, bool up, StepSize size = StepSize::ByWindow) {
    // Unsigned subtraction keeps the interval right across a wrap of the millisecond clock. The
    // first step after a reset measures from 0, so it is slow unless the window is negative.
    StepInterval = Timing->timeGetTime() - LastStepTime;
    LastStepTime = Timing->timeGetTime();
    // A negative window, compared unsigned, makes every step fast.
    const bool slow = size == StepSize::ByWindow ? StepInterval >= static_cast<std::uint32_t>(axis.fastWindow)
                                                 : size == StepSize::Slow;
    const double step = static_cast<double>(slow ? axis.slowStep : axis.fastStep);

    double value = axis.value.load(std::memory_order_relaxed);
    if (up) {
        // The clamp follows the step. For example, rudder at 0.995 with a step of 0.01 reaches
        // 1.005 and is held at 1.0.
        value += step;
        const double bound = axis.upperBound();
        if (value > bound) {
            value = bound;
        }
    } else {
        value -= step;
        const double bound = axis.lowerBound();
        if (value < bound) {
            value = bound;
        }
    }
    axis.value.store(value, std::memory_order_relaxed);
    // The write happens in either mode; test mode only adds the printed line.
    if (WriteTrim(axis.definition, value)) {
        ConsolePrint("\n%s %s %s%s %d", axis.name, slow ? "slow" : "fast", up ? "up" : "down", axis.colon,
                     static_cast<int>(StepInterval));
    }
}

void StepAxis(const TrimAxis& axis) {
    // An unchanged byte means no new press. Only a due hold repeat steps then, with the direction
    // and speed it carries instead of the window.
    if (axis.buttons == axis.lastButtons) {
        if (const auto repeat = axis.hold.Due(Timing->timeGetTime())) {
            StepOnce(axis, repeat->up, repeat->fast ? StepSize::Fast : StepSize::Slow);
        }
        return;
    }
    // Bit 1 steps up and bit 0 steps down. When both arrive in one change, both steps run, up then
    // down, and the second is timed from the first with an interval near zero.
    if ((axis.buttons & 0x02) != 0) {
        StepOnce(axis, true);
    }
    if ((axis.buttons & 0x01) != 0) {
        StepOnce(axis, false);
    }
    axis.lastButtons = axis.buttons;
    // On a release no step ran, so the hold logic gets the time of the latest earlier step.
    axis.hold.Changed(axis.buttons, LastStepTime);
}

struct CenteringTarget {
    std::atomic<double>& value;
    double step;
    double positiveStop; // stop when a positive value is below this
    double negativeStop; // stop when a negative value is above this
    std::uint32_t definition;
};

// The rudder's negative stop is -0.01, ten steps from zero, unlike the others.
const CenteringTarget kCenteringTargets[] = {
    {RudderTrim, 0.001, 0.001, -0.01, kRudderDefinition},
    {ElevatorTrim, 0.0002, 0.0002, -0.0002, kElevatorDefinition},
    {AileronTrim, 0.001, 0.001, -0.001, kAileronDefinition},
};

} // namespace

void StepRudderTrim() {
    StepAxis(kRudder);
}
void StepElevatorTrim() {
    StepAxis(kElevator);
}
void StepAileronTrim() {
    StepAxis(kAileron);
}

void StepCentering() {
    // Any value outside 1 to 3, 0 included, means no run is selected.
    if (CenteringAxis < 1 || CenteringAxis > 3) {
        return;
    }
    const CenteringTarget& target = kCenteringTargets[CenteringAxis - 1];
    double value = target.value.load(std::memory_order_relaxed);
    // For example, rudder at 0.0035 goes to about 0.0025, then 0.0015, then 0.0005. The run then
    // ends because 0.0005 is below 0.001, and the value stays there rather than being set to zero.
    if (value > 0.0) {
        if (value < target.positiveStop) {
            CenteringAxis = 0;
            return;
        }
        value -= target.step;
    } else if (value < 0.0) {
        if (value > target.negativeStop) {
            CenteringAxis = 0;
            return;
        }
        value += target.step;
    } else {
        // Exactly centred: the run stays selected and pulls again once the value moves.
        return;
    }
    target.value.store(value, std::memory_order_relaxed);
    // Centring ignores the test-mode answer and prints nothing.
    WriteTrim(target.definition, value);
}

bool CenteringCanAct() {
    if (CenteringAxis < 1 || CenteringAxis > 3) {
        return false;
    }
    const double value = kCenteringTargets[CenteringAxis - 1].value.load(std::memory_order_relaxed);
    // Two comparisons make NaN count like zero, matching StepCentering, which also does nothing
    // for it.
    return value > 0.0 || value < 0.0;
}

std::uint32_t NextHoldRepeatIn() {
    const std::uint32_t now = Timing->timeGetTime();
    // The soonest of the three axes decides how long the caller may wait.
    return std::min({RudderHold.DueIn(now), ElevatorHold.DueIn(now), AileronHold.DueIn(now)});
}

// The hold states are reset as well, so no repeat is pending after a reset.
void ResetTrimStepping() {
    RudderHold.Reset();
    ElevatorHold.Reset();
    AileronHold.Reset();
    LastRudderButtons = 0;
    LastElevatorButtons = 0;
    LastAileronButtons = 0;
    LastStepTime = 0;
    StepInterval = 0;
}
