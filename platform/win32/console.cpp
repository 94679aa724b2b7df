#include "platform/console.h"

#include <windows.h>

#include <io.h>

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

HANDLE ConsoleHandleOf(std::FILE* stream) {
    if (stream == nullptr) {
        return nullptr;
    }
    const intptr_t os = _get_osfhandle(_fileno(stream));
    if (os == -1) {
        return nullptr;
    }
    const auto handle = reinterpret_cast<HANDLE>(os);
    DWORD mode = 0;
    // NUL is a character device too; only a console answers GetConsoleMode.
    if (GetFileType(handle) != FILE_TYPE_CHAR || GetConsoleMode(handle, &mode) == 0) {
        return nullptr;
    }
    return handle;
}

// The output mode before EnableConsoleSequences changed it.
DWORD savedOutputMode = 0;
bool outputModeChanged = false;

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

bool IsInteractiveConsole(std::FILE* stream) {
    return ConsoleHandleOf(stream) != nullptr;
}

bool EnableConsoleSequences(std::FILE* stream) {
    HANDLE handle = ConsoleHandleOf(stream);
    DWORD mode = 0;
    if (handle == nullptr || GetConsoleMode(handle, &mode) == 0) {
        return false;
    }
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
        return true;
    }
    // Refused before Windows 10: the caller then draws no status line.
    if (SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
        return false;
    }
    savedOutputMode = mode;
    outputModeChanged = true;
    return true;
}

void RestoreConsoleSequences(std::FILE* stream) {
    HANDLE handle = ConsoleHandleOf(stream);
    if (outputModeChanged && handle != nullptr) {
        (void)SetConsoleMode(handle, savedOutputMode);
    }
    outputModeChanged = false;
}

int ConsoleColumns(std::FILE* stream) {
    HANDLE handle = ConsoleHandleOf(stream);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (handle == nullptr || GetConsoleScreenBufferInfo(handle, &info) == 0) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

} // namespace platform
