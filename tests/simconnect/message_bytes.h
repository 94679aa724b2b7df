#pragma once

// Bytes of a message as a test writes them down from the message tables.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class Bytes {
public:
    Bytes& U32(std::uint32_t value);
    Bytes& F32(float value);
    Bytes& F64(double value);
    // A fixed text field: the text, then zeros up to width.
    Bytes& Text(const std::string& text, std::size_t width = 256);
    Bytes& Raw(const std::vector<std::uint8_t>& bytes);
    const std::vector<std::uint8_t>& Get() const { return bytes_; }
    operator const std::vector<std::uint8_t>&() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace testsupport
