/*
 * Exercises the simulator event thread against a recording client and a hand-moved clock from the
 * test helpers. Single messages go straight into HandleSimMessage, so their effect on the shared
 * trim, limit, quit and test-mode globals can be checked one at a time. Whole runs start
 * SimEventThread on a real thread and read back the client's recorded requests and the captured
 * console. The connection tests make the client answer kReset once its queue is drained, which the
 * thread takes as a loss, and move the clock to reach each reconnect. Every fixture resets the
 * application state first, so results depend only on what each test sets.
 */
#include "app/app_state.h"
#include "app/console_output.h"
#include "app/sim_connection.h"
#include "app/sim_event_thread.h"
#include "app/trim_stepping.h"
#include "platform/async_stream.h"
#include "tests/app/console_capture.h"
#include "tests/app/recording_sim_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using testing_app::ConsoleCapture;
using testing_app::EventMessage;
using testing_app::ManualClock;
using testing_app::QuitMessage;
using testing_app::RecordingSimApi;
using testing_app::SnapshotMessage;

// The client, clock and console capture live for one test, and no thread runs unless a test starts
// one.
class EventThread : public testing::Test {
protected:
    void SetUp() override { ResetApplicationState(); }

    // Runs the handler on the test's own thread, so each message's effects can be checked before
    // the next is given.
    void Handle(const std::vector<std::uint8_t>& message) {
        HandleSimMessage(message.data(), static_cast<std::uint32_t>(message.size()), nullptr);
    }

    // The read of trims and limits is recognised by this exact request name and id list; both
    // set-up and event handling send it.
    static bool IsSnapshotRequest(const testing_app::Request& request) {
        return request.name == "RequestDataOnSimObject" &&
               request.ids == std::vector<std::uint32_t>{0, 0, 0, 4, 0, 0, 0, 0};
    }

    RecordingSimApi api;
    ManualClock clock;
    ConsoleCapture console;
};

// Quit is already set, so the thread does its set-up once and returns. Every request is given a
// failing result, yet all 17 are still sent, so a failed request does not end the set-up.
TEST_F(EventThread, SetsUpTheConnectionWithTheSnapshotLastThenStopsWhenQuitIsSet) {
    QuitRequested = 1;
    api.openResult = 0;
    api.requestResult = static_cast<HRESULT>(0xC000014Bu);
    std::thread thread(SimEventThread, nullptr);
    thread.join();

    const auto all = api.Requests();
    // 17 = the open, the subscription, eight definitions, six requests for the key event and the
    // snapshot.
    ASSERT_EQ(all.size(), 17u);
    EXPECT_EQ(all[0].name, "Open");
    EXPECT_EQ(all[1].name, "SubscribeToSystemEvent");
    // The key event's six requests follow the subscription and the eight definitions.
    const std::vector<testing_app::Request> requests(all.begin() + 10, all.end());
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
    // The aircraft's trim from the start, with the limits.
    EXPECT_TRUE(IsSnapshotRequest(requests[6]));
    // Set-up marks the limits as wanted, so the first snapshot also stores them.
    EXPECT_EQ(TrimLimitsPending.load(), 1);
    // The failing result of the requests is kept as the last result.
    EXPECT_EQ(LastResult.load(), static_cast<HRESULT>(0xC000014Bu));
    // Nothing more: a quit set before the start prints no EXIT.
    EXPECT_EQ(console.Take(), "Connected to Flight Simulator\n");
}

// Event 0 prints Key Event, 1 prints Sim Start Event and sets the limits pending, 2 prints
// nothing; the three together bring two snapshot requests.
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

// Both snapshots store all three trims, but only the first, sent while the limits are pending,
// converts its degrees: 15 and 12 become 15 × π / 180 = 0.2617993877991494 and 0.20943951023931953
// radians, printed to six places. The second's 20 degrees leave the limits as they were and print
// nothing.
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

// Four messages the handler must drop: a snapshot for request 1, one cut to 79 bytes, one with id
// 2, and three bytes that cannot hold a header. Each leaves trims, limits, the pending flag and
// quit unchanged and sends nothing.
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

// The base fixture's client refuses the open, so the thread starts in test mode and still fetches
// its queue: event 1 sets the limits pending, so the snapshot prints them, and the quit notice
// prints EXIT and ends the loop with the fourth message still queued.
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
    EXPECT_EQ(console.Take(), "No Flight Simulator - Test started\n"
                              "\nSim Start Event\nUp Limit=0.261799  Down Limit=0.209440EXIT");
    EXPECT_EQ(LastResult.load(), kSimConnectOk);
}

// Drives a running event thread through losses and recoveries with the
// recording client and the hand-moved clock.
class ConnectionLifecycle : public EventThread {
protected:
    // Unlike the base fixture, the first open succeeds.
    void SetUp() override {
        EventThread::SetUp();
        api.openResult = 0;
    }
    // Whether the event thread holds a connection for the control loop.
    static bool Connected() {
        // Read under SimConnectLock because the running event thread can set or clear the handle
        // at any time.
        std::lock_guard<std::mutex> lock(SimConnectLock);
        return SimConnectHandle != nullptr;
    }
    // A quit notice lets a still-running thread end so it can be joined; a test that joined
    // already leaves nothing joinable.
    void TearDown() override {
        api.QueueMessage(QuitMessage());
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void Start() { thread_ = std::thread(SimEventThread, nullptr); }

    // Polls with yield until the state matches and answers false on timeout; the deadline uses the
    // real steady clock, so it expires even while the hand-moved clock stands still.
    static bool WaitUntilConnected(bool connected, int timeoutMs = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Connected() != connected) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    // Lets the thread make at least one whole pass with what the test changed.
    static void Settle() {
        // Waits for two more pauses: the first may end a pass that began before the test's change,
        // so only the second proves a whole pass after it.
        const std::uint64_t start = ManualClock::Pauses();
        while (ManualClock::Pauses() < start + 2) {
            std::this_thread::yield();
        }
    }

    // Names of the recorded requests from index first to the end.
    std::vector<std::string> NamesFrom(std::size_t first) const {
        std::vector<std::string> names;
        const auto requests = api.Requests();
        for (std::size_t i = first; i < requests.size(); ++i) {
            names.push_back(requests[i].name);
        }
        return names;
    }

    // How many recorded requests carry this name, on any connection.
    std::size_t Count(const std::string& name) const {
        std::size_t count = 0;
        for (const auto& request : api.Requests()) {
            count += request.name == name ? 1 : 0;
        }
        return count;
    }

    std::thread thread_;
};

// The result given to empty fetches to make the thread see a lost connection; kSimConnectFail on
// an empty fetch is not taken as one.
const HRESULT kReset = static_cast<HRESULT>(0xC000020Du);

TEST_F(ConnectionLifecycle, LossGoesToTestModeAndTheOpenIsTriedEveryTwoSeconds) {
    // The clock stands at 1000 ms, so the loss below is noted at 1000 and the next open falls due
    // at 1000 + kReconnectIntervalMs.
    ManualClock::Set(1000);
    Start();
    Settle();
    ASSERT_EQ(api.Requests().size(), 17u);
    EXPECT_EQ(console.Take(), "Connected to Flight Simulator\n");
    EXPECT_TRUE(Connected());

    // Nothing queued is no loss.
    Settle();
    EXPECT_EQ(api.Requests().size(), 17u);
    EXPECT_EQ(TestMode.load(), 0);

    // Messages received before the loss are still handled; then the loss is
    // told once and the connection closed.
    api.QueueMessage(EventMessage(0));
    api.emptyResult = kReset;
    // Two settles so both the queued event and the loss are handled before the checks.
    Settle();
    Settle();
    EXPECT_EQ(console.Take(), "\nKey Event\nConnection to Flight Simulator lost - Test started");
    EXPECT_EQ(TestMode.load(), 1);
    EXPECT_FALSE(Connected());
    {
        std::lock_guard<std::mutex> lock(SimConnectLock);
        EXPECT_EQ(SimConnectHandle, nullptr);
    }
    auto requests = api.Requests();
    // 19 = the 17 set-up requests, the snapshot asked for by the key event, and the Close of
    // connection 1, the first one opened.
    ASSERT_EQ(requests.size(), 19u);
    EXPECT_EQ(requests[17].name, "RequestDataOnSimObject"); // the key event's
    EXPECT_EQ(requests[18].name, "Close");
    EXPECT_EQ(requests[18].connection, 1u);

    // The next try comes two seconds after the loss; a failed one says nothing.
    api.openResult = kSimConnectFail;
    // At 1000 + kReconnectIntervalMs - 1 no open is tried; one more millisecond reaches the due
    // time and the second Open is sent.
    ManualClock::Advance(kReconnectIntervalMs - 1);
    Settle();
    EXPECT_EQ(Count("Open"), 1u);
    ManualClock::Advance(1);
    Settle();
    EXPECT_EQ(Count("Open"), 2u);
    // After that failed try the next is due a full interval later, so one millisecond short of it
    // sends nothing.
    ManualClock::Advance(kReconnectIntervalMs - 1);
    Settle();
    EXPECT_EQ(Count("Open"), 2u);
    EXPECT_EQ(console.Take(), "");
    EXPECT_EQ(TestMode.load(), 1);

    // Back: the whole set-up again, on the new connection, with the limits pending.
    api.emptyResult = kSimConnectFail;
    api.openResult = 0;
    // Cleared so the check below shows that the reconnect sets it again.
    TrimLimitsPending = 0;
    ManualClock::Advance(1);
    Settle();
    EXPECT_EQ(console.Take(), "\nConnected to Flight Simulator");
    EXPECT_EQ(TestMode.load(), 0);
    EXPECT_EQ(TrimLimitsPending.load(), 1);
    requests = api.Requests();
    // 37 = the 19 above, the failed Open, and the 17 set-up requests of the new connection, whose
    // Open is requests[20].
    ASSERT_EQ(requests.size(), 19u + 1u + 17u);
    EXPECT_EQ(requests[19].name, "Open");
    EXPECT_EQ(requests[20].name, "Open");
    EXPECT_EQ(requests[21].name, "SubscribeToSystemEvent");
    EXPECT_TRUE(IsSnapshotRequest(requests.back()));
    // Every request from the subscription on goes to connection 2, the reconnected one.
    for (std::size_t i = 21; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].connection, 2u) << requests[i].name;
    }
    api.QueueMessage(SnapshotMessage(0, 0.1, 0.0, 0.0, 15.0, 12.0));
    Settle();
    Settle();
    // The limits print again because the reconnect set them pending.
    EXPECT_EQ(console.Take(), "\nUp Limit=0.261799  Down Limit=0.209440");
    EXPECT_EQ(ElevatorTrim.load(), 0.1);
}

// With no connection at the start the thread runs in test mode and retries after one interval; 18
// = the failed Open plus the 17 set-up requests, and nothing is closed because no connection was
// lost.
TEST_F(ConnectionLifecycle, StartedBeforeTheSimulatorConnectsWhenItComes) {
    api.openResult = kSimConnectFail;
    Start();
    Settle();
    EXPECT_EQ(console.Take(), "No Flight Simulator - Test started\n");
    EXPECT_EQ(TestMode.load(), 1);
    api.openResult = 0;
    ManualClock::Advance(kReconnectIntervalMs);
    Settle();
    EXPECT_EQ(console.Take(), "\nConnected to Flight Simulator");
    EXPECT_EQ(TestMode.load(), 0);
    EXPECT_EQ(NamesFrom(0).size(), 1u + 17u);
    EXPECT_EQ(Count("Close"), 0u);
}

// The quit notice is queued ahead of the loss result, so the thread prints EXIT and ends; ten
// intervals later there is still one Open and no Close.
TEST_F(ConnectionLifecycle, NoRecoveryAfterTheQuitNotice) {
    Start();
    Settle();
    (void)console.Take();
    api.QueueMessage(QuitMessage());
    api.emptyResult = kReset;
    thread_.join();
    ManualClock::Advance(10 * kReconnectIntervalMs);
    EXPECT_EQ(console.Take(), "EXIT");
    EXPECT_EQ(Count("Open"), 1u);
    EXPECT_EQ(Count("Close"), 0u);
}

// After a loss, a step from the control side prints a line beginning with a newline and Elevator.
TEST_F(ConnectionLifecycle, StepsAfterTheLossPrintTheirTestModeLine) {
    Start();
    Settle();
    api.emptyResult = kReset;
    Settle();
    Settle();
    (void)console.Take();
    ResetTrimStepping();
    ElevatorButtons = 2;
    StepElevatorTrim();
    EXPECT_EQ(console.Take().rfind("\nElevator ", 0), 0u);
    const auto requests = api.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().name, "SetDataOnSimObject");
    EXPECT_EQ(requests.back().connection, 0u); // nothing borrowed: the lost one is closed
}

// Steps go on while the connection is lost and found again and again: each
// is written on a connection or printed as a test-mode line, never both or
// neither. A marker line before each step tells the printed ones apart; each
// step's value tells the written ones.
TEST_F(ConnectionLifecycle, EveryStepAcrossLossesAndReconnectsIsWrittenOrPrintedOnce) {
    RudderSlowStep = 1e-7f; // every value a step reaches is a new one
    RudderFastStep = 1e-7f;
    Start();
    ASSERT_TRUE(WaitUntilConnected(true));
    std::atomic<bool> stop{false};
    std::vector<double> values; // of step i
    // Prints marker #i, presses then releases the rudder and records the trim, so any line step i
    // prints falls between markers #i and #i+1; values is touched only by this thread until it is
    // joined.
    std::thread stepper([&] {
        ResetTrimStepping();
        while (!stop.load()) {
            ConsolePrint("\n#%lu", static_cast<unsigned long>(values.size()));
            RudderButtons = 2;
            StepRudderTrim();
            RudderButtons = 0;
            StepRudderTrim();
            values.push_back(RudderTrim.load());
            std::this_thread::yield();
        }
    });
    int cycles = 0;
    // Each cycle forces a loss, waits for the handle to clear, then advances one interval at a
    // time until the reconnect; breaking early leaves cycles under 200 and fails the assertion
    // below.
    for (; cycles < 200; ++cycles) {
        api.emptyResult = kReset;
        // Wakes the thread so it fetches and meets the loss result.
        api.Notify();
        if (!WaitUntilConnected(false)) {
            break;
        }
        api.emptyResult = kSimConnectFail;
        // The thread notes the time of the loss after it published it: the
        // clock moves on until the next open is due.
        bool reconnected = false;
        // Up to 100 intervals, each given 100 ms of real time to reconnect.
        for (int i = 0; i < 100 && !reconnected; ++i) {
            ManualClock::Advance(kReconnectIntervalMs);
            api.Notify();
            reconnected = WaitUntilConnected(true, 100);
        }
        if (!reconnected) {
            break;
        }
    }
    stop = true;
    stepper.join();
    ASSERT_EQ(cycles, 200);

    std::set<double> written;
    for (const auto& request : api.Requests()) {
        // Writes on connection 0 are the test-mode ones, so only writes on a real connection count
        // as written.
        if (request.name == "SetDataOnSimObject" && request.connection != 0) {
            written.insert(request.values.at(0));
        }
    }
    const std::string printed = console.Take() + "\n"; // the last marker ends too
    std::size_t neither = 0;
    std::size_t both = 0;
    std::size_t stepsPrinted = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Searching on from the last match keeps the markers in order, and the newline after the
        // number stops #1 from matching #12.
        at = printed.find("\n#" + std::to_string(i) + "\n", at);
        ASSERT_NE(at, std::string::npos) << i;
        const std::size_t next = printed.find("\n#", at + 1);
        // A Rudder line before the next marker means step i was printed.
        const std::size_t line = printed.find("\nRudder", at);
        const bool wasPrinted = line != std::string::npos && line < next;
        const bool wasWritten = written.count(values[i]) != 0;
        neither += !wasPrinted && !wasWritten ? 1 : 0;
        both += wasPrinted && wasWritten ? 1 : 0;
        stepsPrinted += wasPrinted ? 1 : 0;
    }
    // Both ways must occur at least once, or the run never crossed a loss while stepping.
    EXPECT_GT(stepsPrinted, 0u);
    EXPECT_GT(written.size(), 0u);
    EXPECT_EQ(neither, 0u) << "of " << values.size() << " steps";
    EXPECT_EQ(both, 0u) << "of " << values.size() << " steps";
}

// The thread as it runs in the program: blocked in its wait until the client
// signals, counted wait by wait through the hand-moved clock.
class WaitingThread : public ConnectionLifecycle {
protected:
    // Each wait of the thread now blocks inside the hand-moved clock, which numbers the waits and
    // keeps their timeout, pending count and signal.
    void SetUp() override {
        ConnectionLifecycle::SetUp();
        ManualClock::BlockWaits();
    }
    // Starts the thread and answers the number of the wait it first blocks in.
    std::size_t StartAndBlock() {
        Start();
        const std::size_t blocked = ManualClock::AwaitBlockedWait();
        (void)console.Take();
        return blocked;
    }
    // Waits are numbered from 1, hence the index number - 1.
    static ManualClock::Wait WaitNumber(std::size_t number) { return ManualClock::Waits().at(number - 1); }
};

TEST_F(WaitingThread, EveryQueuedMessageIsHandedOutInOneWake) {
    const std::size_t first = StartAndBlock();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(WaitNumber(first).timeoutMs, platform::kWaitForever) << "connected: only news ends the wait";

    // Four messages queued at once must all be handled before the thread's next wait.
    api.QueueMessages(
        {EventMessage(0), SnapshotMessage(0, 0.1, 0.2, 0.3, 15.0, 12.0), EventMessage(2), EventMessage(1)});
    const std::size_t next = ManualClock::AwaitBlockedWait(first);
    // Exactly one more wait, with nothing pending: the four were handled in one wake.
    ASSERT_EQ(next, first + 1);
    EXPECT_EQ(WaitNumber(next).pending, 0u);
    EXPECT_FALSE(WaitNumber(next).signalled) << "what was handed out must not wake the thread again";
    // Event 2 prints nothing; the limits print because set-up left them pending.
    EXPECT_EQ(console.Take(), "\nKey Event\nUp Limit=0.261799  Down Limit=0.209440\nSim Start Event");
    EXPECT_EQ(ElevatorTrim.load(), 0.1);
}

TEST_F(WaitingThread, AMessageArrivingAfterTheLastFetchWakesTheNextWait) {
    const std::size_t first = StartAndBlock();
    ASSERT_NE(first, 0u);
    // This message arrives only after a fetch finds the queue empty, so it comes when the thread
    // believes it has drained everything.
    api.QueueAfterEmptyFetch(EventMessage(1));
    api.QueueMessage(EventMessage(0));
    const std::size_t next = ManualClock::AwaitBlockedWait(first);
    ASSERT_NE(next, 0u);
    EXPECT_EQ(console.Take(), "\nKey Event\nSim Start Event");
    // Wait first + 1 was signalled by the late message and returns at once; the thread then blocks
    // again in first + 2.
    EXPECT_EQ(next, first + 2);
    EXPECT_TRUE(WaitNumber(first + 1).signalled);
    EXPECT_EQ(WaitNumber(next).pending, 0u);
}

TEST_F(WaitingThread, ALossWakesTheThreadAndTheOpenIsTriedTwoSecondsLater) {
    ManualClock::Set(1000);
    const std::size_t connected = StartAndBlock();
    ASSERT_NE(connected, 0u);
    api.emptyResult = kReset;
    api.Notify(); // as the client does when the connection goes
    const std::size_t lost = ManualClock::AwaitBlockedWait(connected);
    ASSERT_NE(lost, 0u);
    EXPECT_EQ(console.Take(), "\nConnection to Flight Simulator lost - Test started");
    // After a loss the wait is bounded by the reconnect interval instead of lasting forever.
    EXPECT_EQ(WaitNumber(lost).timeoutMs, kReconnectIntervalMs);

    // Woken early: the wait goes on for what is left of the two seconds.
    api.emptyResult = kSimConnectFail;
    // Clock at 1500, 500 ms after the loss at 1000.
    ManualClock::Advance(500);
    WakeSimEventThread();
    const std::size_t early = ManualClock::AwaitBlockedWait(lost);
    ASSERT_NE(early, 0u);
    // The wait shrinks to the remainder, kReconnectIntervalMs - 500, and no open is tried early.
    EXPECT_EQ(WaitNumber(early).timeoutMs, kReconnectIntervalMs - 500);
    EXPECT_EQ(Count("Open"), 1u);

    // The end of that wait: the open is tried, and a connection waits without end again.
    ManualClock::Advance(kReconnectIntervalMs - 500);
    WakeSimEventThread();
    const std::size_t back = ManualClock::AwaitBlockedWait(early);
    ASSERT_NE(back, 0u);
    EXPECT_EQ(Count("Open"), 2u);
    EXPECT_EQ(console.Take(), "\nConnected to Flight Simulator");
    EXPECT_EQ(WaitNumber(back).timeoutMs, platform::kWaitForever);
    // The new connection signals what the thread sleeps on.
    api.QueueMessage(EventMessage(0));
    ASSERT_NE(ManualClock::AwaitBlockedWait(back), 0u);
    EXPECT_EQ(console.Take(), "\nKey Event");
}

TEST_F(WaitingThread, AQuitSetElsewhereEndsTheThreadOnceItIsWoken) {
    std::atomic<bool> ended{false};
    thread_ = std::thread([&ended] {
        SimEventThread(nullptr);
        ended = true;
    });
    ASSERT_NE(ManualClock::AwaitBlockedWait(), 0u);
    // A quit set from outside is noticed only once the thread is woken.
    QuitRequested = 1;
    WakeSimEventThread();
    // Only a guard against a thread that stays asleep.
    for (int i = 0; i < 20000 && !ended.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(ended.load());
}

} // namespace
