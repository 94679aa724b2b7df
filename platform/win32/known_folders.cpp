/*
 * Locates per-user folders and the program's folder as narrow strings. Each per-user folder comes
 * from its environment variable first; the shell's known-folder lookup is used only when the
 * variable is unset or empty, so a value set in the environment wins.
 */
#include "platform/known_folders.h"

#include "platform/win32/wide_text.h"

#include <knownfolders.h>
#include <shlobj.h>
#include <windows.h>

namespace platform {

namespace {

// The size query counts the terminator, so an empty variable answers 1 and is refused like a
// missing one. The fill answers the length without the terminator, and an answer at or above the
// buffer means the variable changed between the calls.
bool FromVariable(const wchar_t* name, std::string* folder) {
    const DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
    if (length <= 1) {
        return false;
    }
    std::wstring value(length, L'\0');
    const DWORD written = GetEnvironmentVariableW(name, value.data(), length);
    if (written == 0 || written >= length) {
        return false;
    }
    value.resize(written);
    *folder = win32::Narrow(value);
    return true;
}

// The shell allocates the path with the COM task allocator. It is freed on success and failure
// alike, and CoTaskMemFree accepts null.
bool FromKnownFolder(REFKNOWNFOLDERID id, std::string* folder) {
    PWSTR path = nullptr;
    const bool found = SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path != nullptr;
    if (found) {
        *folder = win32::Narrow(path);
    }
    CoTaskMemFree(path);
    return found;
}

} // namespace

bool RoamingAppDataFolder(std::string* folder) {
    return FromVariable(L"APPDATA", folder) || FromKnownFolder(FOLDERID_RoamingAppData, folder);
}

bool LocalAppDataFolder(std::string* folder) {
    return FromVariable(L"LOCALAPPDATA", folder) || FromKnownFolder(FOLDERID_LocalAppData, folder);
}

bool UserHomeFolder(std::string* folder) {
    return FromVariable(L"USERPROFILE", folder) || FromKnownFolder(FOLDERID_Profile, folder);
}

// GetModuleFileNameW answers the full buffer size when it truncates, so the buffer doubles from
// MAX_PATH until the answer is shorter; a 300-character path is cut at 260 and fits at 520. The
// folder is everything before the last slash or backslash, and a path with neither gives false.
bool ProgramFolder(std::string* folder) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return false;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        return false;
    }
    *folder = win32::Narrow(path.substr(0, slash));
    return true;
}

} // namespace platform
