/*
 * Appends little-endian fields to one byte vector; each method returns the builder so a message is
 * written as one chain in field order.
 */
#include "tests/simconnect/message_bytes.h"

#include <cstring>

namespace testsupport {

Bytes& Bytes::U32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: 0x01020304 appends 04 03 02 01.
        bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return *this;
}

Bytes& Bytes::F32(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return U32(bits);
}

Bytes& Bytes::F64(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    U32(static_cast<std::uint32_t>(bits));
    return U32(static_cast<std::uint32_t>(bits >> 32));
}

Bytes& Bytes::Text(const std::string& text, std::size_t width) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    // Adds width minus the text's length in zeros, e.g. 249 for a 7-character text; expects text
    // no longer than width.
    bytes_.insert(bytes_.end(), width - text.size(), 0);
    return *this;
}

Bytes& Bytes::Raw(const std::vector<std::uint8_t>& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

} // namespace testsupport
