/*
 * Asks Windows to keep honouring this process's timer resolution requests by calling
 * SetProcessInformation with a power throttling state. The call is looked up at run time, so
 * systems without it still load. A mutex-guarded singleton records whether the request was made
 * and what it returned, so later calls answer from that record. SetSystemProcedureLookup swaps the
 * lookup function and clears the record, so the next call asks again through the new lookup.
 */
#include "platform/timer_throttling.h"

#include <windows.h>

#include <mutex>

namespace platform {

namespace {

// Looks up an export of the kernel32 module already loaded in the process without loading
// anything, and gives nullptr if either the module or the export is missing.
void* KernelProcedure(const char* name) {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel != nullptr ? reinterpret_cast<void*>(GetProcAddress(kernel, name)) : nullptr;
}

using SetProcessInformationFunction = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);

struct Throttling {
    std::mutex lock;
    SystemProcedureLookup lookup = &KernelProcedure;
    // asked is set before the lookup, so a missing procedure or a refused call is recorded as
    // false and not retried until SetSystemProcedureLookup clears it.
    bool asked = false;
    bool taken = false;
};

Throttling& State() {
    static Throttling state;
    return state;
}

} // namespace

bool KeepTimerResolutionWhenHidden() {
    Throttling& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.asked) {
        return state.taken;
    }
    state.asked = true;
    // Windows 8 and later have the call; the flag means something from Windows 11 on,
    // and earlier systems refuse it, which changes nothing.
    void* const procedure = state.lookup("SetProcessInformation");
    if (procedure == nullptr) {
        return false;
    }
    // Goes through a plain function pointer type, because a cast from void* straight to a function
    // pointer is only conditionally supported.
    const auto set = reinterpret_cast<SetProcessInformationFunction>(reinterpret_cast<void (*)()>(procedure));
    PROCESS_POWER_THROTTLING_STATE throttling{};
    throttling.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    // Controlled and not set: timer resolution requests are always honoured.
    throttling.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    throttling.StateMask = 0;
    state.taken = set(GetCurrentProcess(), ProcessPowerThrottling, &throttling, sizeof throttling) != FALSE;
    return state.taken;
}

SystemProcedureLookup SetSystemProcedureLookup(SystemProcedureLookup lookup) {
    Throttling& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    const SystemProcedureLookup previous = state.lookup;
    // A null argument restores the kernel32 lookup, so lookup is never null when
    // KeepTimerResolutionWhenHidden calls it.
    state.lookup = lookup != nullptr ? lookup : &KernelProcedure;
    state.asked = false;
    state.taken = false;
    return previous;
}

} // namespace platform
