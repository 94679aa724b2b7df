#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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

bool IsInteractiveConsole(std::FILE* stream) {
    if (stream == nullptr || isatty(fileno(stream)) == 0) {
        return false;
    }
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

bool EnableConsoleSequences(std::FILE*) {
    return true;
}

void RestoreConsoleSequences(std::FILE*) {}

int ConsoleColumns(std::FILE* stream) {
    winsize size{};
    if (stream == nullptr || ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

} // namespace platform
