/*
 * Provides blocking stream connections and listeners over Unix-domain sockets, for pipe names, and
 * over loopback TCP on IPv4 or IPv6. Every descriptor is made non-blocking, and each blocking call
 * tries its operation under the object's mutex, then waits outside it in poll on the descriptor
 * and the object's WakeSignal. Close or Stop takes the mutex, closes the descriptor, sets it to -1
 * and raises the signal, so a waiting thread wakes, takes the mutex again and finds the object
 * closed. ListenPipe holds an exclusive flock on a lock file beside each pipe socket, refusing a
 * second server and letting a leftover socket be replaced.
 */
#include "platform/stream_server.h"

#include "platform/pipe_path.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

namespace {

std::string ErrorText(const char* what, int error) {
    return std::string(what) + ": " + std::system_category().message(error);
}

// A pipe whose read end becomes readable, and stays so, when an object is
// closed: every poll that includes it returns at once from then on. This is
// how Close and Stop wake a thread blocked on the descriptor without closing
// it under that thread's feet.
class WakeSignal {
public:
    // On failure both ends are set to -1, and Valid then answers false.
    WakeSignal() {
        if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
            fds_[0] = fds_[1] = -1;
        }
    }
    ~WakeSignal() {
        for (int fd : fds_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    bool Valid() const { return fds_[0] >= 0; }
    int ReadEnd() const { return fds_[0]; }
    // The read end is never drained, so one byte keeps it readable for good; the write end is
    // non-blocking, and a write that fails on a full pipe changes nothing since bytes are already
    // there.
    void Raise() {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(fds_[1], &byte, 1);
    }

private:
    int fds_[2];
};

// Waits until fd is ready for events or the wake signal is raised; false for the latter.
bool WaitReady(int fd, short events, const WakeSignal& wake) {
    pollfd fds[2] = {{fd, events, 0}, {wake.ReadEnd(), POLLIN, 0}};
    for (;;) {
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // The wake check wins even when fd is ready as well, so a closed object stops waiting; a
        // poll error other than EINTR also answers false.
        if (ready < 0 || (fds[1].revents & POLLIN) != 0) {
            return false;
        }
        return true;
    }
}

// Keeps the existing flags and adds O_NONBLOCK, so no call on the descriptor can block while the
// mutex is held.
void SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

class PosixConnection final : public StreamConnection {
public:
    // Takes ownership of fd, which the destructor closes through Close.
    PosixConnection(int fd, StreamEndpoint endpoint) : fd_(fd), endpoint_(endpoint) {
        SetNonBlocking(fd_);
        if (endpoint_ != StreamEndpoint::Pipe) {
            // Messages are written whole; a small one must not wait for the peer's acknowledgement.
            const int on = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
    }
    ~PosixConnection() override { Close(false); }

    // Returns the bytes read, 0 once the peer has shut its side, or -1 on an error or after Close;
    // with nothing buffered it waits for data or the wake signal and tries again, watching the
    // descriptor copied under the lock.
    long Read(void* buffer, std::size_t length) override {
        for (;;) {
            int fd = -1;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (fd_ < 0) {
                    return -1;
                }
                // MSG_DONTWAIT keeps recv from blocking while the mutex is held, which would keep
                // Close from running.
                const ssize_t got = recv(fd_, buffer, length, MSG_DONTWAIT);
                if (got >= 0) {
                    return static_cast<long>(got);
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return -1;
                }
                fd = fd_;
            }
            if (!WaitReady(fd, POLLIN, wake_)) {
                return -1;
            }
        }
    }

    // Sends all length bytes, looping over partial sends; false when the connection fails or is
    // closed part way, by which time some bytes may already have gone.
    bool Write(const void* data, std::size_t length) override {
        const auto* bytes = static_cast<const unsigned char*>(data);
        std::size_t done = 0;
        while (done < length) {
            int fd = -1;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (fd_ < 0) {
                    return false;
                }
                // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising
                // SIGPIPE.
                const ssize_t sent = send(fd_, bytes + done, length - done, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (sent > 0) {
                    done += static_cast<std::size_t>(sent);
                    continue;
                }
                // A send of 0 bytes is treated like EAGAIN and waits for room.
                if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return false;
                }
                fd = fd_;
            }
            if (!WaitReady(fd, POLLOUT, wake_)) {
                return false;
            }
        }
        return true;
    }

    // A second call finds fd_ at -1 and returns. An abortive close on TCP sets a zero linger, so
    // close drops unsent data and resets the connection; a pipe closes normally.
    void Close(bool abortive) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ < 0) {
            return;
        }
        if (abortive && endpoint_ != StreamEndpoint::Pipe) {
            linger option{};
            option.l_onoff = 1;
            option.l_linger = 0;
            setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
        }
        close(fd_);
        fd_ = -1;
        // Raised after fd_ is -1, so a thread woken from poll sees the close when it takes the
        // mutex.
        wake_.Raise();
    }

    StreamEndpoint Endpoint() const override { return endpoint_; }

private:
    std::mutex mutex_;
    int fd_;
    StreamEndpoint endpoint_;
    WakeSignal wake_;
};

// Owns the listening descriptor and, for pipes, the socket's path and the lock file's descriptor
// and path; Stop releases all of them once.
class PosixListener final : public StreamListener {
public:
    PosixListener(int fd, StreamEndpoint endpoint, std::uint16_t port, std::string description,
                  std::string socketPath = "", int lockFd = -1, std::string lockPath = "")
        : fd_(fd), endpoint_(endpoint), port_(port), description_(std::move(description)),
          socketPath_(std::move(socketPath)), lockFd_(lockFd), lockPath_(std::move(lockPath)) {
        SetNonBlocking(fd_);
    }
    ~PosixListener() override { Stop(); }

    std::unique_ptr<StreamConnection> Accept() override {
        for (;;) {
            int fd = -1;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (fd_ < 0) {
                    return nullptr;
                }
                // With no client waiting, accept4 on the non-blocking socket fails with EAGAIN and
                // the loop waits; each accepted connection inherits this listener's endpoint kind.
                const int accepted = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (accepted >= 0) {
                    return std::make_unique<PosixConnection>(accepted, endpoint_);
                }
                // A client that gave up between poll and accept is not the listener's failure.
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED &&
                    errno != EPROTO) {
                    return nullptr;
                }
                fd = fd_;
            }
            if (!WaitReady(fd, POLLIN, wake_)) {
                return nullptr;
            }
        }
    }

    void Stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ < 0) {
            return;
        }
        close(fd_);
        fd_ = -1;
        // The socket file goes before the lock is released, so a server that later takes the lock
        // finds no file of this one.
        if (!socketPath_.empty()) {
            unlink(socketPath_.c_str());
        }
        if (lockFd_ >= 0) {
            // Removed while still held, so no newcomer locks a file that is on its way out.
            unlink(lockPath_.c_str());
            close(lockFd_);
            lockFd_ = -1;
        }
        wake_.Raise();
    }

    std::uint16_t Port() const override { return port_; }
    std::string Description() const override { return description_; }

private:
    std::mutex mutex_;
    int fd_;
    StreamEndpoint endpoint_;
    std::uint16_t port_;
    std::string description_;
    std::string socketPath_;
    int lockFd_;
    std::string lockPath_;
    WakeSignal wake_;
};

bool UnixAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // sun_path must hold the path and its NUL; on false the address is left zeroed with only the
    // family set.
    if (path.size() >= sizeof address->sun_path) {
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Any family but Tcp6 gets the IPv4 loopback address; port 0 leaves the choice to the system at
// bind.
void FillLoopback(StreamEndpoint family, std::uint16_t port, sockaddr_storage* storage, socklen_t* length) {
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

// On success the listener owns the socket, its path and the held lock; each failure after the lock
// is opened closes it again, so a later server can try.
std::unique_ptr<StreamListener> ListenPipe(const std::string& pipeName, std::string* error) {
    std::string path;
    if (!PipeSocketPath(pipeName, &path)) {
        *error = "not a local pipe name (\\\\.\\pipe\\NAME) or too long: " + pipeName;
        return nullptr;
    }
    if (!PreparePipeFolder()) {
        *error = "the private folder of the pipe sockets cannot be made or is not private: " + path;
        return nullptr;
    }
    // A server holds a lock beside its socket while it listens; a leading '.' is
    // never part of a socket's name in the folder. Holding it, a socket file found
    // there was left by a server that died.
    const std::size_t slash = path.rfind('/');
    // The lock file sits beside the socket with a leading '.', so "F/abc" uses "F/.abc.lock";
    // encoded socket names never start with '.', so the two cannot clash.
    const std::string lockPath = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".lock";
    const int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) {
        *error = ErrorText(("opening " + lockPath).c_str(), errno);
        return nullptr;
    }
    // LOCK_NB makes a lock held by another server fail at once instead of waiting for it.
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        *error = "another server listens on the pipe already: " + pipeName;
        close(lockFd);
        return nullptr;
    }
    struct stat info {};
    // lstat does not follow a symlink, so a link at the path counts as not a socket and is
    // refused.
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            *error = "a file that is not a socket is in the way: " + path;
            close(lockFd);
            return nullptr;
        }
        // With the lock held no live server owns this socket file, and bind would fail on an
        // existing path, so it is removed.
        unlink(path.c_str());
    }
    sockaddr_un address{};
    UnixAddress(path, &address);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = ErrorText("socket", errno);
        unlink(lockPath.c_str());
        close(lockFd);
        return nullptr;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        *error = ErrorText(("listening at " + path).c_str(), errno);
        close(fd);
        unlink(lockPath.c_str());
        close(lockFd);
        return nullptr;
    }
    // A pipe listener reports port 0; its description names both the pipe and the socket path.
    return std::make_unique<PosixListener>(fd, StreamEndpoint::Pipe, 0, pipeName + " at " + path, path,
                                           lockFd, lockPath);
}

// Binds only to loopback; with port 0 the system picks one, and the port read back with
// getsockname is what Port and Description report.
std::unique_ptr<StreamListener> ListenTcp(StreamEndpoint family, std::uint16_t port, std::string* error) {
    const int domain = family == StreamEndpoint::Tcp6 ? AF_INET6 : AF_INET;
    const int fd = socket(domain, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        *error = ErrorText("socket", errno);
        return nullptr;
    }
    const int on = 1;
    // SO_REUSEADDR lets the port be bound again while earlier connections on it are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (family == StreamEndpoint::Tcp6) {
        // IPV6_V6ONLY keeps the IPv6 socket from also taking IPv4-mapped connections.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    sockaddr_storage address{};
    socklen_t length = 0;
    FillLoopback(family, port, &address, &length);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0) {
        *error = ErrorText("bind and listen", errno);
        close(fd);
        return nullptr;
    }
    socklen_t boundLength = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &boundLength);
    const std::uint16_t bound = family == StreamEndpoint::Tcp6
                                    ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                    : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    const std::string host = family == StreamEndpoint::Tcp6 ? "[::1]" : "127.0.0.1";
    return std::make_unique<PosixListener>(fd, family, bound, host + ":" + std::to_string(bound));
}

// Retries every 20 ms while the socket file is missing (ENOENT) or nobody accepts (ECONNREFUSED),
// so a client may start before its server; other errors or the deadline give null. With timeoutMs
// 0 only one attempt is made, with 100 about six.
std::unique_ptr<StreamConnection> ConnectPipe(const std::string& pipeName, std::uint32_t timeoutMs) {
    std::string path;
    sockaddr_un address{};
    if (!PipeSocketPath(pipeName, &path) || !UnixAddress(path, &address)) {
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return nullptr;
        }
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return std::make_unique<PosixConnection>(fd, StreamEndpoint::Pipe);
        }
        const int error = errno;
        // A socket whose connect failed is closed, and each attempt opens a fresh one.
        close(fd);
        if ((error != ENOENT && error != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline) {
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// One blocking connect to loopback with no retry or timeout; the connection becomes non-blocking
// only once it is made.
std::unique_ptr<StreamConnection> ConnectTcp(StreamEndpoint family, std::uint16_t port) {
    const int fd =
        socket(family == StreamEndpoint::Tcp6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        return nullptr;
    }
    sockaddr_storage address{};
    socklen_t length = 0;
    FillLoopback(family, port, &address, &length);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<PosixConnection>(fd, family);
}

} // namespace platform
