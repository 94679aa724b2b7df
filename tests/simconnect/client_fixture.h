#pragma once

// A ClientClient connected to a ServerEnd, torn down as the open
// sequence does, waiting until every reference is gone so that leak and race
// checkers see the whole life of the transport.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "simconnect/client.h"
#include "tests/simconnect/message_bytes.h"
#include "tests/support/server_end.h"

namespace testsupport {

// Polls until the condition holds; false after the time-out.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Fetches the next message, waiting for it to arrive; answers the fetch's result.
inline HRESULT Fetch(ClientClient* client, std::vector<std::uint8_t>* message) {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    HRESULT result = kSimConnectFail;
    WaitUntil([&] {
        result = SimConnect_GetNextDispatch(client, &data, &size);
        return result != kSimConnectFail;
    });
    message->assign(data, data + size);
    return result;
}

// The transport the simulator's own machine uses.
inline platform::StreamEndpoint LocalKind() {
    return platform::StreamEndpoint::Pipe;
}

class Connection {
public:
    explicit Connection(platform::StreamEndpoint kind = LocalKind(), std::uint32_t maxReceiveSize = 41088,
                        bool disableNagle = false)
        : server(kind), baseline_(LiveTransportCount.load()) {
        if (!server.Listening()) {
            return;
        }
        client = new ClientClient(server.TransportKind());
        if (client->Connect(server.Family(), server.Address().c_str(), server.Port().c_str(), maxReceiveSize,
                            disableNagle) ||
            !server.Accept()) {
            TearDownClient(client);
            client = nullptr;
        }
    }

    ~Connection() {
        if (client != nullptr) {
            TearDownClient(client);
        }
        EXPECT_TRUE(WaitUntil([&] { return LiveTransportCount.load() <= baseline_; }))
            << "a transport outlived its teardown";
    }

    bool Ready() const { return client != nullptr; }

    // Reads the next message as the server received it.
    std::vector<std::uint8_t> ReadMessage(std::size_t size) {
        std::vector<std::uint8_t> bytes;
        server.Read(size, &bytes);
        return bytes;
    }

    ServerEnd server;
    ClientClient* client = nullptr;

private:
    std::int32_t baseline_;
};

} // namespace testsupport
