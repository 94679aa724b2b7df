#pragma once

#include <cstdint>

// The button bytes as each stepper last saw them. They start at 0 (nothing
// held), so a button held in the first loop steps whichever it is: a start
// value of 1 would take a down press that lands before the first loop, as one
// may while the connection is set up, for one already seen, and lose it.
extern std::uint8_t LastRudderButtons;
extern std::uint8_t LastElevatorButtons;
extern std::uint8_t LastAileronButtons;

// One clock for all three axes: the time of the latest step of any axis.
extern std::uint32_t LastStepTime;
// From the previous step (any axis) to the current one, in milliseconds.
extern std::uint32_t StepInterval;

// One step per change of an axis's button byte, slow or fast by the time
// since the previous step, written to the simulator; with hold repeat on,
// further steps while one direction stays held (hold_repeat.h).
void StepRudderTrim();
void StepElevatorTrim();
void StepAileronTrim();

// Moves the trim that CenteringAxis selects one fixed step towards zero, or
// ends the centring run once it is close enough.
void StepCentering();

// True when the next StepCentering would move a trim or end the run: a run is
// selected and its trim is not exactly zero. A run held at zero goes on only
// once a trim step or a snapshot has moved the value.
bool CenteringCanAct();

// Milliseconds until the next hold repeat of any axis is due (0: now), or
// platform::kWaitForever when none is pending.
std::uint32_t NextHoldRepeatIn();

// Puts the stepping state back to its value at program start (for tests).
void ResetTrimStepping();
