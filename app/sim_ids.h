#pragma once

// The numbers the program gives the simulator for its events and data
// definitions, shared by the control loop, the steppers and the event thread.

#include <cstdint>

inline constexpr std::uint32_t kKeyEvent = 0;
inline constexpr std::uint32_t kSimStartEvent = 1;

// Definition 0 is the snapshot the event thread reads; 1 to 3 are written.
inline constexpr std::uint32_t kSnapshotDefinition = 0;
inline constexpr std::uint32_t kElevatorDefinition = 1;
inline constexpr std::uint32_t kAileronDefinition = 2;
inline constexpr std::uint32_t kRudderDefinition = 3;
