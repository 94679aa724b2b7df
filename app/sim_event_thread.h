#pragma once

#include <cstdint>

// The second thread: owns the simulator connection. It connects and sets the
// connection up, then sleeps until the client signals news and handles every
// message queued by then, until the simulator quits; a lost connection puts
// the program into test mode and is opened again every two seconds.
// consoleWindow is closed on the quit notice. Returns 0.
std::uint32_t SimEventThread(void* consoleWindow);

// Wakes the thread from its wait, from any thread: whoever sets
// QuitRequested elsewhere calls it so that the thread sees the flag.
void WakeSimEventThread();

// Starts SimEventThread in EventThread and returns once its first connection
// attempt and set-up are over, so the control loop starts on a connection
// that is ready, or in test mode.
void StartSimEventThread(void* consoleWindow);

// Acts on one received message, as the thread does for each one it fetches.
void HandleSimMessage(const std::uint8_t* message, std::uint32_t size, void* consoleWindow);
