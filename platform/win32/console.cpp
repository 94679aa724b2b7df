#include "platform/console.h"

#include <windows.h>

namespace platform {

namespace {

// A console made for this program alone (a double click) lists one process;
// one shared with the shell that started the program lists more.
bool OnlyProcessOnConsole() {
    DWORD processes[2] = {};
    return GetConsoleProcessList(processes, 2) == 1;
}

bool InputIsConsole() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) != 0;
}

} // namespace

WindowHandle GetConsoleWindowHandle() {
    return GetConsoleWindow();
}

void CloseConsoleWindow(WindowHandle window) {
    if (window != nullptr && OnlyProcessOnConsole()) {
        SendMessageW(static_cast<HWND>(window), WM_CLOSE, 0, 0);
    }
}

bool ConsoleClosesWithProgram() {
    return OnlyProcessOnConsole() && InputIsConsole();
}

} // namespace platform
