// Two application threads make requests on one connection while the transport
// drains it: every message arrives whole, in the order of its send number.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "simconnect/client.h"
#include "tests/simconnect/client_fixture.h"

using testsupport::Connection;

namespace {

std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

TEST(Concurrency, TwoThreadsOfRequestsArriveWholeWithRisingSendNumbers) {
#ifdef _WIN32
    // Under Wine every overlapped transfer is a round trip to the wineserver
    // (about 0.3 ms); the full count runs natively, under TSan too.
    constexpr std::uint32_t kPerThread = 20000;
#else
    constexpr std::uint32_t kPerThread = 100000;
#endif
    Connection connection;
    ASSERT_TRUE(connection.Ready());

    // The threads send faster than the server reads: a request refused for a
    // full send backlog (E_FAIL) is made again; any other answer is a failure.
    std::atomic<std::uint32_t> failures{0};
    const auto send = [&](const auto& request) {
        HRESULT result = kSimConnectFail;
        while ((result = request()) == kSimConnectFail) {
            std::this_thread::yield();
        }
        if (result != kSimConnectOk) {
            failures.fetch_add(1);
        }
    };
    std::thread writer([&] {
        for (std::uint32_t i = 0; i < kPerThread; ++i) {
            const double value = i;
            send([&] { return SimConnect_SetDataOnSimObject(connection.client, 1, 0, 0, 1, 8, &value); });
        }
    });
    std::thread requester([&] {
        for (std::uint32_t i = 0; i < kPerThread; ++i) {
            send(
                [&] { return SimConnect_RequestDataOnSimObject(connection.client, i, 0, 0, 4, 0, 0, 0, 0); });
        }
    });

    std::uint32_t lastSendId = 0;
    std::uint32_t nextValue = 0;
    std::uint32_t nextRequest = 0;
    std::uint32_t broken = 0;
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> body;
    for (std::uint32_t n = 0; n < 2 * kPerThread && broken == 0; ++n) {
        if (!connection.server.Read(16, &header)) {
            ++broken;
            break;
        }
        const std::uint32_t size = U32At(header, 0);
        const std::uint32_t id = U32At(header, 8);
        const std::uint32_t sendId = U32At(header, 12);
        if (U32At(header, 4) != 5 || sendId != lastSendId + 1 || size < 16 || size > 48 ||
            !connection.server.Read(size - 16, &body)) {
            ++broken;
            break;
        }
        lastSendId = sendId;
        if (id == 0xF0000010 && size == 44) {
            double value = 0;
            std::memcpy(&value, body.data() + 20, 8); // the test runs on little-endian machines
            broken +=
                U32At(body, 0) != 1 || U32At(body, 12) != 1 || U32At(body, 16) != 8 || value != nextValue;
            ++nextValue;
        } else if (id == 0xF000000E && size == 48) {
            broken += U32At(body, 0) != nextRequest || U32At(body, 12) != 4;
            ++nextRequest;
        } else {
            ++broken;
        }
    }
    writer.join();
    requester.join();
    EXPECT_EQ(failures.load(), 0u);
    EXPECT_EQ(broken, 0u) << "after send number " << lastSendId;
    EXPECT_EQ(nextValue, kPerThread);
    EXPECT_EQ(nextRequest, kPerThread);
    EXPECT_EQ(lastSendId, 2 * kPerThread);
}

} // namespace
