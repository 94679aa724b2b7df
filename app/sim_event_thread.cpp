#include "app/sim_event_thread.h"

#include "app/app_state.h"
#include "app/console_output.h"
#include "app/loop_timing.h"
#include "app/sim_api.h"
#include "app/sim_ids.h"
#include "platform/console.h"
#include "simconnect/message_layouts.h"

#include <atomic>

namespace {

constexpr std::uint32_t kNotificationGroup = 0;
constexpr std::uint32_t kInputGroup = 0;
constexpr std::uint32_t kSnapshotRequest = 0;

// The five doubles of the snapshot end at this offset.
constexpr std::uint32_t kSnapshotBytes = SIMCONNECT_RECV_SIMOBJECT_DATA::dwData + 5 * sizeof(double);

constexpr double kPi = 3.141592653589793;

void RequestSnapshot() {
    // Its result is not kept: the next fetch shows a lost connection anyway.
    SimApi->requestDataOnSimObject(SimConnectHandle, kSnapshotRequest, kSnapshotDefinition,
                                   SIMCONNECT_OBJECT_ID_USER, SIMCONNECT_PERIOD_SECOND, 0, 0, 0, 0);
}

void HandleEvent(const std::uint8_t* message) {
    const std::uint32_t eventId = LoadU32(message + SIMCONNECT_RECV_EVENT::uEventID);
    if (eventId == kKeyEvent) {
        RequestSnapshot();
        ConsolePrint("\nKey Event");
    } else if (eventId == kSimStartEvent) {
        RequestSnapshot();
        TrimLimitsPending.store(1, std::memory_order_relaxed);
        ConsolePrint("\nSim Start Event");
    }
}

void HandleSnapshot(const std::uint8_t* message) {
    // Definition 0: elevator, aileron, rudder, up limit, down limit.
    const std::uint8_t* values = message + SIMCONNECT_RECV_SIMOBJECT_DATA::dwData;
    ElevatorTrim.store(LoadF64(values), std::memory_order_relaxed);
    AileronTrim.store(LoadF64(values + 8), std::memory_order_relaxed);
    RudderTrim.store(LoadF64(values + 16), std::memory_order_relaxed);
    if (TrimLimitsPending.load(std::memory_order_relaxed) != 0) {
        const double up = (LoadF64(values + 24) * kPi) / 180.0;
        const double down = (LoadF64(values + 32) * kPi) / 180.0;
        ElevatorUpLimit.store(up, std::memory_order_relaxed);
        ElevatorDownLimit.store(down, std::memory_order_relaxed);
        ConsolePrint("\nUp Limit=%f  Down Limit=%f", up, down);
        TrimLimitsPending.store(0, std::memory_order_relaxed);
    }
}

} // namespace

void HandleSimMessage(const std::uint8_t* message, std::uint32_t size, void* consoleWindow) {
    if (message == nullptr || size < SIMCONNECT_RECV::kBytes) {
        return;
    }
    switch (LoadU32(message + SIMCONNECT_RECV::dwID)) {
    case SIMCONNECT_RECV_ID_QUIT:
        ConsolePrint("EXIT");
        QuitRequested.store(1, std::memory_order_relaxed);
        platform::CloseConsoleWindow(consoleWindow);
        break;
    case SIMCONNECT_RECV_ID_EVENT:
        if (size >= SIMCONNECT_RECV_EVENT::kBytes) {
            HandleEvent(message);
        }
        break;
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA:
        // A message too short for the five doubles is not read.
        if (size >= kSnapshotBytes &&
            LoadU32(message + SIMCONNECT_RECV_SIMOBJECT_DATA::dwRequestID) == kSnapshotRequest) {
            HandleSnapshot(message);
        }
        break;
    default:
        break;
    }
}

std::uint32_t SimEventThread(void* consoleWindow) {
    const SimConnectApi& api = *SimApi;
    ClientClient* const handle = SimConnectHandle;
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
    if (QuitRequested.load(std::memory_order_relaxed) != 0) {
        return 0;
    }
    do {
        const std::uint8_t* message = nullptr;
        std::uint32_t size = 0;
        const HRESULT result = api.getNextDispatch(handle, &message, &size);
        LastResult.store(result, std::memory_order_relaxed);
        if (result >= 0) {
            HandleSimMessage(message, size, consoleWindow);
        }
        Timing->sleep(1);
    } while (QuitRequested.load(std::memory_order_relaxed) == 0);
    return 0;
}
