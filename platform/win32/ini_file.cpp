#include "platform/ini_file.h"

#include <windows.h>

#include <vector>

namespace platform {

std::string ReadIniString(const std::string& path, const std::string& section, const std::string& key,
                          std::uint32_t capacity) {
    if (capacity == 0) {
        return {};
    }
    std::vector<char> buffer(capacity, '\0');
    const DWORD length =
        GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer.data(), capacity, path.c_str());
    return std::string(buffer.data(), length < capacity ? length : capacity - 1);
}

std::uint32_t ReadIniSectionLength(const std::string& path, const std::string& section,
                                   std::uint32_t capacity) {
    if (capacity == 0) {
        return 0;
    }
    std::vector<char> buffer(capacity, '\0');
    return GetPrivateProfileSectionA(section.c_str(), buffer.data(), capacity, path.c_str());
}

} // namespace platform
