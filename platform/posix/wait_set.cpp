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
    if (wake_ < 0) {
        return WaitEnd::Failed;
    }
    pollfd fds[2] = {{static_cast<int>(wake_), POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    if (waitable.Present()) {
        fds[1].fd = static_cast<int>(waitable.native);
        count = 2;
    }
    const int timeout = timeoutMs == kWaitForever                         ? -1
                        : timeoutMs > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX
                                                                          : static_cast<int>(timeoutMs);
    const int ready = poll(fds, count, timeout);
    if (ready < 0) {
        return errno == EINTR ? WaitEnd::TimedOut : WaitEnd::Failed;
    }
    if (ready == 0) {
        return WaitEnd::TimedOut;
    }
    if ((fds[0].revents | fds[1].revents) & POLLNVAL) {
        return WaitEnd::Failed;
    }
    if (fds[0].revents != 0) {
        std::uint64_t wakes = 0;
        (void)read(static_cast<int>(wake_), &wakes, sizeof wakes); // resets the counter
        return WaitEnd::Woken;
    }
    // Readable, or hung up or failed: the next read tells which.
    return WaitEnd::Signalled;
}

} // namespace platform
