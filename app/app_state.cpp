#include "app/app_state.h"

std::string JoystickName;
float ElevatorSlowStep = 0.001f;
float ElevatorFastStep = 0.005f;
float RudderSlowStep = 0.002f;
float RudderFastStep = 0.01f;
float AileronSlowStep = 0.0f;
float AileronFastStep = 0.0f;
std::int32_t ElevatorFastWindow = 25;
std::int32_t RudderFastWindow = 25;
std::int32_t AileronFastWindow = 25;
std::int32_t CenteringEnabled = 0;

std::string ConfigPath;
std::unique_ptr<char[]> ValueBuffer = std::make_unique<char[]>(kValueBufferSize);
std::int32_t SelectedJoystick = -1;

std::uint8_t RudderButtons = 0;
std::uint8_t ElevatorButtons = 0;
std::uint8_t AileronButtons = 0;
std::uint32_t CenteringAxis = 0;
std::atomic<std::int32_t> JoystickLost{0};
std::uint32_t JoystickSearchTime = 0;
std::uint32_t ButtonsHeldAcrossGap = 0;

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
std::atomic<std::int32_t> SimConnected{0};
std::thread EventThread;

void ResetApplicationState() {
    JoystickName.clear();
    ElevatorSlowStep = 0.001f;
    ElevatorFastStep = 0.005f;
    RudderSlowStep = 0.002f;
    RudderFastStep = 0.01f;
    AileronSlowStep = 0.0f;
    AileronFastStep = 0.0f;
    ElevatorFastWindow = 25;
    RudderFastWindow = 25;
    AileronFastWindow = 25;
    CenteringEnabled = 0;
    ConfigPath.clear();
    ValueBuffer = std::make_unique<char[]>(kValueBufferSize);
    SelectedJoystick = -1;
    RudderButtons = 0;
    ElevatorButtons = 0;
    AileronButtons = 0;
    CenteringAxis = 0;
    JoystickLost.store(0, std::memory_order_relaxed);
    JoystickSearchTime = 0;
    ButtonsHeldAcrossGap = 0;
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
    SimConnected.store(0, std::memory_order_relaxed);
}
