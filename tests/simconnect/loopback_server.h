#pragma once

// A small server inside the test process that the client connects to: a TCP
// listener on 127.0.0.1 or ::1 (port chosen by the system) or a local named
// pipe (on Linux the Unix-domain socket where the client looks for it). It accepts
// one connection, reads exactly what was written and writes what a test wants,
// and ends the connection orderly, by a reset, or (pipe) by going away.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

enum class ServerKind { Pipe, Tcp4, Tcp6 };

class LoopbackServer {
public:
    explicit LoopbackServer(ServerKind kind);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool Listening() const;
    // Arguments of ClientClient's constructor and Connect.
    std::uint32_t TransportKind() const { return kind_ == ServerKind::Pipe ? 1u : 0u; }
    std::uint32_t Family() const;
    const std::string& Address() const { return address_; }
    const std::string& Port() const { return port_; }

    bool Accept(int timeoutMs = 10000);
    // Reads exactly count bytes (false on time-out or end of stream).
    bool Read(std::size_t count, std::vector<std::uint8_t>* bytes, int timeoutMs = 10000);
    bool Write(const std::vector<std::uint8_t>& bytes);
    // Waits until the client has closed its end (end of stream or error).
    bool WaitForPeerClose(int timeoutMs = 10000);
    void CloseOrderly();
    void CloseReset();

private:
#ifdef _WIN32
    using Socket = std::uintptr_t;
#else
    using Socket = int;
#endif
    static constexpr Socket kInvalid = static_cast<Socket>(-1);

    ServerKind kind_;
    Socket listener_ = kInvalid;
    Socket connection_ = kInvalid;
    std::string address_;
    std::string port_;
    std::string socketPath_;
#ifdef _WIN32
    void* pipe_ = nullptr; // the named pipe's one instance
    bool PipeRead(std::size_t count, std::vector<std::uint8_t>* bytes, int timeoutMs);
#endif
};

// Bytes of a message as a test writes them down from the message tables.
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
