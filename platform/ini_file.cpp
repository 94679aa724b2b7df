/*
 * Each call builds an IniFile for the path, asks it once and drops it, so the file is read and
 * parsed again at every call.
 */
#include "platform/ini_file.h"

namespace platform {

std::string ReadIniString(const std::string& path, const std::string& section, const std::string& key,
                          std::uint32_t capacity) {
    return IniFile(path).String(section, key, capacity);
}

std::uint32_t ReadIniSectionLength(const std::string& path, const std::string& section,
                                   std::uint32_t capacity) {
    return IniFile(path).SectionLength(section, capacity);
}

} // namespace platform
