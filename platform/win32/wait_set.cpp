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
    if (wake_ == -1) {
        return WaitEnd::Failed;
    }
    HANDLE handles[2] = {AsHandle(wake_), nullptr};
    DWORD count = 1;
    if (waitable.Present()) {
        handles[1] = AsHandle(waitable.native);
        count = 2;
    }
    const DWORD timeout = timeoutMs == kWaitForever ? INFINITE : timeoutMs;
    switch (WaitForMultipleObjects(count, handles, FALSE, timeout)) {
    case WAIT_OBJECT_0:
        return WaitEnd::Woken;
    case WAIT_OBJECT_0 + 1:
        return WaitEnd::Signalled;
    case WAIT_TIMEOUT:
        return WaitEnd::TimedOut;
    default:
        return WaitEnd::Failed;
    }
}

} // namespace platform
