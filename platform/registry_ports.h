#pragma once

// Where the simulator publishes its TCP ports.
//
// Windows: the value `valueName` of the key
// "HKEY_CURRENT_USER\SOFTWARE\Microsoft\Microsoft Games\KittyHawk", opened with
// KEY_READ, queried with no type asked, as stored.
// Linux: the environment variable `valueName`, its text and the NUL after it
// (an environment text cannot hold a NUL of its own).

#include <cstdint>

namespace platform {

// Copies the value's data into `data` (room for `capacity` bytes). True with
// *size the number of bytes written; false when the key or the value is
// missing or the data do not fit.
bool QueryPortValue(const char* valueName, unsigned char* data, std::uint32_t capacity, std::uint32_t* size);

} // namespace platform
