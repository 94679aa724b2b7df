/*
 * Reads one named value from a fixed key under the current user's registry hive into the caller's
 * buffer and reports its byte length. A missing key or value, or a value larger than capacity,
 * returns false and leaves size unchanged.
 */
#include "platform/registry_ports.h"

#include <windows.h>

namespace platform {

bool QueryPortValue(const char* valueName, unsigned char* data, std::uint32_t capacity, std::uint32_t* size) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Microsoft Games\\KittyHawk", 0, KEY_READ,
                      &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD length = capacity;
    const LONG result = RegQueryValueExA(key, valueName, nullptr, nullptr, data, &length);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        return false;
    }
    *size = length;
    return true;
}

} // namespace platform
