/*
 * Tests the set-up that RunControlLoop performs before looping. QuitRequested is set first, so
 * only the set-up runs and the event thread it starts can be joined. RecordingSimApi records every
 * simulator call, and the tests check the order of those calls: the connection is opened, the
 * SimStart event subscribed, the eight data definitions declared, the key event set up, and the
 * first snapshot requested. The result of opening decides whether the program runs in test mode
 * and what it prints.
 */
#include "app/app_state.h"
#include "app/control_loop.h"
#include "tests/app/console_capture.h"
#include "tests/app/recording_sim_api.h"

#include <gtest/gtest.h>

namespace {

using testing_app::ConsoleCapture;
using testing_app::ManualClock;
using testing_app::RecordingSimApi;

class ControlLoopSetUp : public testing::Test {
protected:
    void SetUp() override {
        ResetApplicationState();
        QuitRequested = 1; // the loop itself does not start
    }

    // RunControlLoop must have started EventThread. It is joined here so that it finishes before
    // the checks and before the next run.
    void Run() {
        RunControlLoop();
        ASSERT_TRUE(EventThread.joinable());
        EventThread.join();
    }

    RecordingSimApi api;
    ManualClock clock;
    ConsoleCapture console;
};

TEST_F(ControlLoopSetUp, OpensSubscribesAndDeclaresTheEightDefinitionsInOrder) {
    ManualClock::Set(4242);
    api.openResult = 0;
    Run();
    const auto requests = api.Requests();
    // Open, the subscription, eight definitions, six key-event calls and the snapshot request make
    // 17 calls.
    ASSERT_EQ(requests.size(), 1u + 1u + 8u + 6u + 1u);
    EXPECT_EQ(requests[0].name, "Open");
    EXPECT_EQ(requests[0].texts, (std::vector<std::string>{"MRV58 SimConnect Link"}));
    EXPECT_EQ(requests[0].ids,
              (std::vector<std::uint32_t>{0, 0, 1, 0})); // no window or message; the event; index 0
    EXPECT_EQ(requests[1].name, "SubscribeToSystemEvent");
    EXPECT_EQ(requests[1].ids, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(requests[1].texts, (std::vector<std::string>{"SimStart"}));

    struct Expected {
        std::uint32_t definition;
        const char* datum;
        const char* units;
    };
    const Expected definitions[] = {
        {0, "Elevator Trim Position", "Radians"},    {0, "Aileron Trim Pct", "Percent Over 100"},
        {0, "Rudder Trim Pct", "Percent Over 100"},  {0, "Elevator Trim Up Limit", "Degrees"},
        {0, "Elevator Trim Down Limit", "Degrees"},  {1, "Elevator Trim Position", "Radians"},
        {2, "Aileron Trim Pct", "Percent Over 100"}, {3, "Rudder Trim Pct", "Percent Over 100"},
    };
    for (std::size_t i = 0; i < 8; ++i) {
        const auto& request = requests[2 + i];
        EXPECT_EQ(request.name, "AddToDataDefinition");
        EXPECT_EQ(request.ids, (std::vector<std::uint32_t>{definitions[i].definition, 4, 0xFFFFFFFFu}));
        EXPECT_EQ(request.texts, (std::vector<std::string>{definitions[i].datum, definitions[i].units}));
        EXPECT_EQ(request.epsilon, 0.0f);
    }
    // The key event's set-up and the first snapshot follow, all on the new connection.
    EXPECT_EQ(requests[10].name, "MapClientEventToSimEvent");
    EXPECT_EQ(requests[15].name, "SetInputGroupPriority");
    EXPECT_EQ(requests[16].name, "RequestDataOnSimObject");
    // Each call after Open is expected on connection 1, the connection Open returned.
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].connection, 1u) << requests[i].name;
    }
    // Requesting the first snapshot leaves the trim limits pending until its answer arrives.
    EXPECT_EQ(TrimLimitsPending.load(), 1);
}

TEST_F(ControlLoopSetUp, OpenResultDecidesTestMode) {
    // A failing HRESULT from Open switches the program to test mode.
    api.openResult = static_cast<HRESULT>(0x80004005u);
    Run();
    EXPECT_EQ(TestMode.load(), 1);
    EXPECT_EQ(console.Take(), "No Flight Simulator - Test started\n");
    // Nothing to set up without a connection.
    EXPECT_EQ(api.Requests().size(), 1u);

    // Repeats SetUp's steps so that the second run starts from the same state. Take then returns
    // only what this run printed.
    ResetApplicationState();
    QuitRequested = 1;
    api.openResult = 0;
    Run();
    EXPECT_EQ(TestMode.load(), 0);
    EXPECT_EQ(console.Take(), "Connected to Flight Simulator\n");
}

} // namespace
