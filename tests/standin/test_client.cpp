/*
 * Builds SimConnect-style messages byte by byte, little-endian, and reads them back from a client
 * that keeps every received byte in one buffer. Connect starts a reader thread that appends each
 * read to received_ and signals changed_. Receive, ReceiveBytes, ReceiveId and WaitEnd wait on
 * that signal under mutex_ and take bytes from the front of the buffer, so they only make sense
 * after a successful Connect. Sends run on the caller's thread. The destructor closes the
 * connection, then joins the reader.
 */
#include "tests/standin/test_client.h"

#include <chrono>
#include <cstring>

namespace standintest {

// Lowest byte first: 0x01020304 becomes 04 03 02 01.
Bytes U32(std::uint32_t value) {
    Bytes bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

Bytes F32(float value) {
    std::uint32_t bits = 0;
    // The float's bits are copied unchanged, so 1.0f is written as 0x3F800000, low byte first.
    std::memcpy(&bits, &value, sizeof bits);
    return U32(bits);
}

Bytes F64(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // Low word first, then high word, which makes all eight bytes little-endian, the order ReadF64
    // expects.
    return U32(static_cast<std::uint32_t>(bits)) + U32(static_cast<std::uint32_t>(bits >> 32));
}

Bytes Text(const std::string& text) {
    // Text longer than 255 characters is cut to 255, so at least one NUL always follows it;
    // "SimStart" gives 8 letters and 248 zeros.
    Bytes field = text.substr(0, 255);
    field.resize(256, '\0');
    return field;
}

std::uint32_t ReadU32(const Bytes& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        // Works down from the highest byte at offset+3; at() throws std::out_of_range when fewer
        // than four bytes remain.
        value = value << 8 | static_cast<unsigned char>(bytes.at(offset + static_cast<std::size_t>(i)));
    }
    return value;
}

double ReadF64(const Bytes& bytes, std::size_t offset) {
    const std::uint64_t bits =
        std::uint64_t{ReadU32(bytes, offset)} | std::uint64_t{ReadU32(bytes, offset + 4)} << 32;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

Bytes Message(std::uint32_t id, std::uint32_t sendId, const Bytes& payload, std::uint32_t version) {
    // dwSize counts the 16-byte header as well: a 4-byte payload gives 20.
    return U32(static_cast<std::uint32_t>(16 + payload.size())) + U32(version) + U32(id) + U32(sendId) +
           payload;
}

Bytes OpenPayload(const std::string& name) {
    // A 256-byte name followed by six four-byte fields, 280 bytes in all.
    return Text(name) + U32(0) + Bytes("\x00\x48\x4B\x00", 4) + U32(11) + U32(0) + U32(62651) + U32(3);
}

Bytes AddToDataDefinition(std::uint32_t defineId, const std::string& datum, const std::string& units,
                          std::uint32_t datumType) {
    // Two text fields make this payload 528 bytes long.
    return U32(defineId) + Text(datum) + Text(units) + U32(datumType) + F32(0.0f) + U32(0xFFFFFFFF);
}

Bytes RequestData(std::uint32_t requestId, std::uint32_t defineId, std::uint32_t period) {
    // Eight four-byte fields (32 bytes), of which only the request id, the define id and the
    // period are set.
    return U32(requestId) + U32(defineId) + U32(0) + U32(period) + U32(0) + U32(0) + U32(0) + U32(0);
}

Bytes SetData(std::uint32_t defineId, const Bytes& data, std::uint32_t count, std::uint32_t unitSize) {
    // count and unitSize are written as given and are not checked against data's length, which
    // lets a test send a mismatch.
    return U32(defineId) + U32(0) + U32(0) + U32(count) + U32(unitSize) + data;
}

const char* ViaName(Via via) {
    switch (via) {
    case Via::Pipe:
        return "pipe";
    case Via::Tcp4:
        return "tcp4";
    case Via::Tcp6:
        return "tcp6";
    }
    // Reached only if via holds a value that is not one of the enumerators.
    return "?";
}

bool TestClient::Connect(Via via, const std::string& pipeName, std::uint16_t port) {
    // The pipe name is used only for Via::Pipe and the port only for TCP.
    connection_ = via == Via::Pipe ? platform::ConnectPipe(pipeName, kTimeoutMs)
                                   : platform::ConnectTcp(via == Via::Tcp4 ? platform::StreamEndpoint::Tcp4
                                                                           : platform::StreamEndpoint::Tcp6,
                                                          port);
    // On failure no reader is started, so later waits just time out.
    if (!connection_) {
        return false;
    }
    // The thread captures this, and the destructor joins it. Connect must run at most once,
    // because assigning to a joinable std::thread terminates the program.
    reader_ = std::thread([this] { ReadLoop(); });
    return true;
}

TestClient::~TestClient() {
    Close();
    if (reader_.joinable()) {
        reader_.join();
    }
}

void TestClient::ReadLoop() {
    // One read may bring part of a message or several messages, which is why reads are counted
    // apart from messages.
    char buffer[65536];
    for (;;) {
        const long got = connection_->Read(buffer, sizeof buffer);
        // The lock is taken only after Read returns, so a blocking read never holds mutex_ while a
        // waiter needs it.
        std::lock_guard<std::mutex> lock(mutex_);
        if (got <= 0) {
            ended_ = true;
            // The raw result is kept: 0 for an orderly end, negative for an error, and WaitEnd
            // reports it as is.
            endedHow_ = got;
            changed_.notify_all();
            return;
        }
        received_.append(buffer, static_cast<std::size_t>(got));
        ++reads_;
        changed_.notify_all();
    }
}

bool TestClient::Send(std::uint32_t id, const Bytes& payload) {
    // Pre-increment: the first message gets send id 1. Only one thread should send.
    return SendRaw(Message(id, ++sendId_, payload));
}

bool TestClient::SendRaw(const Bytes& bytes) {
    return connection_ && connection_->Write(bytes.data(), bytes.size());
}

bool TestClient::Receive(Bytes* message, std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Whole means the size field has arrived and at least dwSize bytes are buffered; a size below
    // 4 counts as whole at once.
    const auto whole = [&] { return received_.size() >= 4 && received_.size() >= ReadU32(received_, 0); };
    // The wait also ends at end of stream, but then an incomplete message still gives false and
    // its bytes stay for WaitEnd.
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return whole() || ended_; }) ||
        !whole()) {
        return false;
    }
    const std::uint32_t size = ReadU32(received_, 0);
    // A size below 4 cannot cover its own field; nothing is consumed, so every later call sees the
    // same bytes again.
    if (size < 4) {
        return false;
    }
    *message = received_.substr(0, size);
    received_.erase(0, size);
    return true;
}

bool TestClient::ReceiveBytes(std::size_t count, Bytes* bytes, std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Ignores framing entirely, which is how undersized or lying size fields get checked.
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return received_.size() >= count || ended_; }) ||
        received_.size() < count) {
        return false;
    }
    *bytes = received_.substr(0, count);
    received_.erase(0, count);
    return true;
}

bool TestClient::ReceiveId(std::uint32_t id, Bytes* message, std::uint32_t timeoutMs) {
    // A single deadline covers all the messages, so dropped ones do not stretch the total wait;
    // each Receive gets only the time left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0 || !Receive(message, static_cast<std::uint32_t>(left))) {
            return false;
        }
        // A message shorter than 12 bytes has no dwID and is dropped like any message that does
        // not match.
        if (message->size() >= 12 && ReadU32(*message, 8) == id) {
            return true;
        }
    }
}

bool TestClient::WaitEnd(Bytes* rest, long* how, std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Nothing is consumed: rest is the whole buffer, such as the 10 bytes of a cut message.
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return ended_; })) {
        return false;
    }
    *rest = received_;
    *how = endedHow_;
    return true;
}

std::size_t TestClient::ReadCount() const {
    // mutex_ is mutable so that this const method can lock it.
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
}

void TestClient::Close() {
    if (connection_) {
        // Only closes the connection; the reader ends on its own and the destructor joins it.
        connection_->Close(false);
    }
}

} // namespace standintest
