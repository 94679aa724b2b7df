/*
 * Answers a port value from the environment variable of that name, copying its text and its NUL;
 * when the variable is missing or too long, false leaves data and *size untouched.
 */
#include "platform/registry_ports.h"

#include <cstdlib>
#include <cstring>

namespace platform {

bool QueryPortValue(const char* valueName, unsigned char* data, std::uint32_t capacity, std::uint32_t* size) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment
    const char* value = std::getenv(valueName);
    if (value == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(value) + 1;
    if (length > capacity) {
        return false;
    }
    std::memcpy(data, value, length);
    *size = static_cast<std::uint32_t>(length);
    return true;
}

} // namespace platform
