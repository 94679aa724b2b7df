#pragma once

// Process-wide state of the trim controller. The settings are written once at
// start-up; what the control loop and the event thread share is atomic with
// relaxed ordering: the latest write wins, as the design intends, without a
// data race.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class ClientClient;

// Settings from Pitchwork.cfg, with their built-in defaults.
extern std::string JoystickName;
extern float ElevatorSlowStep;
extern float ElevatorFastStep;
extern float RudderSlowStep;
extern float RudderFastStep;
extern float AileronSlowStep;
extern float AileronFastStep;
extern std::int32_t ElevatorFastWindow;
extern std::int32_t RudderFastWindow;
extern std::int32_t AileronFastWindow;
extern std::int32_t CenteringEnabled;

// Optional settings after line 11. Hold repeat: see hold_repeat.h.
inline constexpr std::int32_t kMaxHoldRepeatRate = 50;
extern std::int32_t HoldRepeatDelay;     // milliseconds; 0: one step per press
extern std::int32_t HoldRepeatRate;      // steps per second, 1 to kMaxHoldRepeatRate
extern std::int32_t HoldRepeatFastAfter; // milliseconds from the press
// The status line below the messages, on an interactive console only.
extern std::int32_t DisplayEnabled;

// Start-up.
extern std::string ConfigPath;
extern std::unique_ptr<char[]> ValueBuffer; // 64 bytes, released at shutdown
inline constexpr std::size_t kValueBufferSize = 64;
extern std::int32_t SelectedJoystick;

// Button state: written by the joystick poll, read by the steppers, both on
// the main thread. Bit 0: the axis's "down" button held; bit 1: its "up" button.
extern std::uint8_t RudderButtons;
extern std::uint8_t ElevatorButtons;
extern std::uint8_t AileronButtons;
extern std::uint32_t CenteringAxis; // 0 none, 1 rudder, 2 elevator, 3 aileron

// The line 1 controller is lost, kept by the joystick poll on the main
// thread (see WatchedController in joystick.h for every controller's status).
extern std::atomic<std::int32_t> JoystickLost;

// Shared between the control loop and the simulator event thread.
inline constexpr double kInitialElevatorLimit = 0.523599;
extern std::atomic<double> RudderTrim;
extern std::atomic<double> ElevatorTrim;
extern std::atomic<double> AileronTrim;
extern std::atomic<double> ElevatorUpLimit;
extern std::atomic<double> ElevatorDownLimit;
extern std::atomic<std::int32_t> TestMode;
extern std::atomic<std::int32_t> TrimLimitsPending;
extern std::atomic<std::int32_t> QuitRequested;
extern std::atomic<std::int32_t> LastResult;

// The connection every request uses; null while there is none (test mode).
// Only the simulator event thread sets or clears it, under SimConnectLock and
// together with TestMode, and only it closes a connection. Any other thread
// holds the lock for the length of each request it makes, so the connection
// cannot go away under it; the lock is never held across an open or a close.
extern ClientClient* SimConnectHandle;
extern std::mutex SimConnectLock;
// The simulator event thread; start-up lets it go without waiting for it.
extern std::thread EventThread;

// Puts every setting and flag back to its value at program start. The program
// itself starts from those values; tests call this between cases.
void ResetApplicationState();
