/*
 * Replaces the simulator API table and the loop timing with test doubles that the application
 * calls through. Constructing a RecordingSimApi installs kRecordingApi, whose Hooks functions log
 * each call as a Request under the instance's mutex and answer from its result fields, while
 * Dispatch hands out queued messages one at a time. ManualClock installs kManualTiming, whose time
 * moves only through Set and Advance and whose waits are logged and can be made to block until
 * their event is signalled. Each destructor puts the previous table back, so the object must
 * outlive every call made through it. The builders at the end lay out received messages as
 * little-endian bytes.
 */
#include "tests/app/recording_sim_api.h"

#include "platform/async_stream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>

namespace testing_app {

// The single instance the static Hooks reach, so one RecordingSimApi is in force at a time.
RecordingSimApi* RecordingSimApi::current_ = nullptr;

namespace {

// Stand-ins for the connections the successful opens give; only their
// addresses are used.
constexpr std::uint32_t kConnections = 4096;
char connectionTokens[kConnections];

// Maps a handle back to its 1-based slot, e.g. a handle at connectionTokens + 2 gives 3; anything
// outside the array, null included, gives 0.
std::uint32_t ConnectionNumber(const ClientClient* handle) {
    const auto* token = reinterpret_cast<const char*>(handle);
    if (token < connectionTokens || token >= connectionTokens + kConnections) {
        return 0;
    }
    return static_cast<std::uint32_t>(token - connectionTokens) + 1;
}

} // namespace

struct Hooks {
    // Fills in the connection from the handle, appends under the lock and answers requestResult,
    // read under the same lock so a test can change it between calls.
    static HRESULT Record(Request request, const ClientClient* handle = nullptr) noexcept {
        RecordingSimApi* api = RecordingSimApi::current_;
        request.connection = ConnectionNumber(handle);
        std::lock_guard<std::mutex> lock(api->mutex_);
        api->requests_.push_back(std::move(request));
        return api->requestResult;
    }
    static std::string Text(const char* text) {
        return text == nullptr ? std::string("(null)") : std::string(text);
    }

    static HRESULT Open(ClientClient** handle, const char* name, SimConnectWindow window,
                        std::uint32_t message, SimConnectEvent event, std::uint32_t index) noexcept {
        // Open records first with no handle, so its Request always has connection 0; the window
        // and event pointers are logged only as 0 or 1.
        RecordingSimApi* api = RecordingSimApi::current_;
        *handle = nullptr;
        Record({"Open",
                {static_cast<std::uint32_t>(window != nullptr), message,
                 static_cast<std::uint32_t>(event != nullptr), index},
                {Text(name)},
                {},
                0.0f});
        // The result is read after recording, and the event is kept even when the open fails, so
        // Notify and queued messages still signal it.
        const HRESULT result = api->openResult.load();
        std::lock_guard<std::mutex> lock(api->mutex_);
        api->event_ = event;
        if (result >= 0) {
            *handle = reinterpret_cast<ClientClient*>(&connectionTokens[api->opened_++ % kConnections]);
        }
        return result;
    }
    static HRESULT Close(ClientClient* handle) noexcept {
        return Record({"Close", {}, {}, {}, 0.0f}, handle);
    }
    static HRESULT Subscribe(ClientClient* handle, std::uint32_t id, const char* name) noexcept {
        return Record({"SubscribeToSystemEvent", {id}, {Text(name)}, {}, 0.0f}, handle);
    }
    static HRESULT AddToDataDefinition(ClientClient* handle, std::uint32_t def, const char* datum,
                                       const char* units, std::uint32_t type, float epsilon,
                                       std::uint32_t datumId) noexcept {
        return Record({"AddToDataDefinition", {def, type, datumId}, {Text(datum), Text(units)}, {}, epsilon},
                      handle);
    }
    static HRESULT SetData(ClientClient* handle, std::uint32_t def, std::uint32_t object, std::uint32_t flags,
                           std::uint32_t count, std::uint32_t unitSize, const void* data) noexcept {
        Request request{"SetDataOnSimObject", {def, object, flags, count, unitSize}, {}, {}, 0.0f};
        // A count of 0 is read as one value; doubles are decoded only when each unit is eight
        // bytes, and memcpy avoids relying on the buffer's alignment.
        const std::uint32_t n = count == 0 ? 1 : count;
        if (unitSize == sizeof(double)) {
            for (std::uint32_t i = 0; i < n; ++i) {
                double value = 0.0;
                std::memcpy(&value, static_cast<const std::uint8_t*>(data) + i * sizeof(double),
                            sizeof value);
                request.values.push_back(value);
            }
        }
        return Record(std::move(request), handle);
    }
    static HRESULT RequestData(ClientClient* handle, std::uint32_t request, std::uint32_t def,
                               std::uint32_t object, std::uint32_t period, std::uint32_t flags,
                               std::uint32_t origin, std::uint32_t interval, std::uint32_t limit) noexcept {
        return Record({"RequestDataOnSimObject",
                       {request, def, object, period, flags, origin, interval, limit},
                       {},
                       {},
                       0.0f},
                      handle);
    }
    static HRESULT MapClientEvent(ClientClient* handle, std::uint32_t id, const char* name) noexcept {
        return Record({"MapClientEventToSimEvent", {id}, {Text(name)}, {}, 0.0f}, handle);
    }
    static HRESULT AddToGroup(ClientClient* handle, std::uint32_t group, std::uint32_t id,
                              std::uint32_t maskable) noexcept {
        return Record({"AddClientEventToNotificationGroup", {group, id, maskable}, {}, {}, 0.0f}, handle);
    }
    static HRESULT GroupPriority(ClientClient* handle, std::uint32_t group, std::uint32_t priority) noexcept {
        return Record({"SetNotificationGroupPriority", {group, priority}, {}, {}, 0.0f}, handle);
    }
    static HRESULT MapInput(ClientClient* handle, std::uint32_t group, const char* definition,
                            std::uint32_t down, std::uint32_t downValue, std::uint32_t up,
                            std::uint32_t upValue, std::uint32_t maskable) noexcept {
        return Record({"MapInputEventToClientEvent",
                       {group, down, downValue, up, upValue, maskable},
                       {Text(definition)},
                       {},
                       0.0f},
                      handle);
    }
    static HRESULT InputState(ClientClient* handle, std::uint32_t group, std::uint32_t state) noexcept {
        return Record({"SetInputGroupState", {group, state}, {}, {}, 0.0f}, handle);
    }
    static HRESULT InputPriority(ClientClient* handle, std::uint32_t group, std::uint32_t priority) noexcept {
        return Record({"SetInputGroupPriority", {group, priority}, {}, {}, 0.0f}, handle);
    }
    // Each fetch hands out the oldest queued message; its bytes move into dispatched_ so the
    // returned pointer stays valid until the next fetch.
    static HRESULT Dispatch(ClientClient*, const std::uint8_t** message, std::uint32_t* size) noexcept {
        RecordingSimApi* api = RecordingSimApi::current_;
        std::lock_guard<std::mutex> lock(api->mutex_);
        *message = nullptr;
        *size = 0;
        if (api->queued_.empty()) {
            // A message held by QueueAfterEmptyFetch is queued and signalled here, but this fetch
            // still answers empty; only the next fetch returns it.
            if (!api->late_.empty()) {
                api->queued_.push_back(std::move(api->late_));
                // Cleared explicitly because a moved-from vector is not guaranteed to be empty.
                api->late_.clear();
                platform::SignalEvent(api->event_);
            }
            return api->emptyResult.load();
        }
        api->dispatched_ = std::move(api->queued_.front());
        api->queued_.pop_front();
        *message = api->dispatched_.data();
        *size = static_cast<std::uint32_t>(api->dispatched_.size());
        return kSimConnectOk;
    }
    // Answers 0 with no RecordingSimApi installed, so ManualWait also works in tests that use only
    // the clock.
    static std::size_t Pending() {
        RecordingSimApi* api = RecordingSimApi::current_;
        return api == nullptr ? 0 : api->Pending();
    }
};

namespace {

// The order of entries has to match the member order of SimConnectApi, since the table is
// initialised by position.
const SimConnectApi kRecordingApi = {
    &Hooks::Open,        &Hooks::Subscribe,      &Hooks::AddToDataDefinition, &Hooks::SetData,
    &Hooks::RequestData, &Hooks::MapClientEvent, &Hooks::AddToGroup,          &Hooks::GroupPriority,
    &Hooks::MapInput,    &Hooks::InputState,     &Hooks::InputPriority,       &Hooks::Dispatch,
    &Hooks::Close,
};

std::atomic<std::uint32_t> manualNow{0};
std::uint32_t ManualNow() {
    return manualNow.load();
}
std::atomic<std::uint64_t> pauses{0};
// Stands in for the loops' pauses: it returns at once and only counts them.
void NoSleep(std::uint32_t) {
    pauses.fetch_add(1);
}

std::mutex waitLock;
std::condition_variable waitChanged;
std::vector<ManualClock::Wait> waits;
bool blockWaits = false;
// Holds the 1-based position in waits of the wait that is blocked, so AwaitBlockedWait can tell
// one blocked wait from another.
std::size_t blockedIn = 0; // the number of the wait the thread blocks in; 0 none

// Polls the event with a zero timeout, logs the wait with that result and the count of undelivered
// messages, and returns at once unless blocking is on and the event was not yet signalled.
bool ManualWait(void* event, std::uint32_t timeoutMs) {
    pauses.fetch_add(1);
    const bool signalled = platform::WaitForEvent(event, 0);
    const std::size_t pending = Hooks::Pending();
    {
        std::lock_guard<std::mutex> lock(waitLock);
        waits.push_back({timeoutMs, signalled, pending});
        if (signalled || !blockWaits) {
            return signalled;
        }
        blockedIn = waits.size();
    }
    // Notified outside the lock; AwaitBlockedWait checks blockedIn through its predicate, so the
    // notification cannot be missed.
    waitChanged.notify_all();
    (void)platform::WaitForEvent(event, platform::kWaitForever);
    std::lock_guard<std::mutex> lock(waitLock);
    blockedIn = 0;
    return true;
}

const LoopTiming kManualTiming = {&ManualNow, &NoSleep, &ManualWait};

// Writes the low byte first, e.g. 0x01020304 becomes 04 03 02 01, whatever the host's byte order.
void StoreU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Copies the double's bit pattern into an integer, then stores it low byte first like StoreU32.
void StoreDouble(std::vector<std::uint8_t>& bytes, std::size_t offset, double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) {
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

// A zero-filled buffer of the given size, with the size in bytes 0 to 3, the constant 5 in bytes 4
// to 7 and the id in bytes 8 to 11.
std::vector<std::uint8_t> Header(std::uint32_t size, std::uint32_t id) {
    std::vector<std::uint8_t> bytes(size, 0);
    StoreU32(bytes, 0, size);
    StoreU32(bytes, 4, 5);
    StoreU32(bytes, 8, id);
    return bytes;
}

} // namespace

// Saves the table in force so the destructor can put it back.
RecordingSimApi::RecordingSimApi() : previous_(SimApi) {
    current_ = this;
    SimApi = &kRecordingApi;
}

RecordingSimApi::~RecordingSimApi() {
    SimApi = previous_;
    current_ = nullptr;
}

std::vector<Request> RecordingSimApi::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void RecordingSimApi::ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

void RecordingSimApi::QueueMessage(std::vector<std::uint8_t> message) {
    std::vector<std::vector<std::uint8_t>> one;
    one.push_back(std::move(message));
    QueueMessages(std::move(one));
}

// All messages are queued under one lock before the single signal, so the woken reader finds every
// one of them.
void RecordingSimApi::QueueMessages(std::vector<std::vector<std::uint8_t>> messages) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& message : messages) {
        queued_.push_back(std::move(message));
    }
    platform::SignalEvent(event_);
}

void RecordingSimApi::QueueAfterEmptyFetch(std::vector<std::uint8_t> message) {
    std::lock_guard<std::mutex> lock(mutex_);
    late_ = std::move(message);
}

void RecordingSimApi::Notify() {
    std::lock_guard<std::mutex> lock(mutex_);
    platform::SignalEvent(event_);
}

std::size_t RecordingSimApi::Pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_.size();
}

// Resets the time, the wait log and blocking, but not the pause counter, so tests compare Pauses()
// before and after rather than against an absolute number.
ManualClock::ManualClock() : previous_(Timing) {
    Timing = &kManualTiming;
    manualNow.store(0);
    std::lock_guard<std::mutex> lock(waitLock);
    waits.clear();
    blockWaits = false;
}

ManualClock::~ManualClock() {
    Timing = previous_;
    std::lock_guard<std::mutex> lock(waitLock);
    blockWaits = false;
}

void ManualClock::Set(std::uint32_t now) {
    manualNow.store(now);
}
void ManualClock::Advance(std::uint32_t milliseconds) {
    manualNow.fetch_add(milliseconds);
}
std::uint32_t ManualClock::Now() {
    return manualNow.load();
}
std::uint64_t ManualClock::Pauses() {
    return pauses.load();
}

void ManualClock::BlockWaits() {
    std::lock_guard<std::mutex> lock(waitLock);
    blockWaits = true;
}

std::vector<ManualClock::Wait> ManualClock::Waits() {
    std::lock_guard<std::mutex> lock(waitLock);
    return waits;
}

std::size_t ManualClock::AwaitBlockedWait(std::size_t after) {
    std::unique_lock<std::mutex> lock(waitLock);
    // Only a guard against a thread that never blocks.
    const bool blocked =
        waitChanged.wait_for(lock, std::chrono::seconds(20), [&] { return blockedIn > after; });
    // Answers the number of the blocked wait, or 0 when none above after blocked within 20
    // seconds.
    return blocked ? blockedIn : 0;
}

std::vector<std::uint8_t> QuitMessage() {
    return Header(12, 3);
}

std::vector<std::uint8_t> EventMessage(std::uint32_t eventId) {
    auto bytes = Header(24, 4);
    StoreU32(bytes, 16, eventId);
    return bytes;
}

std::vector<std::uint8_t> SnapshotMessage(std::uint32_t requestId, double elevator, double aileron,
                                          double rudder, double upLimitDegrees, double downLimitDegrees) {
    // 80 bytes: the request id at offset 12, the constant 5 at 36, then the five doubles in
    // argument order at 40, 48, 56, 64 and 72, the last ending at the buffer's end.
    auto bytes = Header(80, 8);
    StoreU32(bytes, 12, requestId);
    StoreU32(bytes, 36, 5);
    StoreDouble(bytes, 40, elevator);
    StoreDouble(bytes, 48, aileron);
    StoreDouble(bytes, 56, rudder);
    StoreDouble(bytes, 64, upLimitDegrees);
    StoreDouble(bytes, 72, downLimitDegrees);
    return bytes;
}

} // namespace testing_app
