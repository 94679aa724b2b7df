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
