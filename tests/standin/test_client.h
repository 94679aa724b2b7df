#pragma once

// A hand-made SimConnect client for the stand-in's tests: messages are built
// byte by byte here, apart from the client library and from the stand-in's
// own encoding, and everything received is kept as it arrived.

#include "platform/stream_server.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standintest {

using Bytes = std::string;

Bytes U32(std::uint32_t value);
Bytes F32(float value);
Bytes F64(double value);
// A 256-byte text field: the text, a NUL, zeros.
Bytes Text(const std::string& text);
std::uint32_t ReadU32(const Bytes& bytes, std::size_t offset);
double ReadF64(const Bytes& bytes, std::size_t offset);

// A whole message: the 16-byte header (dwSize, dwVersion 5, id, sendId), then the payload.
Bytes Message(std::uint32_t id, std::uint32_t sendId, const Bytes& payload, std::uint32_t version = 5);

// The payload of the open message as a client builds it.
Bytes OpenPayload(const std::string& name = "MRV58 SimConnect Link");

constexpr std::uint32_t kOpen = 0xF0000001;
constexpr std::uint32_t kMapClientEventToSimEvent = 0xF0000004;
constexpr std::uint32_t kAddClientEventToNotificationGroup = 0xF0000007;
constexpr std::uint32_t kSetNotificationGroupPriority = 0xF0000009;
constexpr std::uint32_t kAddToDataDefinition = 0xF000000C;
constexpr std::uint32_t kRequestDataOnSimObject = 0xF000000E;
constexpr std::uint32_t kSetDataOnSimObject = 0xF0000010;
constexpr std::uint32_t kMapInputEventToClientEvent = 0xF0000011;
constexpr std::uint32_t kSetInputGroupPriority = 0xF0000012;
constexpr std::uint32_t kSetInputGroupState = 0xF0000015;
constexpr std::uint32_t kSubscribeToSystemEvent = 0xF0000017;

Bytes AddToDataDefinition(std::uint32_t defineId, const std::string& datum, const std::string& units,
                          std::uint32_t datumType = 4);
Bytes RequestData(std::uint32_t requestId, std::uint32_t defineId, std::uint32_t period);
Bytes SetData(std::uint32_t defineId, const Bytes& data, std::uint32_t count = 1, std::uint32_t unitSize = 8);

enum class Via { Pipe, Tcp4, Tcp6 };
const char* ViaName(Via via);

class TestClient {
public:
    static constexpr std::uint32_t kTimeoutMs = 20000;

    // Connects to the pipe (retrying while it appears) or to the port.
    bool Connect(Via via, const std::string& pipeName, std::uint16_t port);
    ~TestClient();

    // Sends a message with the next send number (1, 2, 3, ...).
    bool Send(std::uint32_t id, const Bytes& payload);
    bool SendRaw(const Bytes& bytes);
    std::uint32_t LastSendId() const { return sendId_; }

    // The next whole message as received; false when none came in time.
    bool Receive(Bytes* message, std::uint32_t timeoutMs = kTimeoutMs);
    // The next count bytes as received, whatever they hold.
    bool ReceiveBytes(std::size_t count, Bytes* bytes, std::uint32_t timeoutMs = kTimeoutMs);
    // Receives until a message with this dwID; the others are dropped.
    bool ReceiveId(std::uint32_t id, Bytes* message, std::uint32_t timeoutMs = kTimeoutMs);
    // Waits until the stand-in ended the stream; everything received and not
    // yet taken as a message, and whether the end was orderly (0) or an error (-1).
    bool WaitEnd(Bytes* rest, long* how, std::uint32_t timeoutMs = kTimeoutMs);
    // How many reads delivered the bytes so far.
    std::size_t ReadCount() const;

    void Close();

private:
    void ReadLoop();

    std::unique_ptr<platform::StreamConnection> connection_;
    std::thread reader_;
    std::uint32_t sendId_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Bytes received_;
    std::size_t reads_ = 0;
    bool ended_ = false;
    long endedHow_ = 0;
};

} // namespace standintest
