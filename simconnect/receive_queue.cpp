/*
 * Moves received bytes from the transport to the caller. ExtractMessage cuts one length-prefixed
 * message at a time out of ReceiveBuffer, between ReadPos and DataEnd, into a slot, and compacts
 * or grows the buffer when it is full. OnReadCompleted feeds each whole message to OnMessage,
 * which queues it as a record, and pauses reads while the backlog is too large. NextDispatch takes
 * the whole queue under the lock and hands out one record per call, and an open reply carrying a
 * key starts in-process registration. RegisterHostCallbacks and DeliverFromHost are the host's
 * entry points and find clients by key and connection id under the client list lock.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "simconnect/connection.h"
#include "simconnect/entry_guard.h"
#include "simconnect/in_process_host.h"
#include "simconnect/send_staging.h"

std::uint32_t CClient::ExtractMessage(MessageSlot* slot) {
    // Answers: 0 a message is in the slot, 1 more bytes are needed, 2 too large, 3 smaller than
    // its own length field, 4 out of memory.
    std::uint32_t result = 1;
    const std::uint32_t available = static_cast<std::uint32_t>(DataEnd - ReadPos);
    if (available >= 4) {
        const std::uint32_t size = LoadU32(ReadPos);
        // Checked before anything is allocated for it: a message larger than
        // the receive buffer can hold could never complete, whatever the limit.
        if (size > std::min(MaxReceiveSize, kReceiveCapacityLimit)) {
            return 2;
        }
        if (size < 4) {
            result = 3;
        } else {
            // The slot's block only grows here; OnMessage later takes the block and zeroes the
            // capacity, so each message gets a block of its own size.
            if (size > slot->capacity) {
                slot->capacity = size;
                std::free(slot->data);
                slot->data = static_cast<std::uint8_t*>(std::malloc(size));
            }
            slot->size = size;
            if (slot->data == nullptr) {
                result = 4;
            } else if (available >= size) {
                std::memcpy(slot->data, ReadPos, size);
                ReadPos += size;
                // A drained buffer restarts at its front, so the next read has the whole capacity.
                if (ReadPos == DataEnd) {
                    ReadPos = ReceiveBuffer;
                    DataEnd = ReceiveBuffer;
                }
                result = 0;
            }
        }
    }
    if (result == 0) {
        const std::uint32_t remaining = static_cast<std::uint32_t>(DataEnd - ReadPos);
        // Another complete message already waits, so the buffer is left as it is and the caller
        // loops straight on.
        if (remaining >= 4 && LoadU32(ReadPos) <= remaining) {
            return 0;
        }
    }
    const std::uint32_t used = static_cast<std::uint32_t>(DataEnd - ReceiveBuffer);
    // Room remains after DataEnd, so nothing has to be moved yet.
    if (used < ReceiveCapacity) {
        return result;
    }
    if (ReadPos != ReceiveBuffer) {
        const std::uint32_t remaining = static_cast<std::uint32_t>(DataEnd - ReadPos);
        // A full buffer with consumed bytes at its front slides the unread part down; with ReadPos
        // at 60 and DataEnd at 100, 40 bytes move to offset 0 and 60 become free.
        std::memmove(ReceiveBuffer, ReadPos, remaining);
        ReadPos = ReceiveBuffer;
        DataEnd = ReceiveBuffer + remaining;
        return result;
    }
    if (ReceiveCapacity >= kReceiveCapacityLimit) {
        // Cannot happen: a size that does not fit was refused above.
        return 2;
    }
    // Full, with unread data starting at the front: a single partial message fills the buffer, so
    // it grows by kReceiveGrowth while keeping its contents.
    auto* grown = static_cast<std::uint8_t*>(std::malloc(ReceiveCapacity + kReceiveGrowth));
    if (grown == nullptr) {
        return 4;
    }
    std::memcpy(grown, ReceiveBuffer, used);
    std::free(ReceiveBuffer);
    ReceiveBuffer = grown;
    ReadPos = grown;
    DataEnd = grown + used;
    ReceiveCapacity += kReceiveGrowth;
    return result;
}

void CClient::OnReadCompleted(std::uint32_t bytesTransferred) {
    DataEnd += bytesTransferred;
    std::uint32_t answer = ExtractMessage(Slot);
    // Each complete message is queued before the next is cut; a failed queueing ends the loop as
    // out of memory.
    while (answer == 0) {
        if (OnMessage(Slot) != 0) {
            answer = 4;
            break;
        }
        answer = ExtractMessage(Slot);
    }
    // Only 1 is the normal end of a batch; any other answer closes the connection with a reason
    // and status and posts no further read.
    if (answer != 1) {
        ReadPosted.store(false, std::memory_order_release);
        if (answer == 2) {
            Close(kCloseSizeTooLarge, static_cast<std::uint32_t>(kSimConnectAbort));
        } else if (answer == 3) {
            Close(kCloseSizeTooSmall, static_cast<std::uint32_t>(kSimConnectAbort));
        } else {
            Close(kCloseNoMemory, static_cast<std::uint32_t>(kSimConnectOutOfMemory));
        }
        Release();
        return;
    }
    if (ReceivedBacklog.load() > kReceiveBacklogLimit) {
        // Held back until the caller fetches below the limit. The flag is set
        // before the backlog is looked at again, so a fetch that took it below
        // meanwhile either sees the flag and posts the read, or is seen here.
        ReadPosted.store(false, std::memory_order_release);
        ReadPaused.store(true);
        // Still over the limit: stay paused. Otherwise exchange decides: false means a fetch
        // already cleared the flag and took over posting, and true means this thread takes the
        // flag back and posts the read itself.
        if (ReceivedBacklog.load() > kReceiveBacklogLimit || !ReadPaused.exchange(false)) {
            Release();
            return;
        }
    }
    if (!PostRead()) {
        // A read that could not be posted clears the flag, so nothing counts it as still pending.
        ReadPosted.store(false, std::memory_order_release);
    }
    Release();
}

std::uint32_t ClientClient::OnMessage(MessageSlot* slot) {
    auto* record = new (std::nothrow) MessageRecord{};
    if (record == nullptr) {
        return 4;
    }
    // The record takes over the slot's block; external 0 marks it as this process's memory.
    record->data = slot->data;
    record->size = slot->size;
    record->external = 0;
    // Every message keeps a block of exactly its own size.
    slot->data = nullptr;
    slot->size = 0;
    slot->capacity = 0;
    EnqueueReceived(record);
    return 0;
}

void ClientClient::CheckOpenReply(const std::uint8_t* message, std::uint32_t size) {
    // Acts only on an open reply of exactly 308 bytes, while no key is held and the stage is 1, so
    // registration starts at most once.
    if (size != SIMCONNECT_RECV_OPEN::kBytes ||
        LoadU32(message + SIMCONNECT_RECV::dwID) != SIMCONNECT_RECV_ID_OPEN || InProcessKey != 0 ||
        InProcessStage != 1) {
        return;
    }
    const std::uint32_t key = LoadU32(message + SIMCONNECT_RECV_OPEN::kInProcessKey);
    // Key 0 means the simulator offered no in-process host, and the transport stays in use.
    if (key == 0) {
        return;
    }
    {
        // Host threads look clients up by key.
        std::lock_guard<std::mutex> lock(ClientListLock());
        InProcessKey = key;
    }
    // The block is 32 bytes: size, 1, key, connection id, then the 64-bit addresses of the two
    // host entry points at offsets 16 and 24.
    InProcessStage = 2;
    StoreU32(RegistrationBlock + 0, kRegistrationBlockBytes);
    StoreU32(RegistrationBlock + 4, 1);
    StoreU32(RegistrationBlock + 8, InProcessKey);
    StoreU32(RegistrationBlock + 12, ConnectionIdValue());
    StoreU64(RegistrationBlock + 16, reinterpret_cast<std::uintptr_t>(&RegisterHostCallbacks));
    StoreU64(RegistrationBlock + 24, reinterpret_cast<std::uintptr_t>(&DeliverFromHost));
    platform::PostWindowMessage(HostWindow, kWmCommand, kHostAnnouncement,
                                reinterpret_cast<std::intptr_t>(RegistrationBlock));
}

HRESULT ClientClient::NextDispatch(const std::uint8_t** message, std::uint32_t* size) {
    std::lock_guard<std::mutex> dispatch(DispatchLock);
    // Runs before DispatchedMessage is replaced below, under the same dispatch lock.
    DropDispatchedMessage();
    // The whole queue is taken at once, so the completion thread that fills it
    // meets the lock once per batch rather than once per message.
    if (FetchedHead == nullptr && ReceiveQueueLength.load(std::memory_order_acquire) != 0) {
        std::lock_guard<std::mutex> lock(ReceiveQueueLock);
        FetchedHead = ReceiveQueueHead;
        ReceiveQueueHead = nullptr;
        ReceiveQueueTail = nullptr;
        ReceiveQueueLength.store(0, std::memory_order_relaxed);
    }
    MessageRecord* record = FetchedHead;
    if (record != nullptr) {
        FetchedHead = record->next;
        record->next = nullptr;
        // The record's size is handed to TakeReceivedBacklog as it leaves the queue, because
        // OnReadCompleted holds back reads while the backlog is over kReceiveBacklogLimit.
        TakeReceivedBacklog(record->size);
    }
    DispatchedMessage = record;
    if (record != nullptr) {
        // A record shorter than the 12-byte header, or without data, is not handed out.
        if (record->size >= SIMCONNECT_RECV::kBytes && record->data != nullptr) {
            *message = record->data;
            *size = record->size;
            // Every dispatched message passes through CheckOpenReply, which ignores all but the
            // first matching open reply.
            CheckOpenReply(record->data, record->size);
            return kSimConnectOk;
        }
        // Answered as if nothing were queued: a caller that fetches until
        // then and waits for the event again must hear of what lies behind.
        if (FetchedHead != nullptr || ReceiveQueueLength.load(std::memory_order_acquire) != 0 ||
            IsConnectionLost()) {
            platform::SignalEvent(NotifyEvent.load(std::memory_order_acquire));
        }
        return kSimConnectFail;
    }
    // Nothing is queued: a lost connection reports its stored status, and an idle one reports
    // kSimConnectFail.
    if (IsConnectionLost()) {
        std::uint32_t systemError = 0;
        std::uint32_t status = 0;
        GetConnectionError(this, &systemError, &status);
        return static_cast<HRESULT>(status);
    }
    return kSimConnectFail;
}

namespace {

HRESULT NextDispatch(ClientClient* handle, const std::uint8_t** message, std::uint32_t* size) {
    if (message == nullptr || size == nullptr) {
        return kSimConnectFail;
    }
    *message = nullptr;
    *size = 0;
    if (handle == nullptr) {
        return kSimConnectFail;
    }
    return handle->NextDispatch(message, size);
}

} // namespace

HRESULT SimConnect_GetNextDispatch(ClientClient* handle, const std::uint8_t** message,
                                   std::uint32_t* size) noexcept {
    return GuardEntry([&] { return NextDispatch(handle, message, size); });
}

std::uint32_t RegisterHostCallbacks(const void* block) noexcept {
    if (block == nullptr) {
        return 0;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    // The callback block must be 48 bytes, version 2: key at 8, connection id at 12, and four
    // 64-bit callback addresses from 16 to 48.
    if (LoadU32(bytes) != kCallbackBlockBytes || LoadU32(bytes + 4) != kCallbackBlockVersion) {
        return 0;
    }
    std::unique_lock<std::mutex> lock(ClientListLock(), std::defer_lock);
    try {
        // lock() can throw, and this function is noexcept, so a failure to lock answers 0 instead.
        lock.lock();
    } catch (...) {
        return 0;
    }
    ClientClient* client = FindClientLocked(LoadU32(bytes + 12), LoadU32(bytes + 8));
    // No matching client, or callbacks already active, refuses the block; a second registration
    // never replaces the first.
    if (client == nullptr || client->InProcessActive.load(std::memory_order_acquire)) {
        return 0;
    }
    client->AllocCallback =
        reinterpret_cast<AllocCallbackFn>(static_cast<std::uintptr_t>(LoadU64(bytes + 16)));
    client->FreeCallback = reinterpret_cast<FreeCallbackFn>(static_cast<std::uintptr_t>(LoadU64(bytes + 24)));
    client->SendCallback = reinterpret_cast<SendCallbackFn>(static_cast<std::uintptr_t>(LoadU64(bytes + 32)));
    client->ReleaseCallback =
        reinterpret_cast<ReleaseCallbackFn>(static_cast<std::uintptr_t>(LoadU64(bytes + 40)));
    // Requests read the callbacks once they see the flag.
    client->InProcessActive.store(true, std::memory_order_release);
    return 1;
}

void DeliverFromHost(std::uint32_t key, std::uint32_t connectionId, std::uint32_t size, void* data) noexcept {
    // external 1: the data stay the host's and are given back through its release callback.
    auto* record = new (std::nothrow) MessageRecord{nullptr, static_cast<std::uint8_t*>(data), size, 1};
    if (record == nullptr) {
        return;
    }
    std::unique_lock<std::mutex> lock(ClientListLock(), std::defer_lock);
    try {
        lock.lock();
    } catch (...) {
        delete record;
        return;
    }
    ClientClient* client = FindClientLocked(connectionId, key);
    if (client == nullptr) {
        // Only the record is deleted; the host's data block is not freed here.
        delete record;
        return;
    }
    client->EnqueueReceived(record);
}
