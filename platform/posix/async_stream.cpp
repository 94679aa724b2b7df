// Linux stream service: Unix-domain sockets stand in for named pipes, TCP
// sockets are themselves. Every transfer runs and completes on one I/O thread
// of our own, woken by epoll (edge-triggered) and by an eventfd for new work:
// a started operation is tried at once on that thread, retried on the next
// readiness edge, and its completion routine runs there too (so does that of
// a posted operation, which has no transfer). A write is first tried by the
// caller, as Windows starts an overlapped write in the calling thread: bytes
// the socket takes leave without waiting for the I/O thread, which only
// delivers the completion or sends the rest. A gathered write is one sendmsg
// of the pieces left, from the byte where a partial send stopped. A stream handle
// is a number that is never reused, so a start on a closed stream finds nothing
// and fails instead of reaching a file descriptor that another stream got.

#include "platform/async_stream.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/pipe_path.h"

namespace platform {

namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPipeBusy = 231;

struct Stream {
    std::uint64_t id = 0;
    int fd = -1;
    StreamKind kind = StreamKind::Socket;
    CompletionRoutine routine = nullptr;
    bool bound = false;     // in the epoll set
    bool closing = false;   // CloseStream was called; the I/O thread closes the descriptor
    bool queued = false;    // waits in the work list
    bool servicing = false; // the I/O thread services it now and looks again after its completions
    // Readiness as the edges told it: a transfer is tried only while its side
    // may be ready, and waits for the next edge after it would block.
    bool readable = true;
    bool writable = true;
    IoOperation* readOp = nullptr;
    std::uint8_t* readBuffer = nullptr;
    std::uint32_t readLength = 0;
    IoOperation* writeOp = nullptr;
    const WriteBuffer* writeList = nullptr; // the caller's, or single
    std::uint32_t writeCount = 0;
    WriteBuffer single;
    std::uint32_t writeLength = 0; // of all the pieces
    std::uint32_t written = 0;
    int writeError = 0; // met by the caller's try; the I/O thread completes with it
    IoOperation* postedOp = nullptr;
};

struct Completion {
    CompletionRoutine routine = nullptr;
    std::uint32_t status = 0;
    std::uint32_t bytes = 0;
    IoOperation* operation = nullptr;
    int error = 0;
};

class IoService {
public:
    static IoService& Instance() {
        // Never destroyed: completions may still run while the process ends.
        static IoService* service = new IoService();
        return *service;
    }

    std::uint64_t Add(int fd, StreamKind kind) {
        auto stream = std::make_shared<Stream>();
        stream->fd = fd;
        stream->kind = kind;
        std::lock_guard<std::mutex> lock(mutex_);
        stream->id = nextId_++;
        streams_.emplace(stream->id, stream);
        return stream->id;
    }

    bool Bind(std::uint64_t id, CompletionRoutine routine) {
        std::lock_guard<std::mutex> lock(mutex_);
        Stream* stream = FindLocked(id);
        if (stream == nullptr || stream->bound || routine == nullptr) {
            return false;
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        event.data.u64 = id;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, stream->fd, &event) != 0) {
            return false;
        }
        stream->routine = routine;
        stream->bound = true;
        return true;
    }

    std::uint32_t StartRead(std::uint64_t id, void* buffer, std::uint32_t length, IoOperation* operation) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = streams_.find(id);
        if (found == streams_.end() || !found->second->bound) {
            return EBADF;
        }
        Stream& stream = *found->second;
        if (stream.readOp != nullptr) {
            return EALREADY;
        }
        if (!RoomForWorkLocked()) {
            return ENOMEM;
        }
        stream.readOp = operation;
        stream.readBuffer = static_cast<std::uint8_t*>(buffer);
        stream.readLength = length;
        QueueLocked(found->second);
        return 0;
    }

    // A null list writes the one piece given.
    std::uint32_t StartWrite(std::uint64_t id, const WriteBuffer* buffers, std::uint32_t count,
                             WriteBuffer piece, IoOperation* operation) {
        std::uint64_t total = buffers == nullptr ? piece.length : 0;
        for (std::uint32_t i = 0; buffers != nullptr && i < count; ++i) {
            total += buffers[i].length;
        }
        if ((buffers != nullptr && (count == 0 || count > kMaxWriteBuffers)) || total > UINT32_MAX) {
            return EINVAL;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = streams_.find(id);
        if (found == streams_.end() || !found->second->bound) {
            return EBADF;
        }
        Stream& stream = *found->second;
        if (stream.writeOp != nullptr) {
            return EALREADY;
        }
        if (!RoomForWorkLocked()) {
            return ENOMEM;
        }
        stream.writeOp = operation;
        stream.single = piece;
        stream.writeList = buffers != nullptr ? buffers : &stream.single;
        stream.writeCount = buffers != nullptr ? count : 1;
        stream.writeLength = static_cast<std::uint32_t>(total);
        stream.written = 0;
        stream.writeError = 0;
        if (stream.writable && !stream.closing) {
            // Under the lock, so the descriptor cannot be closed meanwhile; the
            // socket is non-blocking, so this never waits for the peer.
            int error = 0;
            while (stream.written < stream.writeLength) {
                const ssize_t sent = SendRest(stream.fd, stream.writeList, stream.writeCount, stream.written);
                if (sent >= 0) {
                    stream.written += static_cast<std::uint32_t>(sent);
                } else if (errno != EINTR) {
                    error = errno;
                    break;
                }
            }
            if (error == EAGAIN || error == EWOULDBLOCK) {
                stream.writable = false;
            } else {
                stream.writeError = error;
            }
        }
        QueueLocked(found->second);
        return 0;
    }

    std::uint32_t Post(std::uint64_t id, IoOperation* operation) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = streams_.find(id);
        if (found == streams_.end() || !found->second->bound) {
            return EBADF;
        }
        if (found->second->postedOp != nullptr) {
            return EALREADY;
        }
        if (!RoomForWorkLocked()) {
            return ENOMEM;
        }
        found->second->postedOp = operation;
        QueueLocked(found->second);
        return 0;
    }

    void SetNoDelay(std::uint64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Stream* stream = FindLocked(id)) {
            const int on = 1;
            setsockopt(stream->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
    }

    void Close(std::uint64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = streams_.find(id);
        if (found == streams_.end()) {
            return;
        }
        std::shared_ptr<Stream> stream = found->second;
        streams_.erase(found);
        stream->closing = true;
        if (!stream->bound) {
            close(stream->fd);
            stream->fd = -1;
            return;
        }
        // Ends a transfer that runs on the I/O thread right now; the descriptor
        // itself is closed there, so no transfer can reach a reused one.
        shutdown(stream->fd, SHUT_RDWR);
        QueueLocked(stream);
    }

private:
    IoService() {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = 0; // stream ids start at 1
        epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
        std::thread([this] { Run(); }).detach();
    }

    // Makes sure the next QueueLocked cannot fail for memory, before a start
    // changes anything: a start that fails answers its error instead of throwing.
    bool RoomForWorkLocked() noexcept {
        try {
            work_.reserve(work_.size() + 1);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    Stream* FindLocked(std::uint64_t id) {
        auto found = streams_.find(id);
        return found == streams_.end() ? nullptr : found->second.get();
    }

    void QueueLocked(const std::shared_ptr<Stream>& stream) {
        if (stream->servicing) {
            return;
        }
        if (!stream->queued) {
            stream->queued = true;
            work_.push_back(stream);
        }
        if (sleeping_ && !wakePending_) {
            wakePending_ = true;
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t ignored = write(wake_, &one, sizeof one);
        }
    }

    void Run() {
        std::vector<std::shared_ptr<Stream>> work;
        epoll_event events[64];
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                work.swap(work_);
                for (auto& stream : work) {
                    stream->queued = false;
                }
                sleeping_ = work.empty();
            }
            // With work waiting, only look for readiness; otherwise sleep until some comes.
            int count = epoll_wait(epoll_, events, 64, work.empty() ? -1 : 0);
            if (count < 0) {
                count = 0;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                sleeping_ = false;
                for (int i = 0; i < count; ++i) {
                    if (events[i].data.u64 == 0) {
                        std::uint64_t drained = 0;
                        [[maybe_unused]] const ssize_t ignored = read(wake_, &drained, sizeof drained);
                        wakePending_ = false;
                        continue;
                    }
                    auto found = streams_.find(events[i].data.u64);
                    if (found != streams_.end()) {
                        const std::uint32_t flags = events[i].events;
                        if (flags & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                            found->second->readable = true;
                        }
                        if (flags & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
                            found->second->writable = true;
                        }
                        work.push_back(found->second);
                    }
                }
            }
            for (auto& stream : work) {
                Service(stream);
            }
            work.clear();
        }
    }

    // Sends what is left of the pieces after the first written bytes, in one call.
    static ssize_t SendRest(int fd, const WriteBuffer* list, std::uint32_t count, std::uint32_t written) {
        iovec pieces[kMaxWriteBuffers];
        std::size_t used = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (written >= list[i].length) {
                written -= list[i].length;
                continue;
            }
            pieces[used].iov_base =
                const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(list[i].data) + written);
            pieces[used].iov_len = list[i].length - written;
            written = 0;
            ++used;
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = used;
        return sendmsg(fd, &message, MSG_NOSIGNAL);
    }

    // Closes the descriptor and ends the pending transfers as cancelled. Under the lock.
    void CloseLocked(Stream& stream, Completion* done, int* count) {
        if (stream.fd >= 0) {
            if (stream.bound) {
                epoll_ctl(epoll_, EPOLL_CTL_DEL, stream.fd, nullptr);
            }
            close(stream.fd);
            stream.fd = -1;
        }
        if (stream.readOp != nullptr) {
            done[(*count)++] = {stream.routine, TranslateSystemError(ECANCELED), 0, stream.readOp, ECANCELED};
            stream.readOp = nullptr;
        }
        if (stream.writeOp != nullptr) {
            done[(*count)++] = {stream.routine, TranslateSystemError(ECANCELED), 0, stream.writeOp,
                                ECANCELED};
            stream.writeOp = nullptr;
        }
        if (stream.postedOp != nullptr) {
            done[(*count)++] = {stream.routine, TranslateSystemError(ECANCELED), 0, stream.postedOp,
                                ECANCELED};
            stream.postedOp = nullptr;
        }
    }

    // Services a stream until it has nothing that could move, a few rounds at
    // most so that other streams get their turn.
    void Service(const std::shared_ptr<Stream>& stream) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stream->servicing = true;
        }
        for (int round = 0; round < 16; ++round) {
            if (!ServiceOnce(*stream)) {
                break;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (!ReadyLocked(*stream)) {
                break;
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        stream->servicing = false;
        // Work that came meanwhile, or still more after the rounds: again in the next turn.
        if (ReadyLocked(*stream)) {
            QueueLocked(stream);
        }
    }

    static bool ReadyLocked(const Stream& stream) {
        return (stream.closing && stream.fd >= 0) || (stream.readOp != nullptr && stream.readable) ||
               (stream.writeOp != nullptr && stream.writable) || stream.postedOp != nullptr;
    }

    // One round of transfers and completions; answers whether anything completed.
    bool ServiceOnce(Stream& stream) {
        Completion done[3];
        int count = 0;
        int fd = -1;
        bool reading = false;
        bool writing = false;
        std::uint8_t* readBuffer = nullptr;
        std::uint32_t readLength = 0;
        const WriteBuffer* writeList = nullptr;
        std::uint32_t writeCount = 0;
        std::uint32_t writeLength = 0;
        std::uint32_t written = 0;
        int writeError = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stream.closing) {
                CloseLocked(stream, done, &count);
            } else {
                if (stream.postedOp != nullptr) {
                    done[count++] = {stream.routine, 0, 0, stream.postedOp, 0};
                    stream.postedOp = nullptr;
                }
                fd = stream.fd;
                reading = stream.readOp != nullptr && stream.readable;
                writing = stream.writeOp != nullptr && stream.writable;
                readBuffer = stream.readBuffer;
                readLength = stream.readLength;
                writeList = stream.writeList;
                writeCount = stream.writeCount;
                writeLength = stream.writeLength;
                written = stream.written;
                writeError = stream.writeError;
            }
        }
        // The transfers run without the lock: only this thread closes descriptors.
        ssize_t received = 0;
        int readError = 0;
        if (reading) {
            do {
                received = recv(fd, readBuffer, readLength, 0);
            } while (received < 0 && errno == EINTR);
            readError = received < 0 ? errno : 0;
        }
        while (writing && written < writeLength && writeError == 0) {
            // sendmsg rather than writev: a gathered write that must not raise SIGPIPE.
            const ssize_t sent = SendRest(fd, writeList, writeCount, written);
            if (sent >= 0) {
                written += static_cast<std::uint32_t>(sent);
            } else if (errno != EINTR) {
                writeError = errno;
                break;
            }
        }
        if (reading || writing) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stream.closing) {
                CloseLocked(stream, done, &count);
            } else {
                if (reading && (readError == EAGAIN || readError == EWOULDBLOCK)) {
                    stream.readable = false;
                } else if (reading) {
                    Completion& completion = done[count++];
                    completion = {stream.routine, 0, 0, stream.readOp, readError};
                    if (received > 0) {
                        completion.bytes = static_cast<std::uint32_t>(received);
                    } else if (readError != 0) {
                        completion.status = TranslateSystemError(static_cast<std::uint32_t>(readError));
                    } else if (stream.kind == StreamKind::Pipe) {
                        // A pipe has no orderly end: its server went away.
                        completion.status = TranslateSystemError(EPIPE);
                        completion.error = EPIPE;
                    }
                    stream.readOp = nullptr;
                }
                if (writing) {
                    stream.written = written;
                    if (writeError == EAGAIN || writeError == EWOULDBLOCK) {
                        stream.writable = false;
                    }
                    if (written == writeLength || !(writeError == EAGAIN || writeError == EWOULDBLOCK)) {
                        Completion& completion = done[count++];
                        completion = {stream.routine, 0, writeLength, stream.writeOp, writeError};
                        if (written != writeLength) {
                            completion.status = TranslateSystemError(static_cast<std::uint32_t>(writeError));
                            completion.bytes = 0;
                        }
                        stream.writeOp = nullptr;
                    }
                }
            }
        }
        for (int i = 0; i < count; ++i) {
            // The routine reads the system error as the failing call left it.
            errno = done[i].error;
            done[i].routine(done[i].status, done[i].bytes, done[i].operation);
        }
        return count > 0;
    }

    std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::shared_ptr<Stream>> streams_;
    std::vector<std::shared_ptr<Stream>> work_;
    std::uint64_t nextId_ = 1;
    int epoll_ = -1;
    int wake_ = -1;
    bool sleeping_ = false;
    bool wakePending_ = false;
};

// Hands a connected descriptor to the service; on failure it is closed.
std::uint32_t AddStream(int fd, StreamKind kind, StreamHandle* stream) noexcept {
    try {
        *stream = IoService::Instance().Add(fd, kind);
        return 0;
    } catch (const std::bad_alloc&) {
        close(fd);
        return ENOMEM;
    }
}

int SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags < 0 ? -1 : fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

struct Event {
    std::mutex mutex;
    std::condition_variable signalled;
    bool set = false;
};

struct OperationLayout {
    EventHandle event;
};
static_assert(sizeof(OperationLayout) <= sizeof(IoOperation::storage));

} // namespace

void ResetIoOperation(IoOperation& operation) {
    OperationLayout layout{};
    std::memcpy(&layout, operation.storage, sizeof layout);
    std::memset(operation.storage, 0, sizeof operation.storage);
    std::memcpy(operation.storage, &layout, sizeof layout);
}

void SetOperationEvent(IoOperation& operation, EventHandle event) {
    OperationLayout layout{event};
    std::memcpy(operation.storage, &layout, sizeof layout);
}

bool StartSockets() {
    return true;
}

std::uint32_t OpenPipe(const char* pipeName, StreamHandle* stream) {
    *stream = kNoStream;
    std::string path;
    if (pipeName == nullptr || !PipeSocketPath(pipeName, &path)) {
        return kErrorFileNotFound;
    }
    // Checked and connected through one descriptor of the folder, so the folder
    // cannot be swapped for another between the check and the connect.
    const int folder = OpenPrivatePipeFolder();
    if (folder < 0) {
        return kErrorFileNotFound;
    }
    const std::string through = PathThroughFolder(folder, path.substr(path.rfind('/') + 1));
    if (through.size() >= sizeof(sockaddr_un::sun_path)) {
        close(folder);
        return kErrorFileNotFound;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        const int error = errno;
        close(folder);
        return static_cast<std::uint32_t>(error);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, through.c_str(), through.size() + 1);
    int result = 0;
    do {
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    close(folder);
    if (result != 0) {
        const int error = errno;
        close(fd);
        if (error == EAGAIN) {
            return kErrorPipeBusy; // the server's queue of waiting clients is full
        }
        if (error == ENOENT || error == ECONNREFUSED) {
            return kErrorFileNotFound;
        }
        return static_cast<std::uint32_t>(error);
    }
    return AddStream(fd, StreamKind::Pipe, stream);
}

bool WaitPipe(const char* pipeName, std::uint32_t timeoutMs) {
    std::string path;
    if (pipeName == nullptr || !PipeSocketPath(pipeName, &path)) {
        return false;
    }
    // Unix sockets announce no free instance: wait a step, then let the caller
    // try again while the server's socket is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

std::uint32_t ConnectTcp(std::uint32_t family, const char* address, const char* port, StreamHandle* stream) {
    *stream = kNoStream;
    int systemFamily = 0;
    if (family == 2) {
        systemFamily = AF_INET;
    } else if (family == 23) {
        systemFamily = AF_INET6;
    } else {
        return EAFNOSUPPORT;
    }
    addrinfo hints{};
    hints.ai_flags = 0;
    hints.ai_family = systemFamily;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    const int resolved = getaddrinfo(address != nullptr && address[0] != '\0' ? address : nullptr,
                                     port != nullptr && port[0] != '\0' ? port : nullptr, &hints, &results);
    if (resolved != 0 || results == nullptr) {
        if (results != nullptr) {
            freeaddrinfo(results);
        }
        return resolved == EAI_SYSTEM ? static_cast<std::uint32_t>(errno) : EHOSTUNREACH;
    }
    std::uint32_t error = 0;
    const int fd = socket(results->ai_family, results->ai_socktype | SOCK_CLOEXEC, results->ai_protocol);
    if (fd < 0) {
        error = static_cast<std::uint32_t>(errno);
    } else {
        int result = 0;
        do {
            result = connect(fd, results->ai_addr, results->ai_addrlen);
        } while (result != 0 && errno == EINTR);
        if (result != 0 || SetNonBlocking(fd) != 0) {
            error = static_cast<std::uint32_t>(errno);
            close(fd);
        }
    }
    freeaddrinfo(results);
    if (error != 0) {
        return error;
    }
    return AddStream(fd, StreamKind::Socket, stream);
}

bool BindCompletion(StreamHandle stream, StreamKind, CompletionRoutine routine) {
    return IoService::Instance().Bind(stream, routine);
}

std::uint32_t StartRead(StreamHandle stream, StreamKind, void* buffer, std::uint32_t length,
                        IoOperation* operation) {
    return IoService::Instance().StartRead(stream, buffer, length, operation);
}

std::uint32_t StartWrite(StreamHandle stream, StreamKind, const void* data, std::uint32_t length,
                         IoOperation* operation) {
    return IoService::Instance().StartWrite(stream, nullptr, 1, WriteBuffer{data, length}, operation);
}

std::uint32_t MaxWriteBuffers(StreamKind) {
    return kMaxWriteBuffers;
}

std::uint32_t StartGatheredWrite(StreamHandle stream, StreamKind, const WriteBuffer* buffers,
                                 std::uint32_t count, IoOperation* operation) {
    if (buffers == nullptr) {
        return EINVAL;
    }
    return IoService::Instance().StartWrite(stream, buffers, count, WriteBuffer{}, operation);
}

std::uint32_t PostCompletion(StreamHandle stream, StreamKind, IoOperation* operation) {
    return IoService::Instance().Post(stream, operation);
}

void SetNoDelay(StreamHandle stream) {
    IoService::Instance().SetNoDelay(stream);
}

void CloseStream(StreamHandle stream, StreamKind) {
    IoService::Instance().Close(stream);
}

std::uint32_t LastSystemError(StreamKind) {
    return static_cast<std::uint32_t>(errno);
}

EventHandle CreateManualResetEvent() {
    return new (std::nothrow) Event();
}

void CloseEvent(EventHandle event) {
    delete static_cast<Event*>(event);
}

void SignalEvent(EventHandle event) {
    if (event == nullptr) {
        return;
    }
    auto* target = static_cast<Event*>(event);
    std::lock_guard<std::mutex> lock(target->mutex);
    target->set = true;
    target->signalled.notify_all();
}

void UnsignalEvent(EventHandle event) {
    if (event == nullptr) {
        return;
    }
    auto* target = static_cast<Event*>(event);
    std::lock_guard<std::mutex> lock(target->mutex);
    target->set = false;
}

bool WaitForEvent(EventHandle event, std::uint32_t timeoutMs) {
    if (event == nullptr) {
        return false;
    }
    auto* target = static_cast<Event*>(event);
    std::unique_lock<std::mutex> lock(target->mutex);
    if (timeoutMs == kWaitForever) {
        target->signalled.wait(lock, [&] { return target->set; });
        return true;
    }
    return target->signalled.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return target->set; });
}

void PostWindowMessage(void*, std::uint32_t, std::uintptr_t, std::intptr_t) {}

} // namespace platform
