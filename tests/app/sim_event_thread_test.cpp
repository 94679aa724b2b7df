#include "app/app_state.h"
#include "app/sim_event_thread.h"
#include "tests/app/console_capture.h"
#include "tests/app/recording_sim_api.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using testing_app::ConsoleCapture;
using testing_app::EventMessage;
using testing_app::ManualClock;
using testing_app::QuitMessage;
using testing_app::RecordingSimApi;
using testing_app::SnapshotMessage;

class EventThread : public testing::Test {
protected:
    void SetUp() override { ResetApplicationState(); }

    void Handle(const std::vector<std::uint8_t>& message) {
        HandleSimMessage(message.data(), static_cast<std::uint32_t>(message.size()), nullptr);
    }

    static bool IsSnapshotRequest(const testing_app::Request& request) {
        return request.name == "RequestDataOnSimObject" &&
               request.ids == std::vector<std::uint32_t>{0, 0, 0, 4, 0, 0, 0, 0};
    }

    RecordingSimApi api;
    ManualClock clock;
    ConsoleCapture console;
};

TEST_F(EventThread, MakesItsSixSetUpRequestsThenStopsWhenQuitIsSet) {
    QuitRequested = 1;
    api.requestResult = static_cast<HRESULT>(0xC000014Bu);
    std::thread thread(SimEventThread, nullptr);
    thread.join();

    const auto requests = api.Requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].name, "MapClientEventToSimEvent");
    EXPECT_EQ(requests[0].ids, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(requests[0].texts, (std::vector<std::string>{""}));
    EXPECT_EQ(requests[1].name, "AddClientEventToNotificationGroup");
    EXPECT_EQ(requests[1].ids, (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_EQ(requests[2].name, "SetNotificationGroupPriority");
    EXPECT_EQ(requests[2].ids, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(requests[3].name, "MapInputEventToClientEvent");
    EXPECT_EQ(requests[3].ids, (std::vector<std::uint32_t>{0, 0, 0, 0xFFFFFFFFu, 0, 0}));
    EXPECT_EQ(requests[3].texts, (std::vector<std::string>{"0"}));
    EXPECT_EQ(requests[4].name, "SetInputGroupState");
    EXPECT_EQ(requests[4].ids, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(requests[5].name, "SetInputGroupPriority");
    EXPECT_EQ(requests[5].ids, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(LastResult.load(), static_cast<HRESULT>(0xC000014Bu));
    EXPECT_EQ(console.Take(), "");
}

TEST_F(EventThread, EventsRequestTheSnapshot) {
    Handle(EventMessage(0));
    EXPECT_EQ(TrimLimitsPending.load(), 0);
    Handle(EventMessage(1));
    EXPECT_EQ(TrimLimitsPending.load(), 1);
    Handle(EventMessage(2));
    const auto requests = api.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(IsSnapshotRequest(requests[0]));
    EXPECT_TRUE(IsSnapshotRequest(requests[1]));
    EXPECT_EQ(console.Take(), "\nKey Event\nSim Start Event");
}

TEST_F(EventThread, SnapshotTakesTrimsAlwaysAndLimitsOncePerStart) {
    TrimLimitsPending = 1;
    Handle(SnapshotMessage(0, 0.05, -0.25, 0.125, 15.0, 12.0));
    EXPECT_EQ(ElevatorTrim.load(), 0.05);
    EXPECT_EQ(AileronTrim.load(), -0.25);
    EXPECT_EQ(RudderTrim.load(), 0.125);
    EXPECT_EQ(ElevatorUpLimit.load(), 0.2617993877991494);
    EXPECT_EQ(ElevatorDownLimit.load(), 0.20943951023931953);
    EXPECT_EQ(TrimLimitsPending.load(), 0);
    EXPECT_EQ(console.Take(), "\nUp Limit=0.261799  Down Limit=0.209440");

    Handle(SnapshotMessage(0, 0.01, 0.02, 0.03, 20.0, 20.0));
    EXPECT_EQ(ElevatorTrim.load(), 0.01);
    EXPECT_EQ(RudderTrim.load(), 0.03);
    EXPECT_EQ(ElevatorUpLimit.load(), 0.2617993877991494);
    EXPECT_EQ(console.Take(), "");
}

TEST_F(EventThread, IgnoresOtherRequestsShortDataAndUnknownIds) {
    TrimLimitsPending = 1;
    Handle(SnapshotMessage(1, 0.05, 0.05, 0.05, 15.0, 12.0));
    auto shortSnapshot = SnapshotMessage(0, 0.05, 0.05, 0.05, 15.0, 12.0);
    shortSnapshot.resize(79);
    Handle(shortSnapshot);
    auto unknown = QuitMessage();
    unknown[8] = 2; // the open reply
    Handle(unknown);
    Handle({0x0C, 0, 0}); // too short for a header
    EXPECT_EQ(ElevatorTrim.load(), 0.0);
    EXPECT_EQ(ElevatorUpLimit.load(), kInitialElevatorLimit);
    EXPECT_EQ(TrimLimitsPending.load(), 1);
    EXPECT_EQ(QuitRequested.load(), 0);
    EXPECT_TRUE(api.Requests().empty());
    EXPECT_EQ(console.Take(), "");
}

TEST_F(EventThread, RunsUntilTheQuitNotice) {
    api.QueueMessage(EventMessage(1));
    api.QueueMessage(SnapshotMessage(0, 0.1, 0.2, 0.3, 15.0, 12.0));
    api.QueueMessage(QuitMessage());
    api.QueueMessage(EventMessage(0)); // after the quit: never fetched
    TrimLimitsPending = 0;
    std::thread thread(SimEventThread, nullptr);
    thread.join();

    EXPECT_EQ(QuitRequested.load(), 1);
    EXPECT_EQ(api.Pending(), 1u);
    EXPECT_EQ(ElevatorTrim.load(), 0.1);
    EXPECT_EQ(console.Take(), "\nSim Start Event\nUp Limit=0.261799  Down Limit=0.209440EXIT");
    EXPECT_EQ(LastResult.load(), kSimConnectOk);
}

} // namespace
