/*
 * Waits on up to kMaxWaitables descriptors plus an eventfd that Wake bumps from any thread, and
 * reports whether a wake, a ready descriptor, a timeout or a failure ended the wait. The eventfd
 * is made once in the constructor, and both Wake and Wait check wake_ before using it.
 */
#include "platform/wait_set.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace platform {

WaitSet::WaitSet() {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd >= 0) {
        wake_ = fd;
    }
}

WaitSet::~WaitSet() {
    if (wake_ >= 0) {
        close(static_cast<int>(wake_));
    }
}

void WaitSet::Wake() {
    if (wake_ < 0) {
        return;
    }
    const std::uint64_t one = 1;
    // Fails only when the counter is full, and then a wake is pending anyway.
    while (write(static_cast<int>(wake_), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

WaitEnd WaitSet::Wait(Waitable waitable, std::uint32_t timeoutMs) {
    return Wait(&waitable, 1, timeoutMs);
}

WaitEnd WaitSet::Wait(const Waitable* waitables, std::size_t count, std::uint32_t timeoutMs) {
    // More than kMaxWaitables fails without polling; waitables that are not Present are skipped,
    // so slot 0 is always the eventfd.
    if (wake_ < 0 || count > kMaxWaitables) {
        return WaitEnd::Failed;
    }
    pollfd fds[kMaxWaitables + 1] = {};
    fds[0] = {static_cast<int>(wake_), POLLIN, 0};
    nfds_t used = 1;
    for (std::size_t i = 0; i < count; ++i) {
        if (waitables[i].Present()) {
            fds[used++] = {static_cast<int>(waitables[i].native), POLLIN, 0};
        }
    }
    // poll takes int milliseconds: kWaitForever becomes -1, and a larger value such as 3000000000
    // is capped at INT_MAX.
    const int timeout = timeoutMs == kWaitForever                         ? -1
                        : timeoutMs > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX
                                                                          : static_cast<int>(timeoutMs);
    const int ready = poll(fds, used, timeout);
    if (ready < 0) {
        // An interrupted poll is reported as a timeout, so callers simply loop as they do for any
        // timeout.
        return errno == EINTR ? WaitEnd::TimedOut : WaitEnd::Failed;
    }
    if (ready == 0) {
        return WaitEnd::TimedOut;
    }
    for (nfds_t i = 0; i < used; ++i) {
        // POLLNVAL on any slot, the eventfd included, means a descriptor was not open and fails
        // the whole wait.
        if (fds[i].revents & POLLNVAL) {
            return WaitEnd::Failed;
        }
    }
    // A wake wins over a ready waitable in the same poll; poll reports readiness by level, so that
    // waitable shows up again on the next Wait.
    if (fds[0].revents != 0) {
        std::uint64_t wakes = 0;
        (void)read(static_cast<int>(wake_), &wakes, sizeof wakes); // resets the counter
        return WaitEnd::Woken;
    }
    // Readable, or hung up or failed: the next read tells which.
    return WaitEnd::Signalled;
}

} // namespace platform
