// How the control loop waits between its passes: for the controller's own
// signal (on Linux a fake input tree whose nodes are FIFOs), for a wake, for a
// lost controller's next search, or a 1 ms tick where one is needed. Ticks,
// waits and the timer period are counted, never timed.
#include "app/app_state.h"
#include "app/control_loop.h"
#include "app/extra_settings.h"
#include "app/joystick.h"
#include "app/loop_timing.h"
#include "app/loop_wait.h"
#include "app/sim_ids.h"
#include "app/trim_stepping.h"
#include "tests/app/console_capture.h"
#include "tests/app/recording_sim_api.h"
#include "tests/support/fake_game_controller.h"
#include "tests/support/ready_signal.h"

#ifndef _WIN32
#include "tests/support/input_tree.h"

#include <cstdlib>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace {

using testing_app::ManualClock;
using testing_app::RecordingSimApi;

constexpr std::size_t kElevatorUp = 3;
constexpr std::size_t kRudderUp = 1;
constexpr std::size_t kCentreRudder = 8;

// What the loop's thread did with the timing seam, in order: a tick, or a
// wait with its timeout. Ticks are real pauses; the event thread's are not
// counted.
struct Pause {
    bool tick;
    std::uint32_t timeoutMs;
};
std::atomic<std::thread::id> loopThread;
std::mutex pausesLock;
std::vector<Pause> pauses;
std::atomic<unsigned> periodsBegun{0};
std::atomic<unsigned> periodsEnded{0};

void Log(Pause pause) {
    std::lock_guard<std::mutex> hold(pausesLock);
    pauses.push_back(pause);
}

std::vector<Pause> Pauses() {
    std::lock_guard<std::mutex> hold(pausesLock);
    return pauses;
}

unsigned TicksIn(const std::vector<Pause>& log) {
    unsigned count = 0;
    for (const Pause& pause : log) {
        count += pause.tick ? 1u : 0u;
    }
    return count;
}

unsigned Ticks() {
    return TicksIn(Pauses());
}

std::vector<std::uint32_t> Waits() {
    std::vector<std::uint32_t> timeouts;
    for (const Pause& pause : Pauses()) {
        if (!pause.tick) {
            timeouts.push_back(pause.timeoutMs);
        }
    }
    return timeouts;
}

void CountTick(std::uint32_t milliseconds) {
    if (std::this_thread::get_id() == loopThread.load()) {
        Log({true, milliseconds});
    }
    platform::SleepMilliseconds(milliseconds);
}

// A wait with a limit lets that much time pass on the hand-moved clock, so
// that nothing but the timeout asked for decides when the loop goes on.
platform::WaitEnd RecordWait(const platform::Waitable* controllers, std::size_t count,
                             std::uint32_t timeoutMs) {
    Log({false, timeoutMs});
    if (timeoutMs == platform::kWaitForever) {
        return WaitForControlLoopNews(controllers, count, timeoutMs);
    }
    platform::SleepMilliseconds(1); // keeps a loop of searches calm
    ManualClock::Advance(timeoutMs);
    return platform::WaitEnd::TimedOut;
}

void BeginPeriod() {
    periodsBegun.fetch_add(1);
}
void EndPeriod() {
    periodsEnded.fetch_add(1);
}

// Waits for a condition the loop brings about; gives up after a long while so
// that a loop that never gets there fails the test instead of hanging it.
bool Eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 20000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

class LoopWaits : public testing::Test {
protected:
    void SetUp() override {
        ResetApplicationState();
        ResetTrimStepping();
        JoystickList = JoystickListRecord{};
        JoystickName = "Test Stick";
        periodsBegun = 0;
        periodsEnded = 0;
        {
            std::lock_guard<std::mutex> hold(pausesLock);
            pauses.clear();
        }
        timing_ = *Timing; // the hand-moved clock
        timing_.sleep = &CountTick;
        timing_.wait = &RecordWait;
        timing_.beginTimerPeriod = &BeginPeriod;
        timing_.endTimerPeriod = &EndPeriod;
        previous_ = Timing;
        Timing = &timing_;
        // A wake left over from an earlier test would end the first wait.
        WaitForControlLoopNews(nullptr, 0, 0);
    }

    void TearDown() override {
        Stop();
        Timing = previous_;
        JoystickList = JoystickListRecord{};
    }

    // Selects the stick, as start-up does, and runs the loop on a thread;
    // betweenThem happens after the selection, before the loop's first pass.
    void Start(const std::function<void()>& betweenThem = {}) {
        EnumerateJoysticks(JoystickList);
        ASSERT_GE(SelectJoystick(), 0);
        if (betweenThem) {
            betweenThem();
        }
        loop_ = std::thread([] {
            loopThread = std::this_thread::get_id();
            RunControlLoop();
        });
    }

    // Starts the loop and lets it make its first pass.
    void StartAndLetItWait() {
        Start();
        ASSERT_TRUE(Eventually([] { return !Waits().empty(); }));
    }

    // Ends the loop as the quit notice does.
    void Stop() {
        QuitRequested = 1;
        WakeControlLoop();
        if (loop_.joinable()) {
            loop_.join();
        }
        if (EventThread.joinable()) {
            EventThread.join();
        }
    }

    std::vector<testing_app::Request> Writes() const {
        std::vector<testing_app::Request> writes;
        for (auto& request : api_.Requests()) {
            if (request.name == "SetDataOnSimObject") {
                writes.push_back(request);
            }
        }
        return writes;
    }

    bool WritesReach(std::size_t count) const {
        return Eventually([&] { return Writes().size() >= count; });
    }

    RecordingSimApi api_; // no simulator answers: test mode
    ManualClock clock_;
    testing_app::ConsoleCapture console_;
    LoopTiming timing_{};
    const LoopTiming* previous_ = nullptr;
    std::thread loop_;
};

TEST_F(LoopWaits, ControllerThatCannotAnnounceItsChangesIsPolledEveryMillisecond) {
    struct Case {
        const char* what;
        bool signal;
        platform::ControllerResult pollAnswer;
    };
    const Case cases[] = {
        {"no signal", false, platform::kDiNoEffect},
        {"a signal, but it must be polled", true, platform::kDiOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        api_.ClearRequests();
        testsupport::FakeGameControllers fakes;
        testsupport::ReadySignal signal;
        auto stick = fakes.Add(PW_PRODUCT_TEXT("Test Stick"));
        stick->SetPollResult(c.pollAnswer);
        if (c.signal) {
            stick->SetInputSignal(signal.Signal());
        }
        Start();
        ASSERT_TRUE(Eventually([] { return Ticks() >= 20; }));
        stick->SetButton(kElevatorUp, 0x80);
        ASSERT_TRUE(WritesReach(1));
        // Each tick ends the loop by itself; the wake is not needed.
        QuitRequested = 1;
        loop_.join();

        // One read when it was selected, then one per pass, and a tick after each pass.
        EXPECT_EQ(stick->StateReads(), 1 + Ticks());
        EXPECT_TRUE(Waits().empty());
        EXPECT_EQ(Writes().size(), 1u);
        // The timer period was taken once and given back when the loop ended.
        EXPECT_EQ(periodsBegun.load(), 1u);
        EXPECT_EQ(periodsEnded.load(), 1u);
    }
}

TEST_F(LoopWaits, ControllerThatAnnouncesItsChangesIsWaitedFor) {
    testsupport::FakeGameControllers fakes;
    testsupport::ReadySignal signal;
    auto stick = fakes.Add(PW_PRODUCT_TEXT("Test Stick"));
    stick->SetInputSignal(signal.Signal());
    StartAndLetItWait();
    stick->SetButton(kElevatorUp, 0x80);
    signal.Set();
    ASSERT_TRUE(WritesReach(1));
    // A pipe stays ready until drained; the passes it brings change nothing.
    signal.Clear();
    Stop();

    EXPECT_EQ(Writes().size(), 1u);
    EXPECT_EQ(Ticks(), 0u);
    EXPECT_EQ(periodsBegun.load(), 0u);
    for (std::uint32_t timeout : Waits()) {
        EXPECT_EQ(timeout, platform::kWaitForever);
    }
}

// A throttle that a binding names beside the stick: a press on either wakes
// the loop, which never ticks for them; one missing at start-up is looked for
// each second by the wait's timeout, not by ticks.
TEST_F(LoopWaits, SeveralControllersAreWaitedForAtOnce) {
    for (bool throttleAtStart : {true, false}) {
        SCOPED_TRACE(throttleAtStart ? "both there" : "the throttle comes later");
        TearDown();
        SetUp();
        api_.ClearRequests();
        testsupport::FakeGameControllers fakes;
        testsupport::ReadySignal stickSignal;
        testsupport::ReadySignal throttleSignal;
        auto stick = fakes.Add(PW_PRODUCT_TEXT("Test Stick"));
        stick->SetInputSignal(stickSignal.Signal());
        std::shared_ptr<testsupport::FakeController> throttle;
        const auto plugThrottle = [&] {
            throttle = fakes.Add(PW_PRODUCT_TEXT("Throttle"));
            throttle->SetInputSignal(throttleSignal.Signal());
        };
        if (throttleAtStart) {
            plugThrottle();
        }
        ASSERT_TRUE(ReadExtraSettings(std::string("Joystick=Test Stick\n") + "x=1\n" +
                                      "x=1\nx=1\nx=1\nx=1\nx=1\n" + "x=1\nx=1\nx=1\nC=false\n" +
                                      "Elevator trim up=button 21 on \"Throttle\"\n" +
                                      "Rudder trim up=button 1\n"));
        EnumerateJoysticks(JoystickList);
        ASSERT_GE(SelectJoystick(), 0);
        ASSERT_TRUE(FindBoundControllers());
        loop_ = std::thread([] {
            loopThread = std::this_thread::get_id();
            RunControlLoop();
        });
        if (!throttleAtStart) {
            ASSERT_TRUE(Eventually([] { return Waits().size() >= 3; }));
            plugThrottle();
        }
        // Found (by a search that the wait's timeout brought), both are waited for without a limit.
        ASSERT_TRUE(Eventually([] { return !Waits().empty() && Waits().back() == platform::kWaitForever; }));

        throttle->SetButton(21, 0x80);
        throttleSignal.Set();
        ASSERT_TRUE(WritesReach(1));
        throttleSignal.Clear();
        stick->SetButton(1, 0x80);
        stickSignal.Set();
        ASSERT_TRUE(WritesReach(2));
        stickSignal.Clear();
        Stop();

        EXPECT_EQ(Writes().size(), 2u);
        // The pass after a controller is found again reads it without its signal once.
        EXPECT_EQ(Ticks(), throttleAtStart ? 0u : 1u);
        for (std::uint32_t timeout : Waits()) {
            EXPECT_TRUE(timeout == platform::kWaitForever || timeout <= kJoystickSearchPeriodMs) << timeout;
        }
    }
}

TEST_F(LoopWaits, HeldButtonWaitsUntilEachRepeatIsDue) {
    HoldRepeatDelay = 400;
    HoldRepeatRate = 10;
    testsupport::FakeGameControllers fakes;
    testsupport::ReadySignal signal;
    auto stick = fakes.Add(PW_PRODUCT_TEXT("Test Stick"));
    stick->SetInputSignal(signal.Signal());
    StartAndLetItWait();
    stick->SetButton(kElevatorUp, 0x80);
    signal.Set();
    ASSERT_TRUE(WritesReach(1));
    signal.Clear();
    // Each finite wait lets its time pass on the clock: the repeats follow.
    ASSERT_TRUE(WritesReach(6));
    stick->SetButton(kElevatorUp, 0);
    signal.Set();
    ASSERT_TRUE(Eventually([] {
        const auto waits = Waits();
        return waits.size() > 2 && waits.back() == platform::kWaitForever;
    }));
    signal.Clear();
    Stop();

    // Forever until the press; 400 ms to the first repeat, 100 to each next
    // (the pass the signal brings may come between); forever after the release.
    std::vector<std::uint32_t> finite;
    for (std::uint32_t timeout : Waits()) {
        if (timeout != platform::kWaitForever) {
            finite.push_back(timeout);
        }
    }
    ASSERT_GE(finite.size(), 5u);
    EXPECT_EQ(finite.front(), 400u);
    for (std::size_t i = 1; i < finite.size(); ++i) {
        EXPECT_TRUE(finite[i] == 100u || finite[i] < finite[i - 1]) << i << ": " << finite[i];
    }
    EXPECT_EQ(Ticks(), 0u);
    EXPECT_EQ(Writes().size(), finite.size());
    // The 1 ms timer period is held while a repeat is pending, and given back.
    EXPECT_EQ(periodsBegun.load(), 1u);
    EXPECT_EQ(periodsEnded.load(), 1u);
}

// Unplugged after it was selected, before the first pass could learn that it
// announces its changes (start-up's first connection attempt lies there): it
// is looked for each search period, not polled every millisecond.
TEST_F(LoopWaits, ControllerLostBeforeTheFirstPassWaitsForItsSearches) {
    testsupport::FakeGameControllers fakes;
    testsupport::ReadySignal signal;
    auto stick = fakes.Add(PW_PRODUCT_TEXT("Test Stick"));
    stick->SetInputSignal(signal.Signal());
    Start([&] {
        stick->SetStateResult(platform::kDiErrUnplugged);
        fakes.Remove(stick);
    });
    ASSERT_TRUE(Eventually([] { return Waits().size() >= 3 || Ticks() > 50; }));
    ASSERT_EQ(Ticks(), 0u) << "polled while lost";
    // Back: found at its next search, and then waited for.
    auto back = fakes.Add(PW_PRODUCT_TEXT("Test Stick"));
    back->SetInputSignal(signal.Signal());
    ASSERT_TRUE(Eventually([] { return JoystickLost.load() == 0; }));
    back->SetButton(kElevatorUp, 0x80);
    signal.Set();
    ASSERT_TRUE(WritesReach(1));
    signal.Clear();
    Stop();

    EXPECT_LE(Ticks(), 1u) << "only the pass that found it again";
    for (std::uint32_t timeout : Waits()) {
        EXPECT_TRUE(timeout == kJoystickSearchPeriodMs || timeout == platform::kWaitForever) << timeout;
    }
}

// The wait fails now and then (the system is short of memory for a moment):
// that pass polls, and the loop waits again later; only failures in a row
// make it poll for good.
std::atomic<unsigned> waitsToFail{0};
std::atomic<unsigned> failedWaits{0};

platform::WaitEnd FailingWait(const platform::Waitable* controllers, std::size_t count,
                              std::uint32_t timeoutMs) {
    if (waitsToFail.load() > 0) {
        waitsToFail.fetch_sub(1);
        failedWaits.fetch_add(1);
        return platform::WaitEnd::Failed;
    }
    return RecordWait(controllers, count, timeoutMs);
}

TEST_F(LoopWaits, AFailedWaitPollsForAWhileAndFailuresInARowForGood) {
    struct Case {
        unsigned failures;
        bool waitsAgain;
    };
    const Case cases[] = {
        {1, true}, {kWaitFailuresBeforePolling - 1, true}, {kWaitFailuresBeforePolling, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        TearDown();
        SetUp();
        timing_.wait = &FailingWait;
        waitsToFail = c.failures;
        failedWaits = 0;
        testsupport::FakeGameControllers fakes;
        testsupport::ReadySignal signal;
        auto stick = fakes.Add(PW_PRODUCT_TEXT("Test Stick"));
        stick->SetInputSignal(signal.Signal());
        Start();
        ASSERT_TRUE(Eventually([&] { return failedWaits.load() == c.failures; }));
        if (c.waitsAgain) {
            ASSERT_TRUE(Eventually([] { return !Waits().empty(); }));
            const unsigned ticks = Ticks();
            stick->SetButton(kElevatorUp, 0x80);
            signal.Set();
            ASSERT_TRUE(WritesReach(1));
            signal.Clear();
            Stop();
            // The passes between the retries polled; none after the wait came back.
            EXPECT_EQ(Ticks(), ticks);
            EXPECT_GE(ticks, c.failures);
            EXPECT_LT(ticks, 1u << c.failures);
            EXPECT_EQ(periodsEnded.load(), periodsBegun.load());
        } else {
            // Polls on, a tick a pass, and never waits again.
            ASSERT_TRUE(Eventually([] { return Ticks() >= (1u << kWaitFailuresBeforePolling) + 50; }));
            stick->SetButton(kElevatorUp, 0x80);
            ASSERT_TRUE(WritesReach(1));
            Stop();
            EXPECT_TRUE(Waits().empty());
            EXPECT_EQ(failedWaits.load(), c.failures);
        }
    }
}

#ifndef _WIN32
constexpr unsigned kEvKey = 1, kEvSyn = 0;
constexpr unsigned kButton0 = 0x120;
constexpr unsigned kStick = 3;

std::string Key(std::size_t button, int value) {
    return testsupport::EventRecord(kEvKey, kButton0 + static_cast<unsigned>(button), value) +
           testsupport::EventRecord(kEvSyn, 0, 0);
}

// The loop has made its passes up to the given number of ticks and waits
// again: what arrives now comes after all it has read.
bool WaitingAfterTicks(unsigned count) {
    const auto log = Pauses();
    return !log.empty() && !log.back().tick && TicksIn(log) == count;
}

class EvdevLoopWaits : public LoopWaits {
protected:
    void SetUp() override {
        setenv("PITCHWORK_INPUT_ROOT", tree_.Root().c_str(), 1);
        LoopWaits::SetUp();
        Plug(kStick);
    }
    void TearDown() override {
        LoopWaits::TearDown();
        unsetenv("PITCHWORK_INPUT_ROOT");
    }

    void Plug(unsigned number) {
        std::initializer_list<unsigned> buttons = {0x120, 0x121, 0x122, 0x123, 0x124, 0x125,
                                                   0x126, 0x127, 0x128, 0x129, 0x12a};
        tree_.AddDevice(number, testsupport::KeyBitmapText(buttons), "Test Stick\n");
        tree_.Attach(number);
    }

    testsupport::InputTree tree_;
};

TEST_F(EvdevLoopWaits, PressesAreSteppedWithoutATick) {
    StartAndLetItWait();
    tree_.Write(kStick, Key(kElevatorUp, 1));
    ASSERT_TRUE(WritesReach(1));
    tree_.Write(kStick, Key(kElevatorUp, 0));
    tree_.Write(kStick, Key(kRudderUp, 1));
    ASSERT_TRUE(WritesReach(2));
    EXPECT_EQ(Ticks(), 0u);

    // Pressed and let go before the loop reads: held at one read, released
    // at the next, which no new event announces: one tick brings it.
    tree_.Write(kStick, Key(kElevatorUp, 1) + Key(kElevatorUp, 0));
    ASSERT_TRUE(WritesReach(3));
    ASSERT_TRUE(Eventually([] { return WaitingAfterTicks(1); }));
    tree_.Write(kStick, Key(kElevatorUp, 1));
    ASSERT_TRUE(WritesReach(4));
    Stop();

    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 4u);
    const std::uint32_t definitions[] = {1, 3, 1, 1}; // elevator, rudder, elevator, elevator
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].ids.at(0), definitions[i]) << i;
    }
    EXPECT_EQ(Ticks(), 1u);
    EXPECT_EQ(periodsBegun.load(), 1u);
    EXPECT_EQ(periodsEnded.load(), 1u);
    for (std::uint32_t timeout : Waits()) {
        EXPECT_EQ(timeout, platform::kWaitForever);
    }
}

TEST_F(EvdevLoopWaits, CentringRunStepsOncePerTick) {
    CenteringEnabled = 1;
    StartAndLetItWait();
    // Selected while the rudder trim is exactly zero: nothing to pull yet.
    tree_.Write(kStick, Key(kCentreRudder, 1)); // held throughout
    ASSERT_TRUE(Eventually([] { return Waits().size() == 2; }));
    // The simulator's snapshot moves it: the run pulls it back, a step a tick.
    api_.QueueMessage(testing_app::SnapshotMessage(kSnapshotRequest, 0.0, 0.0, 0.0105, 30.0, 30.0));
    ASSERT_TRUE(WritesReach(10));
    // Once the run is over the loop waits again: a press is stepped at once.
    tree_.Write(kStick, Key(kElevatorUp, 1));
    ASSERT_TRUE(WritesReach(11));
    Stop();

    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 11u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(writes[i].ids.at(0), kRudderDefinition);
        EXPECT_NEAR(writes[i].values.at(0), 0.0095 - 0.001 * static_cast<double>(i), 1e-9);
    }
    EXPECT_EQ(writes[10].ids.at(0), kElevatorDefinition);
    // A tick after each pass that moved the rudder, and the period held
    // from the first to the last of them.
    EXPECT_EQ(Ticks(), 10u);
    EXPECT_EQ(periodsBegun.load(), 1u);
    EXPECT_EQ(periodsEnded.load(), 1u);
}

TEST_F(EvdevLoopWaits, WakesAndConnectionChangesEndTheWait) {
    api_.openResult = 0;
    StartAndLetItWait();
    // The connection published at start-up has woken the first wait already.
    ASSERT_TRUE(Eventually([] { return Waits().size() == 2; }));
    WakeControlLoop();
    ASSERT_TRUE(Eventually([] { return Waits().size() == 3; }));
    // The connection withdrawn.
    api_.emptyResult = static_cast<HRESULT>(0xC000020Du);
    ASSERT_TRUE(Eventually([] { return Waits().size() == 4; }));
    Stop();

    EXPECT_EQ(Waits().size(), 4u);
    EXPECT_EQ(Ticks(), 0u);
    EXPECT_EQ(periodsBegun.load(), 0u);
}

TEST_F(EvdevLoopWaits, LostControllerIsLookedForEachSearchPeriodWithoutTicks) {
    StartAndLetItWait();
    tree_.Write(kStick, Key(kElevatorUp, 1));
    ASSERT_TRUE(WritesReach(1));
    tree_.Unplug(kStick);
    // Several searches find nothing; then it is back under another number.
    ASSERT_TRUE(Eventually([] { return Waits().size() >= 2 + 3; }));
    Plug(7);
    // Only the pass after it came back ticks: its signal is learnt at the next read.
    ASSERT_TRUE(Eventually([] { return WaitingAfterTicks(1); }));
    tree_.Write(7, Key(kElevatorUp, 1));
    ASSERT_TRUE(WritesReach(2));
    Stop();
    const std::string printed = console_.Take();
    EXPECT_TRUE(std::regex_match(
        printed, std::regex("Joystick Test Stick detected\nNo Flight Simulator - Test started\n"
                            "\nElevator fast up : 0\nJoystick Test Stick lost"
                            "\nJoystick Test Stick detected"
                            "\nElevator slow up : [0-9]+")))
        << printed;

    std::size_t searches = 0;
    for (std::uint32_t timeout : Waits()) {
        if (timeout != platform::kWaitForever) {
            EXPECT_EQ(timeout, kJoystickSearchPeriodMs);
            ++searches;
        }
    }
    EXPECT_GE(searches, 3u);
    EXPECT_EQ(Ticks(), 1u);
    EXPECT_EQ(Writes().size(), 2u);
}
#endif

} // namespace
