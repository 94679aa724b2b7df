// Every request's message byte for byte, written down by hand from the message
// table, as the server at the other end of a real connection reads it.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "simconnect/client.h"
#include "simconnect/simconnect.h"
#include "tests/simconnect/client_fixture.h"
#include "tests/simconnect/client_probe.h"

using testsupport::Bytes;
using testsupport::Connection;

namespace {

const double kQuarter = 0.25; // 0x3FD0000000000000

// One request paired with the exact bytes it must put on the wire; the same list drives both the
// byte-for-byte test and the null-handle test.
struct RequestCase {
    const char* name;
    std::function<HRESULT(ClientClient*)> call;
    std::vector<std::uint8_t> expected; // with dwSendID 1
};

// Each image starts with its total size, then 5, the message id and the send number, 16 bytes in
// all; the rest follows the fields, e.g. 276 = 16 + 4 for the event id + 256 for the fixed text.
std::vector<RequestCase> RequestCases() {
    // SetDataOnSimObject expects 44 = 36 fixed bytes + 8 data bytes, with kQuarter's bits split
    // into the low word 0 and then the high word 0x3FD00000; null units go out as an all-zero text
    // field, and a count of 0 goes out as 1.
    return {
        {"MapClientEventToSimEvent",
         [](ClientClient* c) { return SimConnect_MapClientEventToSimEvent(c, 7, "AXIS_ELEVATOR_SET"); },
         Bytes().U32(276).U32(5).U32(0xF0000004).U32(1).U32(7).Text("AXIS_ELEVATOR_SET")},
        {"AddClientEventToNotificationGroup",
         [](ClientClient* c) { return SimConnect_AddClientEventToNotificationGroup(c, 3, 9, 1); },
         Bytes().U32(28).U32(5).U32(0xF0000007).U32(1).U32(3).U32(9).U32(1)},
        {"SetNotificationGroupPriority",
         [](ClientClient* c) { return SimConnect_SetNotificationGroupPriority(c, 3, 1); },
         Bytes().U32(24).U32(5).U32(0xF0000009).U32(1).U32(3).U32(1)},
        {"AddToDataDefinition",
         [](ClientClient* c) {
             // Expects 544 = 16 + 4 + two 256-byte texts + three 4-byte fields; the epsilon 0.5f
             // goes out as its float bits 0x3F000000.
             return SimConnect_AddToDataDefinition(c, 2, "ELEVATOR TRIM POSITION", "radians", 4, 0.5f,
                                                   0xFFFFFFFF);
         },
         Bytes()
             .U32(544)
             .U32(5)
             .U32(0xF000000C)
             .U32(1)
             .U32(2)
             .Text("ELEVATOR TRIM POSITION")
             .Text("radians")
             .U32(4)
             .U32(0x3F000000)
             .U32(0xFFFFFFFF)},
        {"AddToDataDefinitionNullUnitsZeroEpsilon",
         [](ClientClient* c) { return SimConnect_AddToDataDefinition(c, 0, "A", nullptr, 4, 0.0f, 0); },
         Bytes().U32(544).U32(5).U32(0xF000000C).U32(1).U32(0).Text("A").Text("").U32(4).U32(0).U32(0)},
        {"RequestDataOnSimObject",
         [](ClientClient* c) { return SimConnect_RequestDataOnSimObject(c, 1, 2, 3, 4, 5, 6, 7, 8); },
         Bytes()
             .U32(48)
             .U32(5)
             .U32(0xF000000E)
             .U32(1)
             .U32(1)
             .U32(2)
             .U32(3)
             .U32(4)
             .U32(5)
             .U32(6)
             .U32(7)
             .U32(8)},
        {"SetDataOnSimObject",
         [](ClientClient* c) { return SimConnect_SetDataOnSimObject(c, 1, 0, 0, 1, 8, &kQuarter); },
         Bytes()
             .U32(44)
             .U32(5)
             .U32(0xF0000010)
             .U32(1)
             .U32(1)
             .U32(0)
             .U32(0)
             .U32(1)
             .U32(8)
             .U32(0)
             .U32(0x3FD00000)},
        {"SetDataOnSimObjectCountZeroSendsOne",
         [](ClientClient* c) { return SimConnect_SetDataOnSimObject(c, 3, 0, 0, 0, 8, &kQuarter); },
         Bytes()
             .U32(44)
             .U32(5)
             .U32(0xF0000010)
             .U32(1)
             .U32(3)
             .U32(0)
             .U32(0)
             .U32(1)
             .U32(8)
             .U32(0)
             .U32(0x3FD00000)},
        {"MapInputEventToClientEvent",
         [](ClientClient* c) {
             // Expects 296 = 16 header bytes + 4 for the group id + 256 for the text + five 4-byte
             // fields.
             return SimConnect_MapInputEventToClientEvent(c, 4, "joystick:0:button:3", 10, 11, 12, 13, 1);
         },
         Bytes()
             .U32(296)
             .U32(5)
             .U32(0xF0000011)
             .U32(1)
             .U32(4)
             .Text("joystick:0:button:3")
             .U32(10)
             .U32(11)
             .U32(12)
             .U32(13)
             .U32(1)},
        {"SetInputGroupPriority", [](ClientClient* c) { return SimConnect_SetInputGroupPriority(c, 4, 1); },
         Bytes().U32(24).U32(5).U32(0xF0000012).U32(1).U32(4).U32(1)},
        {"SetInputGroupState", [](ClientClient* c) { return SimConnect_SetInputGroupState(c, 4, 1); },
         Bytes().U32(24).U32(5).U32(0xF0000015).U32(1).U32(4).U32(1)},
        {"SubscribeToSystemEvent",
         [](ClientClient* c) { return SimConnect_SubscribeToSystemEvent(c, 1, "SimStart"); },
         Bytes().U32(276).U32(5).U32(0xF0000017).U32(1).U32(1).Text("SimStart")},
    };
}

TEST(Requests, EachRequestSendsItsMessageByteForByte) {
    for (const RequestCase& request : RequestCases()) {
        SCOPED_TRACE(request.name);
        // A new connection for each case matches the send number 1 written into every expected
        // image.
        Connection connection;
        ASSERT_TRUE(connection.Ready());
        EXPECT_EQ(request.call(connection.client), kSimConnectOk);
        EXPECT_EQ(connection.ReadMessage(request.expected.size()), request.expected);
    }
}

TEST(Requests, EveryRequestOnAnEmptyHandleFails) {
    for (const RequestCase& request : RequestCases()) {
        SCOPED_TRACE(request.name);
        // A null client must give kSimConnectFail for every request in the same list.
        EXPECT_EQ(request.call(nullptr), kSimConnectFail);
    }
}

TEST(Requests, TextsOf255CharactersFitAndOf256DoNotAndUseUpTheirNumber) {
    Connection connection;
    ASSERT_TRUE(connection.Ready());
    const std::string fits(255, 'x');
    const std::string tooLong(256, 'y');

    EXPECT_EQ(SimConnect_AddToDataDefinition(connection.client, 1, fits.c_str(), "feet", 4, 0.0f, 0),
              kSimConnectOk);
    const std::vector<std::uint8_t> whole = connection.ReadMessage(544);
    ASSERT_EQ(whole.size(), 544u);
    // The first text starts at 20 (16 header bytes + 4 for the definition id): 255 characters fill
    // 20 to 274, the terminator sits at 275 and the units text starts at 276.
    EXPECT_EQ(std::string(whole.begin() + 20, whole.begin() + 275), fits);
    EXPECT_EQ(whole[275], 0);
    EXPECT_EQ(std::string(whole.begin() + 276, whole.begin() + 280), "feet");

    // Too long in the first text, then in the second one after the first fitted: nothing goes out.
    EXPECT_EQ(SimConnect_AddToDataDefinition(connection.client, 1, tooLong.c_str(), "feet", 4, 0.0f, 0),
              kSimConnectTextTooLong);
    EXPECT_EQ(SimConnect_AddToDataDefinition(connection.client, 1, "ok", tooLong.c_str(), 4, 0.0f, 0),
              kSimConnectTextTooLong);
    EXPECT_EQ(SimConnect_SubscribeToSystemEvent(connection.client, 2, tooLong.c_str()),
              kSimConnectTextTooLong);
    EXPECT_EQ(SimConnect_MapInputEventToClientEvent(connection.client, 1, tooLong.c_str(), 0, 0, 0, 0, 0),
              kSimConnectTextTooLong);

    // The next message is the very next thing on the wire and carries the number after the four released
    // ones.
    EXPECT_EQ(SimConnect_SetInputGroupState(connection.client, 9, 0), kSimConnectOk);
    // The first message took 1, and the four refused texts took 2 to 5 though nothing was sent, so
    // this one carries 6.
    EXPECT_EQ(connection.ReadMessage(24), Bytes().U32(24).U32(5).U32(0xF0000015).U32(6).U32(9).U32(0).Get());
}

TEST(Requests, SendNumbersRiseFromOneAndWrapPastZero) {
    Connection connection;
    ASSERT_TRUE(connection.Ready());
    for (std::uint32_t expected = 1; expected <= 3; ++expected) {
        // The group id equals the expected number, so each of the three images differs and an
        // out-of-order send would show.
        EXPECT_EQ(SimConnect_SetInputGroupPriority(connection.client, expected, 0), kSimConnectOk);
        EXPECT_EQ(connection.ReadMessage(24),
                  Bytes().U32(24).U32(5).U32(0xF0000012).U32(expected).U32(expected).U32(0).Get());
    }
    // From 0xFFFFFFFE the next numbers are 0xFFFFFFFF, then 1 and 2: zero is skipped when the
    // counter wraps.
    ClientProbe::SetSendCounter(*connection.client, 0xFFFFFFFEu);
    for (const std::uint32_t expected : {0xFFFFFFFFu, 1u, 2u}) {
        EXPECT_EQ(SimConnect_SetInputGroupState(connection.client, 5, 1), kSimConnectOk);
        EXPECT_EQ(connection.ReadMessage(24),
                  Bytes().U32(24).U32(5).U32(0xF0000015).U32(expected).U32(5).U32(1).Get());
    }
}

TEST(Requests, AMessageThatFillsTheStagingAreaGoesOutAndALargerOneFails) {
    Connection connection;
    ASSERT_TRUE(connection.Ready());
    // Nine 4-byte fields (the 16-byte header plus definition, object, flags, count and size) come
    // before the data, so 41052 data bytes make exactly 41088, the largest message expected to go
    // out.
    std::vector<std::uint8_t> data(41088 - 36);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Taking i * 7 as a byte gives varied content, so a shifted or cut copy fails the final
        // comparison.
        data[i] = static_cast<std::uint8_t>(i * 7);
    }
    // One byte more gives 41089 bytes, past the staging area.
    EXPECT_EQ(SimConnect_SetDataOnSimObject(connection.client, 1, 0, 0, 1,
                                            static_cast<std::uint32_t>(data.size() + 1), data.data()),
              kSimConnectFail);
    // Sizes that wrap past 32 bits never reach the copy.
    EXPECT_EQ(SimConnect_SetDataOnSimObject(connection.client, 1, 0, 0, 0x10000000u, 16, data.data()),
              kSimConnectFail);
    // Count 0x10000000 times size 16 is 2^32, which is 0 in 32 bits; size 0xFFFFFFF0 plus the 36
    // fixed bytes is 2^32 + 20, which would wrap to 20.
    EXPECT_EQ(SimConnect_SetDataOnSimObject(connection.client, 1, 0, 0, 1, 0xFFFFFFF0u, data.data()),
              kSimConnectFail);

    // The message that fills the area exactly goes out whole, carrying size field 41052 and the
    // data in order.
    EXPECT_EQ(SimConnect_SetDataOnSimObject(connection.client, 1, 0, 0, 1,
                                            static_cast<std::uint32_t>(data.size()), data.data()),
              kSimConnectOk);
    // The failed attempts reserved nothing, so they used up no number.
    EXPECT_EQ(connection.ReadMessage(41088), Bytes()
                                                 .U32(41088)
                                                 .U32(5)
                                                 .U32(0xF0000010)
                                                 .U32(1)
                                                 .U32(1)
                                                 .U32(0)
                                                 .U32(0)
                                                 .U32(1)
                                                 .U32(41052)
                                                 .Raw(data)
                                                 .Get());
}

// A throw inside the client must not end the caller's process: every published
// entry is noexcept and answers a status instead.
TEST(Entries, NothingThrowsAcrossThePublishedEntries) {
    // Operands of noexcept are not evaluated, so none of these calls runs and the null client and
    // pointers are never used.
    ClientClient* c = nullptr;
    const std::uint8_t* message = nullptr;
    std::uint32_t size = 0;
    const bool noThrow[] = {
        noexcept(SimConnect_Open(&c, "", nullptr, 0, nullptr, 0)),
        noexcept(SimConnect_MapClientEventToSimEvent(c, 0, "")),
        noexcept(SimConnect_AddClientEventToNotificationGroup(c, 0, 0, 0)),
        noexcept(SimConnect_SetNotificationGroupPriority(c, 0, 0)),
        noexcept(SimConnect_AddToDataDefinition(c, 0, "", "", 0, 0.0f, 0)),
        noexcept(SimConnect_RequestDataOnSimObject(c, 0, 0, 0, 0, 0, 0, 0, 0)),
        noexcept(SimConnect_SetDataOnSimObject(c, 0, 0, 0, 0, 0, nullptr)),
        noexcept(SimConnect_MapInputEventToClientEvent(c, 0, "", 0, 0, 0, 0, 0)),
        noexcept(SimConnect_SetInputGroupPriority(c, 0, 0)),
        noexcept(SimConnect_SetInputGroupState(c, 0, 0)),
        noexcept(SimConnect_SubscribeToSystemEvent(c, 0, "")),
        noexcept(SimConnect_GetNextDispatch(c, &message, &size)),
        noexcept(SimConnect_Close(c)),
        noexcept(RegisterHostCallbacks(nullptr)),
        noexcept(DeliverFromHost(0, 0, 0, nullptr)),
    };
    // Names the position of any entry in the array whose declaration lacks noexcept.
    for (std::size_t i = 0; i < std::size(noThrow); ++i) {
        EXPECT_TRUE(noThrow[i]) << "entry " << i;
    }
}

} // namespace
