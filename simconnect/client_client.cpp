/*
 * Implements the ClientClient connection's lifetime and its receive side. The constructor appends
 * the client to a global doubly linked list under ClientListLock and counts it in LiveClientCount;
 * the destructor unlinks it, gives back every received record and uncounts it. EnqueueReceived
 * appends records to the receive queue and then calls NotifyTargets, which posts the window
 * message and signals the event set by SetNotificationTargets. TearDownClient is the owner's end:
 * it drops the dispatched message under DispatchLock, unlinks, closes, resets and releases one
 * reference.
 */
#include <cstdlib>

#include "simconnect/connection.h"

// Counts ClientClient objects constructed and not yet destroyed.
std::atomic<std::int32_t> LiveClientCount{0};

ClientClient* ClientClient::ListFirst = nullptr;
ClientClient* ClientClient::ListLast = nullptr;

void ClientClient::NotifyTargets() {
    void* window = NotifyWindow.load(std::memory_order_acquire);
    const std::uint32_t message = NotifyMessage.load(std::memory_order_acquire);
    // The window is posted to only when both a window and a nonzero message are set; the event is
    // signalled independently of them.
    if (window != nullptr && message != 0) {
        platform::PostWindowMessage(window, message, 0, 0);
    }
    if (platform::EventHandle event = NotifyEvent.load(std::memory_order_acquire)) {
        platform::SignalEvent(event);
    }
}

void ClientClient::SetNotificationTargets(void* window, std::uint32_t message, platform::EventHandle event) {
    NotifyWindow = window;
    NotifyMessage = message;
    NotifyEvent = event;
}

void ClientClient::ExpectHost(void* hostWindow) {
    // Takes effect only for a non-null window while no hand-over has started; stage 1 marks that a
    // host is expected.
    if (hostWindow != nullptr && InProcessStage == 0) {
        InProcessStage = 1;
        HostWindow = hostWindow;
    }
}

void ClientClient::GiveBackRecord(MessageRecord* record) {
    // external marks data owned by the host. It goes back through ReleaseCallback only while the
    // in-process link is active, and data is cleared either way before the record is freed.
    if (record->external != 0) {
        if (InProcessActive.load(std::memory_order_acquire)) {
            ReleaseCallback(InProcessKey, ConnectionIdValue(), record->data);
        }
        record->data = nullptr;
    }
    FreeMessageRecord(record);
}

void ClientClient::DropDispatchedMessage() {
    if (DispatchedMessage != nullptr) {
        GiveBackRecord(DispatchedMessage);
        DispatchedMessage = nullptr;
    }
}

std::mutex& ClientListLock() {
    static std::mutex lock;
    return lock;
}

ClientClient* FindClientLocked(std::uint32_t connectionId, std::uint32_t key) {
    for (ClientClient* client = ClientClient::ListFirst; client != nullptr; client = client->NextClient) {
        if (client->ConnectionIdValue() == connectionId && client->InProcessKey == key) {
            return client;
        }
    }
    return nullptr;
}

void UnlinkClient(ClientClient* client) {
    std::lock_guard<std::mutex> lock(ClientListLock());
    // A client counts as listed if it has a neighbour or is the head, so one already unlinked
    // returns here; this lets the destructor call it after TearDownClient has already done so.
    const bool listed =
        client->PrevClient != nullptr || client->NextClient != nullptr || ClientClient::ListFirst == client;
    if (!listed) {
        return;
    }
    if (client->PrevClient != nullptr) {
        client->PrevClient->NextClient = client->NextClient;
    } else {
        ClientClient::ListFirst = client->NextClient;
    }
    if (client->NextClient != nullptr) {
        client->NextClient->PrevClient = client->PrevClient;
    } else {
        ClientClient::ListLast = client->PrevClient;
    }
    // Both links are cleared so that a second call sees the client as unlisted.
    client->PrevClient = nullptr;
    client->NextClient = nullptr;
}

ClientClient::ClientClient(std::uint32_t kind) : CClient(kind) {
    StagingStart = StagingArea;
    StagingWrite = StagingArea;
    LiveClientCount.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard<std::mutex> lock(ClientListLock());
    PrevClient = ListLast;
    if (ListLast != nullptr) {
        ListLast->NextClient = this;
    } else {
        ListFirst = this;
    }
    ListLast = this;
}

ClientClient::~ClientClient() {
    // A client still listed (not torn down) must not stay reachable from the list.
    UnlinkClient(this);
    // Fetched ahead first: they were received before what is still queued.
    if (FetchedHead != nullptr) {
        // Splices the fetched chain ahead of the queue so records are given back in the order
        // received: fetched A, B and queued C give A, B, C.
        MessageRecord* last = FetchedHead;
        while (last->next != nullptr) {
            last = last->next;
        }
        last->next = ReceiveQueueHead;
        ReceiveQueueHead = FetchedHead;
        FetchedHead = nullptr;
    }
    MessageRecord* record = ReceiveQueueHead;
    while (record != nullptr) {
        MessageRecord* next = record->next;
        GiveBackRecord(record);
        record = next;
    }
    ReceiveQueueHead = nullptr;
    ReceiveQueueTail = nullptr;
    DropDispatchedMessage();
    LiveClientCount.fetch_sub(1, std::memory_order_acq_rel);
}

void ClientClient::Reset() {
    CClient::Reset();
    MarkConnected();
}

void ClientClient::Close(std::uint32_t reason, std::uint32_t status) {
    CClient::Close(reason, status);
    if (reason != 0) {
        NotifyTargets();
    }
}

void ClientClient::EnqueueReceived(MessageRecord* record) {
    record->next = nullptr;
    // Counted before a fetch can take it off again.
    AddReceivedBacklog(record->size);
    {
        std::lock_guard<std::mutex> lock(ReceiveQueueLock);
        if (ReceiveQueueTail != nullptr) {
            ReceiveQueueTail->next = record;
        } else {
            ReceiveQueueHead = record;
        }
        ReceiveQueueTail = record;
        // The length rises under the lock after the record is linked, so a reader that sees it
        // nonzero finds the record in the queue.
        ReceiveQueueLength.fetch_add(1, std::memory_order_release);
    }
    // Called outside the queue lock.
    NotifyTargets();
}

void TearDownClient(ClientClient* client) {
    if (client == nullptr) {
        return;
    }
    {
        // DispatchLock keeps a concurrent fetch from handing out the message while it is dropped.
        std::lock_guard<std::mutex> dispatch(client->DispatchLock);
        client->DropDispatchedMessage();
    }
    UnlinkClient(client);
    // Reason 0 makes Close skip NotifyTargets, so the owner's own close posts no notification.
    client->Close(0, 0);
    client->Reset();
    client->Release();
}
