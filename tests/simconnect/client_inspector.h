#pragma once

// The tests' one window into the client's private state: what they check, and
// the few pokes that put a client where a test needs it. Befriended by the
// client's classes; nothing in the product calls it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "simconnect/client.h"

class ClientInspector {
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
};
