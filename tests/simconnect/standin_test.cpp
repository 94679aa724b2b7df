// The client against the stand-in simulator, over the pipe and over TCP on
// IPv4 and IPv6 loopback: what it sends arrives in order and passes the
// stand-in's checks; what the stand-in sends, faults included, comes back
// through the receive queue as the close reasons say.

#include <gtest/gtest.h>

#include <string>

#include "simconnect/client.h"
#include "tests/simconnect/client_fixture.h"
#include "tests/simconnect/client_probe.h"
#include "tests/support/standin.h"

using testsupport::Bytes;
using testsupport::Fetch;
using testsupport::Json;
using testsupport::StandinProcess;
using testsupport::WaitUntil;

namespace {

enum class Via { Pipe, Tcp4, Tcp6 };

// Reads a little-endian word. A message too short for the offset reads as 0.
std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return bytes.size() < offset + 4 ? 0
                                     : static_cast<std::uint32_t>(bytes[offset]) |
                                           (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
                                           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
                                           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

// Fetches until a message with this id comes; false when the queue ends first.
bool FetchId(ClientClient* client, std::uint32_t id, std::vector<std::uint8_t>* message) {
    // The loop stops after 1000 messages without the id, so a steady stream of other messages
    // cannot keep the test looping forever.
    for (int i = 0; i < 1000; ++i) {
        if (Fetch(client, message) != kSimConnectOk) {
            return false;
        }
        if (U32At(*message, 8) == id) {
            return true;
        }
    }
    return false;
}

class AgainstStandin : public ::testing::TestWithParam<Via> {
protected:
    void SetUp() override {
        // The live transport count is recorded here so TearDown can check that none of this test's
        // transports outlive it.
        baseline_ = LiveTransportCount.load();
        ASSERT_TRUE(standin.Start({"--period-ms", "20"}));
        const Via via = GetParam();
        client = new ClientClient(via == Via::Pipe ? kTransportPipe : kTransportSocket);
        // Connect returns true on failure, which is why the flag starts as true.
        bool failed = true;
        if (via == Via::Pipe) {
            const std::string prefix = "\\\\.\\pipe\\";
            // Connect takes the bare pipe name, so the prefix is cut off.
            const std::string name = standin.PipeName().substr(prefix.size());
            // The stand-in may not have made its pipe instance yet: try again for a while.
            WaitUntil([&] { return !(failed = client->Connect(0, "", name.c_str(), 41088, false)); });
        } else {
            const std::string port =
                std::to_string(via == Via::Tcp4 ? standin.Tcp4Port() : standin.Tcp6Port());
            failed = client->Connect(via == Via::Tcp4 ? 2 : 23, via == Via::Tcp4 ? "127.0.0.1" : "::1",
                                     port.c_str(), 41088, true);
        }
        ASSERT_FALSE(failed);
        // The standin requires the open message before any other request, so it goes first and the
        // setup waits until the standin has logged it.
        SendOpen();
        ASSERT_TRUE(standin.Command("waitfor open"));
    }

    void TearDown() override {
        if (client != nullptr) {
            // Tests that finish the standin themselves have already torn the client down and set
            // it to null.
            TearDownClient(client);
        }
        // Teardown ends asynchronously, so the test waits until the live transport count falls
        // back to the recorded baseline.
        EXPECT_TRUE(WaitUntil([&] { return LiveTransportCount.load() <= baseline_; }));
    }

    // The open message, written down from its table: the stand-in insists on it first.
    void SendOpen() {
        std::uint8_t* buffer = nullptr;
        ASSERT_EQ(AcquireSendBuffer(client, &buffer, 296), 0);
        const std::vector<std::uint8_t> open = Bytes()
                                                   .U32(296)
                                                   .U32(5)
                                                   .U32(0xF0000001)
                                                   .U32(1)
                                                   .Text("Client integration")
                                                   .U32(0)
                                                   .U32(0x004B4800)
                                                   .U32(11)
                                                   .U32(0)
                                                   .U32(62651)
                                                   .U32(3);
        // The copy overwrites the stamped header. Its send number 1 agrees with the stamp, because
        // the open is the client's first request.
        std::copy(open.begin(), open.end(), buffer);
        ASSERT_EQ(SubmitSendBuffer(client), 0);
    }

    // Ends the connection on the stand-in's side and checks what later requests and fetches answer.
    void ExpectLost(std::uint32_t reason, HRESULT status) {
        ASSERT_TRUE(WaitUntil([&] { return client->IsConnectionLost(); }));
        EXPECT_EQ(ClientProbe::CloseReason(*client), reason);
        // Once the connection is lost, a request answers the recorded status.
        EXPECT_EQ(SimConnect_SetInputGroupState(client, 1, 1), status);
        std::vector<std::uint8_t> message;
        HRESULT result = kSimConnectOk;
        // Messages queued before the loss still come out first. The drain then ends on the same
        // status.
        while ((result = Fetch(client, &message)) == kSimConnectOk) {
        }
        EXPECT_EQ(result, status);
    }

    StandinProcess standin;
    ClientClient* client = nullptr;

private:
    std::int32_t baseline_ = 0;
};

TEST_P(AgainstStandin, RequestsArriveInOrderAndIntactAndAnswersComeBack) {
    EXPECT_EQ(SimConnect_SubscribeToSystemEvent(client, 1, "SimStart"), kSimConnectOk);
    EXPECT_EQ(
        SimConnect_AddToDataDefinition(client, 0, "ELEVATOR TRIM POSITION", "radians", 4, 0.0f, 0xFFFFFFFF),
        kSimConnectOk);
    EXPECT_EQ(
        SimConnect_AddToDataDefinition(client, 1, "ELEVATOR TRIM POSITION", "radians", 4, 0.0f, 0xFFFFFFFF),
        kSimConnectOk);
    // The 256-character name fails before sending. Its number 5 is used up, which is why the
    // logged numbers jump from 4 to 6.
    EXPECT_EQ(SimConnect_AddToDataDefinition(client, 0, std::string(256, 'x').c_str(), "radians", 4, 0.0f, 0),
              kSimConnectTextTooLong); // its send number is skipped
    const double trim = 0.125;
    EXPECT_EQ(SimConnect_SetDataOnSimObject(client, 1, 0, 0, 0, 8, &trim), kSimConnectOk);
    EXPECT_EQ(SimConnect_RequestDataOnSimObject(client, 0, 0, 0, 4, 0, 0, 0, 0), kSimConnectOk);
    ASSERT_TRUE(standin.Command("waitfor RequestDataOnSimObject"));

    const std::vector<Json> received = standin.Log("in");
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {
        {"Open", 1},
        {"SubscribeToSystemEvent", 2},
        {"AddToDataDefinition", 3},
        {"AddToDataDefinition", 4},
        {"SetDataOnSimObject", 6},
        {"RequestDataOnSimObject", 7},
    };
    ASSERT_EQ(received.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(received[i].Str("name"), expected[i].first);
        EXPECT_EQ(received[i].U64("dwSendID"), expected[i].second);
    }
    // The set-data request carried the trim of 0.125 intact.
    EXPECT_EQ(received[4].Numbers("values"), std::vector<double>{0.125});

    std::vector<std::uint8_t> message;
    ASSERT_EQ(Fetch(client, &message), kSimConnectOk);
    // Message id 2 is the 308-byte open reply, the same layout OpenReply builds in the staging
    // tests.
    EXPECT_EQ(U32At(message, 8), 2u) << "the open reply comes first";
    EXPECT_EQ(message.size(), 308u);
    ASSERT_TRUE(FetchId(client, 8, &message)) << "a snapshot of definition 0";
    EXPECT_EQ(U32At(message, 12), 0u);
    EXPECT_EQ(message.size(), 48u);

    ASSERT_TRUE(standin.Command("simstart"));
    ASSERT_TRUE(FetchId(client, 4, &message));
    // The word at offset 16 is the event id 1 given when subscribing.
    EXPECT_EQ(U32At(message, 16), 1u);

    ASSERT_TRUE(standin.Command("fault split"));
    ASSERT_TRUE(standin.Command("event 77 5"));
    ASSERT_TRUE(FetchId(client, 4, &message)) << "written one byte at a time";
    // Events may already be queued, so the loop skips them until event 77 appears, then checks its
    // data word 5.
    while (U32At(message, 16) != 77 && FetchId(client, 4, &message)) {
    }
    EXPECT_EQ(U32At(message, 16), 77u);
    EXPECT_EQ(U32At(message, 20), 5u);
    ASSERT_TRUE(standin.Command("fault unsplit"));

    // The client is torn down before Finish, so the standin sees the client's end close and can
    // exit with status 0.
    TearDownClient(client);
    client = nullptr;
    EXPECT_EQ(standin.Finish("exit"), 0) << standin.Summary();
}

TEST_P(AgainstStandin, TheQuitMessageIsHandedOut) {
    ASSERT_TRUE(standin.Command("event 3 0"));
    std::vector<std::uint8_t> message;
    // Fetching the event first shows messages are flowing before the quit is sent.
    ASSERT_TRUE(FetchId(client, 4, &message));
    standin.Process().SendLine("quit");
    ASSERT_TRUE(FetchId(client, 3, &message));
    EXPECT_GE(message.size(), 12u);
}

TEST_P(AgainstStandin, ABadSizeFieldEndsTheConnection) {
    ASSERT_TRUE(standin.Command("fault oversize"));
    // An oversized size field gives close reason 1, the same reason as the 2 MiB message below. A
    // size below four gives reason 2.
    ExpectLost(1, kSimConnectAbort);
}

TEST_P(AgainstStandin, ASizeFieldBelowFourEndsTheConnection) {
    ASSERT_TRUE(standin.Command("fault undersize 0"));
    ExpectLost(2, kSimConnectAbort);
}

TEST_P(AgainstStandin, AMessageOfTwoMebibytesEndsTheConnection) {
    ASSERT_TRUE(standin.Command("fault huge"));
    ExpectLost(1, kSimConnectAbort);
}

TEST_P(AgainstStandin, TheServerGoingAwayGivesTheStatusOfItsKind) {
    ASSERT_TRUE(standin.Command("fault cut"));
    if (GetParam() == Via::Pipe) {
        // The status of a server-side cut depends on the transport: the pipe ends with reason 5,
        // while TCP sees an orderly end with reason 4.
        ExpectLost(5, static_cast<HRESULT>(0xC000014Bu));
    } else {
        ExpectLost(4, static_cast<HRESULT>(0xC000013Eu));
    }
}

TEST_P(AgainstStandin, AResetGivesTheStatusOfItsKind) {
    ASSERT_TRUE(standin.Command("fault reset"));
    if (GetParam() == Via::Pipe) {
        ExpectLost(5, static_cast<HRESULT>(0xC000014Bu));
        return;
    }
#ifdef _WIN32
    // Wine now and then completes the read on a reset socket as an orderly
    // end (0 bytes), which the client can only take as such; Windows reports
    // the reset.
    ASSERT_TRUE(WaitUntil([&] { return client->IsConnectionLost(); }));
    if (ClientProbe::CloseReason(*client) == 4) {
        ExpectLost(4, static_cast<HRESULT>(0xC000013Eu));
        return;
    }
#endif
    // On TCP a reset gives reason 5 with its own status, unlike an orderly end.
    ExpectLost(5, static_cast<HRESULT>(0xC000020Du));
}

INSTANTIATE_TEST_SUITE_P(Kinds, AgainstStandin, ::testing::Values(Via::Pipe, Via::Tcp4, Via::Tcp6),
                         [](const ::testing::TestParamInfo<Via>& info) {
                             // The generator gives each instance a readable suffix (Pipe, Ipv4,
                             // Ipv6) instead of a number.
                             return info.param == Via::Pipe   ? std::string("Pipe")
                                    : info.param == Via::Tcp4 ? std::string("Ipv4")
                                                              : std::string("Ipv6");
                         });

} // namespace
