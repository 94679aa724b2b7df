#include "simconnect/client.h"

HRESULT SimConnect_Close(ClientClient* handle) {
    if (handle == nullptr) {
        return kSimConnectFail;
    }
    // Reads and writes still posted hold their own references: the object goes
    // when the last of them completes, never twice.
    TearDownClient(handle);
    return kSimConnectOk;
}
