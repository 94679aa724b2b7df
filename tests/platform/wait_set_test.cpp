// The wait service: what ends a wait, on the system's own objects standing in
// for a controller's signal.
#include "platform/wait_set.h"

#include "tests/support/ready_signal.h"

#include <gtest/gtest.h>

#include <iterator>
#include <thread>

namespace {

using platform::WaitEnd;

// Each case gives some wakes, may set the ready signal, and passes either that signal or an empty
// Waitable. For example, "a signal not waited for" sets the signal but passes an empty Waitable,
// so a zero wait times out.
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
        testsupport::ReadySignal readiness;
        for (int i = 0; i < c.wakes; ++i) {
            // The wakes come before the wait starts, so Wait must keep an earlier wake and not
            // only one that arrives while it waits.
            waits.Wake();
        }
        if (c.ready) {
            readiness.Set();
        }
        // A default Waitable is no signal at all.
        const platform::Waitable signal = c.withSignal ? readiness.Signal() : platform::Waitable{};
        EXPECT_EQ(waits.Wait(signal, c.timeoutMs), c.ends);
        // Wakes given before a wait end that one wait only.
        EXPECT_NE(waits.Wait({}, 0), WaitEnd::Woken);
    }
}

TEST(WaitSet, AnyOfSeveralSignalsEndsAWait) {
    // Three controllers' signals with an absent one among them; each in turn is the ready one.
    for (std::size_t readyOne = 0; readyOne < 3; ++readyOne) {
        SCOPED_TRACE(readyOne);
        platform::WaitSet waits;
        testsupport::ReadySignal signals[3];
        // The empty entry sits between real ones, and the wait must pass over it and still see the
        // signal after it.
        const platform::Waitable waitables[] = {
            signals[0].Signal(), {}, signals[1].Signal(), signals[2].Signal()};
        EXPECT_EQ(waits.Wait(waitables, std::size(waitables), 0), WaitEnd::TimedOut);
        signals[readyOne].Set();
        EXPECT_EQ(waits.Wait(waitables, std::size(waitables), platform::kWaitForever), WaitEnd::Signalled);
        waits.Wake();
        // A count of zero makes Wait look at no signal, so only the pending wake can end this
        // endless wait.
        EXPECT_EQ(waits.Wait(waitables, 0, platform::kWaitForever), WaitEnd::Woken);
    }
}

TEST(WaitSet, WakeFromAnotherThreadEndsAWaitWithoutLimit) {
    platform::WaitSet waits;
    testsupport::ReadySignal readiness;
    // The waker may run before or after Wait starts. Either way the result must be Woken, because
    // a wake given before a wait is kept for it.
    std::thread waker([&] { waits.Wake(); });
    EXPECT_EQ(waits.Wait(readiness.Signal(), platform::kWaitForever), WaitEnd::Woken);
    waker.join();
}

} // namespace
