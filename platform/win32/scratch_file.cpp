/*
 * Opens a temporary file as a binary read-write C stream. The file is created in the user's temp
 * folder under a name built from the process id and a random number. The system deletes it when
 * its last handle closes, so closing the stream removes the file.
 */
#include "platform/scratch_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <random>
#include <string>

namespace platform {

std::FILE* OpenScratchFile() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    // GetTempPathW answers the needed size when the buffer is too small, so an answer above
    // MAX_PATH means the folder did not fit.
    if (length == 0 || length > MAX_PATH) {
        return nullptr;
    }
    std::random_device random;
    // Up to 16 names are tried. Only a name that already exists moves on to the next attempt; any
    // other failure, or 16 collisions, gives null.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::wstring path = std::wstring(folder, length) + L"pitchwork-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(random()) +
                                  L".tmp";
        // CREATE_NEW: a name another process holds is never shared, only retried.
        HANDLE handle =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) {
                continue;
            }
            return nullptr;
        }
        // Ownership passes step by step: the descriptor owns the handle once made, and the stream
        // owns the descriptor. Each failure therefore closes only the outermost owner.
        const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (descriptor == -1) {
            CloseHandle(handle);
            return nullptr;
        }
        std::FILE* file = _fdopen(descriptor, "w+b");
        if (file == nullptr) {
            _close(descriptor); // closes the handle too
        }
        return file;
    }
    return nullptr;
}

} // namespace platform
