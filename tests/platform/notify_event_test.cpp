// The manual-reset event that a connection signals and a waiting thread sleeps on.

#include "platform/async_stream.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Two signals in a row leave a single signalled state. A zero-timeout wait only looks at that
// state, so it does not clear it.
TEST(NotifyEvent, StaysSignalledUntilUnsignalled) {
    const platform::EventHandle event = platform::CreateManualResetEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(platform::WaitForEvent(event, 0));
    platform::SignalEvent(event);
    platform::SignalEvent(event);
    EXPECT_TRUE(platform::WaitForEvent(event, 0));
    EXPECT_TRUE(platform::WaitForEvent(event, 0)) << "a wait does not use the signal up";
    platform::UnsignalEvent(event);
    EXPECT_FALSE(platform::WaitForEvent(event, 0));
    platform::CloseEvent(event);
}

TEST(NotifyEvent, AWaitWithoutEndLastsUntilTheSignal) {
    const platform::EventHandle event = platform::CreateManualResetEvent();
    ASSERT_NE(event, nullptr);
    bool signalled = false;
    // The sleeper may begin waiting before or after the signal. Either way the manual-reset event
    // stays set, so the wait returns true. signalled is read only after join.
    std::thread sleeper([&] { signalled = platform::WaitForEvent(event, platform::kWaitForever); });
    platform::SignalEvent(event);
    sleeper.join();
    EXPECT_TRUE(signalled);
    platform::CloseEvent(event);
}

// A null handle is accepted by signal and unsignal without effect, and even an endless wait on it
// returns false at once instead of blocking.
TEST(NotifyEvent, NoEventIsNeverSignalled) {
    platform::SignalEvent(nullptr);
    platform::UnsignalEvent(nullptr);
    EXPECT_FALSE(platform::WaitForEvent(nullptr, platform::kWaitForever));
}

} // namespace
