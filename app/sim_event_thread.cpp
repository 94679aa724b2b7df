#include "app/sim_event_thread.h"

#include "app/app_state.h"
#include "app/console_output.h"
#include "app/loop_timing.h"
#include "app/sim_api.h"
#include "platform/console.h"

#include <atomic>
#include <bit>
#include <cstring>

namespace {

constexpr std::uint32_t kKeyEvent = 0;
constexpr std::uint32_t kSimStartEvent = 1;
constexpr std::uint32_t kNotificationGroup = 0;
constexpr std::uint32_t kInputGroup = 0;
constexpr std::uint32_t kSnapshotRequest = 0;
constexpr std::uint32_t kSnapshotDefinition = 0;

constexpr std::uint32_t kRecvIdQuit = 3;
constexpr std::uint32_t kRecvIdEvent = 4;
constexpr std::uint32_t kRecvIdSimObjectData = 8;

constexpr std::uint32_t kEventSize = 24;      // header, group, event, data
constexpr std::uint32_t kSnapshotSize = 80;   // header fields and the five doubles
constexpr std::uint32_t kDataHeaderSize = 16; // enough to read dwRequestID

constexpr double kPi = 3.141592653589793;

std::uint32_t LoadU32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

double LoadDouble(const std::uint8_t* bytes) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) {
        bits = bits << 8 | bytes[i];
    }
    return std::bit_cast<double>(bits);
}

void RequestSnapshot() {
    // Its result is not kept: the next fetch shows a lost connection anyway.
    SimApi->requestDataOnSimObject(SimConnectHandle, kSnapshotRequest, kSnapshotDefinition,
                                   SIMCONNECT_OBJECT_ID_USER, SIMCONNECT_PERIOD_SECOND, 0, 0, 0, 0);
}

void HandleEvent(const std::uint8_t* message) {
    const std::uint32_t eventId = LoadU32(message + 16);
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
    ElevatorTrim.store(LoadDouble(message + 40), std::memory_order_relaxed);
    AileronTrim.store(LoadDouble(message + 48), std::memory_order_relaxed);
    RudderTrim.store(LoadDouble(message + 56), std::memory_order_relaxed);
    if (TrimLimitsPending.load(std::memory_order_relaxed) != 0) {
        const double up = (LoadDouble(message + 64) * kPi) / 180.0;
        const double down = (LoadDouble(message + 72) * kPi) / 180.0;
        ElevatorUpLimit.store(up, std::memory_order_relaxed);
        ElevatorDownLimit.store(down, std::memory_order_relaxed);
        ConsolePrint("\nUp Limit=%f  Down Limit=%f", up, down);
        TrimLimitsPending.store(0, std::memory_order_relaxed);
    }
}

} // namespace

void HandleSimMessage(const std::uint8_t* message, std::uint32_t size, void* consoleWindow) {
    if (message == nullptr || size < 12) {
        return;
    }
    switch (LoadU32(message + 8)) {
    case kRecvIdQuit:
        ConsolePrint("EXIT");
        QuitRequested.store(1, std::memory_order_relaxed);
        platform::CloseConsoleWindow(consoleWindow);
        break;
    case kRecvIdEvent:
        if (size >= kEventSize) {
            HandleEvent(message);
        }
        break;
    case kRecvIdSimObjectData:
        // A message too short for the five doubles is not read.
        if (size >= kDataHeaderSize && LoadU32(message + 12) == kSnapshotRequest && size >= kSnapshotSize) {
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
