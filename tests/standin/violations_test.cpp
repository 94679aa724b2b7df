// Every kind of protocol violation that the stand-in detects, each on a
// connection of its own, and what it does not count as one.
#include "tests/standin/test_client.h"
#include "tests/support/standin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace standintest {
namespace {

using testsupport::StandinProcess;

Bytes Open(std::uint32_t sendId = 1) {
    // The first message of a connection, with send id 1 unless told otherwise.
    return Message(kOpen, sendId, OpenPayload());
}

Bytes Subscribe(std::uint32_t sendId, const Bytes& name = Text("SimStart")) {
    // The name is a parameter so that malformed text fields can be sent.
    return Message(kSubscribeToSystemEvent, sendId, U32(1) + name);
}

struct Case {
    const char* what;
    Bytes sent;
    std::vector<std::string> kinds; // sorted
    bool standinCloses;
};

std::vector<Case> Cases() {
    Bytes badTag = OpenPayload();
    // Payload offset 260 plus the 16-byte header gives 276.
    badTag[260] = 0x01; // dwClientTag at 276 of the message
    Bytes junkAfterNul = Text("SimStart");
    // Byte 200 lies past the NUL at 8, so the field still ends in zeros but holds a stray byte
    // after its terminator.
    junkAfterNul[200] = 'x';
    const Bytes subscribe = Subscribe(2);
    return {
        {"a clean conversation", Open() + subscribe, {}, false},
        {"dwVersion other than 5", Message(kOpen, 1, OpenPayload(), 4), {"version"}, false},
        {"dwSendID repeated, then 0", Open() + Subscribe(1) + Subscribe(0), {"send-id", "send-id"}, false},
        {"a request before the open message", Subscribe(1), {"order"}, false},
        {"a second open message", Open() + Open(2), {"order"}, false},
        {"an unknown dwID", Open() + Message(0xF0000099, 2, U32(0)), {"unknown-id"}, false},
        {"a fixed-size request of the wrong size",
         Open() + Message(kSetNotificationGroupPriority, 2, U32(0) + U32(1) + U32(0)),
         {"length"},
         false},
        {"set-data shorter than count x unit size",
         Open() + Message(kSetDataOnSimObject, 2, SetData(1, F64(1.0), 2, 8)),
         {"length"},
         false},
        {"a text without its terminator", Open() + Subscribe(2, Bytes(256, 'A')), {"text"}, false},
        {"a text with bytes after its terminator", Open() + Subscribe(2, junkAfterNul), {"text"}, false},
        {"a wrong fixed field in the open message", Message(kOpen, 1, badTag), {"field"}, false},
        // Below the header but framed: the stream goes on with the next message.
        {"a size field below the header",
         Open() + U32(12) + U32(5) + U32(kSetInputGroupState) + subscribe,
         {"size"},
         false},
        {"a size field below 4", Open() + U32(3) + U32(5), {"size"}, true},
        {"a size field above 41088", Open() + U32(41089) + U32(5) + U32(kSetInputGroupState), {"size"}, true},
        {"a message cut off by the end of the connection",
         Open() + subscribe.substr(0, 20),
         {"truncated"},
         false},
    };
}

TEST(Violations, EachKindIsDetectedOnItsConnection) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Start({"--no-tcp6", "--no-pipe"}));
    const auto cases = Cases();
    // Connections run strictly one after another, so case i's violations are logged under
    // connection i+1.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        TestClient client;
        ASSERT_TRUE(client.Connect(Via::Tcp4, "", standin.Tcp4Port()));
        ASSERT_TRUE(client.SendRaw(cases[i].sent));
        if (cases[i].standinCloses) {
            Bytes rest;
            long how = 0;
            EXPECT_TRUE(client.WaitEnd(&rest, &how));
        }
        client.Close();
        ASSERT_TRUE(standin.Command("waitfor disconnect " + std::to_string(i + 1)));
    }
    EXPECT_EQ(standin.Finish(), 1);

    std::map<std::uint64_t, std::vector<std::string>> found;
    for (const auto& violation : standin.Log("violation")) {
        // Every violation is grouped by connection and must carry a non-empty detail.
        found[violation.U64("conn")].push_back(violation.Str("kind"));
        EXPECT_FALSE(violation.Str("detail").empty());
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // operator[] yields an empty list for connections without violations, which is what the
        // clean conversation expects.
        auto kinds = found[i + 1];
        std::sort(kinds.begin(), kinds.end());
        EXPECT_EQ(kinds, cases[i].kinds);
    }
    // Sums the expected kinds: 0 + 1 + 2, then 1 for each of the twelve remaining cases, gives 15
    // violations in the summary.
    std::size_t total = 0;
    for (const auto& each : cases) {
        total += each.kinds.size();
    }
    EXPECT_NE(standin.Summary().find(", " + std::to_string(total) + " violations ("), std::string::npos)
        << standin.Summary();

    // The message below the header was skipped by its size: the next one was read whole.
    const auto in = standin.Log("in");
    // Connection 12 is case index 11: its size field says 12 and exactly 12 bytes follow, so
    // skipping them lands on the shared subscribe.
    const auto resumed = std::find_if(in.begin(), in.end(), [](const testsupport::Json& entry) {
        return entry.U64("conn") == 12 && entry.Str("name") == "SubscribeToSystemEvent";
    });
    ASSERT_NE(resumed, in.end());
    // Send id 2 shows the next message was read from its true start.
    EXPECT_EQ(resumed->U64("dwSendID"), 2u);
}

// A number used up by a released buffer is a gap the client may leave: the
// stand-in reports it apart and still ends with 0.
TEST(Violations, SkippedSendIdsAreReportedButAllowed) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Start({"--no-tcp6", "--no-pipe"}));
    TestClient client;
    ASSERT_TRUE(client.Connect(Via::Tcp4, "", standin.Tcp4Port()));
    // Send ids 1, 2, 5, 6 leave out 3 and 4: one skip, logged at 5, with 2 skipped.
    ASSERT_TRUE(client.SendRaw(Open() + Subscribe(2) + Subscribe(5) + Subscribe(6)));
    client.Close();
    ASSERT_TRUE(standin.Command("waitfor disconnect"));
    // Skipped send ids are not violations, so the exit code stays 0.
    EXPECT_EQ(standin.Finish(), 0);
    const auto skips = standin.Log("skip");
    ASSERT_EQ(skips.size(), 1u);
    EXPECT_EQ(skips[0].U64("dwSendID"), 5u);
    EXPECT_EQ(skips[0].U64("skipped"), 2u);
    EXPECT_NE(standin.Summary().find("0 violations, 2 send ids skipped"), std::string::npos)
        << standin.Summary();
}

} // namespace
} // namespace standintest
