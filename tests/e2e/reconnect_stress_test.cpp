// The simulator drops the connection and comes back many times while buttons
// are pressed without a pause: every message that reaches it must be intact
// (the stand-in checks each one), the program must follow it back each time,
// and nothing may be used after it was closed or freed twice (run it under
// ASan and TSan). The whole program runs inside the test; under Wine it is the
// Windows program over a real named pipe.
#include "app/loop_timing.h"
#include "tests/e2e/in_process_program.h"
#include "tests/e2e/trim_scenario.h"
#include "tests/support/standin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <thread>

namespace {

constexpr int kDrops = 30;
// Every fifth drop the simulator goes away entirely and a new one starts.
constexpr int kRestartEvery = 5;

// The program's clock, twenty times as fast: it tries the open again every
// 100 ms instead of every 2 s, so that many drops fit in a short test.
std::uint32_t FastNow() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() *
                                      20);
}

// In place while it lives.
class FastClock {
public:
    FastClock() : fast_{&FastNow, kRealLoopTiming.sleep}, previous_(Timing) { Timing = &fast_; }
    ~FastClock() { Timing = previous_; }
    FastClock(const FastClock&) = delete;
    FastClock& operator=(const FastClock&) = delete;

private:
    const LoopTiming fast_;
    const LoopTiming* const previous_;
};

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class Presser {
public:
    explicit Presser(testsupport::FakeController& stick)
        : thread_([this, &stick] {
              const unsigned buttons[] = {3, 2, 1, 0};
              for (unsigned turn = 0; pressing_.load(); ++turn) {
                  stick.SetButton(buttons[turn % 4], (turn / 4) % 2 == 0 ? 0x80 : 0);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~Presser() { Stop(); }
    Presser(const Presser&) = delete;
    Presser& operator=(const Presser&) = delete;

    void Stop() {
        pressing_ = false;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    std::atomic<bool> pressing_{true};
    std::thread thread_;
};

TEST(ReconnectStress, DropsWhileButtonsArePressedLeaveEveryMessageIntact) {
    FastClock clock;

    auto standin = std::make_unique<testsupport::StandinProcess>();
    // Snapshots every 20 ms: the receive side is busy too.
    ASSERT_TRUE(standin->Start({"--period-ms", "20"}));
    const std::string pipe = standin->PipeName();
    e2e::InProcessProgram program(pipe);
    program.Start();

    // Elevator and rudder buttons go down and up all the time, also while the
    // connection is dropped, closed and opened again.
    Presser presser(program.Stick());

    const auto output = [&] { return program.Output(); };
    const auto connected = [&](std::size_t count) {
        return e2e::WaitUntil(
            [&] { return Occurrences(output(), "Connected to Flight Simulator") >= count; });
    };
    const auto received = [&](std::size_t count) {
        return e2e::WaitUntil([&] { return e2e::ReceivedCount(*standin, "SetDataOnSimObject") >= count; });
    };

    const char* const drops[] = {"close", "fault cut", "fault reset"};
    for (int drop = 0; drop < kDrops; ++drop) {
        ASSERT_TRUE(connected(static_cast<std::size_t>(drop) + 1)) << output();
        // Some steps reach this connection before it goes.
        ASSERT_TRUE(received(e2e::ReceivedCount(*standin, "SetDataOnSimObject") + 5)) << output();
        if ((drop + 1) % kRestartEvery == 0) {
            EXPECT_EQ(standin->Finish("exit"), 0) << standin->Summary();
            standin = std::make_unique<testsupport::StandinProcess>();
            ASSERT_TRUE(standin->Start({"--pipe", pipe, "--period-ms", "20"}));
        } else {
            ASSERT_TRUE(standin->Command(drops[drop % 3])) << standin->LastAnswer();
        }
    }
    ASSERT_TRUE(connected(kDrops + 1)) << output();
    ASSERT_TRUE(received(e2e::ReceivedCount(*standin, "SetDataOnSimObject") + 5)) << output();
    presser.Stop();
    EXPECT_EQ(standin->Finish("quit"), 0) << standin->Summary();
    EXPECT_EQ(program.Join(), 0);

    // Each loss told once, each recovery set up whole; the steps in test mode
    // and the snapshots' limits between them are left out here.
    std::string told = std::regex_replace(output(), std::regex("\r"), "");
    told = std::regex_replace(told, std::regex("\n(Rudder|Elevator|Aileron) (slow|fast) (up|down) ?: [0-9]+"),
                              "");
    told = std::regex_replace(told, std::regex("\nUp Limit=[0-9.]+  Down Limit=[0-9.]+"), "");
    std::string expected = std::string(e2e::kStartOutput) + "Connected to Flight Simulator\n";
    for (int drop = 0; drop < kDrops; ++drop) {
        expected += "\nConnection to Flight Simulator lost - Test started\nConnected to Flight Simulator";
    }
    EXPECT_EQ(told, expected + "EXIT");
}

} // namespace
