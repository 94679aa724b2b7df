/*
 * Resolves shell folders and the current folder, and joins paths, all as narrow strings limited to
 * MAX_PATH. Each function returns false and leaves its output untouched when the system call fails
 * or the result would not fit.
 */
#include "platform/folders.h"

#include <windows.h>

#include <shlobj.h>
#include <shlwapi.h>

namespace platform {

namespace {

// SHGetFolderPathA fills a MAX_PATH buffer, and the folder's current location, rather than its
// default, is requested.
bool ShellFolder(int csidl, std::string* folder) {
    char buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
        return false;
    }
    *folder = buffer;
    return true;
}

} // namespace

bool CommonDocumentsFolder(std::string* folder) {
    return ShellFolder(CSIDL_COMMON_DOCUMENTS, folder);
}

bool UserDocumentsFolder(std::string* folder) {
    return ShellFolder(CSIDL_PERSONAL, folder);
}

bool CurrentFolder(std::string* folder) {
    char buffer[MAX_PATH] = {};
    const DWORD length = GetCurrentDirectoryA(MAX_PATH, buffer);
    // A longer folder answers the size it needs and leaves the buffer unfilled.
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    *folder = buffer;
    return true;
}

// PathCombineA writes into a MAX_PATH buffer, so inputs that could not fit are refused before the
// call.
bool JoinPath(const std::string& folder, const std::string& name, std::string* path) {
    if (folder.size() >= MAX_PATH || name.size() >= MAX_PATH) {
        return false;
    }
    char buffer[MAX_PATH] = {};
    if (PathCombineA(buffer, folder.c_str(), name.c_str()) == nullptr) {
        return false;
    }
    *path = buffer;
    return true;
}

} // namespace platform
