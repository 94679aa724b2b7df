#pragma once

// One client connection: reads and checks every message, logs it, keeps what
// the client declared (data definitions, event subscriptions, input mappings,
// data requests) and answers as the simulator would.

#include "platform/stream_server.h"
#include "tools/standin/aircraft.h"
#include "tools/standin/commands.h"
#include "tools/standin/json_line.h"
#include "tools/standin/tally.h"
#include "tools/standin/wire.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {

// The word the log and the listening lines use for a kind of endpoint.
const char* EndpointWord(platform::StreamEndpoint endpoint);

using Clock = std::chrono::steady_clock;

// What every session shares with the server.
struct Shared {
    const Options& options;
    EventLog& log;
    Aircraft& aircraft;
    Tally& tally;
    std::function<void()> dataRequested; // wakes the thread that sends periodic data
};

class Session {
public:
    Session(std::uint32_t id, std::unique_ptr<platform::StreamConnection> connection, std::string via,
            Shared& shared);

    // Reads until the connection ends; runs on a thread of its own.
    void Run();

    std::uint32_t Id() const { return id_; }
    bool Ended() const;
    // True when the connection ended before the deadline.
    bool WaitEnded(Clock::time_point deadline);
    // Waits until everything queued to the client is written (or the session
    // ended); false at the deadline, while a client that stopped reading holds a write.
    bool WaitWritten(Clock::time_point deadline);

    // Each answers false when there was nothing to send (with a note in the log).
    bool RaiseSystemEvent(const std::string& name);
    bool PressKey(const std::string& input);
    void SendEvent(const Command& command);
    // Periodic snapshots that are due (all: every active request, due or not).
    void SendSnapshots(Clock::time_point now, bool all);
    Clock::time_point NextDue() const;
    void SendQuit();
    // Closes the connection now, or after what is waiting to be written.
    void Close(bool afterPending);
    void Fault(const Command& command);
    // COUNT events in one write, whatever the client's pace.
    void Flood(std::uint32_t count);
    void Resume();

private:
    struct Datum {
        std::string name;
        std::string units;
        std::uint32_t type = 4;
        bool simulated = false;
        Quantity quantity = Quantity::ElevatorTrim;
        Unit unit = Unit::Unknown;
    };
    struct InputMapping {
        std::uint32_t groupId;
        std::string definition;
        std::uint32_t downEventId, downValue, upEventId, upValue;
    };
    struct DataRequest {
        std::uint32_t requestId, defineId, objectId;
        Clock::time_point nextDue;
    };
    struct Outgoing {
        std::vector<std::uint8_t> bytes;
        JsonLine entry;
    };
    struct WriteJob {
        enum class Kind { Bytes, CloseOrderly, CloseAbortive };
        Kind kind = Kind::Bytes;
        std::vector<std::uint8_t> bytes;
        bool split = false;
    };

    void Handle(const std::vector<std::uint8_t>& message);
    void Apply(std::uint32_t id, const std::uint8_t* message, std::size_t size, std::uint64_t seq);
    // Decodes the data of a SetDataOnSimObject by its definition; false and why when it cannot.
    bool DecodeSetData(const std::uint8_t* message, std::size_t size, std::vector<double>* values,
                       std::string* why);
    // Called with stateMutex_ held.
    Outgoing SnapshotLocked(const DataRequest& request);
    Outgoing EventMessage(std::uint32_t groupId, std::uint32_t eventId, std::uint32_t data);
    JsonLine OutEntry(const char* name, const std::vector<std::uint8_t>& bytes) const;
    // Logs the message and queues it for the writer; false when it may not go.
    bool Send(const Outgoing& outgoing);
    // Called with stateMutex_ held.
    void QueueLocked(WriteJob job);
    // The writer: a client that does not read blocks only this thread.
    void WriteLoop();
    bool WriteBytes(const std::vector<std::uint8_t>& bytes, bool split);
    void Note(const std::string& text, std::uint64_t seq = 0);
    void WaitWhileStalled();

    const std::uint32_t id_;
    const std::unique_ptr<platform::StreamConnection> connection_;
    const std::string via_;
    Shared& shared_;

    // Touched by the reading thread only.
    Framer framer_;
    std::uint64_t received_ = 0;
    std::uint32_t expectedSendId_ = 1;
    std::int64_t readAt_ = 0; // when the latest read returned, for the log's stamps

    mutable std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    bool ended_ = false;
    bool closedByStandIn_ = false;
    bool stalled_ = false;
    bool split_ = false;
    bool quitSent_ = false;
    std::map<std::uint32_t, std::vector<Datum>> definitions_;
    std::map<std::uint32_t, std::string> subscriptions_; // client event id -> system event name
    std::map<std::uint32_t, std::uint32_t> eventGroups_; // client event id -> notification group
    std::vector<InputMapping> inputs_;
    std::map<std::uint32_t, std::uint32_t> inputGroupStates_;
    std::map<std::uint32_t, DataRequest> requests_; // repeating requests by request id
    std::deque<WriteJob> jobs_;
    bool writing_ = false; // the writer has taken a job and not finished it

    std::thread writer_;
};

} // namespace standin
