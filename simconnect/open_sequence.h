#pragma once

// Opening a connection to the simulator: the section check, the in-process
// host announcement, the transport ladder and the OpenMessage that introduces
// the client by its application name.

#include "simconnect/simconnect.h"

#include <cstdint>

inline constexpr std::uint32_t kOpenMessageSize = 296;

// Writes the OpenMessage into a zero-filled buffer of kOpenMessageSize bytes
// whose dwSendID is already set. A name of 256 characters or more leaves its
// first 255 and a NUL in szApplicationName and answers kSimConnectTextTooLong;
// the fields after the name are then not written. A null name counts as empty.
HRESULT WriteOpenMessage(std::uint8_t* message, const char* applicationName);
