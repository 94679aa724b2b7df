/*
 * Implements the file store on Win32. Every path is widened with Widen before the wide-character
 * API sees it, and system text is narrowed back with Narrow. Owned handles close themselves
 * through a unique_ptr deleter. WriteFileWith is the single writer: CreateNewFile uses it
 * directly, and ReplaceFileAtomically uses it to write a full copy beside the target before
 * swapping that copy in. ProbeFileAccess classifies a path before any write, while SubfolderNames
 * and CanonicalPath serve folder listing and path normalisation.
 */
#include "platform/file_store.h"

#include "platform/win32/wide_text.h"

#include <windows.h>

#include <algorithm>
#include <memory>

namespace platform {

namespace {

using win32::Narrow;
using win32::Widen;

// Appended to the target's full path to name the sibling that ReplaceFileAtomically writes first;
// because the sibling sits in the same folder, the final move stays on one volume.
constexpr wchar_t kAsideSuffix[] = L".pitchwork-new";

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// CreateFileW reports failure as INVALID_HANDLE_VALUE, not null. Mapping it to null lets callers
// test a Handle with !file and keeps the deleter from closing an invalid value.
Handle Own(HANDLE handle) {
    return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Turns a Win32 error code into text. The system allocates the buffer, and LocalFree releases it
// whether or not text was found. Trailing line breaks, spaces and full stops are trimmed so the
// text can sit inside a sentence. With no system text, code 12345 gives "error 12345".
std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code) : Narrow(message);
}

// Loops because WriteFile takes a 32-bit count and may write fewer bytes than asked. Chunks are
// capped at 1 GiB, so a 3 GiB string goes out in at least three calls. An empty string writes
// nothing and succeeds.
bool WriteAll(HANDLE file, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr)) {
            return false;
        }
        done += wrote;
    }
    return true;
}

// Opens with no sharing, so no other handle can see the half-written file. On a failed write or
// flush, the handle is closed first, because an unshared open file cannot be deleted, and the
// partial file is then removed.
bool WriteFileWith(const std::wstring& path, DWORD disposition, const std::string& bytes) {
    Handle file = Own(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    const bool written = WriteAll(file.get(), bytes) && FlushFileBuffers(file.get());
    file.reset();
    if (!written) {
        DeleteFileW(path.c_str());
    }
    return written;
}

} // namespace

// Classifies a path before any write. A missing file or missing folder on the path is Missing. Any
// other attribute failure, a directory, or an open that fails for a reason other than sharing or
// access is NotAFile.
FileAccess ProbeFileAccess(const std::string& path) {
    const std::wstring wide = Widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? FileAccess::Missing
                                                                            : FileAccess::NotAFile;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return FileAccess::NotAFile;
    }
    // The read-only attribute is decided without opening, so such a file is never opened for
    // writing here.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return FileAccess::ReadOnly;
    }
    // Opening for writing while sharing everything fails only against a program
    // that keeps others from writing or deleting.
    Handle file = Own(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
            return FileAccess::Locked;
        }
        // Access denied without the read-only attribute, for instance from permissions, is
        // reported the same as the attribute.
        return code == ERROR_ACCESS_DENIED ? FileAccess::ReadOnly : FileAccess::NotAFile;
    }
    // The probe handle closes as Handle leaves scope, and nothing was written through it.
    return FileAccess::Writable;
}

// Shares reads and writes so a file another program holds open for writing can still be read;
// deletion is not shared. bytes is cleared only after the open succeeds. A failed read returns
// false with the bytes read so far, and a zero-byte read marks the end.
bool ReadWholeFile(const std::string& path, std::string* bytes) {
    Handle file = Own(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    bytes->clear();
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        bytes->append(buffer, got);
    }
}

// CREATE_NEW fails if anything already exists at path, so this call never overwrites.
bool CreateNewFile(const std::string& path, const std::string& bytes) {
    return WriteFileWith(Widen(path), CREATE_NEW, bytes);
}

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
    const std::wstring target = Widen(path);
    const std::wstring aside = target + kAsideSuffix;
    // The full contents are written and flushed to the sibling first, so a failure here leaves the
    // target untouched, and the error names the sibling's path.
    if (!WriteFileWith(aside, CREATE_ALWAYS, bytes)) {
        *error = "cannot write " + Narrow(aside) + ": " + SystemMessage(GetLastError());
        return false;
    }
    // ReplaceFileW keeps the original's attributes and security; with nothing
    // to replace, or where the volume cannot replace, a write-through move.
    const bool exists = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (exists && ReplaceFileW(target.c_str(), aside.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                               nullptr, nullptr)) {
        return true;
    }
    if (MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    *error = "cannot replace " + path + ": " + SystemMessage(GetLastError());
    // The target was not replaced, so the sibling copy is removed. error was composed before this
    // call, so the deletion cannot change the reported code.
    DeleteFileW(aside.c_str());
    return false;
}

// Nonzero from DeleteFileW is success; a missing file counts as failure.
bool RemoveFile(const std::string& path) {
    return DeleteFileW(Widen(path).c_str()) != 0;
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Lists the immediate subfolders by a wildcard search, skipping the "." and ".." entries. Results
// are sorted by the bytes of the narrowed names, so the order does not depend on the file system.
// A folder that cannot be searched yields an empty list.
std::vector<std::string> SubfolderNames(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(Widen(folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && name != L"." && name != L"..") {
            names.push_back(Narrow(name));
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// The first call answers the size including the terminator, and the second answers the length
// without it. A second answer at or above the buffer means the result grew between the calls, and
// then, as on any failure, the input comes back unchanged. For a 20-character result, the first
// call gives 21, the second gives 20, and the string is resized to 20.
std::string CanonicalPath(const std::string& path) {
    const std::wstring wide = Widen(path);
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0) {
        return path;
    }
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length) {
        return path;
    }
    full.resize(written);
    return Narrow(full);
}

} // namespace platform
