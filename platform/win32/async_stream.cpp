#include "platform/async_stream.h"

#include "platform/win32/windows_status_table.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h> // after winsock2.h, which it needs

#include <windows.h>

#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace platform {

namespace {

// What an IoOperation holds on Windows. The OVERLAPPED comes first so that
// the pointer a completion hands back is the IoOperation itself.
struct OperationLayout {
    OVERLAPPED overlapped;
    CompletionRoutine routine; // copied from the stream's binding when an operation starts
    std::uint64_t carried;     // the bytes a write carries; 0 for anything else
};

static_assert(sizeof(OperationLayout) <= sizeof(IoOperation::storage),
              "an IoOperation must hold an OVERLAPPED");
static_assert(alignof(OperationLayout) <= alignof(IoOperation),
              "an IoOperation must be aligned for an OVERLAPPED");
static_assert(offsetof(IoOperation, storage) == 0, "the OVERLAPPED must sit at the IoOperation's address");
static_assert(kWaitForever == INFINITE, "a wait without end is passed through as it is");

OperationLayout* Layout(IoOperation* operation) {
    return reinterpret_cast<OperationLayout*>(operation->storage);
}

// Every stream opened or bound here, with its completion routine (null until
// bound). Starts hold the lock shared across the look-up and the system call;
// CloseStream takes it exclusively to forget the stream before the handle
// goes. So no operation is ever posted on a handle after CloseStream, even
// when the system hands the same value to a new handle, and a second close
// cannot close that new handle.
struct StreamRegistry {
    std::shared_mutex lock;
    std::unordered_map<StreamHandle, CompletionRoutine> streams;
};

StreamRegistry& Registry() {
    static StreamRegistry registry;
    return registry;
}

void Remember(StreamHandle stream) {
    std::unique_lock guard(Registry().lock);
    Registry().streams[stream] = nullptr;
}

HANDLE AsHandle(StreamHandle stream) {
    // The interface carries handles as integers, the way sockets already are.
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(stream)); // NOLINT(performance-no-int-to-ptr)
}

SOCKET AsSocket(StreamHandle stream) {
    return static_cast<SOCKET>(stream);
}

// Callers may read the error after an entry point answered; keep it the
// answered one whatever the lock did.
std::uint32_t KeepLastError(StreamKind kind, std::uint32_t error) {
    if (kind == StreamKind::Socket) {
        WSASetLastError(static_cast<int>(error));
    } else {
        SetLastError(error);
    }
    return error;
}

VOID CALLBACK CompletionTrampoline(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped) {
    if (overlapped == nullptr) {
        return;
    }
    auto* operation = reinterpret_cast<IoOperation*>(overlapped);
    const CompletionRoutine routine = Layout(operation)->routine;
    if (routine != nullptr) {
        routine(win32::TranslateWriteCompletion(errorCode, bytesTransferred, Layout(operation)->carried),
                bytesTransferred, operation);
    }
}

DWORD WINAPI PostedTrampoline(LPVOID context) {
    auto* operation = static_cast<IoOperation*>(context);
    const CompletionRoutine routine = Layout(operation)->routine;
    if (routine != nullptr) {
        routine(0, 0, operation);
    }
    return 0;
}

template <typename Start>
std::uint32_t StartOperation(StreamHandle stream, StreamKind kind, IoOperation* operation,
                             std::uint64_t carried, Start start) {
    if (operation == nullptr) {
        return KeepLastError(kind, ERROR_INVALID_PARAMETER);
    }
    std::uint32_t error = 0;
    {
        std::shared_lock guard(Registry().lock);
        const auto found = Registry().streams.find(stream);
        if (found == Registry().streams.end() || found->second == nullptr) {
            error = ERROR_INVALID_HANDLE;
        } else {
            Layout(operation)->routine = found->second;
            Layout(operation)->carried = carried;
            // The operation may complete and be reused on a pool thread as
            // soon as the call returns: it is not touched afterwards.
            error = start(&Layout(operation)->overlapped);
        }
    }
    return KeepLastError(kind, error);
}

bool IsLoopback(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) != 0;
    }
    return false;
}

// Windows answers a reset to a connection request by sending the request
// again, twice, so a closed port costs about 2 s before the refusal shows.
// On loopback no request is ever lost: a reset means refused, at once. Other
// addresses keep the retries that a lossy network needs. A system that does
// not know the control refuses it, and its connect is as before.
void NoConnectRetransmissionsOnLoopback(SOCKET socketHandle, const sockaddr* address) {
    if (!IsLoopback(address)) {
        return;
    }
    TCP_INITIAL_RTO_PARAMETERS parameters{};
    parameters.Rtt = TCP_INITIAL_RTO_UNSPECIFIED_RTT;
    parameters.MaxSynRetransmissions = TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS;
    DWORD returned = 0;
    (void)WSAIoctl(socketHandle, SIO_TCP_INITIAL_RTO, &parameters, sizeof parameters, nullptr, 0, &returned,
                   nullptr, nullptr);
}

} // namespace

void ResetIoOperation(IoOperation& operation) {
    OperationLayout* layout = Layout(&operation);
    const HANDLE event = layout->overlapped.hEvent;
    *layout = OperationLayout{};
    layout->overlapped.hEvent = event;
}

void SetOperationEvent(IoOperation& operation, EventHandle event) {
    Layout(&operation)->overlapped.hEvent = static_cast<HANDLE>(event);
}

bool StartSockets() {
    static std::mutex lock;
    static bool started = false;
    std::lock_guard guard(lock);
    if (!started) {
        WSADATA data{};
        started = WSAStartup(MAKEWORD(2, 0), &data) == 0;
    }
    return started;
}

std::uint32_t OpenPipe(const char* pipeName, StreamHandle* stream) {
    if (stream == nullptr) {
        return KeepLastError(StreamKind::Pipe, ERROR_INVALID_PARAMETER);
    }
    *stream = kNoStream;
    if (pipeName == nullptr) {
        return KeepLastError(StreamKind::Pipe, ERROR_INVALID_PARAMETER);
    }
    // Whoever serves the pipe may learn who we are but never act as us: a
    // process that took the simulator's pipe name first gains nothing.
    const HANDLE handle =
        CreateFileA(pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    *stream = static_cast<StreamHandle>(reinterpret_cast<std::uintptr_t>(handle));
    Remember(*stream);
    return 0;
}

bool WaitPipe(const char* pipeName, std::uint32_t timeoutMs) {
    return pipeName != nullptr && WaitNamedPipeA(pipeName, timeoutMs) != FALSE;
}

std::uint32_t ConnectTcp(std::uint32_t family, const char* address, const char* port, StreamHandle* stream) {
    if (stream == nullptr) {
        return KeepLastError(StreamKind::Socket, WSAEINVAL);
    }
    *stream = kNoStream;
    if (!StartSockets()) {
        return KeepLastError(StreamKind::Socket, WSANOTINITIALISED);
    }
    addrinfo hints{};
    hints.ai_flags = 0;
    hints.ai_family = static_cast<int>(family);
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    const int lookup = getaddrinfo(address, port, &hints, &results);
    if (lookup != 0) {
        return KeepLastError(StreamKind::Socket, static_cast<std::uint32_t>(lookup));
    }
    if (results == nullptr) {
        return KeepLastError(StreamKind::Socket, WSAHOST_NOT_FOUND);
    }
    std::uint32_t error = 0;
    const addrinfo* first = results; // only the first address is tried
    const SOCKET socketHandle = socket(first->ai_family, first->ai_socktype, first->ai_protocol);
    if (socketHandle == INVALID_SOCKET) {
        error = static_cast<std::uint32_t>(WSAGetLastError());
    } else {
        NoConnectRetransmissionsOnLoopback(socketHandle, first->ai_addr);
        if (connect(socketHandle, first->ai_addr, static_cast<int>(first->ai_addrlen)) == SOCKET_ERROR) {
            error = static_cast<std::uint32_t>(WSAGetLastError());
            closesocket(socketHandle);
        } else {
            *stream = static_cast<StreamHandle>(socketHandle);
            Remember(*stream);
        }
    }
    freeaddrinfo(results);
    return KeepLastError(StreamKind::Socket, error);
}

bool BindCompletion(StreamHandle stream, StreamKind kind, CompletionRoutine routine) {
    if (stream == kNoStream || routine == nullptr) {
        KeepLastError(kind, ERROR_INVALID_PARAMETER);
        return false;
    }
    std::uint32_t error = 0;
    {
        std::unique_lock guard(Registry().lock);
        if (BindIoCompletionCallback(AsHandle(stream), CompletionTrampoline, 0) == FALSE) {
            error = GetLastError();
        } else {
            Registry().streams[stream] = routine;
        }
    }
    KeepLastError(kind, error);
    return error == 0;
}

std::uint32_t StartRead(StreamHandle stream, StreamKind kind, void* buffer, std::uint32_t length,
                        IoOperation* operation) {
    if (buffer == nullptr && length != 0) {
        return KeepLastError(kind, ERROR_INVALID_PARAMETER);
    }
    return StartOperation(stream, kind, operation, 0, [&](OVERLAPPED* overlapped) -> std::uint32_t {
        if (kind == StreamKind::Pipe) {
            if (ReadFile(AsHandle(stream), buffer, length, nullptr, overlapped) != FALSE) {
                return 0;
            }
            const DWORD error = GetLastError();
            // More data than fits: the read delivers what fits and completes as usual.
            return error == ERROR_IO_PENDING || error == ERROR_MORE_DATA ? 0 : error;
        }
        WSABUF descriptor{length, static_cast<char*>(buffer)};
        DWORD flags = 0;
        if (WSARecv(AsSocket(stream), &descriptor, 1, nullptr, &flags, overlapped, nullptr) == 0) {
            return 0;
        }
        const int error = WSAGetLastError();
        return error == WSA_IO_PENDING ? 0 : static_cast<std::uint32_t>(error);
    });
}

std::uint32_t StartWrite(StreamHandle stream, StreamKind kind, const void* data, std::uint32_t length,
                         IoOperation* operation) {
    if (data == nullptr && length != 0) {
        return KeepLastError(kind, ERROR_INVALID_PARAMETER);
    }
    return StartOperation(stream, kind, operation, length, [&](OVERLAPPED* overlapped) -> std::uint32_t {
        if (kind == StreamKind::Pipe) {
            if (WriteFile(AsHandle(stream), data, length, nullptr, overlapped) != FALSE) {
                return 0;
            }
            const DWORD error = GetLastError();
            return error == ERROR_IO_PENDING ? 0 : error;
        }
        // The system captures the descriptor during the call; it may live on the stack.
        WSABUF descriptor{length, const_cast<char*>(static_cast<const char*>(data))};
        if (WSASend(AsSocket(stream), &descriptor, 1, nullptr, 0, overlapped, nullptr) == 0) {
            return 0;
        }
        const int error = WSAGetLastError();
        return error == WSA_IO_PENDING ? 0 : static_cast<std::uint32_t>(error);
    });
}

std::uint32_t MaxWriteBuffers(StreamKind kind) {
    return kind == StreamKind::Pipe ? 1 : kMaxWriteBuffers;
}

std::uint32_t StartGatheredWrite(StreamHandle stream, StreamKind kind, const WriteBuffer* buffers,
                                 std::uint32_t count, IoOperation* operation) {
    if (buffers == nullptr || count == 0 || count > MaxWriteBuffers(kind)) {
        return KeepLastError(kind, ERROR_INVALID_PARAMETER);
    }
    if (kind == StreamKind::Pipe) {
        return StartWrite(stream, kind, buffers[0].data, buffers[0].length, operation);
    }
    // The system captures the descriptors during the call; they may live on the stack.
    WSABUF descriptors[kMaxWriteBuffers];
    std::uint64_t carried = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (buffers[i].data == nullptr && buffers[i].length != 0) {
            return KeepLastError(kind, ERROR_INVALID_PARAMETER);
        }
        descriptors[i].len = buffers[i].length;
        descriptors[i].buf = const_cast<char*>(static_cast<const char*>(buffers[i].data));
        carried += buffers[i].length;
    }
    return StartOperation(stream, kind, operation, carried, [&](OVERLAPPED* overlapped) -> std::uint32_t {
        if (WSASend(AsSocket(stream), descriptors, count, nullptr, 0, overlapped, nullptr) == 0) {
            return 0;
        }
        const int error = WSAGetLastError();
        return error == WSA_IO_PENDING ? 0 : static_cast<std::uint32_t>(error);
    });
}

std::uint32_t PostCompletion(StreamHandle stream, StreamKind kind, IoOperation* operation) {
    // BindIoCompletionCallback keeps its port to itself: the work item runs on the same system pool.
    return StartOperation(stream, kind, operation, 0, [&](OVERLAPPED*) -> std::uint32_t {
        return QueueUserWorkItem(PostedTrampoline, operation, WT_EXECUTEDEFAULT) != FALSE ? 0
                                                                                          : GetLastError();
    });
}

void SetNoDelay(StreamHandle stream) {
    const int on = 1;
    setsockopt(AsSocket(stream), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
}

void CloseStream(StreamHandle stream, StreamKind kind) {
    {
        std::unique_lock guard(Registry().lock);
        if (Registry().streams.erase(stream) == 0) {
            return; // not ours, or closed before: the value may name someone else's handle by now
        }
    }
    // CancelIoEx rather than CancelIo: the pending operations were mostly
    // started on pool threads, and CancelIo reaches only the caller's own. So
    // they end as cancelled rather than as whatever the close makes of them.
    if (kind == StreamKind::Socket) {
        shutdown(AsSocket(stream), SD_BOTH);
        CancelIoEx(AsHandle(stream), nullptr);
        closesocket(AsSocket(stream));
    } else {
        CancelIoEx(AsHandle(stream), nullptr);
        CloseHandle(AsHandle(stream));
    }
}

std::uint32_t LastSystemError(StreamKind kind) {
    return kind == StreamKind::Socket ? static_cast<std::uint32_t>(WSAGetLastError()) : GetLastError();
}

std::uint32_t TranslateSystemError(std::uint32_t systemError) {
    return win32::TranslateWindowsError(systemError);
}

EventHandle CreateManualResetEvent() {
    return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

void CloseEvent(EventHandle event) {
    if (event != nullptr) {
        CloseHandle(static_cast<HANDLE>(event));
    }
}

void SignalEvent(EventHandle event) {
    if (event != nullptr) {
        SetEvent(static_cast<HANDLE>(event));
    }
}

void UnsignalEvent(EventHandle event) {
    if (event != nullptr) {
        ResetEvent(static_cast<HANDLE>(event));
    }
}

bool WaitForEvent(EventHandle event, std::uint32_t timeoutMs) {
    return event != nullptr && WaitForSingleObject(static_cast<HANDLE>(event), timeoutMs) == WAIT_OBJECT_0;
}

void PostWindowMessage(void* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    PostMessageA(static_cast<HWND>(window), message, static_cast<WPARAM>(wParam),
                 static_cast<LPARAM>(lParam));
}

} // namespace platform
