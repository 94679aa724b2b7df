#pragma once

// Waiting on what happens instead of looking every millisecond: one thread
// waits until something it names becomes ready, a wake arrives from any
// thread, or a timeout passes. Linux polls a descriptor and an eventfd;
// Windows waits on an event handle and an event of its own.

#include "platform/clock.h"

#include <cstddef>
#include <cstdint>

namespace platform {

// Something a wait can block on until it is ready: a readable descriptor on
// Linux, an event handle on Windows. Only platform/ looks inside.
struct Waitable {
    std::intptr_t native = -1;
    bool Present() const { return native != -1; }
};

// What one wait can name besides its own wake (the system waits on at most 64 objects).
inline constexpr std::size_t kMaxWaitables = 63;

enum class WaitEnd {
    Signalled, // the waitable is ready
    Woken,     // Wake was called (since the previous wait ended)
    TimedOut,  // nothing, or the wait was interrupted
    Failed,    // the system would not wait: the caller must not rely on waits
};

class WaitSet {
public:
    WaitSet();
    ~WaitSet();
    WaitSet(const WaitSet&) = delete;
    WaitSet& operator=(const WaitSet&) = delete;

    // From any thread. Wakes collapse: any number of them given while nobody
    // waits end the next wait once.
    void Wake();

    // From one thread at a time. An absent waitable is left out.
    WaitEnd Wait(Waitable waitable, std::uint32_t timeoutMs);
    // The same for any of count waitables (at most kMaxWaitables; absent ones
    // are left out): Signalled when one of them is ready.
    WaitEnd Wait(const Waitable* waitables, std::size_t count, std::uint32_t timeoutMs);

private:
    std::intptr_t wake_ = -1;
};

} // namespace platform
