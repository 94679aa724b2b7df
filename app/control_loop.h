#pragma once

// Opens the connection (or falls back to test mode), declares the data
// definitions, starts the simulator event thread, then polls the joystick and
// steps the trims once per millisecond until the simulator quits.
void RunControlLoop();
