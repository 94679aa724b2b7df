/*
 * Checks WriteOpenMessage against a byte image built by hand: a fixed header, the send number
 * already in the buffer, the name zero-padded to 256 bytes, and a fixed tail. Names up to 255
 * characters, empty and null must give that image, while a 256-character name is refused.
 */
#include "simconnect/open_sequence.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the server must receive: header, the name block, the fixed tail.
Bytes ExpectedMessage(const std::string& nameField, const Bytes& sendId) {
    Bytes bytes = {0x28, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xF0};
    bytes.insert(bytes.end(), sendId.begin(), sendId.end());
    Bytes name(256, 0);
    // nameField must be at most 256 bytes, or the copy runs past the block.
    std::copy(nameField.begin(), nameField.end(), name.begin());
    bytes.insert(bytes.end(), name.begin(), name.end());
    const Bytes tail = {0x00, 0x00, 0x00, 0x00, 0x00, 0x48, 0x4B, 0x00, 0x0B, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0xBB, 0xF4, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

TEST(OpenMessage, BytesForNamesThatFit) {
    struct Case {
        const char* label;
        const char* name;
        std::string field;
    };
    const std::string longest(255, 'n');
    const Case cases[] = {
        {"the application's name", "MRV58 SimConnect Link", "MRV58 SimConnect Link"},
        {"255 characters, NUL last", longest.c_str(), longest},
        {"empty", "", ""},
        {"null counts as empty", nullptr, ""},
    };
    for (const Case& c : cases) {
        Bytes message(kOpenMessageBytes, 0);
        // WriteOpenMessage must leave this byte as it found it, since the expected image carries
        // it.
        message[12] = 0x01; // dwSendID as the send path writes it before the fill
        EXPECT_EQ(WriteOpenMessage(message.data(), c.name), kSimConnectOk) << c.label;
        EXPECT_EQ(message, ExpectedMessage(c.field, {0x01, 0x00, 0x00, 0x00})) << c.label;
    }
}

TEST(OpenMessage, NameOf256CharactersDoesNotFit) {
    const std::string name = std::string(255, 'a') + "b";
    Bytes message(kOpenMessageBytes, 0);
    EXPECT_EQ(WriteOpenMessage(message.data(), name.c_str()), kSimConnectTextTooLong);
    // The name block starts at 16 (12 header bytes + 4 send-number bytes), so the 255 'a's fill 16
    // to 270 and byte 271 stays zero: the 'b' was not written.
    EXPECT_EQ(Bytes(message.begin() + 16, message.begin() + 271), Bytes(255, 'a'));
    EXPECT_EQ(message[271], 0);
}

} // namespace
