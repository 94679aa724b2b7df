#pragma once

// Starts the simulator event thread, which connects (or falls back to test
// mode) and sets the connection up; then polls the joystick and
// steps the trims once per millisecond until the simulator quits.
void RunControlLoop();
