// The transport and the receive queue over real connections: the pipe (a Unix
// socket on Linux) and TCP on IPv4 and IPv6 loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "platform/stream_server.h"
#include "simconnect/client.h"
#include "tests/simconnect/client_fixture.h"
#include "tests/simconnect/client_probe.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

using platform::StreamEndpoint;
using testsupport::Bytes;
using testsupport::Connection;
using testsupport::Fetch;
using testsupport::ServerEnd;
using testsupport::WaitUntil;

namespace {

std::vector<std::uint8_t> Message(std::uint32_t size, std::uint8_t fill) {
    Bytes bytes;
    bytes.U32(size).U32(5).U32(8);
    bytes.Raw(std::vector<std::uint8_t>(size - 12, fill));
    return bytes.Get();
}

class Transport : public ::testing::TestWithParam<StreamEndpoint> {};

TEST_P(Transport, MessagesArriveInOrderAndWholeAndAreHandedOutOneAtATime) {
    Connection connection(GetParam());
    ASSERT_TRUE(connection.Ready());
    const platform::EventHandle event = platform::CreateManualResetEvent();
    connection.client->SetNotificationTargets(nullptr, 0, event);

    const std::vector<std::vector<std::uint8_t>> sent = {Message(12, 1), Message(80, 2), Message(5000, 3),
                                                         Message(44, 4)};
    std::vector<std::uint8_t> all;
    for (const auto& message : sent) {
        all.insert(all.end(), message.begin(), message.end());
    }
    ASSERT_TRUE(connection.server.Write(all)); // several messages in one write
    for (const auto& expected : sent) {
        std::vector<std::uint8_t> received;
        EXPECT_EQ(Fetch(connection.client, &received), kSimConnectOk);
        EXPECT_EQ(received, expected);
    }
    EXPECT_TRUE(platform::WaitForEvent(event, 10000));
    EXPECT_EQ(ClientProbe::ReceiveCapacity(*connection.client), 6144u)
        << "grown in 2048-byte steps to hold 5000 bytes";

    const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(&data);
    std::uint32_t size = 99;
    EXPECT_EQ(SimConnect_GetNextDispatch(connection.client, &data, &size), kSimConnectFail);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    connection.client->SetNotificationTargets(nullptr, 0, nullptr);
    platform::CloseEvent(event);
}

#ifdef _WIN32
// Linux has no window to notify; on Windows each message and the failure post the given message number.
TEST_P(Transport, TheNotificationWindowHearsOfEachMessageAndOfTheFailure) {
    const HWND window =
        CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    constexpr UINT kNotice = WM_APP + 7;
    auto countNotices = [&](int expected) {
        int seen = 0;
        WaitUntil([&] {
            MSG message;
            while (PeekMessageA(&message, window, kNotice, kNotice, PM_REMOVE)) {
                ++seen;
            }
            return seen >= expected;
        });
        return seen;
    };
    {
        Connection connection(GetParam());
        ASSERT_TRUE(connection.Ready());
        connection.client->SetNotificationTargets(window, kNotice, nullptr);
        std::vector<std::uint8_t> two = Message(16, 1);
        const std::vector<std::uint8_t> second = Message(20, 2);
        two.insert(two.end(), second.begin(), second.end());
        ASSERT_TRUE(connection.server.Write(two));
        EXPECT_EQ(countNotices(2), 2);
        connection.server.CloseReset();
        ASSERT_TRUE(WaitUntil([&] { return connection.client->IsConnectionLost(); }));
        EXPECT_EQ(countNotices(1), 1);
        connection.client->SetNotificationTargets(nullptr, 0, nullptr);
    }
    DestroyWindow(window);
}
#endif

TEST_P(Transport, AMessageTooShortForItsHeaderIsTakenOffAndAnsweredWithFail) {
    Connection connection(GetParam());
    ASSERT_TRUE(connection.Ready());
    std::vector<std::uint8_t> stream = Bytes().U32(8).U32(5).Get();
    const std::vector<std::uint8_t> next = Message(16, 2);
    stream.insert(stream.end(), next.begin(), next.end());
    ASSERT_TRUE(connection.server.Write(stream));
    ASSERT_TRUE(WaitUntil([&] { return ClientProbe::HasQueuedMessages(*connection.client); }));
    const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(&data);
    std::uint32_t size = 99;
    EXPECT_EQ(SimConnect_GetNextDispatch(connection.client, &data, &size), kSimConnectFail);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    std::vector<std::uint8_t> received;
    EXPECT_EQ(Fetch(connection.client, &received), kSimConnectOk);
    EXPECT_EQ(received, next);
}

TEST_P(Transport, AMessageSplitAtAnyByteIsQueuedOnceWhole) {
    Connection connection(GetParam());
    ASSERT_TRUE(connection.Ready());
    const std::vector<std::uint8_t> message = Message(40, 0x3C);
    for (std::size_t split = 1; split < message.size(); ++split) {
        ASSERT_TRUE(
            connection.server.Write(std::vector<std::uint8_t>(message.begin(), message.begin() + split)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // let the first part be read alone
        ASSERT_TRUE(
            connection.server.Write(std::vector<std::uint8_t>(message.begin() + split, message.end())));
        std::vector<std::uint8_t> received;
        EXPECT_EQ(Fetch(connection.client, &received), kSimConnectOk);
        EXPECT_EQ(received, message) << "split at " << split;
    }
}

TEST_P(Transport, TheLargestMessageIsTakenAndOneByteMoreEndsTheConnection) {
    Connection connection(GetParam());
    ASSERT_TRUE(connection.Ready());
    std::vector<std::uint8_t> stream = Message(41088, 5);
    const std::vector<std::uint8_t> tooLarge = Message(41089, 6);
    stream.insert(stream.end(), tooLarge.begin(), tooLarge.end());
    ASSERT_TRUE(connection.server.Write(stream));

    std::vector<std::uint8_t> received;
    EXPECT_EQ(Fetch(connection.client, &received), kSimConnectOk);
    EXPECT_EQ(received, Message(41088, 5));
    EXPECT_EQ(Fetch(connection.client, &received), kSimConnectAbort);
    EXPECT_EQ(ClientProbe::CloseReason(*connection.client), 1u);
    EXPECT_EQ(SimConnect_SetInputGroupState(connection.client, 1, 1), kSimConnectAbort);
    EXPECT_TRUE(connection.server.WaitForPeerClose());
}

TEST_P(Transport, SizeFieldsBelowFourEndTheConnection) {
    for (std::uint32_t size = 0; size < 4; ++size) {
        SCOPED_TRACE(size);
        Connection connection(GetParam());
        ASSERT_TRUE(connection.Ready());
        std::vector<std::uint8_t> stream = Message(16, 1);
        const std::vector<std::uint8_t> bad = Bytes().U32(size).U32(0).Get();
        stream.insert(stream.end(), bad.begin(), bad.end());
        ASSERT_TRUE(connection.server.Write(stream));
        std::vector<std::uint8_t> received;
        EXPECT_EQ(Fetch(connection.client, &received), kSimConnectOk);
        EXPECT_EQ(Fetch(connection.client, &received), kSimConnectAbort);
        EXPECT_EQ(ClientProbe::CloseReason(*connection.client), 2u);
    }
}

TEST_P(Transport, TheServerGoingAwayIsReportedAfterTheQueuedMessages) {
    struct Case {
        bool reset;
        std::uint32_t reason;
        HRESULT status;
    };
    std::vector<Case> cases;
    if (GetParam() == StreamEndpoint::Pipe) {
        cases = {{false, 5, static_cast<HRESULT>(0xC000014Bu)}};
    } else {
        cases = {{false, 4, static_cast<HRESULT>(0xC000013Eu)}, {true, 5, static_cast<HRESULT>(0xC000020Du)}};
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Connection connection(GetParam());
        ASSERT_TRUE(connection.Ready());
        const platform::EventHandle event = platform::CreateManualResetEvent();
        ASSERT_TRUE(connection.server.Write(Message(24, 7)));
        std::vector<std::uint8_t> received;
        ASSERT_EQ(Fetch(connection.client, &received), kSimConnectOk);
        connection.client->SetNotificationTargets(nullptr, 0,
                                                  event); // from here on only the failure signals it
        ASSERT_TRUE(connection.server.Write(Message(28, 8)));
        ASSERT_TRUE(WaitUntil([&] { return ClientProbe::HasQueuedMessages(*connection.client); }));
        if (c.reset) {
            connection.server.CloseReset();
        } else {
            connection.server.CloseOrderly();
        }
        ASSERT_TRUE(WaitUntil([&] { return connection.client->IsConnectionLost(); }));
        EXPECT_TRUE(platform::WaitForEvent(event, 10000));
        EXPECT_EQ(ClientProbe::CloseReason(*connection.client), c.reason);
        EXPECT_EQ(SimConnect_SetInputGroupState(connection.client, 1, 1), c.status);
        EXPECT_EQ(Fetch(connection.client, &received), kSimConnectOk);
        EXPECT_EQ(received, Message(28, 8));
        EXPECT_EQ(Fetch(connection.client, &received), c.status);
        EXPECT_TRUE(received.empty());
        EXPECT_EQ(Fetch(connection.client, &received), c.status) << "and stays so";
        connection.client->SetNotificationTargets(nullptr, 0, nullptr);
        platform::CloseEvent(event);
    }
}

// What a caller that sleeps on the event gets from one wake: it clears the
// event and fetches until nothing is left. woken is false when the event
// stayed silent.
struct Wake {
    bool woken = false;
    std::vector<std::vector<std::uint8_t>> messages;
    HRESULT last = kSimConnectFail; // the fetch that ended it
};

Wake WakeAndDrain(ClientClient* client, platform::EventHandle event) {
    Wake wake;
    wake.woken = platform::WaitForEvent(event, 10000);
    if (!wake.woken) {
        return wake;
    }
    platform::UnsignalEvent(event);
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::uint32_t size = 0;
        wake.last = SimConnect_GetNextDispatch(client, &data, &size);
        if (wake.last != kSimConnectOk) {
            return wake;
        }
        wake.messages.emplace_back(data, data + size);
    }
}

TEST_P(Transport, ACallerSleepingOnTheEventHearsOfEveryMessageAndOfTheLoss) {
    const std::vector<std::uint8_t> tooShort = Bytes().U32(8).U32(5).Get(); // answered like an empty queue
    const std::vector<std::vector<std::vector<std::uint8_t>>> cases = {
        {Message(24, 1)}, {tooShort, Message(24, 2)}, {tooShort}, {Message(16, 3), tooShort, tooShort}};
    for (const auto& written : cases) {
        SCOPED_TRACE(written.size());
        Connection connection(GetParam());
        ASSERT_TRUE(connection.Ready());
        const platform::EventHandle event = platform::CreateManualResetEvent();
        connection.client->SetNotificationTargets(nullptr, 0, event);
        std::vector<std::uint8_t> stream;
        std::vector<std::vector<std::uint8_t>> expected;
        for (const auto& message : written) {
            stream.insert(stream.end(), message.begin(), message.end());
            if (message.size() >= 12) {
                expected.push_back(message);
            }
        }
        ASSERT_TRUE(connection.server.Write(stream));
        std::vector<std::vector<std::uint8_t>> received;
        while (received.size() < expected.size()) {
            const Wake wake = WakeAndDrain(connection.client, event);
            ASSERT_TRUE(wake.woken) << "messages wait unheard of";
            EXPECT_EQ(wake.last, kSimConnectFail);
            received.insert(received.end(), wake.messages.begin(), wake.messages.end());
        }
        EXPECT_EQ(received, expected);

        // From here on the loss must wake the caller.
        connection.server.CloseOrderly();
        HRESULT last = kSimConnectFail;
        for (int wakes = 0; wakes < 4 && last == kSimConnectFail; ++wakes) {
            const Wake wake = WakeAndDrain(connection.client, event);
            ASSERT_TRUE(wake.woken) << "the loss went unheard of";
            EXPECT_TRUE(wake.messages.empty());
            last = wake.last;
        }
        EXPECT_LT(last, 0);
        EXPECT_NE(last, kSimConnectFail);
        connection.client->SetNotificationTargets(nullptr, 0, nullptr);
        platform::CloseEvent(event);
    }
}

TEST_P(Transport, TeardownWhileMessagesPourInLeavesNothingBehind) {
    std::mt19937 random(12345);
    for (int round = 0; round < 40; ++round) {
        Connection connection(GetParam());
        ASSERT_TRUE(connection.Ready());
        // The server writes until the client's end is gone.
        std::thread server([&] {
            const std::vector<std::uint8_t> burst = Message(64, 1);
            std::vector<std::uint8_t> many;
            for (int i = 0; i < 64; ++i) {
                many.insert(many.end(), burst.begin(), burst.end());
            }
            while (connection.server.Write(many)) {
            }
        });
        for (int i = 0; i < 20; ++i) {
            SimConnect_SetInputGroupState(connection.client, 1, 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        TearDownClient(connection.client);
        connection.client = nullptr;
        server.join();
    }
}

// A flood that the caller does not fetch stops being read once its backlog is
// full, and is handed out whole and in order once the caller fetches.
TEST_P(Transport, AFloodIsHeldBackAtTheBacklogLimitAndNothingIsLost) {
    constexpr std::uint32_t kCount = 300000;
    constexpr std::uint32_t kSize = 16;
    Connection connection(GetParam());
    ASSERT_TRUE(connection.Ready());
    std::vector<std::uint8_t> flood;
    flood.reserve(std::size_t{kCount} * kSize);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        const std::vector<std::uint8_t> message = Bytes().U32(kSize).U32(5).U32(8).U32(i).Get();
        flood.insert(flood.end(), message.begin(), message.end());
    }
    std::thread server([&] { EXPECT_TRUE(connection.server.Write(flood)); });
    ASSERT_TRUE(
        WaitUntil([&] { return ClientProbe::ReceivedBacklog(*connection.client) > kReceiveBacklogLimit; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // room for reads that should not happen
    // At most the one read that crossed the limit: a full 2048-byte buffer of messages.
    const std::uint64_t oneRead = 2048 / kSize * (kSize + sizeof(MessageRecord));
    EXPECT_LE(ClientProbe::ReceivedBacklog(*connection.client), kReceiveBacklogLimit + oneRead);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        std::vector<std::uint8_t> received;
        ASSERT_EQ(Fetch(connection.client, &received), kSimConnectOk) << "message " << i;
        ASSERT_EQ(received, Bytes().U32(kSize).U32(5).U32(8).U32(i).Get());
    }
    server.join();
    EXPECT_EQ(ClientProbe::ReceivedBacklog(*connection.client), 0u);
}

// A server that stops reading: once the send backlog is full requests fail
// with E_FAIL; what was accepted arrives whole and in order when it reads again.
TEST_P(Transport, RequestsFailOnceTheSendBacklogIsFull) {
    Connection connection(GetParam());
    ASSERT_TRUE(connection.Ready());
    std::uint32_t accepted = 0;
    HRESULT result = kSimConnectOk;
    while (accepted < 3000000 &&
           (result = SimConnect_SetInputGroupState(connection.client, 1, accepted)) == kSimConnectOk) {
        ++accepted;
    }
    // The backlog itself is not read here: a write in flight may finish
    // between the refusal and the look, taking it back below the limit.
    ASSERT_EQ(result, kSimConnectFail) << "no bound after " << accepted << " requests";
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(connection.server.Read(std::size_t{accepted} * 24, &bytes, 60000));
    for (std::uint32_t i = 0; i < accepted; ++i) {
        ASSERT_EQ(LoadU32(bytes.data() + i * 24 + 12), i + 1) << "send number";
        ASSERT_EQ(LoadU32(bytes.data() + i * 24 + 20), i) << "state";
    }
    EXPECT_TRUE(WaitUntil([&] { return ClientProbe::SendBacklog(*connection.client) == 0; }));
    EXPECT_EQ(SimConnect_SetInputGroupState(connection.client, 1, 7), kSimConnectOk);
    ASSERT_TRUE(connection.server.Read(24, &bytes));
    EXPECT_EQ(LoadU32(bytes.data() + 12), accepted + 1) << "a refused request used up no number";
}

// A burst of requests goes out gathered; however the server cuts the bytes,
// they are the requests whole, in order, with rising send numbers.
TEST_P(Transport, ABurstOfRequestsArrivesWholeAndInOrderWhereverTheServerSplitsIt) {
    constexpr std::uint32_t kBurst = 6;
    constexpr std::size_t kBytes = std::size_t{kBurst} * 24;
    Connection connection(GetParam());
    ASSERT_TRUE(connection.Ready());
    std::uint32_t state = 0;
    for (std::size_t split = 1; split < kBytes; ++split) {
        SCOPED_TRACE(split);
        const std::uint32_t firstNumber = ClientProbe::SendCounter(*connection.client) + 1;
        for (std::uint32_t i = 0; i < kBurst; ++i) {
            ASSERT_EQ(SimConnect_SetInputGroupState(connection.client, 1, state + i), kSimConnectOk);
        }
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> rest;
        ASSERT_TRUE(connection.server.Read(split, &bytes));
        ASSERT_TRUE(connection.server.Read(kBytes - split, &rest));
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        for (std::uint32_t i = 0; i < kBurst; ++i) {
            const std::uint8_t* message = bytes.data() + i * 24;
            ASSERT_EQ(LoadU32(message), 24u);
            ASSERT_EQ(LoadU32(message + 12), firstNumber + i) << "send number";
            ASSERT_EQ(LoadU32(message + 20), state + i) << "state";
        }
        state += kBurst;
    }
    EXPECT_TRUE(WaitUntil([&] { return ClientProbe::SendBacklog(*connection.client) == 0; }));
}

// The server goes away while a large gathered write is stuck half-sent: the
// loss is reported as for any failed transfer, and every record (the ones in
// the write and the ones still queued) is freed, which the leak checker sees.
TEST_P(Transport, AConnectionLostDuringAGatheredWriteIsReportedAndFreesEveryRecord) {
    Connection connection(GetParam());
    ASSERT_TRUE(connection.Ready());
    const double values[64] = {};
    // The server does not read: the socket buffers fill and the write in flight stalls.
    while (ClientProbe::SendBacklog(*connection.client) < 256 * 1024) {
        ASSERT_EQ(SimConnect_SetDataOnSimObject(connection.client, 1, 0, 0, 64, 8, values), kSimConnectOk);
    }
    ASSERT_FALSE(ClientProbe::WriteIdle(*connection.client));
    if (GetParam() == StreamEndpoint::Pipe) {
        connection.server.CloseOrderly();
    } else {
        connection.server.CloseReset();
    }
    ASSERT_TRUE(WaitUntil([&] { return connection.client->IsConnectionLost(); }));
    // Which transfer sees the end first, and as what, is the system's affair
    // (a reset, a broken or closing pipe, an orderly end); it is a failure.
    const HRESULT status = SimConnect_SetInputGroupState(connection.client, 1, 1);
    EXPECT_LT(status, 0);
    EXPECT_NE(status, kSimConnectFail);
    std::vector<std::uint8_t> received;
    EXPECT_EQ(Fetch(connection.client, &received), status);
}

// The simulator sends its quit and closes at once while requests are being
// written: a write may meet the closed end before the quit is read. The quit
// must still be handed out, and the loss only after it. A race: many rounds.
TEST_P(Transport, AQuitSentJustBeforeTheCloseIsHandedOutEvenWhenAWriteFailsFirst) {
#ifdef _WIN32
    if (GetParam() != StreamEndpoint::Pipe) {
        // The writes reaching the closed socket draw a reset, and on Windows a
        // reset throws away what the socket had not handed out yet.
        GTEST_SKIP();
    }
#endif
    const std::vector<std::uint8_t> quit = Bytes().U32(12).U32(5).U32(3).Get();
#ifdef _WIN32
    constexpr int kRounds = 150; // the completions' threads line up less often
#else
    constexpr int kRounds = 60;
#endif
    int quitsLost = 0;
    for (int round = 0; round < kRounds; ++round) {
        Connection connection(GetParam());
        ASSERT_TRUE(connection.Ready());
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            const double value = 0.25;
            while (!stop.load() &&
                   SimConnect_SetDataOnSimObject(connection.client, 1, 0, 0, 0, 8, &value) == kSimConnectOk) {
                if (ClientProbe::SendBacklog(*connection.client) > 64 * 1024) {
                    std::this_thread::yield(); // writes in flight, not a backlog refused
                }
            }
        });
        // Some writes have gone out before the quit comes.
        std::vector<std::uint8_t> bytes;
        const bool quitSent = connection.server.Read(4096, &bytes) && connection.server.Write(quit);
        connection.server.CloseOrderly();
        // Fetched as the program's event thread does, from the moment the
        // loss could show: whatever came before it must come first.
        std::vector<std::vector<std::uint8_t>> received;
        HRESULT last = kSimConnectOk;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((last == kSimConnectOk || last == kSimConnectFail) &&
               std::chrono::steady_clock::now() < deadline) {
            const std::uint8_t* data = nullptr;
            std::uint32_t size = 0;
            last = SimConnect_GetNextDispatch(connection.client, &data, &size);
            if (last == kSimConnectOk) {
                received.emplace_back(data, data + size);
            } else {
                std::this_thread::yield();
            }
        }
        stop = true;
        writer.join();
        ASSERT_TRUE(quitSent);
        EXPECT_LT(last, 0);
        EXPECT_NE(last, kSimConnectFail);
        if (received != std::vector<std::vector<std::uint8_t>>{quit}) {
            ++quitsLost;
        }
    }
    EXPECT_EQ(quitsLost, 0) << "of " << kRounds << " quits";
}

INSTANTIATE_TEST_SUITE_P(Kinds, Transport,
                         ::testing::Values(StreamEndpoint::Pipe, StreamEndpoint::Tcp4, StreamEndpoint::Tcp6),
                         [](const ::testing::TestParamInfo<StreamEndpoint>& info) {
                             return info.param == StreamEndpoint::Pipe   ? std::string("Pipe")
                                    : info.param == StreamEndpoint::Tcp4 ? std::string("Ipv4")
                                                                         : std::string("Ipv6");
                         });

TEST(Connect, FailedAttemptsLeaveAClosedClientWithOneReference) {
    std::string deadPort;
    {
        ServerEnd gone(StreamEndpoint::Tcp4);
        deadPort = gone.Port();
    }
    struct Case {
        const char* name;
        std::uint32_t kind;
        std::uint32_t family;
        std::string address;
        std::string port;
    };
    const Case cases[] = {
        {"nobody listening", 0, 2, "127.0.0.1", deadPort},
        {"unknown family", 0, 7, "127.0.0.1", deadPort},
        {"unresolvable address", 0, 2, "no such host.invalid", "500"},
        {"no such pipe", 1, 0, "", "pitchwork-no-such-pipe"},
        {"remote pipe server", 1, 0, "faraway", ""},
        {"unknown transport kind", 5, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* client = new ClientClient(c.kind);
        EXPECT_TRUE(client->Connect(c.family, c.address.c_str(), c.port.c_str(), 41088, false));
        EXPECT_EQ(ClientProbe::State(*client), 0u);
        EXPECT_EQ(ClientProbe::RefCount(*client), 1);
        EXPECT_EQ(SimConnect_SetInputGroupState(client, 1, 1), kSimConnectOk) << "dropped without a report";
        TearDownClient(client);
    }
}

TEST(Connect, ConnectionIdsSkipZeroWhenTheCounterWraps) {
    ClientProbe::SetConnectionIdCounter(0xFFFFFFFEu);
    Connection first;
    ASSERT_TRUE(first.Ready());
    EXPECT_EQ(first.client->ConnectionIdValue(), 0xFFFFFFFFu);
    Connection second;
    ASSERT_TRUE(second.Ready());
    EXPECT_EQ(second.client->ConnectionIdValue(), 1u);
}

// A transfer that cannot even start must not leave a connection that answers
// success while nothing moves.
TEST(Connect, ATransferThatFailsAtOnceEndsTheConnection) {
    for (const bool viaWrite : {false, true}) {
        SCOPED_TRACE(viaWrite);
        auto* client = new ClientClient(0);
        ClientProbe::Attach(*client, 0x7FFFFFF0u, 41088, false); // no stream has this handle
        client->Reset();
        ASSERT_EQ(ClientProbe::State(*client), 2u);
        if (viaWrite) {
            EXPECT_EQ(SimConnect_SetInputGroupState(client, 1, 1), kSimConnectOk);
        } else {
            ClientProbe::StartRead(*client);
        }
        EXPECT_TRUE(client->IsConnectionLost());
        EXPECT_NE(ClientProbe::CloseReason(*client), 0u);
        const HRESULT status = SimConnect_SetInputGroupState(client, 1, 1);
        EXPECT_LT(status, 0);
        EXPECT_NE(status, kSimConnectFail);
        const std::uint8_t* data = nullptr;
        std::uint32_t size = 0;
        EXPECT_EQ(SimConnect_GetNextDispatch(client, &data, &size), status);
        EXPECT_EQ(ClientProbe::RefCount(*client), 1) << "the failed start gave its reference back";
        TearDownClient(client);
    }
}

#ifndef _WIN32
// A server that listens but never accepts: once its queue is full every open
// answers "busy". The attempt must give up after its one wait, not loop.
TEST(Connect, APipeThatStaysBusyFailsTheAttempt) {
    const std::string name = "pitchwork-busy-" + std::to_string(::getpid());
    std::string error;
    const auto listener = platform::ListenPipe("\\\\.\\pipe\\" + name, &error);
    ASSERT_NE(listener, nullptr) << error;
    std::vector<platform::StreamHandle> queued;
    for (;;) {
        platform::StreamHandle stream = platform::kNoStream;
        const std::uint32_t opened = platform::OpenPipe(("\\\\.\\pipe\\" + name).c_str(), &stream);
        if (opened != 0) {
            ASSERT_EQ(opened, 231u);
            break;
        }
        queued.push_back(stream);
        ASSERT_LT(queued.size(), 10000u);
    }
    auto* client = new ClientClient(1);
    // Shared with the thread, which outlives this test when the open hangs.
    auto failed = std::make_shared<std::promise<bool>>();
    std::future<bool> result = failed->get_future();
    std::thread([failed, client, name] {
        failed->set_value(client->Connect(0, "", name.c_str(), 41088, false));
    }).detach();
    // Far beyond the one 5 s wait: a hang shows here instead of stalling the run.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the open never ended";
    EXPECT_TRUE(result.get());
    TearDownClient(client);
    for (const platform::StreamHandle stream : queued) {
        platform::CloseStream(stream, platform::StreamKind::Pipe);
    }
    listener->Stop();
}
#endif

} // namespace
