#include "platform/console_text.h"

#include "platform/win32/console_handle.h"

namespace platform {

bool WriteToConsoleWindow(std::FILE* stream, std::wstring_view text) {
    // Files and pipes keep the stream's bytes.
    const HANDLE handle = win32::ConsoleHandleOf(stream);
    if (handle == nullptr) {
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
