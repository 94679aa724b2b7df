/*
 * Hands out, gives back and submits the buffers in which requests are built. When the client is
 * in-process, buffers come from the host's allocation callback and are tracked in
 * OutstandingBuffers until a submit sends them all through the send callback. Otherwise they are
 * carved in order from the client's fixed staging area, and a submit copies every staged byte into
 * one record queued for the transport. The staging area is kept zeroed past its write point by
 * release and submit, which is why a staged buffer is not cleared on acquire.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include "simconnect/send_staging.h"

#include "simconnect/connection.h"

namespace {

// Send numbers start at 1 and skip 0 on wraparound: a counter at 0xFFFFFFFF gives 0, which becomes
// 1. The counter moves even for a buffer released later, which leaves a gap in the numbers.
void Stamp(std::uint32_t& sendCounter, std::uint8_t* buffer) {
    std::uint32_t number = sendCounter + 1;
    if (number == 0) {
        number = 1;
    }
    sendCounter = number;
    StoreU32(buffer + MessageHeader::dwSendID, number);
}

} // namespace

int AcquireSendBuffer(ClientClient* client, std::uint8_t** buffer, std::uint32_t size) {
    *buffer = nullptr;
    if (client == nullptr || client->StagingStart == nullptr) {
        return 1;
    }
    if (client->IsConnectionLost()) {
        return 2;
    }
    if (client->InProcessActive.load(std::memory_order_acquire)) {
        auto* hostBuffer = static_cast<std::uint8_t*>(
            client->AllocCallback(client->InProcessKey, client->ConnectionIdValue(), size));
        if (hostBuffer != nullptr) {
            try {
                client->OutstandingBuffers.emplace_back(hostBuffer, size);
            } catch (const std::bad_alloc&) {
                // Untracked it could never be sent or freed: give it back and use the staging area.
                client->FreeCallback(client->InProcessKey, client->ConnectionIdValue(), hostBuffer);
                hostBuffer = nullptr;
            }
        }
        // A null host buffer, or one that could not be tracked, falls through to the staging area
        // below.
        if (hostBuffer != nullptr) {
            // Host memory is zeroed here, while staged memory was zeroed in advance.
            std::memset(hostBuffer, 0, size);
            Stamp(client->SendCounter, hostBuffer);
            *buffer = hostBuffer;
            return 0;
        }
    }
    // A server that stopped reading must not let the requests grow the process.
    if (client->SendBacklogFull()) {
        return 1;
    }
    // Room is what is left of kStagingCapacity after the bytes already staged. A larger message
    // fails at once rather than waiting for a submit.
    const std::uint32_t used = static_cast<std::uint32_t>(client->StagingWrite - client->StagingStart);
    const std::uint32_t room = kStagingCapacity - used;
    // A buffer shorter than its header could not even be stamped.
    if (room < size || size < MessageHeader::kBytes) {
        return 1;
    }
    std::uint8_t* staged = client->StagingWrite;
    Stamp(client->SendCounter, staged);
    // Advancing the write point reserves the buffer.
    client->StagingWrite += size;
    *buffer = staged;
    return 0;
}

int ReleaseSendBuffer(ClientClient* client, std::uint8_t* buffer, std::uint32_t size) {
    if (client == nullptr || client->StagingStart == nullptr || buffer == nullptr) {
        return 1;
    }
    if (client->InProcessActive.load(std::memory_order_acquire)) {
        auto& outstanding = client->OutstandingBuffers;
        for (auto entry = outstanding.begin(); entry != outstanding.end(); ++entry) {
            // Both pointer and size must match an outstanding entry. Otherwise the buffer is
            // checked against the staging bounds below.
            if (entry->first == buffer && entry->second == size) {
                client->FreeCallback(client->InProcessKey, client->ConnectionIdValue(), buffer);
                outstanding.erase(entry);
                return 0;
            }
        }
    }
    // Only a buffer inside the staged bytes can be given back there.
    if (buffer < client->StagingStart || buffer > client->StagingWrite ||
        size > static_cast<std::uint32_t>(client->StagingStart + kStagingCapacity - buffer)) {
        return 1;
    }
    // Everything staged from buffer on is discarded: zero all of it, not just
    // size bytes, or a later buffer would be handed out with stale bytes in it.
    const std::uint8_t* end = buffer + size > client->StagingWrite ? buffer + size : client->StagingWrite;
    std::memset(buffer, 0, static_cast<std::size_t>(end - buffer));
    client->StagingWrite = buffer;
    return 0;
}

int SubmitSendBuffer(ClientClient* client) {
    if (client == nullptr) {
        return 1;
    }
    if (client->InProcessActive.load(std::memory_order_acquire)) {
        // Every outstanding host buffer goes out in the order it was acquired, then the list is
        // emptied.
        for (const auto& [hostBuffer, size] : client->OutstandingBuffers) {
            client->SendCallback(client->InProcessKey, client->ConnectionIdValue(), size, hostBuffer);
        }
        client->OutstandingBuffers.clear();
    }
    const std::uint32_t staged = static_cast<std::uint32_t>(client->StagingWrite - client->StagingStart);
    // This answer also covers an in-process submit that sent host buffers but staged nothing.
    if (staged == 0) {
        return 1;
    }
    auto* copy = static_cast<std::uint8_t*>(std::malloc(staged));
    if (copy == nullptr) {
        // On a failed copy, or below on a missing record, the staged bytes stay in place and go
        // out with the next submit that succeeds.
        return 1;
    }
    std::memcpy(copy, client->StagingStart, staged);
    MessageRecord* record = client->TakeSendRecord();
    if (record == nullptr) {
        std::free(copy);
        return 1;
    }
    record->data = copy;
    record->size = staged;
    client->QueueSend(record);
    // Rewinding and zeroing come only after queueing, which keeps the area zeroed past its write
    // point for the next acquire.
    client->StagingWrite = client->StagingStart;
    std::memset(client->StagingStart, 0, staged);
    return 0;
}

int GetConnectionError(ClientClient* client, std::uint32_t* systemError, std::uint32_t* status) {
    if (client != nullptr) {
        *status = client->CloseStatus.load(std::memory_order_acquire);
        *systemError = client->CloseSystemError.load(std::memory_order_relaxed);
    }
    // With a null client the outputs keep whatever the caller put in them.
    return 1;
}
