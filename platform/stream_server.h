#pragma once

// The server side of byte streams, for the stand-in simulator: listening on a
// named pipe (on Linux the Unix-domain socket of pipe_path.h) and on TCP
// loopback, accepting, and blocking reads and writes on the caller's threads.
// A small blocking client connect serves tests.
//
// Every operation may be called from any thread. Close and Stop may run while
// another thread is blocked in Read, Write or Accept: that call then returns
// at once with its failure value.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class StreamEndpoint { Pipe, Tcp4, Tcp6 };

class StreamConnection {
public:
    virtual ~StreamConnection() = default;

    // Bytes read (1 .. length), 0 at an orderly end by the peer, -1 on an
    // error or once the stream is closed.
    virtual long Read(void* buffer, std::size_t length) = 0;

    // Writes every byte; false when the stream failed or is closed.
    virtual bool Write(const void* data, std::size_t length) = 0;

    // Ends the stream. Orderly: the peer reads what was written and then the
    // end. Abortive (TCP only; a pipe closes as orderly): the socket is closed
    // with SO_LINGER 0 and the peer sees a reset.
    virtual void Close(bool abortive) = 0;

    virtual StreamEndpoint Endpoint() const = 0;
};

class StreamListener {
public:
    virtual ~StreamListener() = default;

    // Blocks until a client connects; null once Stop was called or on an error
    // that ends the listener.
    virtual std::unique_ptr<StreamConnection> Accept() = 0;

    // Ends the listener; a blocked Accept returns null. On Linux the pipe's
    // socket file is removed.
    virtual void Stop() = 0;

    // The TCP port listened on (the real one when 0 was asked for); 0 for a pipe.
    virtual std::uint16_t Port() const = 0;

    // Where it listens, e.g. "127.0.0.1:50123", "[::1]:50123", or the pipe
    // name (on Linux followed by " at " and the socket path).
    virtual std::string Description() const = 0;
};

// Listens on the pipe "\\.\pipe\NAME". Fails when another server listens
// there already. On Linux a server holds a lock file (".NAME.lock") beside its
// socket while it listens, and a socket file left behind by a dead server is
// replaced. On failure: null and a message in *error.
std::unique_ptr<StreamListener> ListenPipe(const std::string& pipeName, std::string* error);

// Listens on 127.0.0.1 (Tcp4) or ::1 (Tcp6) at port (0: a free port).
std::unique_ptr<StreamListener> ListenTcp(StreamEndpoint family, std::uint16_t port, std::string* error);

// Client side for tests: connects to the pipe, retrying while it does not
// exist yet or is busy, for up to timeoutMs. Null on failure.
std::unique_ptr<StreamConnection> ConnectPipe(const std::string& pipeName, std::uint32_t timeoutMs);

// Client side for tests: a blocking connect to 127.0.0.1 or ::1 at port.
std::unique_ptr<StreamConnection> ConnectTcp(StreamEndpoint family, std::uint16_t port);

} // namespace platform
