#pragma once

// The client's transport (CClient) and connection (ClientClient) classes, the
// send staging operations and the receive path. The published entry points are
// in simconnect.h; this header is for the client's own parts (the open sequence
// among them) and its tests.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/async_stream.h"
#include "platform/status_codes.h"
#include "simconnect/message_layouts.h"
#include "simconnect/simconnect.h"

class CClient;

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
};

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
    void Attach(platform::StreamHandle handle, std::uint32_t maxReceiveSize, bool disableNagle);
    void StartRead();
    bool QueueSend(MessageRecord* record);
    bool StartWrite(bool force);
    void ClearSendQueue();
    // Drops one reference; answers whether the object was destroyed.
    bool Release();
    void FreeResources();
    bool IsConnectionLost() const { return CloseReason.load(std::memory_order_acquire) != 0; }
    bool SendBacklogFull() const { return SendBacklog.load(std::memory_order_acquire) > kSendBacklogLimit; }

    // A received message joined (added) or left (taken, handed to the caller)
    // the backlog of messages not yet fetched. Taking it below the limit posts
    // the read that a full backlog held back.
    void AddReceivedBacklog(std::uint32_t messageBytes);
    void TakeReceivedBacklog(std::uint32_t messageBytes);

    static void IoCompletion(std::uint32_t errorCode, std::uint32_t bytesTransferred,
                             platform::IoOperation* overlapped);

    // Cuts received bytes into MessageSlot: 0 a message copied, 1 more bytes
    // needed, 2 size above MaxReceiveSize (or too large for the receive
    // buffer's limit), 3 size below 4, 4 no memory.
    std::uint32_t ExtractMessage(MessageSlot* slot);

    std::uint32_t ConnectionIdValue() const { return ConnectionId.load(std::memory_order_acquire); }
    std::uint32_t StateValue() const { return State.load(std::memory_order_acquire); }
    std::uint32_t CloseReasonValue() const { return CloseReason.load(std::memory_order_acquire); }
    std::uint32_t ReceiveCapacityValue() const { return ReceiveCapacity; }
    std::uint32_t TransportKindValue() const { return TransportKind; }
    std::int32_t RefCountValue() const { return RefCount.load(std::memory_order_acquire); }
    std::uint64_t ReceivedBacklogValue() const { return ReceivedBacklog.load(std::memory_order_acquire); }
    std::uint64_t SendBacklogValue() const { return SendBacklog.load(std::memory_order_acquire); }

protected:
    friend int GetConnectionError(ClientClient* client, std::uint32_t* systemError, std::uint32_t* status);

    void OnReadCompleted(std::uint32_t bytesTransferred);
    void OnWriteCompleted();
    // Posts the read; answers false (and closes the connection) when it cannot.
    bool PostRead();

    platform::StreamHandle Handle = platform::kNoStream;
    std::atomic<std::uint32_t> State{kStateClosed};
    std::atomic<std::uint32_t> CloseSystemError{0};
    std::atomic<std::uint32_t> CloseStatus{0};
    const std::uint32_t TransportKind;
    std::mutex SendQueueLock;
    MessageRecord* SendQueueHead = nullptr;
    MessageRecord* SendQueueTail = nullptr;
    bool WriteInProgress = false;
    std::uint8_t* ReceiveBuffer = nullptr;
    std::uint8_t* DataEnd = nullptr;
    std::uint8_t* ReadPos = nullptr;
    // Recursive like the system's critical sections: a write that fails at once
    // closes the connection from inside the locked write start.
    std::recursive_mutex StateLock;
    std::uint32_t ReceiveCapacity = 0;
    MessageSlot* Slot = nullptr;
    bool DisableNagle = false;
    IoContext ReadContext;
    IoContext WriteContext;
    std::uint8_t* WriteData = nullptr;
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

// Host callbacks of the in-process way.
using AllocCallbackFn = void* (*)(std::uint32_t key, std::uint32_t connectionId, std::uint32_t size);
using FreeCallbackFn = void (*)(std::uint32_t key, std::uint32_t connectionId, void* buffer);
using SendCallbackFn = void (*)(std::uint32_t key, std::uint32_t connectionId, std::uint32_t size,
                                void* buffer);
using ReleaseCallbackFn = void (*)(std::uint32_t key, std::uint32_t connectionId, void* data);

inline constexpr std::uint32_t kStagingCapacity = kLargestMessageBytes;
inline constexpr std::uint32_t kRegistrationBlockBytes = 32;
inline constexpr std::uint32_t kCallbackBlockBytes = 48;
inline constexpr std::uint32_t kCallbackBlockVersion = 2;
inline constexpr std::uint32_t kWmCommand = 0x0111;
inline constexpr std::uint32_t kHostAnnouncement = 0x0002002A;

class ClientClient : public CClient {
public:
    explicit ClientClient(std::uint32_t kind);
    ~ClientClient() override;
    void Reset() override;
    void Close(std::uint32_t reason, std::uint32_t status) override;
    std::uint32_t OnMessage(MessageSlot* slot) override;

    void EnqueueReceived(MessageRecord* record);
    bool HasQueuedMessages();
    void CheckOpenReply(const std::uint8_t* message, std::uint32_t size);

    // Held by every request from acquire to submit or release, so that two
    // application threads can make requests on one connection.
    std::mutex RequestLock;
    // Keeps the fetch of the next message and the teardown apart.
    std::mutex DispatchLock;

    std::mutex ReceiveQueueLock;
    MessageRecord* ReceiveQueueHead = nullptr;
    MessageRecord* ReceiveQueueTail = nullptr;
    // Messages on ReceiveQueue, so that a fetch from an empty queue takes no lock.
    std::atomic<std::uint32_t> ReceiveQueueLength{0};
    // Messages the fetching thread took off ReceiveQueue in one go and hands
    // out one per fetch, in order; guarded by DispatchLock.
    MessageRecord* FetchedHead = nullptr;
    // Set by the open sequence after the first read is posted, read by completions.
    std::atomic<void*> NotifyWindow{nullptr};
    std::atomic<std::uint32_t> NotifyMessage{0};
    alignas(8) std::uint8_t StagingArea[kStagingCapacity] = {};
    std::uint8_t* StagingStart = nullptr;
    std::uint8_t* StagingWrite = nullptr;
    std::uint32_t SendCounter = 0;
    std::atomic<platform::EventHandle> NotifyEvent{nullptr};
    MessageRecord* DispatchedMessage = nullptr;
    ClientClient* PrevClient = nullptr;
    ClientClient* NextClient = nullptr;
    std::uint32_t InProcessKey = 0;
    std::uint32_t InProcessStage = 0;
    void* HostWindow = nullptr;
    std::uint8_t RegistrationBlock[kRegistrationBlockBytes] = {};
    AllocCallbackFn AllocCallback = nullptr;
    FreeCallbackFn FreeCallback = nullptr;
    SendCallbackFn SendCallback = nullptr;
    ReleaseCallbackFn ReleaseCallback = nullptr;
    std::atomic<bool> InProcessActive{false};
    std::vector<std::pair<std::uint8_t*, std::uint32_t>> OutstandingBuffers;
};

// ---- process-wide -----------------------------------------------------------------------------

extern std::atomic<std::uint32_t> ConnectionIdCounter;
extern std::atomic<std::int32_t> LiveTransportCount;
extern std::atomic<std::int32_t> LiveClientCount;

// ClientList: the live ClientClient objects in creation order. Clients enter it
// in their constructor; UnlinkClient takes one out. Walks hold the list's lock.
ClientClient* ClientListHead();
void UnlinkClient(ClientClient* client);
// Finds the client by connection id and host key; the caller holds ClientListLock().
ClientClient* FindClientLocked(std::uint32_t connectionId, std::uint32_t key);
std::mutex& ClientListLock();

// Ends a client as the open sequence's teardown does: hands back the message
// last fetched, unlinks the client from ClientList, Close(0, 0), Reset(), and
// drops the owner's reference (posted reads and writes keep the object alive
// until they complete). The pauses and the wait for LiveTransportCount are the
// caller's.
void TearDownClient(ClientClient* client);

// Hands back the message last fetched (to the host when it is the host's) and frees what is ours.
void DropDispatchedMessage(ClientClient* client);

// ---- send staging -----------------------------------------------------------------------------

// 0 buffer given (zeroed, dwSendID set); 1 no buffer; 2 connection lost.
int AcquireSendBuffer(ClientClient* client, std::uint8_t** buffer, std::uint32_t size);
// 0 done; 1 no client, no staging area, or a null buffer.
int ReleaseSendBuffer(ClientClient* client, std::uint8_t* buffer, std::uint32_t size);
// 0 handed over; 1 nothing staged, no memory, or no client.
int SubmitSendBuffer(ClientClient* client);
// Always 1; with a client sets the recorded system error and failure status.
int GetConnectionError(ClientClient* client, std::uint32_t* systemError, std::uint32_t* status);

// ---- in-process host hand-over ----------------------------------------------------------------

// 1 registered, 0 refused.
std::uint32_t RegisterHostCallbacks(const void* block) noexcept;
void DeliverFromHost(std::uint32_t key, std::uint32_t connectionId, std::uint32_t size, void* data) noexcept;
