#include "simconnect/open_sequence.h"

#include <cstddef>

namespace {

constexpr std::uint32_t kOpenId = 0xF0000001u;
constexpr std::size_t kNameOffset = 16;
constexpr std::size_t kNameCapacity = 256;

void StoreU32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

} // namespace

HRESULT WriteOpenMessage(std::uint8_t* message, const char* applicationName) {
    StoreU32(message + 0, kOpenMessageSize);
    StoreU32(message + 4, 5);
    StoreU32(message + 8, kOpenId);

    std::uint8_t* name = message + kNameOffset;
    std::size_t copied = 0;
    const char* source = applicationName != nullptr ? applicationName : "";
    while (copied < kNameCapacity && source[copied] != '\0') {
        name[copied] = static_cast<std::uint8_t>(source[copied]);
        ++copied;
    }
    if (copied == kNameCapacity) {
        name[kNameCapacity - 1] = 0;
        return kSimConnectTextTooLong;
    }
    name[copied] = 0;

    StoreU32(message + 272, 0);          // dwReserved
    StoreU32(message + 276, 0x004B4800); // dwClientTag
    StoreU32(message + 280, 11);         // dwVersionMajor
    StoreU32(message + 284, 0);          // dwVersionMinor
    StoreU32(message + 288, 62651);      // dwBuildMajor
    StoreU32(message + 292, 3);          // dwBuildMinor
    return kSimConnectOk;
}
