/*
 * Provides server and client streams on Win32 over local named pipes and over TCP on the IPv4 or
 * IPv6 loopback address. Every transfer and every pipe accept is overlapped and waited for
 * together with a close or stop event, so a Close or Stop from another thread can end a blocked
 * call. A mutex in each object orders the start and end of an operation against that close.
 * Listeners hand out Win32Connection objects that own the pipe handle or socket from then on, and
 * the Connect functions build the same objects from the client side. Winsock is started once per
 * process on first TCP use.
 */
#include "platform/stream_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// Not waiting forever for an operation to end after its handle was closed
// keeps a confused system from hanging the caller; the operations live in the
// object, so a late completion still writes into valid memory.
constexpr DWORD kCancelWaitMs = 10000;

// The lambda runs once even when first calls race. Its result, including a failed start, is
// remembered, and Winsock is never cleaned up here.
bool StartWinsock() {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Builds "what: error N (system text)" and drops trailing line breaks and spaces from the system
// text. When the system has no text, only "what: error N" remains.
std::string ErrorText(const char* what, DWORD error) {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                   sizeof text, nullptr);
    std::string message = std::string(what) + ": error " + std::to_string(error);
    if (text[0] != '\0') {
        message += " (" + std::string(text);
        while (!message.empty() &&
               (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
            message.pop_back();
        }
        message += ")";
    }
    return message;
}

// Manual-reset and initially clear. A wait does not consume the event, so a set close or stop
// event wakes every later wait, and transfer events must be reset by hand before each operation.
HANDLE NewEvent() {
    return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

// One pipe handle or socket driven by overlapped operations, each waited for
// together with the close event, so Close can end a blocked Read or Write.
class Win32Connection final : public StreamConnection {
public:
    // The three events are created here, and the destructor closes whichever of them were created.
    Win32Connection(HANDLE handle, StreamEndpoint endpoint)
        : handle_(handle), endpoint_(endpoint), closeEvent_(NewEvent()), readEvent_(NewEvent()),
          writeEvent_(NewEvent()) {
        if (IsSocket()) {
            // Messages are written whole; a small one must not wait for the peer's acknowledgement.
            const BOOL on = TRUE;
            setsockopt(reinterpret_cast<SOCKET>(handle_), IPPROTO_TCP, TCP_NODELAY,
                       reinterpret_cast<const char*>(&on), sizeof on);
        }
    }

    // Closes the handle or socket gracefully if Close was not already called, then closes the
    // events.
    ~Win32Connection() override {
        Close(false);
        for (HANDLE event : {closeEvent_, readEvent_, writeEvent_}) {
            if (event != nullptr) {
                CloseHandle(event);
            }
        }
    }

    // Reads at most 256 MiB per call. A zero-byte pipe read is retried, while on a socket zero
    // means the peer finished sending and is returned. The result is the byte count, 0 when the
    // peer ended the pipe, or -1 on failure or after Close.
    long Read(void* buffer, std::size_t length) override {
        for (;;) {
            const DWORD want = length > 0x10000000 ? 0x10000000 : static_cast<DWORD>(length);
            DWORD got = 0;
            const int outcome = Transfer(readOverlapped_, readEvent_, buffer, want, false, &got);
            if (outcome != 1) {
                return outcome;
            }
            if (got > 0 || IsSocket()) {
                return static_cast<long>(got);
            }
        }
    }

    // Sends in chunks of at most 256 MiB until every byte is out. A pipe-ended result, a zero
    // count, a failure or a Close from another thread all make the write return false, and part of
    // the data may already have gone.
    bool Write(const void* data, std::size_t length) override {
        const auto* bytes = static_cast<const unsigned char*>(data);
        std::size_t done = 0;
        while (done < length) {
            const std::size_t rest = length - done;
            const DWORD chunk = rest > 0x10000000 ? 0x10000000 : static_cast<DWORD>(rest);
            DWORD sent = 0;
            if (Transfer(writeOverlapped_, writeEvent_, const_cast<unsigned char*>(bytes + done), chunk, true,
                         &sent) != 1 ||
                sent == 0) {
                return false;
            }
            done += sent;
        }
        return true;
    }

    // Runs once under the mutex. Setting the close event wakes any thread waiting in Transfer. A
    // socket is closed with a zero linger when abortive, so the connection is reset rather than
    // ended in order. A pipe has its pending I/O cancelled before its handle closes.
    void Close(bool abortive) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) {
            return;
        }
        closed_ = true;
        SetEvent(closeEvent_);
        if (IsSocket()) {
            const auto socketHandle = reinterpret_cast<SOCKET>(handle_);
            if (abortive) {
                linger option{};
                option.l_onoff = 1;
                option.l_linger = 0;
                setsockopt(socketHandle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option),
                           sizeof option);
            }
            closesocket(socketHandle);
        } else {
            CancelIoEx(handle_, nullptr);
            CloseHandle(handle_);
        }
    }

    StreamEndpoint Endpoint() const override { return endpoint_; }

private:
    // TCP connections carry their address family as the endpoint, so anything other than Pipe is a
    // socket.
    bool IsSocket() const { return endpoint_ != StreamEndpoint::Pipe; }

    // 1: transferred (count in *done; 0 on a socket read is the orderly end);
    // 0: the peer ended the pipe; -1: failed or closed.
    int Transfer(OVERLAPPED& overlapped, HANDLE event, void* buffer, DWORD length, bool write, DWORD* done) {
        {
            // The operation starts under the mutex, so Close cannot close the handle between the
            // closed_ check and the call. The event is reset first because it is manual-reset and
            // may still be set from the previous operation.
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) {
                return -1;
            }
            std::memset(&overlapped, 0, sizeof overlapped);
            overlapped.hEvent = event;
            ResetEvent(event);
            DWORD error = 0;
            if (IsSocket()) {
                WSABUF descriptor{length, static_cast<char*>(buffer)};
                DWORD flags = 0;
                const auto socketHandle = reinterpret_cast<SOCKET>(handle_);
                const int result =
                    write ? WSASend(socketHandle, &descriptor, 1, nullptr, 0, &overlapped, nullptr)
                          : WSARecv(socketHandle, &descriptor, 1, nullptr, &flags, &overlapped, nullptr);
                error = result == 0 ? 0 : static_cast<DWORD>(WSAGetLastError());
            } else {
                const BOOL ok = write ? WriteFile(handle_, buffer, length, nullptr, &overlapped)
                                      : ReadFile(handle_, buffer, length, nullptr, &overlapped);
                error = ok ? 0 : GetLastError();
            }
            // A failure that is not pending ends here without waiting. On a pipe, a broken or
            // disconnected peer is reported as 0 rather than -1.
            if (error != 0 && error != ERROR_IO_PENDING) {
                return PeerEnded(error) ? 0 : -1;
            }
        }
        // The wait runs outside the mutex so Close can take it. If the close event wins, the
        // cancelled operation may still complete, so its own event is waited for, up to
        // kCancelWaitMs, before the OVERLAPPED can be reused.
        HANDLE waits[2] = {event, closeEvent_};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
            WaitForSingleObject(event, kCancelWaitMs);
            return -1;
        }
        // Rechecked after the wait: a close that raced with completion still gives -1, and no
        // result is read from a handle that has already been closed.
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) {
            return -1;
        }
        BOOL ok = FALSE;
        DWORD error = 0;
        if (IsSocket()) {
            DWORD flags = 0;
            ok = WSAGetOverlappedResult(reinterpret_cast<SOCKET>(handle_), &overlapped, done, FALSE, &flags);
            error = ok ? 0 : static_cast<DWORD>(WSAGetLastError());
        } else {
            ok = GetOverlappedResult(handle_, &overlapped, done, FALSE);
            error = ok ? 0 : GetLastError();
        }
        if (!ok) {
            return PeerEnded(error) ? 0 : -1;
        }
        return 1;
    }

    // Only these pipe errors count as the peer's orderly end; on a socket, the end shows up as a
    // zero-byte read instead.
    bool PeerEnded(DWORD error) const {
        return !IsSocket() &&
               (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA);
    }

    // mutex_ guards closed_ and each use of the handle when an operation starts and ends. A read
    // and a write may run on two threads at once because each has its own event and OVERLAPPED.
    std::mutex mutex_;
    bool closed_ = false;
    HANDLE handle_; // a SOCKET for TCP
    StreamEndpoint endpoint_;
    HANDLE closeEvent_;
    HANDLE readEvent_;
    HANDLE writeEvent_;
    OVERLAPPED readOverlapped_{};
    OVERLAPPED writeOverlapped_{};
};

// Makes a duplex, byte-mode, overlapped pipe instance that refuses remote clients, with 64 KiB
// buffers each way and no instance limit. The first-instance flag makes creation fail when the
// name already exists.
HANDLE MakePipeInstance(const std::string& name, bool first) {
    const DWORD openMode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD pipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    return CreateNamedPipeA(name.c_str(), openMode, pipeMode, PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0,
                            nullptr);
}

// Keeps one free instance of the pipe at all times: the next is made as soon
// as a client took the current one, so a client never finds the pipe missing.
class PipeListener final : public StreamListener {
public:
    // first is the instance ListenPipe created; the listener owns it and every instance made
    // later.
    PipeListener(std::string name, HANDLE first)
        : name_(std::move(name)), instance_(first), stopEvent_(NewEvent()), connectEvent_(NewEvent()) {}

    ~PipeListener() override {
        Stop();
        CloseHandle(stopEvent_);
        CloseHandle(connectEvent_);
    }

    // Waits for a client on the current free instance. A client that connected before
    // ConnectNamedPipe was called is reported as ERROR_PIPE_CONNECTED and taken at once. If the
    // last accept could not make a new instance, one is made here, and a failure ends accepting
    // with null.
    std::unique_ptr<StreamConnection> Accept() override {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopped_) {
                    return nullptr;
                }
                if (instance_ == INVALID_HANDLE_VALUE) {
                    instance_ = MakePipeInstance(name_, false);
                    if (instance_ == INVALID_HANDLE_VALUE) {
                        return nullptr;
                    }
                }
                std::memset(&overlapped_, 0, sizeof overlapped_);
                overlapped_.hEvent = connectEvent_;
                ResetEvent(connectEvent_);
                const BOOL ok = ConnectNamedPipe(instance_, &overlapped_);
                const DWORD error = ok ? 0 : GetLastError();
                if (ok || error == ERROR_PIPE_CONNECTED) {
                    return TakeInstance();
                }
                if (error == ERROR_NO_DATA) { // the client came and went already
                    DisconnectNamedPipe(instance_);
                    continue;
                }
                if (error != ERROR_IO_PENDING) {
                    return nullptr;
                }
            }
            HANDLE waits[2] = {connectEvent_, stopEvent_};
            // A Stop during the wait cancels the connect. The bounded wait lets that cancellation
            // finish before the listener's OVERLAPPED is reused or destroyed.
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                WaitForSingleObject(connectEvent_, kCancelWaitMs);
                return nullptr;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) {
                return nullptr;
            }
            DWORD unused = 0;
            if (GetOverlappedResult(instance_, &overlapped_, &unused, FALSE)) {
                return TakeInstance();
            }
            // A failed connect leaves the instance unusable until it is disconnected; the
            // disconnected instance then serves the next round of the loop.
            DisconnectNamedPipe(instance_);
        }
    }

    // Runs once. Setting the stop event wakes a waiting Accept, and closing the free instance
    // cancels its pending connect; every later Accept returns null.
    void Stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        SetEvent(stopEvent_);
        if (instance_ != INVALID_HANDLE_VALUE) {
            CancelIoEx(instance_, nullptr);
            CloseHandle(instance_);
            instance_ = INVALID_HANDLE_VALUE;
        }
    }

    // A pipe has no port, so the pipe name serves as its description.
    std::uint16_t Port() const override { return 0; }
    std::string Description() const override { return name_; }

private:
    // Called with the lock held.
    std::unique_ptr<StreamConnection> TakeInstance() {
        // The connected instance moves into the connection. If the next instance cannot be made,
        // instance_ holds INVALID_HANDLE_VALUE, and the next Accept tries to make it again.
        auto connection = std::make_unique<Win32Connection>(instance_, StreamEndpoint::Pipe);
        instance_ = MakePipeInstance(name_, false);
        return connection;
    }

    std::mutex mutex_;
    bool stopped_ = false;
    std::string name_;
    HANDLE instance_;
    HANDLE stopEvent_;
    HANDLE connectEvent_;
    OVERLAPPED overlapped_{};
};

// Accepts on a listening socket that WSAEventSelect ties to acceptEvent_ for FD_ACCEPT.
// WSAEventSelect also makes the socket non-blocking, so accept answers WSAEWOULDBLOCK until a
// client arrives, and Accept then waits on the event together with the stop event.
class TcpListener final : public StreamListener {
public:
    TcpListener(SOCKET socketHandle, StreamEndpoint family, std::uint16_t port, std::string description)
        : socket_(socketHandle), family_(family), port_(port), description_(std::move(description)),
          stopEvent_(NewEvent()), acceptEvent_(WSACreateEvent()) {
        WSAEventSelect(socket_, acceptEvent_, FD_ACCEPT);
    }

    ~TcpListener() override {
        Stop();
        CloseHandle(stopEvent_);
        WSACloseEvent(acceptEvent_);
    }

    std::unique_ptr<StreamConnection> Accept() override {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopped_) {
                    return nullptr;
                }
                // Reset first: the failed accept below re-arms FD_ACCEPT for the next client.
                WSAResetEvent(acceptEvent_);
                const SOCKET accepted = accept(socket_, nullptr, nullptr);
                if (accepted != INVALID_SOCKET) {
                    // An accepted socket inherits the event selection and non-blocking mode.
                    WSAEventSelect(accepted, nullptr, 0);
                    u_long blocking = 0;
                    ioctlsocket(accepted, FIONBIO, &blocking);
                    return std::make_unique<Win32Connection>(reinterpret_cast<HANDLE>(accepted), family_);
                }
                const int error = WSAGetLastError();
                // A client that reset before being accepted is skipped like an empty queue; any
                // other failure ends accepting with null.
                if (error != WSAEWOULDBLOCK && error != WSAECONNRESET) {
                    return nullptr;
                }
            }
            HANDLE waits[2] = {acceptEvent_, stopEvent_};
            // Stop, or a failed wait, ends accepting; no overlapped operation is pending here, so
            // there is nothing to wait out.
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                return nullptr;
            }
        }
    }

    // Closing the listening socket after setting the stop event makes any later accept fail, so
    // Accept returns null on either path.
    void Stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        SetEvent(stopEvent_);
        closesocket(socket_);
    }

    // The port actually bound, which differs from the requested one when 0 was asked for.
    std::uint16_t Port() const override { return port_; }
    std::string Description() const override { return description_; }

private:
    std::mutex mutex_;
    bool stopped_ = false;
    SOCKET socket_;
    StreamEndpoint family_;
    std::uint16_t port_;
    std::string description_;
    HANDLE stopEvent_;
    WSAEVENT acceptEvent_;
};

// Fills storage with the loopback address of the chosen family and the port, both in network byte
// order. length receives the size of that family's address structure, ready for bind or connect.
void FillLoopback(StreamEndpoint family, std::uint16_t port, sockaddr_storage* storage, int* length) {
    std::memset(storage, 0, sizeof *storage);
    if (family == StreamEndpoint::Tcp6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(storage);
        address->sin6_family = AF_INET6;
        address->sin6_addr = in6addr_loopback;
        address->sin6_port = htons(port);
        *length = sizeof(sockaddr_in6);
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(storage);
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address->sin_port = htons(port);
        *length = sizeof(sockaddr_in);
    }
}

} // namespace

std::unique_ptr<StreamListener> ListenPipe(const std::string& pipeName, std::string* error) {
    // A free instance, or every instance busy, means a server is there. The
    // first-instance flag says the same, but not every system enforces it.
    if (WaitNamedPipeA(pipeName.c_str(), 1) || GetLastError() == ERROR_SEM_TIMEOUT) {
        *error = "another server listens on the pipe already: " + pipeName;
        return nullptr;
    }
    // The first-instance flag makes creation fail with access denied if another process created
    // the name since the probe; that case gets the same already-listening message.
    const HANDLE first = MakePipeInstance(pipeName, true);
    if (first == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        *error = code == ERROR_ACCESS_DENIED ? "another server listens on the pipe already: " + pipeName
                                             : ErrorText(("CreateNamedPipeA " + pipeName).c_str(), code);
        return nullptr;
    }
    return std::make_unique<PipeListener>(pipeName, first);
}

// Listens on loopback only, with a backlog of 16. SO_EXCLUSIVEADDRUSE keeps any other socket from
// binding the same port, and an IPv6 listener is set to IPv6-only so it never receives IPv4
// connections.
std::unique_ptr<StreamListener> ListenTcp(StreamEndpoint family, std::uint16_t port, std::string* error) {
    if (!StartWinsock()) {
        *error = "WSAStartup failed";
        return nullptr;
    }
    const int domain = family == StreamEndpoint::Tcp6 ? AF_INET6 : AF_INET;
    const SOCKET listener = socket(domain, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        *error = ErrorText("socket", static_cast<DWORD>(WSAGetLastError()));
        return nullptr;
    }
    const BOOL on = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    if (family == StreamEndpoint::Tcp6) {
        DWORD only = 1;
        setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
    }
    sockaddr_storage address{};
    int length = 0;
    FillLoopback(family, port, &address, &length);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 16) != 0) {
        *error = ErrorText("bind and listen", static_cast<DWORD>(WSAGetLastError()));
        closesocket(listener);
        return nullptr;
    }
    int boundLength = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &boundLength);
    const std::uint16_t bound = family == StreamEndpoint::Tcp6
                                    ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                    : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    const std::string host = family == StreamEndpoint::Tcp6 ? "[::1]" : "127.0.0.1";
    return std::make_unique<TcpListener>(listener, family, bound, host + ":" + std::to_string(bound));
}

// Retries until the deadline: a missing pipe is polled every 20 ms, and a busy pipe waits up to
// 100 ms for a free instance. Any other error, or a passed deadline, gives null; a timeout of 0
// still makes one attempt.
std::unique_ptr<StreamConnection> ConnectPipe(const std::string& pipeName, std::uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Opened without sharing and in overlapped mode, which Win32Connection needs for its
        // waits.
        const HANDLE handle = CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            return std::make_unique<Win32Connection>(handle, StreamEndpoint::Pipe);
        }
        const DWORD error = GetLastError();
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) ||
            std::chrono::steady_clock::now() >= deadline) {
            return nullptr;
        }
        if (error == ERROR_PIPE_BUSY) {
            WaitNamedPipeA(pipeName.c_str(), 100);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

// Makes a blocking connect to the loopback address. On failure the socket is closed and null is
// returned; on success the connection takes ownership of the socket.
std::unique_ptr<StreamConnection> ConnectTcp(StreamEndpoint family, std::uint16_t port) {
    if (!StartWinsock()) {
        return nullptr;
    }
    const SOCKET client =
        socket(family == StreamEndpoint::Tcp6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (client == INVALID_SOCKET) {
        return nullptr;
    }
    sockaddr_storage address{};
    int length = 0;
    FillLoopback(family, port, &address, &length);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        closesocket(client);
        return nullptr;
    }
    return std::make_unique<Win32Connection>(reinterpret_cast<HANDLE>(client), family);
}

} // namespace platform
