#include "platform/console_text.h"

#include <windows.h>

#include <io.h>

namespace platform {

bool WriteToConsoleWindow(std::FILE* stream, std::wstring_view text) {
    if (stream == nullptr) {
        return false;
    }
    const intptr_t os = _get_osfhandle(_fileno(stream));
    if (os == -1) {
        return false;
    }
    const auto handle = reinterpret_cast<HANDLE>(os);
    DWORD mode = 0;
    // Only a console answers GetConsoleMode; files and pipes keep the stream's bytes.
    if (GetFileType(handle) != FILE_TYPE_CHAR || GetConsoleMode(handle, &mode) == 0) {
        return false;
    }
    (void)std::fflush(stream);
    while (!text.empty()) {
        const DWORD chunk = text.size() > 0x4000 ? 0x4000 : static_cast<DWORD>(text.size());
        DWORD written = 0;
        if (WriteConsoleW(handle, text.data(), chunk, &written, nullptr) == 0 || written == 0) {
            break; // a console that cannot be written to is nothing to report
        }
        text.remove_prefix(written);
    }
    return true;
}

void UseUtf8Console() {
    // Without a console (output to a pipe or a file) there is nothing to switch.
    (void)SetConsoleOutputCP(CP_UTF8);
}

} // namespace platform
