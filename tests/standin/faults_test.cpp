// Each fault the stand-in injects, as a client sees it on the wire.
#include "tests/standin/test_client.h"
#include "tests/support/standin.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace standintest {
namespace {

using testsupport::StandinProcess;

constexpr std::uint32_t kRecvOpen = 2;
constexpr std::uint32_t kRecvEvent = 4;

struct FaultCase {
    const char* command;
    Via via;
    // Runs once the client's open message was answered.
    std::function<void(TestClient&)> check;
};

void ExpectEnd(TestClient& client, std::size_t bytesBefore, long how) {
    Bytes rest;
    long ended = 99;
    ASSERT_TRUE(client.WaitEnd(&rest, &ended));
    EXPECT_EQ(rest.size(), bytesBefore);
    EXPECT_EQ(ended, how);
}

void ExpectReset(TestClient& client) {
    Bytes rest;
    long how = 99;
    ASSERT_TRUE(client.WaitEnd(&rest, &how));
    EXPECT_TRUE(rest.empty());
#ifndef _WIN32
    // Wine now and then completes a read on a reset socket as an orderly end.
    EXPECT_EQ(how, -1);
#endif
    EXPECT_FALSE(client.SendRaw(Message(kSubscribeToSystemEvent, 2, U32(1) + Text("SimStart"))));
}

std::vector<FaultCase> Cases() {
    return {
        {"fault oversize", Via::Tcp4,
         [](TestClient& client) {
             Bytes message;
             ASSERT_TRUE(client.Receive(&message));
             EXPECT_EQ(message.size(), 41089u);
             EXPECT_EQ(ReadU32(message, 0), 41089u);
         }},
        {"fault oversize 100000", Via::Pipe,
         [](TestClient& client) {
             Bytes message;
             ASSERT_TRUE(client.Receive(&message));
             EXPECT_EQ(message.size(), 100000u);
         }},
        {"fault undersize", Via::Tcp4,
         [](TestClient& client) {
             Bytes bytes;
             ASSERT_TRUE(client.ReceiveBytes(12, &bytes));
             EXPECT_EQ(ReadU32(bytes, 0), 3u);
         }},
        {"fault undersize 0", Via::Tcp6,
         [](TestClient& client) {
             Bytes bytes;
             ASSERT_TRUE(client.ReceiveBytes(12, &bytes));
             EXPECT_EQ(ReadU32(bytes, 0), 0u);
         }},
        {"fault huge", Via::Tcp4,
         [](TestClient& client) {
             Bytes message;
             ASSERT_TRUE(client.Receive(&message));
             EXPECT_EQ(message.size(), 2u * 1024 * 1024);
             EXPECT_EQ(ReadU32(message, 0), 2u * 1024 * 1024);
         }},
        // Ten bytes of a 24-byte message, then the orderly end of the stream.
        {"fault cut", Via::Tcp4,
         [](TestClient& client) {
             Bytes rest;
             long how = 99;
             ASSERT_TRUE(client.WaitEnd(&rest, &how));
             ASSERT_EQ(rest.size(), 10u);
             EXPECT_EQ(ReadU32(rest, 0), 24u);
             EXPECT_EQ(how, 0);
             EXPECT_TRUE(client.SendRaw(Message(kSubscribeToSystemEvent, 2, U32(1) + Text("SimStart"))));
         }},
        {"fault cut", Via::Pipe, [](TestClient& client) { ExpectEnd(client, 10, 0); }},
        // The end inside the next size field.
        {"fault cut 2", Via::Pipe, [](TestClient& client) { ExpectEnd(client, 2, 0); }},
        // Sizes a framing must accept although no real message is that short.
        {"fault size 11", Via::Tcp4,
         [](TestClient& client) {
             Bytes message;
             ASSERT_TRUE(client.Receive(&message));
             EXPECT_EQ(message.size(), 11u);
             EXPECT_EQ(ReadU32(message, 4), 5u); // a header as far as it goes
         }},
        {"fault size 4", Via::Pipe,
         [](TestClient& client) {
             Bytes message;
             ASSERT_TRUE(client.Receive(&message));
             EXPECT_EQ(message.size(), 4u);
         }},
        // A header that promises far more than ever comes.
        {"fault header 4294967295", Via::Tcp4,
         [](TestClient& client) {
             Bytes bytes;
             ASSERT_TRUE(client.ReceiveBytes(16, &bytes));
             EXPECT_EQ(ReadU32(bytes, 0), 0xFFFFFFFFu);
             EXPECT_EQ(ReadU32(bytes, 8), kRecvEvent);
         }},
        // Every event of a flood, whole and in order.
        {"flood 5000", Via::Pipe,
         [](TestClient& client) {
             for (std::uint32_t i = 0; i < 5000; ++i) {
                 Bytes event;
                 ASSERT_TRUE(client.Receive(&event));
                 ASSERT_EQ(event.size(), 24u);
                 ASSERT_EQ(ReadU32(event, 8), kRecvEvent);
                 ASSERT_EQ(ReadU32(event, 20), i);
             }
         }},
        // A reset, unlike an orderly end, fails the next write at once; a pipe has
        // no reset and just closes.
        {"fault reset", Via::Tcp4, ExpectReset},
        {"fault reset", Via::Tcp6, ExpectReset},
        {"fault reset", Via::Pipe, [](TestClient& client) { ExpectEnd(client, 0, 0); }},
    };
}

std::uint16_t PortFor(Via via, const StandinProcess& standin) {
    return via == Via::Tcp4 ? standin.Tcp4Port() : via == Via::Tcp6 ? standin.Tcp6Port() : 0;
}

TEST(Faults, EachFaultReachesTheClient) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Start());
    const auto cases = Cases();
    for (const auto& fault : cases) {
        SCOPED_TRACE(std::string(fault.command) + " over " + ViaName(fault.via));
        TestClient client;
        ASSERT_TRUE(client.Connect(fault.via, standin.PipeName(), PortFor(fault.via, standin)));
        ASSERT_TRUE(client.Send(kOpen, OpenPayload()));
        Bytes reply;
        ASSERT_TRUE(client.ReceiveId(kRecvOpen, &reply));
        ASSERT_TRUE(standin.Command(fault.command)) << standin.LastAnswer();
        fault.check(client);
        client.Close();
        ASSERT_TRUE(standin.Command("waitfor disconnect " + std::to_string(&fault - cases.data() + 1)));
    }
    EXPECT_EQ(standin.Finish(), 0);

    std::vector<std::string> logged;
    for (const auto& entry : standin.Log("fault")) {
        logged.push_back(entry.Str("kind"));
    }
    EXPECT_EQ(logged, (std::vector<std::string>{"oversize", "oversize", "undersize", "undersize", "huge",
                                                "cut", "cut", "cut", "size", "size", "header", "flood",
                                                "reset", "reset", "reset"}));
}

// With --close-on-open a client's open message is never answered: the stand-in hangs up.
TEST(Faults, CloseOnOpenHangsUpInsteadOfAnswering) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Start({"--close-on-open", "--no-tcp6"}));
    for (Via via : {Via::Pipe, Via::Tcp4}) {
        SCOPED_TRACE(ViaName(via));
        TestClient client;
        ASSERT_TRUE(client.Connect(via, standin.PipeName(), PortFor(via, standin)));
        ASSERT_TRUE(client.Send(kOpen, OpenPayload()));
        ExpectEnd(client, 0, 0);
    }
    EXPECT_EQ(standin.Finish(), 0);
    EXPECT_EQ(standin.Log("fault").size(), 2u);
    EXPECT_TRUE(standin.Log("out").empty());
}

// Split writes reach the client in pieces and still whole.
TEST(Faults, SplitWritesArriveInPiecesAndIntact) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Start({"--no-tcp6", "--no-pipe"}));
    TestClient client;
    ASSERT_TRUE(client.Connect(Via::Tcp4, "", standin.Tcp4Port()));
    ASSERT_TRUE(standin.Command("waitfor connect"));
    ASSERT_TRUE(standin.Command("fault split"));
    ASSERT_TRUE(client.Send(kOpen, OpenPayload()));
    Bytes reply;
    ASSERT_TRUE(client.Receive(&reply));
    EXPECT_EQ(reply.size(), 308u);
    EXPECT_EQ(ReadU32(reply, 8), kRecvOpen);
    EXPECT_GT(client.ReadCount(), 1u);

    ASSERT_TRUE(standin.Command("fault unsplit"));
    ASSERT_TRUE(standin.Command("event 3 4"));
    Bytes event;
    ASSERT_TRUE(client.Receive(&event));
    EXPECT_EQ(ReadU32(event, 16), 3u);
    EXPECT_EQ(ReadU32(event, 20), 4u);
    client.Close();
    EXPECT_EQ(standin.Finish(), 0);
}

// While stalled the stand-in neither reads nor sends; resume goes on where it stopped.
TEST(Faults, StallHoldsReadingAndSendingUntilResume) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Start({"--no-tcp6", "--no-pipe"}));
    TestClient client;
    ASSERT_TRUE(client.Connect(Via::Tcp4, "", standin.Tcp4Port()));
    ASSERT_TRUE(client.Send(kOpen, OpenPayload()));
    Bytes reply;
    ASSERT_TRUE(client.ReceiveId(kRecvOpen, &reply));

    ASSERT_TRUE(standin.Command("fault stall"));
    ASSERT_TRUE(client.Send(kSubscribeToSystemEvent, U32(1) + Text("SimStart")));
    ASSERT_TRUE(standin.Command("event 7")); // dropped: nothing is sent while stalled
    ASSERT_TRUE(standin.Command("wait 100"));
    ASSERT_TRUE(standin.Command("resume"));
    ASSERT_TRUE(standin.Command("waitfor SubscribeToSystemEvent"));
    ASSERT_TRUE(standin.Command("simstart"));
    Bytes event;
    ASSERT_TRUE(client.ReceiveId(kRecvEvent, &event));
    EXPECT_EQ(ReadU32(event, 16), 1u);
    client.Close();
    EXPECT_EQ(standin.Finish(), 0);

    // The subscription was read only after the resume.
    std::vector<std::string> order;
    for (const auto& entry : standin.Log()) {
        if (entry.Str("type") == "fault" || entry.Str("type") == "in") {
            order.push_back(entry.Str("type") == "fault" ? entry.Str("kind") : entry.Str("name"));
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Open", "stall", "resume", "SubscribeToSystemEvent"}));
}

// Writes to a client that stopped reading wait on their own; commands and the
// end go on.
TEST(Faults, AClientThatStopsReadingHoldsNothingUp) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Start({"--no-tcp4", "--no-tcp6", "--linger-ms", "100"}));
    auto silent = platform::ConnectPipe(standin.PipeName(), TestClient::kTimeoutMs);
    ASSERT_TRUE(silent);
    const Bytes open = Message(kOpen, 1, OpenPayload());
    ASSERT_TRUE(silent->Write(open.data(), open.size()));
    ASSERT_TRUE(standin.Command("waitfor open"));
    for (int i = 0; i < 4; ++i) { // far more than a pipe holds
        ASSERT_TRUE(standin.Command("fault huge"));
    }
    ASSERT_TRUE(standin.Command("event 1"));
    EXPECT_EQ(standin.Finish(), 0);
}

} // namespace
} // namespace standintest
