#pragma once

// A SimConnectApi that records every request the application makes and hands
// out queued messages, and a clock moved by hand.

#include "app/loop_timing.h"
#include "app/sim_api.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace testing_app {

struct Request {
    std::string name;
    std::vector<std::uint32_t> ids; // the numeric arguments in order, as passed
    std::vector<std::string> texts; // the text arguments in order
    std::vector<double> values;     // SetDataOnSimObject: the doubles sent
    float epsilon = 0.0f;
    // The connection the request was made on: 0 none, n the one the nth
    // successful open gave.
    std::uint32_t connection = 0;
};

class RecordingSimApi {
public:
    RecordingSimApi();
    ~RecordingSimApi();
    RecordingSimApi(const RecordingSimApi&) = delete;
    RecordingSimApi& operator=(const RecordingSimApi&) = delete;

    std::vector<Request> Requests() const;
    void ClearRequests();
    // Queues the message and signals the event the last open was given, as
    // the client does for each message it receives.
    void QueueMessage(std::vector<std::uint8_t> message);
    // Queues them all, then signals once.
    void QueueMessages(std::vector<std::vector<std::uint8_t>> messages);
    // The message arrives (queued and signalled) right after the next fetch
    // that finds nothing queued has answered.
    void QueueAfterEmptyFetch(std::vector<std::uint8_t> message);
    // Signals the event, as the client does when the connection is lost.
    void Notify();

    // Read at each call, so a test may change them while the program runs.
    std::atomic<HRESULT> openResult{kSimConnectFail};
    HRESULT requestResult = kSimConnectOk;
    // What a fetch answers when nothing is queued: E_FAIL, or a lost
    // connection's status.
    std::atomic<HRESULT> emptyResult{kSimConnectFail};

    // How many queued messages no fetch has taken yet.
    std::size_t Pending() const;

private:
    static RecordingSimApi* current_;
    friend struct Hooks;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::deque<std::vector<std::uint8_t>> queued_;
    std::vector<std::uint8_t> late_;
    void* event_ = nullptr;
    std::uint32_t opened_ = 0;
    std::vector<std::uint8_t> dispatched_;
    const SimConnectApi* previous_;
};

class ManualClock {
public:
    ManualClock();
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
    static void Set(std::uint32_t now);
    static void Advance(std::uint32_t milliseconds);
    static std::uint32_t Now();
    // How many 1 ms pauses and waits the loops have taken: a loop that paused
    // twice after a change has made at least one whole pass with it.
    static std::uint64_t Pauses();

    // The event thread's waits. They return at once, unless BlockWaits() was
    // called: then each lasts until its event is signalled, however long a
    // timeout was asked for (this clock moves only by hand).
    struct Wait {
        std::uint32_t timeoutMs;
        bool signalled;      // the event was already signalled when it began
        std::size_t pending; // queued messages no fetch had taken by then
    };
    static void BlockWaits();
    static std::vector<Wait> Waits();
    // With BlockWaits: waits until the thread blocks in a wait (one that began
    // unsignalled) numbered above after (counted from 1) and answers its
    // number; 0 when it does not come to that.
    static std::size_t AwaitBlockedWait(std::size_t after = 0);

private:
    const LoopTiming* previous_;
};

// Received-message builders, little-endian.
std::vector<std::uint8_t> QuitMessage();
std::vector<std::uint8_t> EventMessage(std::uint32_t eventId);
std::vector<std::uint8_t> SnapshotMessage(std::uint32_t requestId, double elevator, double aileron,
                                          double rudder, double upLimitDegrees, double downLimitDegrees);

} // namespace testing_app
