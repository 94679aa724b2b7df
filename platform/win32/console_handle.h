#pragma once

#include <windows.h>

#include <cstdio>
#include <io.h>

namespace platform::win32 {

// The console behind a stream, or null for a file, a pipe or NUL (a
// character device too: only a console answers GetConsoleMode).
inline HANDLE ConsoleHandleOf(std::FILE* stream) {
    if (stream == nullptr) {
        return nullptr;
    }
    const intptr_t os = _get_osfhandle(_fileno(stream));
    if (os == -1) {
        return nullptr;
    }
    const auto handle = reinterpret_cast<HANDLE>(os);
    DWORD mode = 0;
    if (GetFileType(handle) != FILE_TYPE_CHAR || GetConsoleMode(handle, &mode) == 0) {
        return nullptr;
    }
    return handle;
}

} // namespace platform::win32
