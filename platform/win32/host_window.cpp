/*
 * Finds the main window of the process that loaded this code, and the module this code lives in.
 * The main executable must export a fixed-name function that answers its main window, and that
 * window must belong to the current process. If any step fails, the function returns false and
 * leaves both outputs untouched.
 */
#include "platform/host_window.h"

#include <windows.h>

namespace platform {

namespace {

// Any address inside this module names the module that holds the client.
const char kModuleMarker = 0;

} // namespace

bool FindHostWindow(void** window, void** module) {
    HMODULE mainModule = GetModuleHandleA(nullptr);
    if (mainModule == nullptr) {
        return false;
    }
    using MainWindowFunction = HWND(WINAPI*)();
    const FARPROC address = GetProcAddress(mainModule, "FlightSimGetMainHwnd");
    if (address == nullptr) {
        return false;
    }
    // Converted through a plain function-pointer type to give the FARPROC the exported function's
    // real signature.
    const auto getMainWindow = reinterpret_cast<MainWindowFunction>(reinterpret_cast<void (*)()>(address));
    HWND mainWindow = getMainWindow();
    if (mainWindow == nullptr) {
        return false;
    }
    DWORD owner = 0;
    GetWindowThreadProcessId(mainWindow, &owner);
    if (owner != GetCurrentProcessId()) {
        return false;
    }
    HMODULE clientModule = nullptr;
    // FROM_ADDRESS resolves the module that contains kModuleMarker, which is the module holding
    // this code even when that differs from the executable.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, &kModuleMarker, &clientModule)) {
        return false;
    }
    *window = mainWindow;
    *module = clientModule;
    return true;
}

} // namespace platform
