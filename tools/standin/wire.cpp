/*
 * Reads and writes little-endian 32- and 64-bit fields and holds a table of client request
 * layouts, found by id, with the size each must have. It also builds the outgoing messages, which
 * all start with a 12-byte header of size, protocol version and id. Framer gathers bytes from a
 * stream and cuts them into messages by their leading size field. A caller appends the received
 * bytes, then calls Next until it returns NeedMore or Broken.
 */
#include "tools/standin/wire.h"

#include <cstring>

namespace standin {

// The offsets match the U32 entries at 272 to 292 of the Open layout below; each value is the only
// one that field may hold.
const FixedField kOpenFixedFields[6] = {
    {"dwReserved", 272, 0},     {"dwClientTag", 276, 0x004B4800}, {"dwVersionMajor", 280, 11},
    {"dwVersionMinor", 284, 0}, {"dwBuildMajor", 288, 62651},     {"dwBuildMinor", 292, 3},
};

namespace {

using K = FieldKind;

// The static is built once, on the first call, and never changes, so pointers handed out by
// FindLayout stay valid. Fields start at 16, after the header. Text fields are kTextSize bytes
// long: in AddToDataDefinition, datumName covers 20 to 276 and unitsName covers 276 to 532.
const std::vector<MessageLayout>& Layouts() {
    static const std::vector<MessageLayout> layouts = {
        {kIdOpen,
         "Open",
         296,
         {{16, K::Text, "szApplicationName"},
          {272, K::U32, "dwReserved"},
          {276, K::U32, "dwClientTag"},
          {280, K::U32, "dwVersionMajor"},
          {284, K::U32, "dwVersionMinor"},
          {288, K::U32, "dwBuildMajor"},
          {292, K::U32, "dwBuildMinor"}}},
        {kIdMapClientEventToSimEvent,
         "MapClientEventToSimEvent",
         276,
         {{16, K::U32, "eventId"}, {20, K::Text, "eventName"}}},
        {kIdAddClientEventToNotificationGroup,
         "AddClientEventToNotificationGroup",
         28,
         {{16, K::U32, "groupId"}, {20, K::U32, "eventId"}, {24, K::U32, "maskable"}}},
        {kIdSetNotificationGroupPriority,
         "SetNotificationGroupPriority",
         24,
         {{16, K::U32, "groupId"}, {20, K::U32, "priority"}}},
        {kIdAddToDataDefinition,
         "AddToDataDefinition",
         544,
         {{16, K::U32, "defineId"},
          {20, K::Text, "datumName"},
          {276, K::Text, "unitsName"},
          {532, K::U32, "datumType"},
          {536, K::F32, "epsilon"},
          {540, K::U32, "datumId"}}},
        {kIdRequestDataOnSimObject,
         "RequestDataOnSimObject",
         48,
         {{16, K::U32, "requestId"},
          {20, K::U32, "defineId"},
          {24, K::U32, "objectId"},
          {28, K::U32, "period"},
          {32, K::U32, "flags"},
          {36, K::U32, "origin"},
          {40, K::U32, "interval"},
          {44, K::U32, "limit"}}},
        {kIdSetDataOnSimObject,
         "SetDataOnSimObject",
         0,
         {{16, K::U32, "defineId"},
          {20, K::U32, "objectId"},
          {24, K::U32, "flags"},
          {28, K::U32, "count"},
          {32, K::U32, "unitSize"}}},
        {kIdMapInputEventToClientEvent,
         "MapInputEventToClientEvent",
         296,
         {{16, K::U32, "groupId"},
          {20, K::Text, "inputDefinition"},
          {276, K::U32, "downEventId"},
          {280, K::U32, "downValue"},
          {284, K::U32, "upEventId"},
          {288, K::U32, "upValue"},
          {292, K::U32, "maskable"}}},
        {kIdSetInputGroupPriority,
         "SetInputGroupPriority",
         24,
         {{16, K::U32, "groupId"}, {20, K::U32, "priority"}}},
        {kIdSetInputGroupState, "SetInputGroupState", 24, {{16, K::U32, "groupId"}, {20, K::U32, "state"}}},
        {kIdSubscribeToSystemEvent,
         "SubscribeToSystemEvent",
         276,
         {{16, K::U32, "eventId"}, {20, K::Text, "eventName"}}},
    };
    return layouts;
}

// The buffer is zero-filled, so builders only write fields that are not zero. The size must be at
// least 12 to hold the three header words.
std::vector<std::uint8_t> Header(std::uint32_t size, std::uint32_t id) {
    std::vector<std::uint8_t> message(size, 0);
    PutU32(message.data(), size);
    PutU32(message.data() + 4, kProtocolVersion);
    PutU32(message.data() + 8, id);
    return message;
}

} // namespace

// Linear search of a small table; null tells the caller the id is unknown.
const MessageLayout* FindLayout(std::uint32_t id) {
    for (const auto& layout : Layouts()) {
        if (layout.id == id) {
            return &layout;
        }
    }
    return nullptr;
}

// Fixed layouts return their size. A size of 0 means count and unit size are read from offsets 28
// and 32. Below 36 bytes they cannot be read, so 36 is returned and the message counts as too
// short. The product is formed in 64 bits: count 3 and unit size 8 give 60, while two values of
// 0xFFFFFFFF give more than any 32-bit size field can state.
std::uint64_t ExpectedSize(const MessageLayout& layout, const std::uint8_t* message, std::size_t length) {
    if (layout.size != 0) {
        return layout.size;
    }
    if (length < kSetDataHeaderSize) {
        return kSetDataHeaderSize;
    }
    return kSetDataHeaderSize + std::uint64_t{GetU32(message + 28)} * GetU32(message + 32);
}

// Builds the value byte by byte, so the host's byte order does not matter: the bytes 01 02 03 04
// give 0x04030201.
std::uint32_t GetU32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

std::uint64_t GetU64(const std::uint8_t* at) {
    return std::uint64_t{GetU32(at)} | std::uint64_t{GetU32(at + 4)} << 32;
}

// memcpy turns the bit pattern into a float without breaking aliasing rules.
float GetF32(const std::uint8_t* at) {
    const std::uint32_t bits = GetU32(at);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double GetF64(const std::uint8_t* at) {
    const std::uint64_t bits = GetU64(at);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void PutU32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void PutU64(std::uint8_t* at, std::uint64_t value) {
    PutU32(at, static_cast<std::uint32_t>(value));
    PutU32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

void PutF32(std::uint8_t* at, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(at, bits);
}

void PutF64(std::uint8_t* at, double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    PutU64(at, bits);
}

// The first loop finds the first NUL; a field with none is not clean. Every byte after it must
// then be zero: "ab\0\0" is clean and "ab\0x" is not.
bool TextIsClean(const std::uint8_t* field, std::size_t size) {
    std::size_t i = 0;
    while (i < size && field[i] != 0) {
        ++i;
    }
    if (i == size) {
        return false;
    }
    for (; i < size; ++i) {
        if (field[i] != 0) {
            return false;
        }
    }
    return true;
}

std::string TextValue(const std::uint8_t* field, std::size_t size) {
    std::size_t length = 0;
    while (length < size && field[length] != 0) {
        ++length;
    }
    return std::string(reinterpret_cast<const char*>(field), length);
}

std::vector<std::uint8_t> BuildOpenReply(const std::string& applicationName, std::uint32_t inProcessKey) {
    auto message = Header(kOpenReplySize, kRecvOpen);
    // At most kTextSize - 1 bytes are copied, so the text field at 12 to 268 always ends with a
    // zero byte; a 300-character name keeps 255 bytes.
    const std::size_t length = applicationName.size() < kTextSize ? applicationName.size() : kTextSize - 1;
    std::memcpy(message.data() + 12, applicationName.data(), length);
    // Versions of the application and of the protocol, as the client announces its own.
    const std::uint32_t versions[8] = {11, 0, 62651, 3, 11, 0, 62651, 3};
    for (int i = 0; i < 8; ++i) {
        // The eight words fill 268 to 300, just before the key at 300.
        PutU32(message.data() + 268 + std::size_t{4} * i, versions[i]);
    }
    PutU32(message.data() + 300, inProcessKey);
    return message;
}

// The result is 24 bytes, with group, event and data at 12, 16 and 20.
std::vector<std::uint8_t> BuildEvent(std::uint32_t groupId, std::uint32_t eventId, std::uint32_t data) {
    auto message = Header(kEventSize, kRecvEvent);
    PutU32(message.data() + 12, groupId);
    PutU32(message.data() + 16, eventId);
    PutU32(message.data() + 20, data);
    return message;
}

std::vector<std::uint8_t> BuildQuit() {
    return Header(kQuitSize, kRecvQuit);
}

// The size is 40 header bytes plus the payload, so 8 data bytes give a dwSize of 48. The payload
// is copied as given.
std::vector<std::uint8_t> BuildSimObjectData(std::uint32_t requestId, std::uint32_t objectId,
                                             std::uint32_t defineId, std::uint32_t defineCount,
                                             const std::vector<std::uint8_t>& data) {
    auto message = Header(static_cast<std::uint32_t>(kDataHeaderSize + data.size()), kRecvSimObjectData);
    PutU32(message.data() + 12, requestId);
    PutU32(message.data() + 16, objectId);
    PutU32(message.data() + 20, defineId);
    PutU32(message.data() + 24, 0); // flags
    PutU32(message.data() + 28, 1); // entry number
    PutU32(message.data() + 32, 1); // out of
    PutU32(message.data() + 36, defineCount);
    // An empty vector may return a null data pointer, and memcpy with a null pointer is undefined
    // even when the length is 0.
    if (!data.empty()) {
        std::memcpy(message.data() + kDataHeaderSize, data.data(), data.size());
    }
    return message;
}

std::vector<std::uint8_t> BuildRawSized(std::uint32_t sizeField, std::size_t length) {
    // Allocating at least 24 bytes keeps the header writes up to offset 20 in bounds. resize then
    // cuts to length: a length of 8 leaves only the size field and version, while a length of 100
    // leaves zeros after byte 24.
    std::vector<std::uint8_t> message(length < kEventSize ? kEventSize : length, 0);
    PutU32(message.data(), sizeField);
    PutU32(message.data() + 4, kProtocolVersion);
    PutU32(message.data() + 8, kRecvEvent);
    PutU32(message.data() + 12, kUnused);
    PutU32(message.data() + 16, kUnused);
    message.resize(length);
    return message;
}

// start_ is the first byte not yet returned as a message. When all bytes were consumed, clearing
// is cheap. When more than 64 KiB were consumed and they make up over half of the buffer, the
// prefix is erased; for example, start_ 70000 in 100000 bytes leaves 30000. This stops the buffer
// growing forever while keeping the cost of erasing low overall.
void Framer::Append(const std::uint8_t* data, std::size_t length) {
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 65536 && start_ * 2 > buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + length);
}

// Reads the size without consuming it; false until 4 bytes are pending.
bool Framer::PendingSize(std::uint32_t* size) const {
    if (Pending() < 4) {
        return false;
    }
    *size = GetU32(buffer_.data() + start_);
    return true;
}

// NeedMore leaves the state unchanged, so the caller appends more bytes and calls again. Broken
// leaves start_ where it is, so every later call reports the same size field. A size too large is
// rejected before waiting for its bytes, so a bad size field cannot make the stream buffer without
// end.
Framer::Result Framer::Next(std::vector<std::uint8_t>* message, std::string* problem) {
    std::uint32_t size = 0;
    if (!PendingSize(&size)) {
        return Result::NeedMore;
    }
    if (size < 4) {
        *problem = "size field " + std::to_string(size) + " is below 4: the stream cannot be cut any further";
        return Result::Broken;
    }
    if (size > kLargestClientMessage) {
        *problem = "size field " + std::to_string(size) + " is above " +
                   std::to_string(kLargestClientMessage) + ", the largest message a client can build";
        return Result::Broken;
    }
    if (Pending() < size) {
        return Result::NeedMore;
    }
    const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(start_);
    message->assign(begin, begin + size);
    start_ += size;
    return Result::Message;
}

} // namespace standin
