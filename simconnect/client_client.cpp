#include <cstdlib>

#include "simconnect/connection.h"

std::atomic<std::int32_t> LiveClientCount{0};

namespace {

ClientClient* ClientListFirst = nullptr;
ClientClient* ClientListLast = nullptr;

void NotifyTargets(ClientClient* client) {
    void* window = client->NotifyWindow.load(std::memory_order_acquire);
    const std::uint32_t message = client->NotifyMessage.load(std::memory_order_acquire);
    if (window != nullptr && message != 0) {
        platform::PostWindowMessage(window, message, 0, 0);
    }
    if (platform::EventHandle event = client->NotifyEvent.load(std::memory_order_acquire)) {
        platform::SignalEvent(event);
    }
}

} // namespace

// Ends a received record: data of the host's go back to the host, what is ours is freed.
void GiveBackRecord(ClientClient* client, MessageRecord* record) {
    if (record->external != 0) {
        if (client->InProcessActive.load(std::memory_order_acquire)) {
            client->ReleaseCallback(client->InProcessKey, client->ConnectionIdValue(), record->data);
        }
        record->data = nullptr;
    }
    FreeMessageRecord(record);
}

void DropDispatchedMessage(ClientClient* client) {
    if (client->DispatchedMessage != nullptr) {
        GiveBackRecord(client, client->DispatchedMessage);
        client->DispatchedMessage = nullptr;
    }
}

std::mutex& ClientListLock() {
    static std::mutex lock;
    return lock;
}

ClientClient* ClientListHead() {
    std::lock_guard<std::mutex> lock(ClientListLock());
    return ClientListFirst;
}

ClientClient* FindClientLocked(std::uint32_t connectionId, std::uint32_t key) {
    for (ClientClient* client = ClientListFirst; client != nullptr; client = client->NextClient) {
        if (client->ConnectionIdValue() == connectionId && client->InProcessKey == key) {
            return client;
        }
    }
    return nullptr;
}

void UnlinkClient(ClientClient* client) {
    std::lock_guard<std::mutex> lock(ClientListLock());
    const bool listed =
        client->PrevClient != nullptr || client->NextClient != nullptr || ClientListFirst == client;
    if (!listed) {
        return;
    }
    if (client->PrevClient != nullptr) {
        client->PrevClient->NextClient = client->NextClient;
    } else {
        ClientListFirst = client->NextClient;
    }
    if (client->NextClient != nullptr) {
        client->NextClient->PrevClient = client->PrevClient;
    } else {
        ClientListLast = client->PrevClient;
    }
    client->PrevClient = nullptr;
    client->NextClient = nullptr;
}

ClientClient::ClientClient(std::uint32_t kind) : CClient(kind) {
    StagingStart = StagingArea;
    StagingWrite = StagingArea;
    LiveClientCount.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard<std::mutex> lock(ClientListLock());
    PrevClient = ClientListLast;
    if (ClientListLast != nullptr) {
        ClientListLast->NextClient = this;
    } else {
        ClientListFirst = this;
    }
    ClientListLast = this;
}

ClientClient::~ClientClient() {
    // A client still listed (not torn down) must not stay reachable from the list.
    UnlinkClient(this);
    // Fetched ahead first: they were received before what is still queued.
    if (FetchedHead != nullptr) {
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
        GiveBackRecord(this, record);
        record = next;
    }
    ReceiveQueueHead = nullptr;
    ReceiveQueueTail = nullptr;
    DropDispatchedMessage(this);
    LiveClientCount.fetch_sub(1, std::memory_order_acq_rel);
}

void ClientClient::Reset() {
    CClient::Reset();
    MarkConnected();
}

void ClientClient::Close(std::uint32_t reason, std::uint32_t status) {
    CClient::Close(reason, status);
    if (reason != 0) {
        NotifyTargets(this);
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
        ReceiveQueueLength.fetch_add(1, std::memory_order_release);
    }
    NotifyTargets(this);
}

bool ClientClient::HasQueuedMessages() {
    {
        std::lock_guard<std::mutex> dispatch(DispatchLock);
        if (FetchedHead != nullptr) {
            return true;
        }
    }
    std::lock_guard<std::mutex> lock(ReceiveQueueLock);
    return ReceiveQueueHead != nullptr;
}

void TearDownClient(ClientClient* client) {
    if (client == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> dispatch(client->DispatchLock);
        DropDispatchedMessage(client);
    }
    UnlinkClient(client);
    client->Close(0, 0);
    client->Reset();
    client->Release();
}
