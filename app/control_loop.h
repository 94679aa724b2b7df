#pragma once

// Starts the simulator event thread, which connects (or falls back to test
// mode) and sets the connection up; then polls the joystick and steps the
// trims after each change of the controller, and once per millisecond while
// that is needed (see loop_wait.h), until the simulator quits.
void RunControlLoop();

// Ends the control loop's current wait, from any thread: after QuitRequested
// is set, or when the connection is published or withdrawn. A wake while the
// loop does not wait ends its next wait.
void WakeControlLoop();
