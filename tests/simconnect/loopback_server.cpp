/*
 * A one-client test server that listens on loopback TCP (IPv4 or IPv6) or on a named pipe. Off
 * Windows, the pipe is a Unix-domain socket at the path derived from the pipe name. The expected
 * order is: construct, check Listening, let the client connect with Address, Port and Family, then
 * Accept, Read and Write, and end with an orderly or reset close. Bytes builds little-endian
 * message bytes for the tests.
 */
#include "tests/simconnect/loopback_server.h"

#include <atomic>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <chrono>
#include <thread>
#else
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "platform/pipe_path.h"

namespace testsupport {

namespace {

#ifdef _WIN32
using pollfd_t = WSAPOLLFD;
// Wraps poll on one socket: more than 0 means ready, 0 means the time-out passed, and less than 0
// means an error. Callers treat anything up to 0 as failure.
int PollOne(std::uintptr_t s, short events, int timeoutMs) {
    WSAPOLLFD entry{};
    entry.fd = static_cast<SOCKET>(s);
    entry.events = events;
    return WSAPoll(&entry, 1, timeoutMs);
}
void CloseSocket(std::uintptr_t s) {
    closesocket(static_cast<SOCKET>(s));
}
struct WinsockUser {
    WinsockUser() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};
#else
int PollOne(int s, short events, int timeoutMs) {
    pollfd entry{};
    entry.fd = s;
    entry.events = events;
    return poll(&entry, 1, timeoutMs);
}
void CloseSocket(int s) {
    close(s);
}
#endif

// Numbers pipe names so several servers in one process get distinct names; the process id keeps
// concurrent test processes apart.
std::atomic<unsigned> PipeCounter{0};

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL; // a client that went away is an answer, not a signal
#else
constexpr int kSendFlags = 0;
#endif

} // namespace

LoopbackServer::LoopbackServer(ServerKind kind) : kind_(kind) {
#ifdef _WIN32
    // A function-local static, so Winsock is started once, before the first socket, even with
    // servers built on several threads.
    static WinsockUser winsock;
    if (kind == ServerKind::Pipe) {
        const std::string name = "pw-client-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(PipeCounter.fetch_add(1));
        const std::string path = "\\\\.\\pipe\\" + name;
        // One instance, byte mode, blocking calls and 64 KiB buffers each way.
        HANDLE pipe =
            CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            pipe_ = pipe;
            // Pipe servers have an empty address and give the pipe name as the port.
            address_ = "";
            port_ = name;
        }
        return;
    }
#else
    if (kind == ServerKind::Pipe) {
        const std::string name =
            "pw-client-test-" + std::to_string(getpid()) + "-" + std::to_string(PipeCounter.fetch_add(1));
        if (!platform::PreparePipeFolder() ||
            !platform::PipeSocketPath("\\\\.\\pipe\\" + name, &socketPath_)) {
            return;
        }
        // Removes any file left at the path, since bind fails on an existing one.
        unlink(socketPath_.c_str());
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies the path with its terminating NUL.
        std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
        if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(s, 4) != 0) {
            close(s);
            return;
        }
        listener_ = s;
        address_ = "";
        port_ = name;
        return;
    }
#endif
    // The address is zeroed, so the port is 0 and the system picks a free one. getsockname reads
    // the chosen port back into storage.
    const bool v6 = kind == ServerKind::Tcp6;
    Socket s = static_cast<Socket>(socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *a;
    }
    if (bind(s, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        CloseSocket(s);
        return;
    }
    const unsigned port = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                             : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    listener_ = s;
    address_ = v6 ? "::1" : "127.0.0.1";
    port_ = std::to_string(port);
}

bool LoopbackServer::Listening() const {
#ifdef _WIN32
    if (kind_ == ServerKind::Pipe) {
        return pipe_ != nullptr;
    }
#endif
    return listener_ != kInvalid;
}

#ifdef _WIN32
// Never blocks on ReadFile. PeekNamedPipe reports what is waiting, only that much (up to the
// remainder) is read, and an empty pipe sleeps 1 ms until the single overall deadline. A failed
// peek, as on a broken pipe, or an empty read ends it early.
bool LoopbackServer::PipeRead(std::size_t count, std::vector<std::uint8_t>* bytes, int timeoutMs) {
    bytes->assign(count, 0);
    std::size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got < count) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) {
            break;
        }
        if (available == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        DWORD read = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(available, count - got));
        if (!ReadFile(pipe_, bytes->data() + got, want, &read, nullptr) || read == 0) {
            break;
        }
        got += read;
    }
    // Trimmed to what arrived, so on false the caller sees the partial bytes.
    bytes->resize(got);
    return got == count;
}
#endif

LoopbackServer::~LoopbackServer() {
#ifdef _WIN32
    if (pipe_ != nullptr) {
        CloseHandle(pipe_);
    }
#endif
    if (connection_ != kInvalid) {
        CloseSocket(connection_);
    }
    if (listener_ != kInvalid) {
        CloseSocket(listener_);
    }
#ifndef _WIN32
    if (!socketPath_.empty()) {
        unlink(socketPath_.c_str());
    }
#endif
}

// Gives the family number for each TCP kind, and 0 for a pipe.
std::uint32_t LoopbackServer::Family() const {
    switch (kind_) {
    case ServerKind::Tcp4:
        return 2;
    case ServerKind::Tcp6:
        return 23;
    default:
        return 0;
    }
}

bool LoopbackServer::Accept(int timeoutMs) {
#ifdef _WIN32
    // ConnectNamedPipe fails with ERROR_PIPE_CONNECTED when the client's open came before this
    // call, and that counts as accepted.
    if (kind_ == ServerKind::Pipe) {
        // The client connected already when Connect answered.
        return pipe_ != nullptr &&
               (ConnectNamedPipe(pipe_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
    }
#endif
    // Waits up to the time-out for a pending connection, so accept never blocks.
    if (listener_ == kInvalid || PollOne(listener_, POLLIN, timeoutMs) <= 0) {
        return false;
    }
    connection_ = static_cast<Socket>(accept(listener_, nullptr, nullptr));
    return connection_ != kInvalid;
}

// Reads exactly count bytes. Each wait gets the full time-out, so the whole read can take longer
// than timeoutMs. A time-out, an error or the peer's close (recv answering 0) answers false, with
// the bytes received so far.
bool LoopbackServer::Read(std::size_t count, std::vector<std::uint8_t>* bytes, int timeoutMs) {
#ifdef _WIN32
    if (kind_ == ServerKind::Pipe) {
        return PipeRead(count, bytes, timeoutMs);
    }
#endif
    bytes->assign(count, 0);
    std::size_t got = 0;
    while (got < count) {
        if (PollOne(connection_, POLLIN, timeoutMs) <= 0) {
            bytes->resize(got);
            return false;
        }
        const auto n =
            recv(connection_, reinterpret_cast<char*>(bytes->data() + got), static_cast<int>(count - got), 0);
        if (n <= 0) {
            bytes->resize(got);
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool LoopbackServer::Write(const std::vector<std::uint8_t>& bytes) {
#ifdef _WIN32
    if (kind_ == ServerKind::Pipe) {
        DWORD written = 0;
        return pipe_ != nullptr &&
               WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }
#endif
    std::size_t sent = 0;
    // send may take fewer bytes than offered, so it repeats until every byte is gone or a call
    // fails.
    while (sent < bytes.size()) {
        const auto n = send(connection_, reinterpret_cast<const char*>(bytes.data() + sent),
                            static_cast<int>(bytes.size() - sent), kSendFlags);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Discards incoming bytes until the peer closes. recv answering 0 or an error both count as
// closed, while data stopping for the whole time-out with the socket still open answers false. For
// a pipe, a peek that fails after draining means it broke.
bool LoopbackServer::WaitForPeerClose(int timeoutMs) {
#ifdef _WIN32
    if (kind_ == ServerKind::Pipe) {
        std::vector<std::uint8_t> scratch;
        while (PipeRead(1, &scratch, timeoutMs)) {
        }
        DWORD available = 0;
        return !PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr);
    }
#endif
    char scratch[4096];
    for (;;) {
        if (PollOne(connection_, POLLIN, timeoutMs) <= 0) {
            return false;
        }
        if (recv(connection_, scratch, sizeof scratch, 0) <= 0) {
            return true;
        }
    }
}

void LoopbackServer::CloseOrderly() {
#ifdef _WIN32
    if (kind_ == ServerKind::Pipe) {
        // A pipe has no orderly end: the client sees it broken.
        if (pipe_ != nullptr) {
            CloseHandle(pipe_);
            pipe_ = nullptr;
        }
        return;
    }
#endif
    // Shutting the send side first sends the end of stream, so the client reads a clean end rather
    // than an error.
    if (connection_ != kInvalid) {
#ifdef _WIN32
        shutdown(connection_, SD_SEND);
#else
        shutdown(connection_, SHUT_WR);
#endif
        CloseSocket(connection_);
        connection_ = kInvalid;
    }
}

void LoopbackServer::CloseReset() {
#ifdef _WIN32
    if (kind_ == ServerKind::Pipe) {
        CloseOrderly();
        return;
    }
#endif
    // Lingering on with zero time makes the close abort the connection, so the client sees a
    // reset.
    if (connection_ != kInvalid) {
        linger option{};
        option.l_onoff = 1;
        option.l_linger = 0;
        setsockopt(connection_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
        CloseSocket(connection_);
        connection_ = kInvalid;
    }
}

// Lowest byte first: 0x0000010C gives 0C 01 00 00.
Bytes& Bytes::U32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return *this;
}

Bytes& Bytes::F32(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return U32(bits);
}

// The double's bits go low half first, giving the eight bytes in little-endian order.
Bytes& Bytes::F64(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    U32(static_cast<std::uint32_t>(bits));
    return U32(static_cast<std::uint32_t>(bits >> 32));
}

// The text is padded with zeros to width, so width must be at least its length or the padding
// count wraps around.
Bytes& Bytes::Text(const std::string& text, std::size_t width) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.insert(bytes_.end(), width - text.size(), 0);
    return *this;
}

Bytes& Bytes::Raw(const std::vector<std::uint8_t>& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

} // namespace testsupport
