#pragma once

// The transport (CClient): one pipe or socket with at most one read and one
// write in flight, its send queue, its receive buffer cut into messages, and
// the record of why it was closed.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/async_stream.h"
#include "platform/status_codes.h"
#include "simconnect/message_layouts.h"
#include "simconnect/simconnect.h"

class CClient;
class ClientClient;

inline constexpr std::uint32_t kTransportSocket = 0;
inline constexpr std::uint32_t kTransportPipe = 1;

inline constexpr std::uint32_t kStateClosed = 0;
inline constexpr std::uint32_t kStateConnected = 2;

// Close reasons.
inline constexpr std::uint32_t kCloseOrderly = 0;
inline constexpr std::uint32_t kCloseSizeTooLarge = 1;
inline constexpr std::uint32_t kCloseSizeTooSmall = 2;
inline constexpr std::uint32_t kCloseNoMemory = 3;
inline constexpr std::uint32_t kCloseZeroBytes = 4;
inline constexpr std::uint32_t kCloseDisconnected = 5;
inline constexpr std::uint32_t kCloseCancelled = 8;
inline constexpr std::uint32_t kCloseOtherError = 9;

using platform::kStatusBufferOverflow;
using platform::kStatusCancelled;
using platform::kStatusConnectionReset;
using platform::kStatusLinkFailed;
using platform::kStatusPipeBroken;
using platform::kStatusRemoteDisconnect;

inline constexpr std::uint32_t kInitialReceiveCapacity = 2048;
inline constexpr std::uint32_t kReceiveGrowth = 2048;
inline constexpr std::uint32_t kReceiveCapacityLimit = 0x100000;

// Bounds of the two backlogs, in bytes of message plus record. A simulator
// sends this program a few small messages a second and the program sends a
// few small requests a second, so neither bound is reached in use; they stop
// a flooding or stalled server from growing the process without end.
// Received messages not yet fetched: above this no further read is posted
// until the caller has fetched below it again (nothing is dropped).
inline constexpr std::uint64_t kReceiveBacklogLimit = 8u << 20;
// Messages handed to the transport and not yet written: above this a request
// finds no buffer and fails.
inline constexpr std::uint64_t kSendBacklogLimit = 1u << 20;

// The close reason that a failed transfer with this status gives (never 0; the
// pipe's 0x80000005 is no failure and is handled before).
std::uint32_t CloseReasonForStatus(std::uint32_t status);

struct IoContext {
    platform::IoOperation operation; // first: the completion hands back its address
    CClient* owner = nullptr;
    bool isWrite = false;
    // Handed to the completion side to start the next write there (no transfer).
    bool isKick = false;
};

// Spare send records kept for reuse, so that a request allocates only its
// message's bytes: enough for the messages of a burst in flight at once.
inline constexpr std::uint32_t kSpareSendRecords = 16;

// Where the next complete received message is copied.
struct MessageSlot {
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;
    std::uint8_t* data = nullptr;
};

class CClient {
public:
    explicit CClient(std::uint32_t kind);
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;

    virtual ~CClient();
    virtual void Reset();
    virtual void Close(std::uint32_t reason, std::uint32_t status);
    virtual std::uint32_t OnMessage(MessageSlot* slot);
    virtual void Reserved() {}

    // false when connected, true when the attempt failed.
    bool Connect(std::uint32_t family, const char* address, const char* port, std::uint32_t maxReceiveSize,
                 bool disableNagle);
    bool QueueSend(MessageRecord* record);
    // A record for QueueSend: a spare one, or a new one (null without memory).
    MessageRecord* TakeSendRecord();
    // Drops one reference; answers whether the object was destroyed.
    bool Release();
    bool IsConnectionLost() const { return CloseReason.load(std::memory_order_acquire) != 0; }
    bool SendBacklogFull() const { return SendBacklog.load(std::memory_order_acquire) > kSendBacklogLimit; }
    std::uint32_t ConnectionIdValue() const { return ConnectionId.load(std::memory_order_acquire); }

protected:
    // A received message joined (added) or left (taken, handed to the caller)
    // the backlog of messages not yet fetched. Taking it below the limit posts
    // the read that a full backlog held back.
    void AddReceivedBacklog(std::uint32_t messageBytes);
    void TakeReceivedBacklog(std::uint32_t messageBytes);
    // After a reset: a transport with a stream is connected (with Nagle's
    // delay off when asked for); one without stays closed.
    void MarkConnected();

private:
    friend class ClientProbe;
    friend int GetConnectionError(ClientClient* client, std::uint32_t* systemError, std::uint32_t* status);

    void Attach(platform::StreamHandle handle, std::uint32_t maxReceiveSize, bool disableNagle);
    void StartRead();
    // Under StateLock: starts the next write, of every queued record up to
    // the stream's limit of pieces, unless one is in flight (force: the one in
    // flight has completed, and its records are done with). Answers the status
    // of a start that failed, 0 otherwise; the caller hands it to EndFailedStart.
    std::uint32_t StartWrite(bool force);
    // Under StateLock, when no write is in flight: the next write starts on
    // the completion side, so that what is queued until then goes with it.
    std::uint32_t KickWrite();
    // Frees the data of the records a finished write took and keeps the
    // records as spares, up to the bound. Not under SendQueueLock.
    void RecycleSendRecords(MessageRecord* records);
    void ClearSendQueue();
    void FreeResources();

    static void IoCompletion(std::uint32_t errorCode, std::uint32_t bytesTransferred,
                             platform::IoOperation* overlapped);

    // Cuts received bytes into MessageSlot: 0 a message copied, 1 more bytes
    // needed, 2 size above MaxReceiveSize (or too large for the receive
    // buffer's limit), 3 size below 4, 4 no memory.
    std::uint32_t ExtractMessage(MessageSlot* slot);

    void OnReadCompleted(std::uint32_t bytesTransferred);
    void OnWriteCompleted();
    // A write that completed with a failure: its records are done with.
    void DropFailedWrite();
    // A write failed because the peer went away: what it sent before is still
    // to be read. True when the read side goes on and reports the loss once it
    // ends (the failure is kept for that close); false when it must close now.
    bool DeferWriteFailure(std::uint32_t status);
    // Posts the read; answers false (and closes the connection) when it cannot.
    bool PostRead();
    // Closes the connection for a transfer that failed to start with this
    // status (0: none) and gives back its reference; a write that met the
    // peer's end leaves the close to the read side. Never under StateLock:
    // Close takes it.
    void EndFailedStart(std::uint32_t status, bool write);

    // Numbers connections process-wide.
    static std::atomic<std::uint32_t> ConnectionIdCounter;

    platform::StreamHandle Handle = platform::kNoStream;
    std::atomic<std::uint32_t> State{kStateClosed};
    std::atomic<std::uint32_t> CloseSystemError{0};
    std::atomic<std::uint32_t> CloseStatus{0};
    const std::uint32_t TransportKind;
    // Pieces one write may gather on this kind of stream.
    const std::uint32_t MaxPieces;
    std::mutex SendQueueLock;
    MessageRecord* SendQueueHead = nullptr;
    MessageRecord* SendQueueTail = nullptr;
    bool WriteInProgress = false;
    std::uint8_t* ReceiveBuffer = nullptr;
    std::uint8_t* DataEnd = nullptr;
    std::uint8_t* ReadPos = nullptr;
    // Never taken twice by one thread: a transfer that fails to start is
    // recorded under it and the connection closed once it is let go.
    std::mutex StateLock;
    // Guarded by StateLock: a write failure whose loss the read side reports
    // (status 0: none), and the system error it came with.
    std::uint32_t DeferredStatus = 0;
    std::uint32_t DeferredSystemError = 0;
    std::uint32_t ReceiveCapacity = 0;
    MessageSlot* Slot = nullptr;
    bool DisableNagle = false;
    IoContext ReadContext;
    IoContext WriteContext;
    IoContext KickContext;
    // The records of the write in flight, in order, and the pieces it sends.
    MessageRecord* WriteRecords = nullptr;
    platform::WriteBuffer WritePieces[platform::kMaxWriteBuffers];
    // Guarded by SendQueueLock.
    MessageRecord* SpareRecords = nullptr;
    std::uint32_t SpareCount = 0;
    std::atomic<std::uint32_t> ConnectionId{0};
    std::uint32_t MaxReceiveSize = kLargestMessageBytes;
    std::atomic<std::int32_t> RefCount{1};
    std::atomic<std::uint32_t> CloseReason{0};
    // A read is posted and its completion has not finished with the receive buffer.
    std::atomic<bool> ReadPosted{false};
    // Bytes of the two backlogs; a read held back while the received one is full.
    std::atomic<std::uint64_t> SendBacklog{0};
    std::atomic<std::uint64_t> ReceivedBacklog{0};
    std::atomic<bool> ReadPaused{false};
};

// Process-wide: the transports alive.
extern std::atomic<std::int32_t> LiveTransportCount;
