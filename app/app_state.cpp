/*
 * Defines every process-wide setting and flag declared in app_state.h. Each one starts from the
 * same constants that ResetApplicationState writes back, so a fresh process and a reset one begin
 * identical. The anonymous-namespace constants are the only source of those defaults. Resetting
 * also restores the binding table and the watched-controller state, so everything goes back to its
 * start value together.
 */
#include "app/app_state.h"

#include "app/bindings.h"
#include "app/joystick.h"

namespace {

// The settings' built-in defaults, for the start and for every reset.
constexpr float kElevatorSlowStep = 0.001f;
constexpr float kElevatorFastStep = 0.005f;
constexpr float kRudderSlowStep = 0.002f;
constexpr float kRudderFastStep = 0.01f;
constexpr float kAileronSlowStep = 0.0f;
constexpr float kAileronFastStep = 0.0f;
// One window default serves all three axes: the elevator, rudder and aileron fast windows all
// start at it.
constexpr std::int32_t kFastWindow = 25;
constexpr std::int32_t kCenteringEnabled = 0;
constexpr std::int32_t kHoldRepeatDelay = 0;
constexpr std::int32_t kHoldRepeatRate = 10;
constexpr std::int32_t kHoldRepeatFastAfter = 1500;
constexpr std::int32_t kDisplayEnabled = 1;

} // namespace

std::string JoystickName;
float ElevatorSlowStep = kElevatorSlowStep;
float ElevatorFastStep = kElevatorFastStep;
float RudderSlowStep = kRudderSlowStep;
float RudderFastStep = kRudderFastStep;
float AileronSlowStep = kAileronSlowStep;
float AileronFastStep = kAileronFastStep;
std::int32_t ElevatorFastWindow = kFastWindow;
std::int32_t RudderFastWindow = kFastWindow;
std::int32_t AileronFastWindow = kFastWindow;
std::int32_t CenteringEnabled = kCenteringEnabled;
std::int32_t HoldRepeatDelay = kHoldRepeatDelay;
std::int32_t HoldRepeatRate = kHoldRepeatRate;
std::int32_t HoldRepeatFastAfter = kHoldRepeatFastAfter;
std::int32_t DisplayEnabled = kDisplayEnabled;

std::string ConfigPath;
// make_unique<char[]> value-initialises, so the buffer starts zero-filled and reads as an empty
// string until a value is copied in.
std::unique_ptr<char[]> ValueBuffer = std::make_unique<char[]>(kValueBufferSize);
std::int32_t SelectedJoystick = -1;

std::uint8_t RudderButtons = 0;
std::uint8_t ElevatorButtons = 0;
std::uint8_t AileronButtons = 0;
std::uint32_t CenteringAxis = 0;
std::atomic<std::int32_t> JoystickLost{0};

std::atomic<double> RudderTrim{0.0};
std::atomic<double> ElevatorTrim{0.0};
std::atomic<double> AileronTrim{0.0};
std::atomic<double> ElevatorUpLimit{kInitialElevatorLimit};
std::atomic<double> ElevatorDownLimit{kInitialElevatorLimit};
std::atomic<std::int32_t> TestMode{0};
std::atomic<std::int32_t> TrimLimitsPending{0};
std::atomic<std::int32_t> QuitRequested{0};
std::atomic<std::int32_t> LastResult{0};
ClientClient* SimConnectHandle = nullptr;
std::mutex SimConnectLock;
std::thread EventThread;

// Writes the same values as the initialisers above, field by field. A field added above must also
// be added here, or it keeps whatever the previous test case left in it.
void ResetApplicationState() {
    JoystickName.clear();
    ElevatorSlowStep = kElevatorSlowStep;
    ElevatorFastStep = kElevatorFastStep;
    RudderSlowStep = kRudderSlowStep;
    RudderFastStep = kRudderFastStep;
    AileronSlowStep = kAileronSlowStep;
    AileronFastStep = kAileronFastStep;
    ElevatorFastWindow = kFastWindow;
    RudderFastWindow = kFastWindow;
    AileronFastWindow = kFastWindow;
    CenteringEnabled = kCenteringEnabled;
    HoldRepeatDelay = kHoldRepeatDelay;
    HoldRepeatRate = kHoldRepeatRate;
    HoldRepeatFastAfter = kHoldRepeatFastAfter;
    DisplayEnabled = kDisplayEnabled;
    ConfigPath.clear();
    // Replacing the buffer frees the old one and gives a fresh zero-filled one, so no text from an
    // earlier configuration read carries over.
    ValueBuffer = std::make_unique<char[]>(kValueBufferSize);
    SelectedJoystick = -1;
    RudderButtons = 0;
    ElevatorButtons = 0;
    AileronButtons = 0;
    CenteringAxis = 0;
    // Relaxed stores, as everywhere these atomics are written: they set the value but order no
    // other memory.
    JoystickLost.store(0, std::memory_order_relaxed);
    RudderTrim.store(0.0, std::memory_order_relaxed);
    ElevatorTrim.store(0.0, std::memory_order_relaxed);
    AileronTrim.store(0.0, std::memory_order_relaxed);
    ElevatorUpLimit.store(kInitialElevatorLimit, std::memory_order_relaxed);
    ElevatorDownLimit.store(kInitialElevatorLimit, std::memory_order_relaxed);
    TestMode.store(0, std::memory_order_relaxed);
    TrimLimitsPending.store(0, std::memory_order_relaxed);
    QuitRequested.store(0, std::memory_order_relaxed);
    LastResult.store(0, std::memory_order_relaxed);
    SimConnectHandle = nullptr;
    // Puts back the default table with fromFile false, so the next accepted binding line replaces
    // it again.
    ResetBindings();
    ResetWatchedControllers();
}
