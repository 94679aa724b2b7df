#pragma once

// The connection (ClientClient) that the application holds as its handle: the
// transport plus the send staging area, the queue of received messages, the
// notification targets and the in-process hand-over; and the list of live
// connections.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "simconnect/in_process_host.h"
#include "simconnect/transport.h"

inline constexpr std::uint32_t kStagingCapacity = kLargestMessageBytes;

class ClientClient : public CClient {
public:
    explicit ClientClient(std::uint32_t kind);
    ~ClientClient() override;
    void Reset() override;
    void Close(std::uint32_t reason, std::uint32_t status) override;
    std::uint32_t OnMessage(MessageSlot* slot) override;

    // Held by every request from acquire to submit or release, so that two
    // application threads can make requests on one connection.
    std::mutex& RequestLock() { return Requests; }

    // Gives back the message handed out before and hands out the next one:
    // S_OK with the message, else the recorded status of a lost connection,
    // else E_FAIL (nothing queued).
    HRESULT NextDispatch(const std::uint8_t** message, std::uint32_t* size);

    void SetNotificationTargets(void* window, std::uint32_t message, platform::EventHandle event);

    // A simulator window hosts this process: once the open reply names its
    // key, the window is told how to register its callbacks.
    void ExpectHost(void* hostWindow);

private:
    friend class ClientProbe;
    // The client's other components, which work on its state directly.
    friend int AcquireSendBuffer(ClientClient* client, std::uint8_t** buffer, std::uint32_t size);
    friend int ReleaseSendBuffer(ClientClient* client, std::uint8_t* buffer, std::uint32_t size);
    friend int SubmitSendBuffer(ClientClient* client);
    friend std::uint32_t RegisterHostCallbacks(const void* block) noexcept;
    friend void DeliverFromHost(std::uint32_t key, std::uint32_t connectionId, std::uint32_t size,
                                void* data) noexcept;
    friend ClientClient* FindClientLocked(std::uint32_t connectionId, std::uint32_t key);
    friend void UnlinkClient(ClientClient* client);
    friend void TearDownClient(ClientClient* client);

    void EnqueueReceived(MessageRecord* record);
    void CheckOpenReply(const std::uint8_t* message, std::uint32_t size);
    // Posts the window message and signals the event the caller asked for.
    void NotifyTargets();
    // Ends a received record: data of the host's go back to the host, what is ours is freed.
    void GiveBackRecord(MessageRecord* record);
    // Hands back the message last fetched; runs under DispatchLock.
    void DropDispatchedMessage();

    // The live clients in creation order; guarded by ClientListLock().
    static ClientClient* ListFirst;
    static ClientClient* ListLast;

    std::mutex Requests;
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

extern std::atomic<std::int32_t> LiveClientCount;

// ClientList: the live ClientClient objects in creation order. Clients enter it
// in their constructor; UnlinkClient takes one out. Walks hold the list's lock.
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
