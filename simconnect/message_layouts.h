#pragma once

// Byte layouts of the SimConnect wire messages and the queued message record.
// Every field is little-endian and written or read by explicit byte stores at
// its offset, so the layout holds whatever the host's byte order or padding.

#include <cstdint>
#include <cstring>

// ---- little-endian stores and loads -------------------------------------------------------------

inline void StoreU32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

inline void StoreU64(std::uint8_t* at, std::uint64_t value) {
    StoreU32(at, static_cast<std::uint32_t>(value));
    StoreU32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

inline void StoreF32(std::uint8_t* at, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    StoreU32(at, bits);
}

inline void StoreF64(std::uint8_t* at, double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    StoreU64(at, bits);
}

inline std::uint32_t LoadU32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

inline std::uint64_t LoadU64(const std::uint8_t* at) {
    return static_cast<std::uint64_t>(LoadU32(at)) | (static_cast<std::uint64_t>(LoadU32(at + 4)) << 32);
}

inline double LoadF64(const std::uint8_t* at) {
    const std::uint64_t bits = LoadU64(at);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// ---- sent messages ----------------------------------------------------------------------------

// The 16-byte header that starts every sent message.
struct MessageHeader {
    static constexpr std::uint32_t dwSize = 0; // offsets
    static constexpr std::uint32_t dwVersion = 4;
    static constexpr std::uint32_t dwID = 8;
    static constexpr std::uint32_t dwSendID = 12;
    static constexpr std::uint32_t kBytes = 16;
    static constexpr std::uint32_t kVersion = 5;
};

// Fixed NUL-terminated narrow text field of a sent message.
inline constexpr std::uint32_t kTextFieldBytes = 256;

// The protocol's largest message unless SimConnect.cfg raises the received
// limit: the size of the send staging area and the default MaxReceiveSize.
inline constexpr std::uint32_t kLargestMessageBytes = 41088;

// Copies text into a kTextFieldBytes field as StringCchCopyA does: at most 255
// characters and a NUL. False when the text was cut to fit. A null text is empty.
inline bool CopyTextField(std::uint8_t* field, const char* text) {
    const char* source = text != nullptr ? text : "";
    for (std::uint32_t i = 0; i < kTextFieldBytes; ++i) {
        field[i] = static_cast<std::uint8_t>(source[i]);
        if (source[i] == '\0') {
            return true;
        }
    }
    field[kTextFieldBytes - 1] = 0;
    return false;
}

// dwID and total size of each request; payload offsets stay beside the code that writes them.
inline constexpr std::uint32_t kOpenMessageId = 0xF0000001u;
inline constexpr std::uint32_t kOpenMessageBytes = 296;
inline constexpr std::uint32_t kMapClientEventToSimEventId = 0xF0000004u;
inline constexpr std::uint32_t kMapClientEventToSimEventBytes = 276;
inline constexpr std::uint32_t kAddClientEventToNotificationGroupId = 0xF0000007u;
inline constexpr std::uint32_t kAddClientEventToNotificationGroupBytes = 28;
inline constexpr std::uint32_t kSetNotificationGroupPriorityId = 0xF0000009u;
inline constexpr std::uint32_t kSetNotificationGroupPriorityBytes = 24;
inline constexpr std::uint32_t kAddToDataDefinitionId = 0xF000000Cu;
inline constexpr std::uint32_t kAddToDataDefinitionBytes = 544;
inline constexpr std::uint32_t kRequestDataOnSimObjectId = 0xF000000Eu;
inline constexpr std::uint32_t kRequestDataOnSimObjectBytes = 48;
inline constexpr std::uint32_t kSetDataOnSimObjectId = 0xF0000010u;
inline constexpr std::uint32_t kSetDataOnSimObjectHeadBytes = 36; // before the data
inline constexpr std::uint32_t kMapInputEventToClientEventId = 0xF0000011u;
inline constexpr std::uint32_t kMapInputEventToClientEventBytes = 296;
inline constexpr std::uint32_t kSetInputGroupPriorityId = 0xF0000012u;
inline constexpr std::uint32_t kSetInputGroupPriorityBytes = 24;
inline constexpr std::uint32_t kSetInputGroupStateId = 0xF0000015u;
inline constexpr std::uint32_t kSetInputGroupStateBytes = 24;
inline constexpr std::uint32_t kSubscribeToSystemEventId = 0xF0000017u;
inline constexpr std::uint32_t kSubscribeToSystemEventBytes = 276;

// ---- received messages ------------------------------------------------------------------------

// The 12-byte header of every received message.
struct SIMCONNECT_RECV {
    static constexpr std::uint32_t dwSize = 0; // offsets
    static constexpr std::uint32_t dwVersion = 4;
    static constexpr std::uint32_t dwID = 8;
    static constexpr std::uint32_t kBytes = 12;
};

inline constexpr std::uint32_t SIMCONNECT_RECV_ID_OPEN = 2;
inline constexpr std::uint32_t SIMCONNECT_RECV_ID_QUIT = 3;
inline constexpr std::uint32_t SIMCONNECT_RECV_ID_EVENT = 4;
inline constexpr std::uint32_t SIMCONNECT_RECV_ID_SIMOBJECT_DATA = 8;

// Reply to the open message (id 2).
struct SIMCONNECT_RECV_OPEN {
    static constexpr std::uint32_t kBytes = 308;
    static constexpr std::uint32_t kInProcessKey = 300; // offset of the host key
};

// id 4.
struct SIMCONNECT_RECV_EVENT {
    static constexpr std::uint32_t uGroupID = 12; // offsets
    static constexpr std::uint32_t uEventID = 16;
    static constexpr std::uint32_t dwData = 20;
    static constexpr std::uint32_t kBytes = 24;
};

// id 8; the definition's values follow from dwData on, in the order they were added.
struct SIMCONNECT_RECV_SIMOBJECT_DATA {
    static constexpr std::uint32_t dwRequestID = 12; // offsets
    static constexpr std::uint32_t dwObjectID = 16;
    static constexpr std::uint32_t dwDefineID = 20;
    static constexpr std::uint32_t dwFlags = 24;
    static constexpr std::uint32_t dwentrynumber = 28;
    static constexpr std::uint32_t dwoutof = 32;
    static constexpr std::uint32_t dwDefineCount = 36;
    static constexpr std::uint32_t dwData = 40;
};

// ---- queued messages --------------------------------------------------------------------------

// One message on a send or receive queue. Whoever takes a record off a queue
// owns it and its data: a malloc'd block of this process (external 0), or a
// block that belongs to an in-process host (external 1), given back through the
// host's release callback and never freed here.
struct MessageRecord {
    MessageRecord* next = nullptr;
    std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t external = 0;
};

// Frees a record of this process and its data (external records are the receive path's business).
void FreeMessageRecord(MessageRecord* record);
