#include "app/sim_event_thread.h"

#include "app/app_state.h"
#include "app/console_output.h"
#include "app/control_loop.h"
#include "app/loop_timing.h"
#include "app/sim_api.h"
#include "app/sim_connection.h"
#include "app/sim_ids.h"
#include "platform/async_stream.h"
#include "platform/console.h"
#include "simconnect/message_layouts.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// The five doubles of the snapshot end at this offset.
constexpr std::uint32_t kSnapshotBytes = SIMCONNECT_RECV_SIMOBJECT_DATA::dwData + 5 * sizeof(double);

constexpr double kPi = 3.141592653589793;

// The first connection attempt and its set-up, which start-up waits for.
std::mutex FirstSetUpLock;
std::condition_variable FirstSetUpChanged;
bool FirstSetUpOver = false;

void AnnounceFirstSetUp() {
    {
        std::lock_guard<std::mutex> lock(FirstSetUpLock);
        FirstSetUpOver = true;
    }
    FirstSetUpChanged.notify_all();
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
    // A centring run held at zero goes on once its value has moved.
    WakeControlLoop();
}

// Blocks until a message arrives, the connection is lost, the thread is
// woken, or the next open is due while there is no connection.
void WaitForNews(void* event, std::uint32_t lastAttempt) {
    if (event == nullptr || Timing->waitForEvent == nullptr) {
        Timing->sleep(1);
        return;
    }
    std::uint32_t timeout = platform::kWaitForever;
    if (SimConnectHandle == nullptr) {
        const std::uint32_t elapsed = Timing->timeGetTime() - lastAttempt;
        timeout = elapsed >= kReconnectIntervalMs ? 0 : kReconnectIntervalMs - elapsed;
    }
    (void)Timing->waitForEvent(event, timeout);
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
        WakeControlLoop();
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
    ConsolePrint(ConnectToSimulator() ? "Connected to Flight Simulator\n"
                                      : "No Flight Simulator - Test started\n");
    AnnounceFirstSetUp();
    if (QuitRequested.load(std::memory_order_relaxed) != 0) {
        return 0;
    }
    void* const event = ReceivedMessageEvent();
    std::uint32_t lastAttempt = Timing->timeGetTime();
    do {
        WaitForNews(event, lastAttempt);
        // Cleared before the queue is emptied, so that a message arriving
        // meanwhile leaves it signalled for the next wait.
        platform::UnsignalEvent(event);
        // Every queued message, in order; the thread ends after the fetch
        // that leaves QuitRequested set.
        bool more = true;
        do {
            const std::uint8_t* message = nullptr;
            std::uint32_t size = 0;
            const HRESULT result = api.getNextDispatch(SimConnectHandle, &message, &size);
            LastResult.store(result, std::memory_order_relaxed);
            if (result >= 0) {
                HandleSimMessage(message, size, consoleWindow);
                continue;
            }
            more = false;
            if (SimConnectHandle != nullptr) { // this thread alone sets it
                // E_FAIL: nothing queued. Any other failure is the status the
                // client recorded when the connection was lost.
                if (result != kSimConnectFail) {
                    DropLostConnection();
                    lastAttempt = Timing->timeGetTime();
                }
            } else if (Timing->timeGetTime() - lastAttempt >= kReconnectIntervalMs) {
                // The simulator was not there, or went away: try again, off the control loop's thread.
                lastAttempt = Timing->timeGetTime();
                if (ConnectToSimulator()) {
                    ConsolePrint("\nConnected to Flight Simulator");
                }
            }
        } while (more && QuitRequested.load(std::memory_order_relaxed) == 0);
    } while (QuitRequested.load(std::memory_order_relaxed) == 0);
    return 0;
}

void WakeSimEventThread() {
    platform::SignalEvent(ReceivedMessageEvent());
}

void StartSimEventThread(void* consoleWindow) {
    {
        std::lock_guard<std::mutex> lock(FirstSetUpLock);
        FirstSetUpOver = false;
    }
    EventThread = std::thread(SimEventThread, consoleWindow);
    std::unique_lock<std::mutex> lock(FirstSetUpLock);
    FirstSetUpChanged.wait(lock, [] { return FirstSetUpOver; });
}
