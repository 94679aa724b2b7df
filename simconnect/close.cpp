#include "platform/clock.h"
#include "simconnect/client.h"
#include "simconnect/entry_guard.h"

HRESULT SimConnect_Close(ClientClient* handle) noexcept {
    if (handle == nullptr) {
        return kSimConnectFail;
    }
    return GuardEntry([&] {
        // Reads and writes still posted hold their own references: the object
        // goes when the last of them completes, never twice.
        TearDownClient(handle);
        return kSimConnectOk;
    });
}

bool WaitForClosedTransports(std::uint32_t timeoutMs) noexcept {
    // A closed stream's cancelled operations complete within a moment; the
    // last one to complete destroys its transport.
    const std::uint32_t start = platform::TimeGetTime();
    while (LiveTransportCount.load(std::memory_order_acquire) != 0) {
        if (platform::TimeGetTime() - start >= timeoutMs) {
            return false;
        }
        platform::SleepMilliseconds(1);
    }
    return true;
}
