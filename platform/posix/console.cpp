#include "platform/console.h"

namespace platform {

// A Linux terminal has no window of its own that the program could close; the
// quit notice ends the loops and main returns instead.
WindowHandle GetConsoleWindowHandle() {
    return nullptr;
}

void CloseConsoleWindow(WindowHandle) {}

bool ConsoleClosesWithProgram() {
    return false;
}

// A terminal's selection never holds up the program's writes.
bool PrepareConsole() {
    return false;
}

void RestoreConsole() {}

} // namespace platform
