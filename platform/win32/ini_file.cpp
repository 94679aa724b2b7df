/*
 * Reads one INI file through the Win32 private-profile calls, which open the file by the stored
 * path on every call. Reads go into a buffer of the caller's capacity, so longer data is cut.
 */
#include "platform/ini_file.h"

#include <windows.h>

namespace platform {

IniFile::IniFile(const std::string& path) : path_(path) {}

// A missing key yields the empty default. The length is clamped to capacity - 1 so the terminator
// is never taken into the string; capacity 8 yields at most 7 characters.
std::string IniFile::String(const std::string& section, const std::string& key,
                            std::uint32_t capacity) const {
    if (capacity == 0) {
        return {};
    }
    std::vector<char> buffer(capacity, '\0');
    const DWORD length =
        GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer.data(), capacity, path_.c_str());
    return std::string(buffer.data(), length < capacity ? length : capacity - 1);
}

// Reports only how many characters the section's lines filled, bounded by capacity, and discards
// the lines themselves. Zero capacity gives 0.
std::uint32_t IniFile::SectionLength(const std::string& section, std::uint32_t capacity) const {
    if (capacity == 0) {
        return 0;
    }
    std::vector<char> buffer(capacity, '\0');
    return GetPrivateProfileSectionA(section.c_str(), buffer.data(), capacity, path_.c_str());
}

const IniFile::Section* IniFile::FindSection(const std::string&) const {
    return nullptr;
}

} // namespace platform
