// A client conversation with the stand-in over each transport, checked on the
// wire and against the stand-in's log.
#include "tests/standin/test_client.h"
#include "tests/support/standin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace standintest {
namespace {

using testsupport::StandinProcess;

constexpr std::uint32_t kRecvOpen = 2;
constexpr std::uint32_t kRecvQuit = 3;
constexpr std::uint32_t kRecvEvent = 4;
constexpr std::uint32_t kRecvData = 8;
// All bits set: sent as a field value in the input mapping, and used in the scripted test's
// expected table to mark rows whose event id is not checked.
constexpr std::uint32_t kUnused = 0xFFFFFFFF;
// Period values for RequestData: kPeriodOnce asks for a single snapshot, while kPeriodSecond keeps
// snapshots coming.
constexpr std::uint32_t kPeriodOnce = 1;
constexpr std::uint32_t kPeriodSecond = 4;

// One expected message. id and payload go on the wire. The final log check compares name with the
// "in" entry at the same index, and expects dwSendID to be index + 1 and dwSize to be 16 more than
// the payload size.
struct Sent {
    std::uint32_t id;
    Bytes payload;
    const char* name;
};

// What Pitchwork sends after the open message: the subscription, the eight data
// definitions and the key event's set-up.
std::vector<Sent> SetUpSequence() {
    // Client event id 1 is the uEventID that the simstart event must carry later.
    std::vector<Sent> sent = {{kSubscribeToSystemEvent, U32(1) + Text("SimStart"), "SubscribeToSystemEvent"}};
    // The order here fixes the offsets in definition 0's snapshot: entry k lies at 40 + 8k. So
    // aileron is at 48, rudder at 56, and the limits at 64 and 72.
    const char* datums[][2] = {{"Elevator Trim Position", "Radians"},
                               {"Aileron Trim Pct", "Percent Over 100"},
                               {"Rudder Trim Pct", "Percent Over 100"},
                               {"Elevator Trim Up Limit", "Degrees"},
                               {"Elevator Trim Down Limit", "Degrees"}};
    for (const auto& datum : datums) {
        sent.push_back(
            {kAddToDataDefinition, AddToDataDefinition(0, datum[0], datum[1]), "AddToDataDefinition"});
    }
    // Definitions 1 to 3 each take the single datum datums[define - 1]. Definition 1 is the
    // elevator trim that SetData(1, 0.01) writes, and definition 2 is the aileron that SetData(2,
    // 0.25) writes later.
    for (std::uint32_t define = 1; define <= 3; ++define) {
        sent.push_back({kAddToDataDefinition,
                        AddToDataDefinition(define, datums[define - 1][0], datums[define - 1][1]),
                        "AddToDataDefinition"});
    }
    // Client event 0, notification group 0 and input group 0 tie together here. This is why the
    // "key" command later arrives with group 0 and event 0.
    sent.push_back({kMapClientEventToSimEvent, U32(0) + Text(""), "MapClientEventToSimEvent"});
    sent.push_back(
        {kAddClientEventToNotificationGroup, U32(0) + U32(0) + U32(0), "AddClientEventToNotificationGroup"});
    sent.push_back({kSetNotificationGroupPriority, U32(0) + U32(1), "SetNotificationGroupPriority"});
    // Counting Open as index 0, this message is index 13 in the "in" log, where inputDefinition
    // "0" and upEventId kUnused are checked.
    sent.push_back({kMapInputEventToClientEvent,
                    U32(0) + Text("0") + U32(0) + U32(0) + U32(kUnused) + U32(0) + U32(0),
                    "MapInputEventToClientEvent"});
    sent.push_back({kSetInputGroupState, U32(0) + U32(1), "SetInputGroupState"});
    sent.push_back({kSetInputGroupPriority, U32(0) + U32(1), "SetInputGroupPriority"});
    return sent;
}

// Any transport other than the two TCP ones, such as Pipe, gets port 0 and connects by pipe name.
std::uint16_t PortFor(Via via, const StandinProcess& standin) {
    return via == Via::Tcp4 ? standin.Tcp4Port() : via == Via::Tcp6 ? standin.Tcp6Port() : 0;
}

// Receives snapshots until one carries `value` at `offset`; earlier ones may
// still have been on their way.
bool ReceiveSnapshotWith(TestClient& client, std::size_t offset, double value, Bytes* data) {
    // The bound of 200 snapshots makes a value that never arrives fail instead of hang. A failed
    // receive also returns false. data keeps the last snapshot read.
    for (int i = 0; i < 200; ++i) {
        if (!client.ReceiveId(kRecvData, data)) {
            return false;
        }
        if (ReadF64(*data, offset) == value) {
            return true;
        }
    }
    return false;
}

// The instantiation below runs each test of this suite once for each of Pipe, Tcp4 and Tcp6.
class Conversation : public testing::TestWithParam<Via> {};

TEST_P(Conversation, RepliesAndLogsWhatCrossedTheWire) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Start({"--period-ms", "20"}));
    TestClient client;
    ASSERT_TRUE(client.Connect(GetParam(), standin.PipeName(), PortFor(GetParam(), standin)));

    std::vector<Sent> sent = {{kOpen, OpenPayload(), "Open"}};
    for (const auto& message : SetUpSequence()) {
        sent.push_back(message);
    }
    sent.push_back({kSetDataOnSimObject, SetData(1, F64(0.01)), "SetDataOnSimObject"});
    sent.push_back({kRequestDataOnSimObject, RequestData(0, 0, kPeriodSecond), "RequestDataOnSimObject"});
    // Every message is sent before any reply is read, so the open reply must still come first.
    for (const auto& message : sent) {
        ASSERT_TRUE(client.Send(message.id, message.payload));
    }

    Bytes reply;
    // The open reply is 308 bytes, with its own size in the first u32 and kRecvOpen at offset 8.
    ASSERT_TRUE(client.Receive(&reply));
    ASSERT_EQ(reply.size(), 308u);
    EXPECT_EQ(ReadU32(reply, 0), 308u);
    EXPECT_EQ(ReadU32(reply, 4), 5u);
    EXPECT_EQ(ReadU32(reply, 8), kRecvOpen);
    EXPECT_EQ(ReadU32(reply, 300), 0u);

    // The snapshot of definition 0 in the order declared: the written elevator
    // trim, aileron and rudder at 0, the limits of 15 and 12 degrees.
    Bytes data;
    // Three snapshots in a row show that the periodic request keeps repeating. The size is 40 + 5
    // × 8 = 80: five doubles after a 40-byte head.
    for (int snapshot = 0; snapshot < 3; ++snapshot) {
        ASSERT_TRUE(client.ReceiveId(kRecvData, &data));
        ASSERT_EQ(data.size(), 80u);
        EXPECT_EQ(ReadU32(data, 12), 0u); // dwRequestID
        EXPECT_EQ(ReadU32(data, 20), 0u); // dwDefineID
        EXPECT_EQ(ReadU32(data, 36), 5u); // dwDefineCount
        EXPECT_EQ(ReadF64(data, 40), 0.01);
        EXPECT_EQ(ReadF64(data, 48), 0.0);
        EXPECT_EQ(ReadF64(data, 56), 0.0);
        EXPECT_EQ(ReadF64(data, 64), 15.0);
        EXPECT_EQ(ReadF64(data, 72), 12.0);
    }

    ASSERT_TRUE(standin.Command("simstart")) << standin.LastAnswer();
    Bytes event;
    ASSERT_TRUE(client.ReceiveId(kRecvEvent, &event));
    ASSERT_EQ(event.size(), 24u);
    EXPECT_EQ(ReadU32(event, 16), 1u); // uEventID: the subscribed client event

    ASSERT_TRUE(standin.Command("key")) << standin.LastAnswer();
    ASSERT_TRUE(client.ReceiveId(kRecvEvent, &event));
    EXPECT_EQ(ReadU32(event, 12), 0u); // uGroupID: the notification group of event 0
    EXPECT_EQ(ReadU32(event, 16), 0u);

    // Rudder is the third datum, at offset 56. ReceiveSnapshotWith skips snapshots already sent
    // with the old value.
    ASSERT_TRUE(standin.Command("set rudder -0.5"));
    EXPECT_TRUE(ReceiveSnapshotWith(client, 56, -0.5, &data));

    // A one-time request replaces the periodic one under the same request id.
    ASSERT_TRUE(client.Send(kSetDataOnSimObject, SetData(2, F64(0.25))));
    ASSERT_TRUE(client.Send(kRequestDataOnSimObject, RequestData(0, 0, kPeriodOnce)));
    sent.push_back({kSetDataOnSimObject, SetData(2, F64(0.25)), "SetDataOnSimObject"});
    sent.push_back({kRequestDataOnSimObject, RequestData(0, 0, kPeriodOnce), "RequestDataOnSimObject"});
    EXPECT_TRUE(ReceiveSnapshotWith(client, 48, 0.25, &data));

    ASSERT_TRUE(standin.Command("quit"));
    Bytes quit;
    ASSERT_TRUE(client.ReceiveId(kRecvQuit, &quit));
    EXPECT_EQ(quit.size(), 12u);
    client.Close();
    EXPECT_EQ(standin.Finish(""), 0);
    EXPECT_NE(standin.Summary().find(", 0 violations"), std::string::npos) << standin.Summary();

    // The "in" log has one entry per received message in arrival order, so it must match sent one
    // to one.
    const auto in = standin.Log("in");
    ASSERT_EQ(in.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(in[i].Str("name"), sent[i].name);
        EXPECT_EQ(in[i].U64("dwSendID"), i + 1);
        EXPECT_EQ(in[i].U64("dwSize"), 16 + sent[i].payload.size());
    }
    // in[4] is the third datum of definition 0 (rudder), in[16] the first SetData and in[17] the
    // periodic request.
    EXPECT_EQ(in[0].Str("szApplicationName"), "MRV58 SimConnect Link");
    EXPECT_EQ(in[4].Str("datumName"), "Rudder Trim Pct");
    EXPECT_EQ(in[4].Str("unitsName"), "Percent Over 100");
    EXPECT_EQ(in[13].Str("inputDefinition"), "0");
    EXPECT_EQ(in[13].U64("upEventId"), kUnused);
    EXPECT_EQ(in[16].Numbers("values"), std::vector<double>{0.01});
    EXPECT_EQ(in[17].U64("period"), kPeriodSecond);
    EXPECT_TRUE(standin.Log("violation").empty());
    const auto connects = standin.Log("connect");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].Str("via"), ViaName(GetParam()));
}

// The name generator labels each instance with ViaName of its transport.
INSTANTIATE_TEST_SUITE_P(Transports, Conversation, testing::Values(Via::Pipe, Via::Tcp4, Via::Tcp6),
                         [](const testing::TestParamInfo<Via>& info) {
                             return std::string(ViaName(info.param));
                         });

TEST(Standin, ScriptDrivesTheRunWithoutStandardInput) {
    StandinProcess standin;
    // The script waits for the subscription before simstart, so the event cannot arrive before the
    // client subscribed with id 5.
    ASSERT_TRUE(standin.Start({"--no-stdin", "--no-tcp6", "--script",
                               "waitfor SubscribeToSystemEvent; simstart; event 9 7; quit"}));
    TestClient client;
    ASSERT_TRUE(client.Connect(Via::Tcp4, "", standin.Tcp4Port()));
    ASSERT_TRUE(client.Send(kOpen, OpenPayload()));
    ASSERT_TRUE(client.Send(kSubscribeToSystemEvent, U32(5) + Text("simstart")));
    // The expected order of the received message ids. The second column is the uEventID at offset
    // 16, checked only for events: 5 from the subscription and 9 from the script's event command.
    const std::uint32_t expected[][2] = {
        {kRecvOpen, kUnused}, {kRecvEvent, 5}, {kRecvEvent, 9}, {kRecvQuit, kUnused}};
    for (const auto& want : expected) {
        Bytes message;
        ASSERT_TRUE(client.Receive(&message));
        EXPECT_EQ(ReadU32(message, 8), want[0]);
        if (want[0] == kRecvEvent) {
            EXPECT_EQ(ReadU32(message, 16), want[1]);
        }
    }
    client.Close();
    EXPECT_EQ(standin.Finish(""), 0);
}

TEST(Standin, QuitsByItselfAfterTheSetTime) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Start({"--no-stdin", "--no-tcp4", "--quit-after-ms", "300"}));
    TestClient client;
    ASSERT_TRUE(client.Connect(Via::Pipe, standin.PipeName(), 0));
    ASSERT_TRUE(client.Send(kOpen, OpenPayload()));
    Bytes quit;
    ASSERT_TRUE(client.ReceiveId(kRecvQuit, &quit));
    client.Close();
    EXPECT_EQ(standin.Finish(""), 0);
}

// Values travel in the units and datum types the client declared; a datum the
// aircraft does not have reads as 0.
TEST(Standin, ConvertsUnitsAndDatumTypes) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Start({"--no-tcp6", "--up-limit", "30"}));
    TestClient client;
    ASSERT_TRUE(client.Connect(Via::Tcp4, "", standin.Tcp4Port()));
    ASSERT_TRUE(client.Send(kOpen, OpenPayload()));
    // The datum name matches despite different case. The last argument is the datum type. Types 4,
    // 3, 1 and 2 take 8, 4, 4 and 8 bytes in the snapshot, as the expected size 40 + 8 + 4 + 4 + 8
    // shows.
    ASSERT_TRUE(
        client.Send(kAddToDataDefinition, AddToDataDefinition(7, "ELEVATOR TRIM POSITION", "degrees", 4)));
    ASSERT_TRUE(
        client.Send(kAddToDataDefinition, AddToDataDefinition(7, "Elevator Trim Up Limit", "Radians", 3)));
    ASSERT_TRUE(client.Send(kAddToDataDefinition, AddToDataDefinition(7, "Rudder Trim Pct", "Percent", 1)));
    ASSERT_TRUE(client.Send(kAddToDataDefinition, AddToDataDefinition(7, "Flaps Handle Index", "Number", 2)));
    ASSERT_TRUE(standin.Command("waitfor AddToDataDefinition 4"));
    // 90 degrees of elevator trim and -25 percent of rudder trim, written in the
    // client's units, are kept in radians and fractions and read back alike.
    ASSERT_TRUE(client.Send(
        kSetDataOnSimObject,
        SetData(7, F64(90.0) + F32(1.0f) + U32(static_cast<std::uint32_t>(-25)) + U32(7) + U32(0), 1, 24)));
    ASSERT_TRUE(client.Send(kRequestDataOnSimObject, RequestData(3, 7, kPeriodOnce)));

    Bytes data;
    ASSERT_TRUE(client.ReceiveId(kRecvData, &data));
    ASSERT_EQ(data.size(), 40u + 8 + 4 + 4 + 8);
    EXPECT_EQ(ReadU32(data, 12), 3u);
    EXPECT_EQ(ReadU32(data, 36), 4u);
    EXPECT_EQ(ReadF64(data, 40), 90.0);
    float upLimit = 0;
    const std::uint32_t bits = ReadU32(data, 48);
    std::memcpy(&upLimit, &bits, sizeof upLimit);
    // The 30-degree limit from --up-limit reads back in radians as a float, about 0.5236, and is
    // compared exactly after the same cast.
    EXPECT_EQ(upLimit, static_cast<float>(30.0 * 3.141592653589793 / 180.0));
    EXPECT_EQ(static_cast<std::int32_t>(ReadU32(data, 52)), -25);
    EXPECT_EQ(ReadF64(data, 56), 0.0); // not simulated: the written 7 went nowhere

    // Definition 0 is not declared on this connection, so the request at request id 4 yields the
    // third note and no snapshot.
    ASSERT_TRUE(standin.Command("data")); // nothing active: a one-time request is done
    ASSERT_TRUE(client.Send(kRequestDataOnSimObject, RequestData(4, 0, kPeriodOnce)));
    ASSERT_TRUE(standin.Command("waitfor RequestDataOnSimObject 2"));
    client.Close();
    ASSERT_TRUE(standin.Command("waitfor disconnect"));
    EXPECT_EQ(standin.Finish(), 0);

    const auto out = standin.Log("out");
    // The one-time request produced a single snapshot, and the undeclared definition 0 produced
    // none.
    ASSERT_EQ(out.size(), 2u); // the open reply and one snapshot
    // Log values are doubles, so the float up limit appears widened from its float value.
    EXPECT_EQ(out[1].Numbers("values"),
              (std::vector<double>{90.0, static_cast<float>(30.0 * 3.141592653589793 / 180.0), -25.0, 0.0}));
    const auto notes = standin.Log("note");
    std::vector<std::string> texts;
    texts.reserve(notes.size());
    for (const auto& note : notes) {
        texts.push_back(note.Str("text"));
    }
    // Notes appear in event order: the flaps datum when declared, the up-limit write, then the
    // request for definition 0.
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "datum 'Flaps Handle Index' is not simulated: it reads as 0 and writes to it are ignored",
                  "'Elevator Trim Up Limit' cannot be written by a client",
                  "definition 0 was not declared: no data is sent"}));
}

} // namespace
} // namespace standintest

namespace standintest {
namespace {

std::int64_t MonotonicNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST(Standin, StampsEachLogLineWithTheMonotonicClockWhenAsked) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Start({"--no-tcp4", "--no-tcp6", "--times"}));
    TestClient client;
    ASSERT_TRUE(client.Connect(Via::Pipe, standin.PipeName(), 0));
    ASSERT_TRUE(client.Send(kOpen, OpenPayload()));
    ASSERT_TRUE(standin.Command("waitfor open"));
    // Each message goes alone, between two readings of this process's clock:
    // its arrival stamp falls between them.
    std::vector<std::pair<std::int64_t, std::int64_t>> windows;
    // Each subscription is waited for by its running count (1, then 2) before the second clock
    // reading. This places its arrival inside that window.
    for (const char* name : {"SimStart", "Pause"}) {
        const std::int64_t before = MonotonicNow();
        ASSERT_TRUE(client.Send(kSubscribeToSystemEvent, U32(1) + Text(name)));
        ASSERT_TRUE(standin.Command(std::string("waitfor SubscribeToSystemEvent ") +
                                    std::to_string(windows.size() + 1)))
            << standin.LastAnswer();
        windows.emplace_back(before, MonotonicNow());
    }
    client.Close();
    EXPECT_EQ(standin.Finish(""), 0);

    const auto in = standin.Log("in");
    // in[0] is the open message, so the windows match in[1] and in[2].
    ASSERT_EQ(in.size(), 3u);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto stamp = static_cast<std::int64_t>(in[i + 1].U64("t"));
        EXPECT_GE(stamp, windows[i].first);
        EXPECT_LE(stamp, windows[i].second);
    }
    // Every other kind of log line must also carry a nonzero stamp when --times is given.
    for (const char* type : {"listen", "connect", "disconnect", "summary"}) {
        for (const auto& line : standin.Log(type)) {
            EXPECT_GT(line.U64("t"), 0u) << type;
        }
    }
}

TEST(Standin, LogsNoTimesUnlessAsked) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Start({"--no-tcp4", "--no-tcp6"}));
    TestClient client;
    ASSERT_TRUE(client.Connect(Via::Pipe, standin.PipeName(), 0));
    ASSERT_TRUE(client.Send(kOpen, OpenPayload()));
    ASSERT_TRUE(standin.Command("waitfor open"));
    client.Close();
    EXPECT_EQ(standin.Finish(""), 0);
    const auto in = standin.Log("in");
    ASSERT_EQ(in.size(), 1u);
    // Without --times, an "in" entry has no "t" field at all, not even a zero one.
    EXPECT_EQ(in[0].Find("t"), nullptr);
}

} // namespace
} // namespace standintest
