#include "app/control_loop.h"

#include "app/app_state.h"
#include "app/console_output.h"
#include "app/joystick.h"
#include "app/loop_timing.h"
#include "app/sim_api.h"
#include "app/sim_event_thread.h"
#include "app/sim_ids.h"
#include "app/trim_stepping.h"
#include "platform/console.h"

#include <atomic>

namespace {

constexpr char kApplicationName[] = "MRV58 SimConnect Link";

struct DataDefinition {
    std::uint32_t id;
    const char* datum;
    const char* units;
};

constexpr DataDefinition kDefinitions[] = {
    {kSnapshotDefinition, "Elevator Trim Position", "Radians"},
    {kSnapshotDefinition, "Aileron Trim Pct", "Percent Over 100"},
    {kSnapshotDefinition, "Rudder Trim Pct", "Percent Over 100"},
    {kSnapshotDefinition, "Elevator Trim Up Limit", "Degrees"},
    {kSnapshotDefinition, "Elevator Trim Down Limit", "Degrees"},
    {kElevatorDefinition, "Elevator Trim Position", "Radians"},
    {kAileronDefinition, "Aileron Trim Pct", "Percent Over 100"},
    {kRudderDefinition, "Rudder Trim Pct", "Percent Over 100"},
};

void SetUpConnection() {
    const SimConnectApi& api = *SimApi;
    ClientClient* handle = nullptr;
    const HRESULT opened = api.open(&handle, kApplicationName, nullptr, 0, nullptr, 0);
    SimConnectHandle = handle;
    if (opened >= 0) {
        ConsolePrint("Connected to Flight Simulator\n");
        TestMode.store(0, std::memory_order_relaxed);
    } else {
        ConsolePrint("No Flight Simulator - Test started\n");
        TestMode.store(1, std::memory_order_relaxed);
    }

    // Set-up goes on whatever these answer, also in test mode.
    api.subscribeToSystemEvent(handle, kSimStartEvent, "SimStart");
    for (const DataDefinition& definition : kDefinitions) {
        api.addToDataDefinition(handle, definition.id, definition.datum, definition.units,
                                SIMCONNECT_DATATYPE_FLOAT64, 0.0f, SIMCONNECT_UNUSED);
    }
}

} // namespace

void RunControlLoop() {
    SetUpConnection();
    EventThread = std::thread(SimEventThread, platform::GetConsoleWindowHandle());
    LastStepTime = Timing->timeGetTime();
    if (QuitRequested.load(std::memory_order_relaxed) != 0) {
        return;
    }
    do {
        PollJoystick();
        if (CenteringEnabled != 0) {
            StepCentering();
        }
        StepRudderTrim();
        StepElevatorTrim();
        StepAileronTrim();
        Timing->sleep(1);
    } while (QuitRequested.load(std::memory_order_relaxed) == 0);
}
