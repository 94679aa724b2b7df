#include "platform/console.h"

#include <windows.h>

#include "platform/win32/console_handle.h"

#include <mutex>

namespace platform {

static_assert(ENABLE_QUICK_EDIT_MODE == kConsoleQuickEditMode &&
              ENABLE_EXTENDED_FLAGS == kConsoleExtendedFlags);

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

// The input mode PrepareConsole found, for RestoreConsole.
struct SavedInput {
    std::mutex lock;
    HANDLE input = INVALID_HANDLE_VALUE;
    DWORD mode = 0;
};

SavedInput& Saved() {
    static SavedInput saved;
    return saved;
}

// Signalled by RestoreConsole: the program's clean-up is over. Never closed:
// the close event's handler may wait on it until the process ends.
HANDLE ProgramEnded() {
    static const HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return ended;
}

// The system gives a close handler 5 s before it ends the process itself.
constexpr DWORD kCleanUpWaitMs = 4000;

// Installed only when the quit closes the window. Never returns for the close
// event: the process ends with 0 either here or by main's own return, so the
// system's handler (ExitProcess with 0xC000013A) never runs. A close by the
// user before the quit keeps the system's handling.
BOOL WINAPI EndAfterQuit(DWORD control) {
    if (control != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    WaitForSingleObject(ProgramEnded(), kCleanUpWaitMs);
    ExitProcess(0);
}

using win32::ConsoleHandleOf;

// The output mode before EnableConsoleSequences changed it.
DWORD savedOutputMode = 0;
bool outputModeChanged = false;

} // namespace

WindowHandle GetConsoleWindowHandle() {
    return GetConsoleWindow();
}

void CloseConsoleWindow(WindowHandle window) {
    if (window != nullptr && OnlyProcessOnConsole()) {
        (void)ProgramEnded(); // created here, not inside the handler
        SetConsoleCtrlHandler(EndAfterQuit, TRUE);
        // Posted, not sent: the console host handles WM_CLOSE by raising the
        // close event and waiting for this process's handler, which waits for
        // the program's clean-up, which waits for the thread calling here.
        PostMessageW(static_cast<HWND>(window), WM_CLOSE, 0, 0);
    }
}

bool ConsoleClosesWithProgram() {
    return OnlyProcessOnConsole() && InputIsConsole();
}

bool PrepareConsole() {
    if (!OnlyProcessOnConsole()) {
        return false;
    }
    SavedInput& saved = Saved();
    std::lock_guard<std::mutex> guard(saved.lock);
    if (saved.input != INVALID_HANDLE_VALUE) {
        return false;
    }
    // The console's own input, whatever standard input was redirected to:
    // QuickEdit belongs to the console, not to a handle.
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD mode = 0;
    if (GetConsoleMode(input, &mode) == 0 || SetConsoleMode(input, WithoutQuickEdit(mode)) == 0) {
        CloseHandle(input);
        return false;
    }
    saved.input = input;
    saved.mode = mode;
    return true;
}

void RestoreConsole() {
    SavedInput& saved = Saved();
    {
        std::lock_guard<std::mutex> guard(saved.lock);
        if (saved.input != INVALID_HANDLE_VALUE) {
            // With the extended flags, so that QuickEdit comes back as it was
            // even where the saved mode did not carry them.
            (void)SetConsoleMode(saved.input, saved.mode | ENABLE_EXTENDED_FLAGS);
            CloseHandle(saved.input);
            saved.input = INVALID_HANDLE_VALUE;
        }
    }
    SetEvent(ProgramEnded());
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
