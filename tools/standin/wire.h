#pragma once

// The SimConnect wire format as the stand-in sees it: little-endian fields,
// the client's request layouts (checked and decoded from a table), the
// messages the stand-in sends, and the cutting of a byte stream into
// messages by their leading size field.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace standin {

inline constexpr std::uint32_t kProtocolVersion = 5;
inline constexpr std::uint32_t kHeaderSize = 16; // dwSize, dwVersion, dwID, dwSendID
inline constexpr std::uint32_t kTextSize = 256;
// A client builds every message in a staging area of this size: nothing larger can come from it.
inline constexpr std::uint32_t kLargestClientMessage = 41088;
inline constexpr std::uint32_t kUnused = 0xFFFFFFFF;

inline constexpr std::uint32_t kIdOpen = 0xF0000001;
inline constexpr std::uint32_t kIdMapClientEventToSimEvent = 0xF0000004;
inline constexpr std::uint32_t kIdAddClientEventToNotificationGroup = 0xF0000007;
inline constexpr std::uint32_t kIdSetNotificationGroupPriority = 0xF0000009;
inline constexpr std::uint32_t kIdAddToDataDefinition = 0xF000000C;
inline constexpr std::uint32_t kIdRequestDataOnSimObject = 0xF000000E;
inline constexpr std::uint32_t kIdSetDataOnSimObject = 0xF0000010;
inline constexpr std::uint32_t kIdMapInputEventToClientEvent = 0xF0000011;
inline constexpr std::uint32_t kIdSetInputGroupPriority = 0xF0000012;
inline constexpr std::uint32_t kIdSetInputGroupState = 0xF0000015;
inline constexpr std::uint32_t kIdSubscribeToSystemEvent = 0xF0000017;

inline constexpr std::uint32_t kRecvOpen = 2;
inline constexpr std::uint32_t kRecvQuit = 3;
inline constexpr std::uint32_t kRecvEvent = 4;
inline constexpr std::uint32_t kRecvSimObjectData = 8;

inline constexpr std::uint32_t kOpenReplySize = 308;
inline constexpr std::uint32_t kEventSize = 24;
inline constexpr std::uint32_t kQuitSize = 12;
inline constexpr std::uint32_t kDataHeaderSize = 40;

// Fixed fields of the open message: offset and the one value they may hold.
struct FixedField {
    const char* name;
    std::uint32_t offset;
    std::uint32_t value;
};
extern const FixedField kOpenFixedFields[6];

enum class FieldKind { U32, F32, Text };

struct FieldLayout {
    std::uint32_t offset;
    FieldKind kind;
    const char* name;
};

struct MessageLayout {
    std::uint32_t id;
    const char* name;
    std::uint32_t size; // 0: SetDataOnSimObject, whose size follows from its count and unit size
    std::vector<FieldLayout> fields;
};

// The layout of a client message id; null for an unknown id.
const MessageLayout* FindLayout(std::uint32_t id);

// The size a message of this layout must have. For SetDataOnSimObject it is
// 36 + count x unit size (read from the message when it is long enough,
// computed without overflow); the answer is above 32 bits when it cannot be
// met at all.
std::uint64_t ExpectedSize(const MessageLayout& layout, const std::uint8_t* message, std::size_t length);

inline constexpr std::uint32_t kSetDataHeaderSize = 36;

std::uint32_t GetU32(const std::uint8_t* at);
std::uint64_t GetU64(const std::uint8_t* at);
float GetF32(const std::uint8_t* at);
double GetF64(const std::uint8_t* at);
void PutU32(std::uint8_t* at, std::uint32_t value);
void PutU64(std::uint8_t* at, std::uint64_t value);
void PutF32(std::uint8_t* at, float value);
void PutF64(std::uint8_t* at, double value);

// A text field is clean when it holds a NUL and every byte after it is 0.
bool TextIsClean(const std::uint8_t* field, std::size_t size);
// The bytes up to the first NUL (the whole field when there is none).
std::string TextValue(const std::uint8_t* field, std::size_t size);

// Messages the stand-in sends.
std::vector<std::uint8_t> BuildOpenReply(const std::string& applicationName, std::uint32_t inProcessKey);
std::vector<std::uint8_t> BuildEvent(std::uint32_t groupId, std::uint32_t eventId, std::uint32_t data);
std::vector<std::uint8_t> BuildQuit();
std::vector<std::uint8_t> BuildSimObjectData(std::uint32_t requestId, std::uint32_t objectId,
                                             std::uint32_t defineId, std::uint32_t defineCount,
                                             const std::vector<std::uint8_t>& data);
// A message with a given size field: a 24-byte event header whose dwSize
// says `sizeField`, followed by zeros up to `length` bytes in all.
std::vector<std::uint8_t> BuildRawSized(std::uint32_t sizeField, std::size_t length);

// Cuts a byte stream into messages by their size field.
class Framer {
public:
    enum class Result { NeedMore, Message, Broken };

    void Append(const std::uint8_t* data, std::size_t length);
    // Message: *message holds the next one. Broken: the size field cannot
    // frame the stream any further (below 4, or above what a client can
    // send); *problem says which.
    Result Next(std::vector<std::uint8_t>* message, std::string* problem);
    // Bytes received and not yet part of a message.
    std::size_t Pending() const { return buffer_.size() - start_; }
    // The size field of the pending message, when its 4 bytes arrived.
    bool PendingSize(std::uint32_t* size) const;

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
};

} // namespace standin
