// Hold repeat through the steppers, driven pass by pass on the hand-moved
// clock: either a pass every millisecond (a loop that looks all the time) or
// a pass only when the next repeat is due (the loop's wait plan).
#include "app/app_state.h"
#include "app/trim_stepping.h"
#include "platform/clock.h"
#include "tests/app/console_capture.h"
#include "tests/app/recording_sim_api.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using testing_app::ConsoleCapture;
using testing_app::ManualClock;
using testing_app::RecordingSimApi;

constexpr std::uint8_t kDown = 0x01;
constexpr std::uint8_t kUp = 0x02;
constexpr std::uint32_t kStart = 100000;

struct Line {
    std::string axis;
    bool fast;
    bool up;
    std::uint32_t interval;
};

class HoldRepeatSteps : public testing::Test {
protected:
    void SetUp() override {
        ResetApplicationState();
        ResetTrimStepping();
        TestMode = 1; // every step prints its line with its interval
        ManualClock::Set(kStart);
        LastStepTime = kStart - 60000;
        Pass(0, 0); // the first loop: nothing held
    }

    static void Pass(std::uint8_t rudder, std::uint8_t elevator) {
        RudderButtons = rudder;
        ElevatorButtons = elevator;
        StepRudderTrim();
        StepElevatorTrim();
        StepAileronTrim();
    }

    // Holds the bytes for the given time, with a pass every millisecond.
    static void HoldPolled(std::uint8_t rudder, std::uint8_t elevator, std::uint32_t ms) {
        const std::uint32_t end = ManualClock::Now() + ms;
        while (ManualClock::Now() < end) {
            Pass(rudder, elevator);
            ManualClock::Advance(1);
        }
    }

    // Holds the bytes for the given time, with a pass only when a repeat is due.
    static void HoldWaited(std::uint8_t rudder, std::uint8_t elevator, std::uint32_t ms) {
        const std::uint32_t end = ManualClock::Now() + ms;
        while (ManualClock::Now() < end) {
            Pass(rudder, elevator);
            const std::uint32_t wait = NextHoldRepeatIn();
            ASSERT_GT(wait, 0u) << "a pass left a repeat overdue";
            ManualClock::Advance(std::min(wait, end - ManualClock::Now()));
        }
    }

    std::vector<Line> Lines() {
        std::vector<Line> lines;
        const std::string text = console.Take();
        static const std::regex line("\n(Rudder|Elevator) (slow|fast) (up|down) ?: ([0-9]+)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
             ++it) {
            lines.push_back({(*it)[1], (*it)[2] == "fast", (*it)[3] == "up",
                             static_cast<std::uint32_t>(std::stoul((*it)[4]))});
        }
        return lines;
    }

    std::size_t WritesTo(std::uint32_t definition) const {
        std::size_t count = 0;
        for (const auto& request : api.Requests()) {
            count += request.ids.at(0) == definition ? 1 : 0;
        }
        return count;
    }

    RecordingSimApi api;
    ManualClock clock;
    ConsoleCapture console;
};

TEST_F(HoldRepeatSteps, ThreeSecondHoldStepsSlowThenFastEachOnce) {
    HoldRepeatDelay = 400;
    HoldRepeatRate = 10;
    HoldRepeatFastAfter = 1500;
    for (bool waited : {false, true}) {
        SCOPED_TRACE(waited ? "a pass when due" : "a pass every millisecond");
        SetUp();
        HoldRepeatDelay = 400;
        HoldRepeatRate = 10;
        HoldRepeatFastAfter = 1500;
        api.ClearRequests();
        if (waited) {
            HoldWaited(0, kUp, 3000);
        } else {
            HoldPolled(0, kUp, 3000);
        }
        Pass(0, 0);
        HoldPolled(0, 0, 1000);

        // The press, then repeats at 400, 500, ... 2900 ms of the hold: those
        // before 1500 ms slow, the rest fast.
        const std::vector<Line> lines = Lines();
        ASSERT_EQ(lines.size(), 1u + 26u);
        EXPECT_EQ(lines[0].interval, 60000u);
        EXPECT_EQ(lines[1].interval, 400u);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(lines[i].axis, "Elevator");
            EXPECT_TRUE(lines[i].up);
            EXPECT_EQ(lines[i].fast, i >= 12);
            if (i >= 2) {
                EXPECT_EQ(lines[i].interval, 100u);
            }
        }
        // Each step written once, with the value it made.
        const auto requests = api.Requests();
        ASSERT_EQ(requests.size(), lines.size());
        double expected = 0.0;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            expected += static_cast<double>(lines[i].fast ? ElevatorFastStep : ElevatorSlowStep);
            EXPECT_EQ(requests[i].ids.at(0), 1u);
            EXPECT_DOUBLE_EQ(requests[i].values.at(0), expected);
        }
        EXPECT_DOUBLE_EQ(ElevatorTrim.load(), expected);
        EXPECT_EQ(LastStepTime, kStart + 2900);
    }
}

TEST_F(HoldRepeatSteps, NeverMoreThanFiftyStepsASecondPerAxis) {
    HoldRepeatDelay = 1;
    HoldRepeatRate = 50;
    HoldRepeatFastAfter = 0;
    // Late passes (every 7 ms, or stalls) must not make up for missed repeats.
    for (std::uint32_t every : {1u, 7u, 33u}) {
        SCOPED_TRACE(every);
        SetUp();
        HoldRepeatDelay = 1;
        HoldRepeatRate = 50;
        api.ClearRequests();
        const std::uint32_t end = ManualClock::Now() + 10000;
        while (ManualClock::Now() < end) {
            Pass(kDown, 0);
            ManualClock::Advance(every);
        }
        const std::vector<Line> lines = Lines();
        EXPECT_LE(WritesTo(3), 500u);
        EXPECT_GE(WritesTo(3), every == 1 ? 499u : 250u);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            ASSERT_GE(lines[i].interval, 20u) << "step " << i;
        }
    }
}

TEST_F(HoldRepeatSteps, ReleaseOrTheOtherDirectionEndsTheRepeatAtOnce) {
    struct Case {
        const char* what;
        std::uint8_t then;
        std::size_t stepsOfTheChange;
    };
    const Case cases[] = {
        {"release", 0, 0}, {"other direction too", kUp | kDown, 2}, {"other alone", kDown, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        HoldRepeatDelay = 400;
        HoldRepeatRate = 10;
        api.ClearRequests();
        HoldPolled(kUp, 0, 1050); // the press and repeats at 400 ... 1000
        ASSERT_EQ(WritesTo(3), 8u);
        Pass(c.then, 0);
        EXPECT_EQ(WritesTo(3), 8u + c.stepsOfTheChange);
        HoldPolled(c.then, 0, 399); // a new single direction repeats only after the delay
        EXPECT_EQ(WritesTo(3), 8u + c.stepsOfTheChange);
        EXPECT_EQ(NextHoldRepeatIn(), c.then == kDown ? 1u : platform::kWaitForever);
    }
}

TEST_F(HoldRepeatSteps, OffByDefaultAHoldGivesOneStep) {
    HoldPolled(kUp, kDown, 10000);
    EXPECT_EQ(WritesTo(3), 1u);
    EXPECT_EQ(WritesTo(1), 1u);
    EXPECT_EQ(NextHoldRepeatIn(), platform::kWaitForever);
}

TEST_F(HoldRepeatSteps, EachAxisRepeatsOnItsOwnAndClampsLikeAPress) {
    HoldRepeatDelay = 100;
    HoldRepeatRate = 20;
    HoldRepeatFastAfter = 0;
    RudderTrim = 0.95;
    HoldPolled(kUp, 0, 500);
    HoldPolled(kUp, kDown, 500); // the elevator's hold starts here; the rudder's goes on
    // Rudder: the press, then repeats at 100 ... 950 ms, clamped at full
    // travel; the elevator's from 600 ms.
    EXPECT_EQ(WritesTo(3), 1u + 18u);
    EXPECT_EQ(WritesTo(1), 1u + 8u);
    EXPECT_EQ(RudderTrim.load(), 1.0);
    double lastRudder = 0.0;
    for (const auto& request : api.Requests()) {
        lastRudder = request.ids.at(0) == 3 ? request.values.at(0) : lastRudder;
    }
    EXPECT_EQ(lastRudder, 1.0);
}

} // namespace
