#pragma once

// The server end of one client connection, for tests of a client: the
// stand-in's stream server listening on a pipe of its own or on a free
// loopback port, and the one connection it accepts. The stream server's
// calls wait without limit; here each call that waits for the client has a
// time limit, after which what it waits on is closed (the stream server's way
// of ending a blocked call), so a client that never sends or never closes
// fails the test instead of hanging it. A connection that ran out of time
// stays closed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream_server.h"

namespace testsupport {

class ServerEnd {
public:
    explicit ServerEnd(platform::StreamEndpoint endpoint);
    ~ServerEnd();
    ServerEnd(const ServerEnd&) = delete;
    ServerEnd& operator=(const ServerEnd&) = delete;

    bool Listening() const { return listener_ != nullptr; }
    // What a client is given to reach it, as the client's Connect takes it:
    // transport kind 1 for the pipe, the family as Windows numbers it (0 for
    // the pipe), the address ("" for the local pipe) and the port (the pipe's
    // NAME in \\.\pipe\NAME).
    std::uint32_t TransportKind() const;
    std::uint32_t Family() const;
    const std::string& Address() const { return address_; }
    const std::string& Port() const { return port_; }

    // Takes the next client; a later call replaces the connection.
    bool Accept(int timeoutMs = 10000);
    // Reads exactly count bytes (false on time-out or end of stream).
    bool Read(std::size_t count, std::vector<std::uint8_t>* bytes, int timeoutMs = 10000);
    bool Write(const std::vector<std::uint8_t>& bytes);
    // Waits until the client has closed its end (end of stream or error).
    bool WaitForPeerClose(int timeoutMs = 10000);
    void CloseOrderly();
    // A reset on TCP; a pipe has none and ends as orderly.
    void CloseReset();

private:
    class Watchdog;

    platform::StreamEndpoint endpoint_;
    std::string address_;
    std::string port_;
    std::unique_ptr<platform::StreamListener> listener_;
    std::unique_ptr<platform::StreamConnection> connection_;
    std::unique_ptr<Watchdog> watchdog_; // last: it stops before what it may close goes away
};

} // namespace testsupport
