// The wait service: what ends a wait, on the system's own objects (a pipe on
// Linux, an event on Windows, standing in for a controller's signal).
#include "platform/wait_set.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <thread>

namespace {

using platform::WaitEnd;

// Something to wait on that the test makes ready.
class Readiness {
public:
#ifdef _WIN32
    Readiness() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~Readiness() {
        CloseHandle(event_);
    }
    platform::Waitable Signal() const {
        return {reinterpret_cast<std::intptr_t>(event_)};
    }
    void MakeReady() {
        SetEvent(event_);
    }
#else
    Readiness() {
        if (pipe(ends_) != 0) {
            ends_[0] = ends_[1] = -1;
        }
    }
    ~Readiness() {
        close(ends_[0]);
        close(ends_[1]);
    }
    platform::Waitable Signal() const {
        return {ends_[0]};
    }
    void MakeReady() {
        EXPECT_EQ(write(ends_[1], "x", 1), 1);
    }
#endif
    Readiness(const Readiness&) = delete;
    Readiness& operator=(const Readiness&) = delete;

private:
#ifdef _WIN32
    HANDLE event_;
#else
    int ends_[2] = {-1, -1};
#endif
};

TEST(WaitSet, WhatEndsAWait) {
    struct Case {
        const char* what;
        int wakes;
        bool ready;
        bool withSignal;
        std::uint32_t timeoutMs;
        WaitEnd ends;
    };
    const Case cases[] = {
        {"nothing", 0, false, true, 0, WaitEnd::TimedOut},
        {"nothing, for a while", 0, false, true, 5, WaitEnd::TimedOut},
        {"a wake", 1, false, true, platform::kWaitForever, WaitEnd::Woken},
        {"three wakes", 3, false, false, platform::kWaitForever, WaitEnd::Woken},
        {"the signal", 0, true, true, platform::kWaitForever, WaitEnd::Signalled},
        {"a signal not waited for", 0, true, false, 0, WaitEnd::TimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::WaitSet waits;
        Readiness readiness;
        for (int i = 0; i < c.wakes; ++i) {
            waits.Wake();
        }
        if (c.ready) {
            readiness.MakeReady();
        }
        const platform::Waitable signal = c.withSignal ? readiness.Signal() : platform::Waitable{};
        EXPECT_EQ(waits.Wait(signal, c.timeoutMs), c.ends);
        // Wakes given before a wait end that one wait only.
        EXPECT_NE(waits.Wait({}, 0), WaitEnd::Woken);
    }
}

TEST(WaitSet, WakeFromAnotherThreadEndsAWaitWithoutLimit) {
    platform::WaitSet waits;
    Readiness readiness;
    std::thread waker([&] { waits.Wake(); });
    EXPECT_EQ(waits.Wait(readiness.Signal(), platform::kWaitForever), WaitEnd::Woken);
    waker.join();
}

} // namespace
