#include "platform/console.h"

#include <windows.h>

namespace platform {

WindowHandle GetConsoleWindowHandle() {
    return GetConsoleWindow();
}

void CloseConsoleWindow(WindowHandle window) {
    if (window != nullptr) {
        SendMessageW(static_cast<HWND>(window), WM_CLOSE, 0, 0);
    }
}

} // namespace platform
