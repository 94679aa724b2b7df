#pragma once

#include <cstdint>

// The second thread: registers the key event, then fetches and handles what
// the simulator sends once per millisecond until the simulator quits.
// consoleWindow is closed on the quit notice. Returns 0.
std::uint32_t SimEventThread(void* consoleWindow);

// Acts on one received message, as the thread does for each one it fetches.
void HandleSimMessage(const std::uint8_t* message, std::uint32_t size, void* consoleWindow);
