#include "app/sim_connection.h"

#include "app/app_state.h"
#include "app/console_output.h"
#include "app/control_loop.h"
#include "app/sim_api.h"
#include "app/sim_ids.h"
#include "platform/async_stream.h"

#include <atomic>
#include <mutex>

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

// The connection and test mode change together, under the lock every step
// holds: a step sees either a connection to write to or test mode, never
// both or neither. The lost line goes out with the change, so no test-mode
// line comes before it.
void Publish(ClientClient* handle, const char* line = nullptr) {
    {
        std::lock_guard<std::mutex> lock(SimConnectLock);
        SimConnectHandle = handle;
        TestMode.store(handle == nullptr ? 1 : 0, std::memory_order_relaxed);
        if (line != nullptr) {
            ConsolePrint("%s", line);
        }
    }
    WakeControlLoop();
}

// The key event: the simulator's "0" key asks for a fresh snapshot.
void RegisterKeyEvent(const SimConnectApi& api, ClientClient* handle) {
    LastResult.store(api.mapClientEventToSimEvent(handle, kKeyEvent, ""), std::memory_order_relaxed);
    LastResult.store(api.addClientEventToNotificationGroup(handle, kNotificationGroup, kKeyEvent, 0),
                     std::memory_order_relaxed);
    LastResult.store(
        api.setNotificationGroupPriority(handle, kNotificationGroup, SIMCONNECT_GROUP_PRIORITY_HIGHEST),
        std::memory_order_relaxed);
    LastResult.store(
        api.mapInputEventToClientEvent(handle, kInputGroup, "0", kKeyEvent, 0, SIMCONNECT_UNUSED, 0, 0),
        std::memory_order_relaxed);
    LastResult.store(api.setInputGroupState(handle, kInputGroup, SIMCONNECT_STATE_ON),
                     std::memory_order_relaxed);
    LastResult.store(api.setInputGroupPriority(handle, kInputGroup, SIMCONNECT_GROUP_PRIORITY_HIGHEST),
                     std::memory_order_relaxed);
}

void RequestSnapshotOn(ClientClient* handle) {
    // Its result is not kept: the next fetch shows a lost connection anyway.
    SimApi->requestDataOnSimObject(handle, kSnapshotRequest, kSnapshotDefinition, SIMCONNECT_OBJECT_ID_USER,
                                   SIMCONNECT_PERIOD_SECOND, 0, 0, 0, 0);
}

} // namespace

bool ConnectToSimulator() {
    const SimConnectApi& api = *SimApi;
    ClientClient* handle = nullptr;
    if (api.open(&handle, kApplicationName, nullptr, 0, ReceivedMessageEvent(), 0) < 0) {
        std::lock_guard<std::mutex> lock(SimConnectLock);
        TestMode.store(1, std::memory_order_relaxed);
        return false;
    }
    // Set-up goes on whatever these answer: a connection lost on the way shows
    // at the next fetch. The control loop cannot use the connection yet, so it
    // writes no trim before the definitions exist.
    api.subscribeToSystemEvent(handle, kSimStartEvent, "SimStart");
    for (const DataDefinition& definition : kDefinitions) {
        api.addToDataDefinition(handle, definition.id, definition.datum, definition.units,
                                SIMCONNECT_DATATYPE_FLOAT64, 0.0f, SIMCONNECT_UNUSED);
    }
    RegisterKeyEvent(api, handle);
    // The first snapshot brings the aircraft's own trim, so the first press
    // steps from there, and its limits.
    TrimLimitsPending.store(1, std::memory_order_relaxed);
    RequestSnapshotOn(handle);
    Publish(handle);
    return true;
}

void DropLostConnection() {
    ClientClient* const lost = SimConnectHandle;
    // Waits at most for one request of the control loop to finish.
    Publish(nullptr, "\nConnection to Flight Simulator lost - Test started");
    SimApi->close(lost);
}

void RequestSnapshot() {
    RequestSnapshotOn(SimConnectHandle);
}

void* ReceivedMessageEvent() {
    // Lives as long as the process: a connection being closed may still signal it.
    static const platform::EventHandle event = platform::CreateManualResetEvent();
    return event;
}
