/*
 * Drives the rudder, elevator and aileron trim steppers and the centering stepper with button
 * bytes and a manual clock. It then reads every recorded simulator request back through Writes as
 * a (definition, value) pair: 3 for rudder, 1 for elevator, 2 for aileron. Each test starts from
 * reset application and stepper state. The tests pin one step per press edge, the slow or fast
 * choice by the axis window, clamping, test-mode console lines, and centering runs that stop near
 * zero.
 */
#include "app/app_state.h"
#include "app/trim_stepping.h"
#include "tests/app/console_capture.h"
#include "tests/app/recording_sim_api.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using testing_app::ConsoleCapture;
using testing_app::ManualClock;
using testing_app::RecordingSimApi;

// Down is bit 0 and up bit 1 of a button byte, so kUp | kDown steps both ways in one loop.
constexpr std::uint8_t kDown = 0x01;
constexpr std::uint8_t kUp = 0x02;

class Stepping : public testing::Test {
protected:
    void SetUp() override {
        // The trims, last-button bytes and step times are globals, so both resets run before each
        // test.
        ResetApplicationState();
        ResetTrimStepping();
    }

    // One pass of the steppers, in the loop's order.
    static void Loop(std::uint8_t rudder, std::uint8_t elevator, std::uint8_t aileron) {
        RudderButtons = rudder;
        ElevatorButtons = elevator;
        AileronButtons = aileron;
        // The order matters: the interval runs from the latest step of any axis, so a rudder step
        // earlier in this loop gives a later axis an interval of 0.
        StepRudderTrim();
        StepElevatorTrim();
        StepAileronTrim();
    }

    // The definition and value of every write so far.
    std::vector<std::pair<std::uint32_t, double>> Writes() const {
        std::vector<std::pair<std::uint32_t, double>> writes;
        for (const auto& request : api.Requests()) {
            EXPECT_EQ(request.name, "SetDataOnSimObject");
            // object 0 (the user aircraft), flags 0, count 0, unit size 8
            EXPECT_EQ(request.ids, (std::vector<std::uint32_t>{request.ids[0], 0, 0, 0, 8}));
            EXPECT_EQ(request.values.size(), 1u);
            writes.emplace_back(request.ids[0], request.values.at(0));
        }
        return writes;
    }

    RecordingSimApi api;
    ManualClock clock;
    ConsoleCapture console;
};

// Only the edges at 1000 and 4100 ms step; holding and releasing do not. Both are slow steps of
// 0.002 as a float, so the writes are 0.002 and 0.004.
TEST_F(Stepping, OneStepPerPressNotPerLoop) {
    ManualClock::Set(1000);
    Loop(kUp, 0, 0);
    Loop(kUp, 0, 0);
    ManualClock::Advance(3000);
    Loop(kUp, 0, 0);
    Loop(0, 0, 0); // release: no step
    ManualClock::Advance(100);
    Loop(kUp, 0, 0);
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].first, 3u);
    EXPECT_DOUBLE_EQ(writes[0].second, static_cast<double>(0.002f));
    EXPECT_DOUBLE_EQ(writes[1].second, static_cast<double>(0.002f) * 2);
    EXPECT_EQ(RudderTrim.load(), writes[1].second);
    EXPECT_EQ(console.Take(), ""); // not in test mode
}

// A press read in the very first loop is a press like any other, a down
// press included: it may land there while the connection is set up.
TEST_F(Stepping, FirstLoopStepsEveryHeldButton) {
    ManualClock::Set(500);
    Loop(kDown, kUp, 0);
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].first, 3u);
    EXPECT_LT(RudderTrim.load(), 0.0);
    EXPECT_EQ(writes[1].first, 1u);
    EXPECT_GT(ElevatorTrim.load(), 0.0);
    // The stored bytes are why the release loop below sees no new press.
    EXPECT_EQ(LastRudderButtons, kDown);
    EXPECT_EQ(LastAileronButtons, 0);
    Loop(0, 0, 0); // the release steps nothing
    EXPECT_EQ(Writes().size(), 2u);
}

TEST_F(Stepping, SlowOrFastByTheAxisWindow) {
    struct Case {
        std::int32_t window;
        std::uint32_t interval;
        bool fast;
    };
    // A step is fast when the interval is below the window: with a window of 25, 24 ms is fast and
    // 25 is slow; a window of 0 is never fast, and -1 always is.
    const Case cases[] = {{25, 10, true}, {25, 24, true}, {25, 25, false},   {25, 4000, false},
                          {0, 0, false},  {-1, 0, true},  {-1, 100000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << c.window << " interval " << c.interval);
        // The cases share one test, so each case resets the state and the recorded requests
        // itself.
        ResetApplicationState();
        ResetTrimStepping();
        api.ClearRequests();
        AileronFastWindow = c.window;
        AileronSlowStep = 0.25f;
        AileronFastStep = 0.5f;
        ManualClock::Set(7000);
        // This makes the interval measured at 7000 ms exactly c.interval.
        LastStepTime = 7000 - c.interval;
        Loop(0, 0, kUp);
        EXPECT_EQ(StepInterval, c.interval);
        EXPECT_EQ(LastStepTime, 7000u);
        EXPECT_EQ(AileronTrim.load(), c.fast ? 0.5 : 0.25);
        EXPECT_EQ(Writes().at(0).first, 2u);
    }
}

// The rudder steps slowly at 60000 ms. The elevator's first press 5 ms later measures 5 ms from
// that rudder step and is fast.
TEST_F(Stepping, IntervalRunsFromTheLatestStepOfAnyAxis) {
    ManualClock::Set(60000);
    Loop(kUp, 0, 0); // slow: the loop started long ago
    ManualClock::Advance(5);
    Loop(kUp, kUp, 0); // elevator's first press, 5 ms after the rudder's
    EXPECT_DOUBLE_EQ(RudderTrim.load(), static_cast<double>(RudderSlowStep));
    EXPECT_DOUBLE_EQ(ElevatorTrim.load(), static_cast<double>(ElevatorFastStep));
}

TEST_F(Stepping, UpAndDownTogetherStepTwice) {
    ManualClock::Set(1000);
    Loop(kUp | kDown, 0, 0);
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_DOUBLE_EQ(writes[0].second, static_cast<double>(RudderSlowStep));
    // The down step follows at once, so it is fast.
    EXPECT_DOUBLE_EQ(writes[1].second,
                     static_cast<double>(RudderSlowStep) - static_cast<double>(RudderFastStep));
}

// A step past a limit lands on it: 0.995 plus 0.01 gives 1.0. The elevator is clamped between its
// up limit and its down limit negated, and the clamped value is what gets written.
TEST_F(Stepping, ClampsAtTheBounds) {
    ManualClock::Set(10);
    RudderTrim = 0.995;
    Loop(kUp, 0, 0); // fast step 0.01
    EXPECT_EQ(RudderTrim.load(), 1.0);

    RudderTrim = -0.999;
    Loop(kDown, 0, 0);
    EXPECT_EQ(RudderTrim.load(), -1.0);

    ElevatorUpLimit = 0.2617993877991494;
    ElevatorDownLimit = 0.20943951023931953;
    ElevatorTrim = 0.26;
    Loop(0, kUp, 0);
    EXPECT_EQ(ElevatorTrim.load(), 0.2617993877991494);
    ElevatorTrim = -0.209;
    Loop(0, kDown, 0);
    EXPECT_EQ(ElevatorTrim.load(), -0.20943951023931953);
    EXPECT_EQ(Writes().back(), std::make_pair(1u, -0.20943951023931953));
}

// The failed result lands in LastResult. Each printed line gives axis, speed, direction and
// interval; the aileron shares the rudder's loop, so its interval is 0.
TEST_F(Stepping, TestModePrintsEveryStep) {
    TestMode = 1;
    api.requestResult = kSimConnectFail;
    ManualClock::Set(1000);
    Loop(0, kUp, 0);
    ManualClock::Advance(5);
    Loop(kDown, 0, kUp);
    ManualClock::Advance(30);
    Loop(0, kDown, kDown);
    EXPECT_EQ(console.Take(), "\nElevator slow up : 1000"
                              "\nRudder fast down: 5"
                              "\nAileron fast up: 0"
                              "\nElevator slow down : 30"
                              "\nAileron fast down: 0");
    EXPECT_EQ(LastResult.load(), kSimConnectFail);
    EXPECT_EQ(ElevatorTrim.load(), 0.0); // up and down by the same slow step
}

struct CenteringCase {
    const char* name;
    std::uint32_t axis;
    double start;
    std::uint32_t definition;
    std::vector<double> writes;
};

class Centering : public Stepping, public testing::WithParamInterface<CenteringCase> {};

// 1 is the rudder, 2 the elevator, and any other value the aileron.
std::atomic<double>& CenteredValue(std::uint32_t axis) {
    return axis == 1 ? RudderTrim : axis == 2 ? ElevatorTrim : AileronTrim;
}

TEST_P(Centering, MovesTowardsZeroAndStops) {
    const CenteringCase& c = GetParam();
    CenteredValue(c.axis) = c.start;
    CenteringAxis = c.axis;
    // The loop is bounded, so a centering that never ends fails the check below instead of
    // hanging.
    for (int call = 0; call < 100 && CenteringAxis != 0; ++call) {
        StepCentering();
    }
    EXPECT_EQ(CenteringAxis, 0u);
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), c.writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].first, c.definition);
        EXPECT_NEAR(writes[i].second, c.writes[i], 1e-12) << "write " << i;
    }
    EXPECT_EQ(CenteredValue(c.axis).load(), writes.empty() ? c.start : writes.back().second);
}

// Rudder and aileron move 0.001 a call and the elevator 0.0002. From 0.0105 the rudder takes ten
// writes to reach 0.0005, from -0.0105 it stops at -0.0095, and 0.0009 gets no write.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Centering,
    testing::Values(CenteringCase{"RudderFromAbove",
                                  1,
                                  0.0105,
                                  3,
                                  {0.0095, 0.0085, 0.0075, 0.0065, 0.0055, 0.0045, 0.0035, 0.0025, 0.0015,
                                   0.0005}},
                    CenteringCase{"RudderFromBelowStopsTenStepsOut", 1, -0.0105, 3, {-0.0095}},
                    CenteringCase{"ElevatorFromAbove", 2, 0.0005, 1, {0.0003, 0.0001}},
                    CenteringCase{"AileronFromBelow", 3, -0.0025, 2, {-0.0015, -0.0005}},
                    CenteringCase{"AlreadyWithinTheStop", 3, 0.0009, 2, {}}),
    [](const testing::TestParamInfo<CenteringCase>& info) { return std::string(info.param.name); });

// At exactly 0 nothing is written and the axis stays set. At 0.001 it writes 0.0008 and keeps
// centering; axis 4 writes nothing.
TEST_F(Stepping, CenteringAtExactlyZeroWaitsForTheValueToMove) {
    CenteringAxis = 2;
    StepCentering();
    EXPECT_EQ(CenteringAxis, 2u);
    EXPECT_TRUE(api.Requests().empty());

    ElevatorTrim = 0.001;
    StepCentering();
    EXPECT_NEAR(ElevatorTrim.load(), 0.0008, 1e-12);
    EXPECT_EQ(CenteringAxis, 2u);

    CenteringAxis = 4; // not an axis
    StepCentering();
    EXPECT_EQ(api.Requests().size(), 1u);
}

} // namespace
