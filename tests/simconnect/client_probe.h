#pragma once

// The tests' one window into the client's private state: what they check, and
// the few pokes that put a client where a test needs it. Befriended by the
// client's classes; nothing in the product calls it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "simconnect/client.h"

class ClientProbe {
public:
    // The transport.
    static std::uint32_t State(const CClient& transport) {
        return transport.State.load(std::memory_order_acquire);
    }
    static std::uint32_t CloseReason(const CClient& transport) {
        return transport.CloseReason.load(std::memory_order_acquire);
    }
    static std::int32_t RefCount(const CClient& transport) {
        return transport.RefCount.load(std::memory_order_acquire);
    }
    static std::uint32_t ReceiveCapacity(const CClient& transport) { return transport.ReceiveCapacity; }
    static std::uint64_t ReceivedBacklog(const CClient& transport) {
        return transport.ReceivedBacklog.load(std::memory_order_acquire);
    }
    static std::uint64_t SendBacklog(const CClient& transport) {
        return transport.SendBacklog.load(std::memory_order_acquire);
    }
    // No write (nor its hand-over to the completion side) is in flight.
    static bool WriteIdle(CClient& transport) {
        std::lock_guard<std::mutex> lock(transport.StateLock);
        return !transport.WriteInProgress;
    }
    static std::uint32_t SpareSendRecords(CClient& transport) {
        std::lock_guard<std::mutex> lock(transport.SendQueueLock);
        return transport.SpareCount;
    }

    // The number the next connection id follows.
    static void SetConnectionIdCounter(std::uint32_t value) { CClient::ConnectionIdCounter.store(value); }

    // Takes over a stream (or none) as a successful connect does, without a read.
    static void Attach(CClient& transport, platform::StreamHandle handle, std::uint32_t maxReceiveSize,
                       bool disableNagle) {
        transport.Attach(handle, maxReceiveSize, disableNagle);
    }
    static void StartRead(CClient& transport) { transport.StartRead(); }

    // The framing, fed as a read fills the receive buffer: at most its free
    // tail at a time. Answers how many of count bytes went in.
    static std::size_t Receive(CClient& transport, const std::uint8_t* bytes, std::size_t count) {
        const std::size_t room =
            transport.ReceiveCapacity - static_cast<std::size_t>(transport.DataEnd - transport.ReceiveBuffer);
        count = std::min(count, room);
        if (count != 0) {
            std::memcpy(transport.DataEnd, bytes, count);
            transport.DataEnd += count;
        }
        return count;
    }
    // One extraction; on 0 message holds the message cut out.
    static std::uint32_t Extract(CClient& transport, std::vector<std::uint8_t>* message) {
        const std::uint32_t answer = transport.ExtractMessage(transport.Slot);
        if (answer == 0) {
            message->assign(transport.Slot->data, transport.Slot->data + transport.Slot->size);
        }
        return answer;
    }
    static std::uint32_t SlotCapacity(const CClient& transport) { return transport.Slot->capacity; }

    // The connection.
    static bool HasQueuedMessages(ClientClient& client) {
        {
            std::lock_guard<std::mutex> dispatch(client.DispatchLock);
            if (client.FetchedHead != nullptr) {
                return true;
            }
        }
        std::lock_guard<std::mutex> lock(client.ReceiveQueueLock);
        return client.ReceiveQueueHead != nullptr;
    }
    static const std::uint8_t* StagingArea(const ClientClient& client) { return client.StagingArea; }
    static std::uint32_t StagedBytes(const ClientClient& client) {
        return static_cast<std::uint32_t>(client.StagingWrite - client.StagingStart);
    }
    static std::uint32_t SendCounter(const ClientClient& client) { return client.SendCounter; }
    static void SetSendCounter(ClientClient& client, std::uint32_t value) { client.SendCounter = value; }

    // The in-process way.
    static void CheckOpenReply(ClientClient& client, const std::vector<std::uint8_t>& reply,
                               std::uint32_t size) {
        client.CheckOpenReply(reply.data(), size);
    }
    static std::uint32_t InProcessKey(const ClientClient& client) { return client.InProcessKey; }
    static std::uint32_t InProcessStage(const ClientClient& client) { return client.InProcessStage; }
    static std::vector<std::uint8_t> RegistrationBlock(const ClientClient& client) {
        return {std::begin(client.RegistrationBlock), std::end(client.RegistrationBlock)};
    }
    static bool InProcessActive(const ClientClient& client) { return client.InProcessActive.load(); }
    static std::size_t OutstandingHostBuffers(const ClientClient& client) {
        return client.OutstandingBuffers.size();
    }

    // The first of the live clients, or null.
    static ClientClient* FirstListedClient() {
        std::lock_guard<std::mutex> lock(ClientListLock());
        return ClientClient::ListFirst;
    }
};
