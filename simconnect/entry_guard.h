#pragma once

// Nothing thrown inside the client crosses a published entry point: a failed
// allocation answers E_OUTOFMEMORY, anything else E_FAIL.

#include <new>

#include "simconnect/simconnect.h"

template <typename Body> HRESULT GuardEntry(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kSimConnectOutOfMemory;
    } catch (...) {
        return kSimConnectFail;
    }
}
