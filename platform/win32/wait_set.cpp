/*
 * Implements WaitSet on Windows as one WaitForMultipleObjects over an auto-reset wake event plus
 * the caller's present handles. Wake may be called from another thread and ends a wait in
 * progress, or the next one, with Woken. Every method treats wake_ == -1 as having no event, and
 * Wait then reports Failed.
 */
#include "platform/wait_set.h"

#include <windows.h>

namespace platform {

namespace {

HANDLE AsHandle(std::intptr_t native) {
    return reinterpret_cast<HANDLE>(native);
}

} // namespace

WaitSet::WaitSet() {
    // Auto-reset: a wait that it ends also clears it.
    if (HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        wake_ = reinterpret_cast<std::intptr_t>(event);
    }
}

WaitSet::~WaitSet() {
    if (wake_ != -1) {
        CloseHandle(AsHandle(wake_));
    }
}

void WaitSet::Wake() {
    if (wake_ != -1) {
        SetEvent(AsHandle(wake_));
    }
}

WaitEnd WaitSet::Wait(Waitable waitable, std::uint32_t timeoutMs) {
    return Wait(&waitable, 1, timeoutMs);
}

WaitEnd WaitSet::Wait(const Waitable* waitables, std::size_t count, std::uint32_t timeoutMs) {
    if (wake_ == -1 || count > kMaxWaitables) {
        return WaitEnd::Failed;
    }
    // Index 0 is the wake event and absent waitables are skipped, so returned indices do not map
    // back to caller positions and the result only says Signalled.
    HANDLE handles[kMaxWaitables + 1] = {AsHandle(wake_)};
    DWORD used = 1;
    for (std::size_t i = 0; i < count; ++i) {
        if (waitables[i].Present()) {
            handles[used++] = AsHandle(waitables[i].native);
        }
    }
    // kWaitForever maps to INFINITE and any other value passes through as milliseconds, so 250
    // waits a quarter of a second.
    const DWORD timeout = timeoutMs == kWaitForever ? INFINITE : timeoutMs;
    // The wake comes first: with several ready, the lowest index is answered.
    const DWORD result = WaitForMultipleObjects(used, handles, FALSE, timeout);
    if (result == WAIT_OBJECT_0) {
        return WaitEnd::Woken;
    }
    if (result > WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + used) {
        return WaitEnd::Signalled;
    }
    // Every other result, WAIT_FAILED included, becomes Failed.
    return result == WAIT_TIMEOUT ? WaitEnd::TimedOut : WaitEnd::Failed;
}

} // namespace platform
