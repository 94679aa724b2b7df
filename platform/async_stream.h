#pragma once

// Asynchronous byte streams for the client's transports: a named pipe (on
// Linux, a Unix-domain socket in the private folder of pipe_path.h) or a TCP
// socket. Reads and writes are started here and complete later on another
// thread (Windows: the system thread pool through BindIoCompletionCallback;
// Linux: an epoll thread of our own), always through the routine given to
// BindCompletion, also when the transfer finished at once. A start that fails
// at once answers its error and no completion follows.
//
// Completion statuses are translated here, in one table, into the values the
// client's status tables use: 0 success; an orderly end is status 0 with 0
// bytes; 0xC000014B broken pipe, 0xC000020D connection reset, 0xC0000120
// cancelled, 0xC000013C remote disconnect; any other error the NTSTATUS it has
// on Windows, or else its HRESULT (0x8007xxxx). A status is never a positive
// value that would read as success.

#include "platform/clock.h"

#include <cstdint>

namespace platform {

// A pipe handle or a socket as the system gives it; kNoStream when there is none.
using StreamHandle = std::uint64_t;
inline constexpr StreamHandle kNoStream = ~StreamHandle{0};

enum class StreamKind : std::uint32_t { Socket = 0, Pipe = 1 };

// Manual-reset event (CreateEventA on Windows); null when none.
using EventHandle = void*;

// Room for one outstanding operation (an OVERLAPPED on Windows). Keep it as the
// first member of the caller's context: the completion hands back its address.
// It must stay alive until that completion has run.
struct alignas(8) IoOperation {
    unsigned char storage[64];
};

// Clears the operation for its next use; the event set with SetOperationEvent stays.
void ResetIoOperation(IoOperation& operation);
void SetOperationEvent(IoOperation& operation, EventHandle event);

// status and bytes as described above; operation is the one given at the start.
using CompletionRoutine = void (*)(std::uint32_t status, std::uint32_t bytes, IoOperation* operation);

// Winsock 2.0 start-up (nothing to do on Linux). True when started, now or before.
bool StartSockets();

// Opens the client end of a pipe ("\\SERVER\pipe\NAME"). 0 and the handle, or the
// system error: 231 (ERROR_PIPE_BUSY) when every instance is busy, 2 when there
// is none, and on Linux also for a remote server or a folder that is not private.
std::uint32_t OpenPipe(const char* pipeName, StreamHandle* stream);

// Waits up to timeoutMs for an instance of the pipe to be free.
bool WaitPipe(const char* pipeName, std::uint32_t timeoutMs);

// getaddrinfo (flags 0, the family: 2 IPv4 or 23 IPv6, stream, TCP), the first
// result only, socket and a blocking connect. 0 and the handle, or the error.
std::uint32_t ConnectTcp(std::uint32_t family, const char* address, const char* port, StreamHandle* stream);

// From now on every operation on the stream completes through routine.
bool BindCompletion(StreamHandle stream, StreamKind kind, CompletionRoutine routine);

// Start a read into buffer / a write of the whole block. 0: started, one
// completion will follow. Anything else: the system error; nothing follows.
std::uint32_t StartRead(StreamHandle stream, StreamKind kind, void* buffer, std::uint32_t length,
                        IoOperation* operation);
std::uint32_t StartWrite(StreamHandle stream, StreamKind kind, const void* data, std::uint32_t length,
                         IoOperation* operation);

// One piece of a gathered write.
struct WriteBuffer {
    const void* data = nullptr;
    std::uint32_t length = 0;
};

inline constexpr std::uint32_t kMaxWriteBuffers = 128;

// How many pieces one gathered write on this kind of stream takes: up to
// kMaxWriteBuffers, or 1 where the system has no gathered write (a Windows
// pipe: WriteFile takes one block, and one block per write keeps each message
// its own pipe write, whatever mode the server gave its pipe).
std::uint32_t MaxWriteBuffers(StreamKind kind);

// Writes count (1 .. MaxWriteBuffers) pieces in order as one transfer, as
// StartWrite does one block: the completion counts the bytes of all of them.
// The list and the pieces must stay unchanged until that completion.
std::uint32_t StartGatheredWrite(StreamHandle stream, StreamKind kind, const WriteBuffer* buffers,
                                 std::uint32_t count, IoOperation* operation);

// Hands operation to the completion side without a transfer: the stream's
// routine runs for it once, on a completion thread, with status 0 and 0 bytes
// (or, on Linux, a cancel status when the stream closes first). Lets the
// caller do the next step there. 0 when posted, else the system error.
std::uint32_t PostCompletion(StreamHandle stream, StreamKind kind, IoOperation* operation);

// TCP_NODELAY on; the result is not needed.
void SetNoDelay(StreamHandle stream);

// Socket: shutdown both ways, cancel, close. Pipe: close. Operations still
// pending complete afterwards (cancelled, or as the system ends them).
void CloseStream(StreamHandle stream, StreamKind kind);

// GetLastError (pipe) or WSAGetLastError (socket) on Windows; errno on Linux.
std::uint32_t LastSystemError(StreamKind kind);

// The status a completion with this system error would carry (see above).
std::uint32_t TranslateSystemError(std::uint32_t systemError);

EventHandle CreateManualResetEvent();
void CloseEvent(EventHandle event);
void SignalEvent(EventHandle event);
// Back to not signalled (ResetEvent).
void UnsignalEvent(EventHandle event);
// Waits until the event is signalled or timeoutMs pass (kWaitForever: no
// limit); true when signalled.
// It stays signalled until UnsignalEvent.
bool WaitForEvent(EventHandle event, std::uint32_t timeoutMs);

// PostMessageA; nothing on Linux, which has no window to notify.
void PostWindowMessage(void* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

} // namespace platform
