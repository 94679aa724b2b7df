#pragma once

// A TCP port on 127.0.0.1 that no socket holds right now, as the system hands
// out for port 0; 0 when none could be found.

#include <cstdint>

namespace platform {

std::uint16_t FreeLoopbackPort();

} // namespace platform
