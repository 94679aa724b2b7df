/*
 * Tests the Windows stream service against server ends the test drives through the system itself:
 * a named pipe instance, or a loopback TCP socket accepted from a throwaway listener. Open creates
 * the server end, connects through the service, accepts, and then binds a completion routine.
 * Record and Continue recover the test's own context by casting the IoOperation pointer to the
 * enclosing struct, so every context is standard-layout with the operation first. Each Completion
 * stores status, bytes, thread and count from the pool thread and sets an event; the test waits on
 * it with a bounded wait. The tests check where completions run, the status each kind of ending
 * gives, one completion per successful start, failures on closed, broken or reused handles, pipe
 * busy waits, the impersonation level, and that a close stops a chain of reads posted from
 * completions.
 */
#include "platform/async_stream.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using platform::IoOperation;
using platform::kNoStream;
using platform::StreamHandle;
using platform::StreamKind;

// Every wait is bounded so that a fault fails the test instead of hanging it.
constexpr DWORD kWaitMs = 10000;
// How long a completion that must not come is given to show up anyway.
constexpr DWORD kNoCompletionMs = 300;

// The statuses the tests expect for a cancel, a broken pipe, a disconnected pipe and a connection
// reset.
constexpr std::uint32_t kStatusCancelled = 0xC0000120;
constexpr std::uint32_t kStatusPipeBroken = 0xC000014B;
constexpr std::uint32_t kStatusPipeDisconnected = 0xC00000B0;
constexpr std::uint32_t kStatusConnectionReset = 0xC000020D;

// A failure status has its high bit set, so read as a signed 32-bit value it is negative; for
// example, kStatusCancelled is below zero.
bool IsNegative(std::uint32_t status) {
    return static_cast<std::int32_t>(status) < 0;
}

// The context of one operation the way a client keeps it: the IoOperation first.
struct Completion {
    IoOperation operation{};
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<std::uint32_t> status{0};
    std::atomic<std::uint32_t> bytes{0};
    std::atomic<DWORD> thread{0};
    // How often the routine ran for this operation, so the tests can require exactly one
    // completion.
    std::atomic<int> count{0};

    Completion() = default;
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion() { CloseHandle(done); }

    bool Arrived(DWORD timeoutMs = kWaitMs) const {
        return WaitForSingleObject(done, timeoutMs) == WAIT_OBJECT_0;
    }
    // The event and the operation are both reset before reuse. A leftover signal would make the
    // next Arrived return at once with the previous completion's values.
    void Rearm() {
        ResetEvent(done);
        platform::ResetIoOperation(operation);
    }
};
static_assert(std::is_standard_layout_v<Completion>,
              "the routine finds the context at the operation's address");

// The cast is valid only because operation is the first member of a standard-layout Completion.
// All fields are stored before SetEvent, so a waiter that sees the event also sees the values.
void Record(std::uint32_t status, std::uint32_t bytes, IoOperation* operation) {
    auto* completion = reinterpret_cast<Completion*>(operation);
    completion->status = status;
    completion->bytes = bytes;
    completion->thread = GetCurrentThreadId();
    completion->count.fetch_add(1);
    SetEvent(completion->done);
}

// The process id, a counter and a random number keep parallel runs, and repeated calls in one run,
// from meeting an existing pipe instance.
std::string UniquePipeName() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    return "\\\\.\\pipe\\Pitchwork stream test " + std::to_string(GetCurrentProcessId()) + " " +
           std::to_string(counter.fetch_add(1)) + " " + std::to_string(random());
}

// Byte i is (i*7 + i/251) & 0xFF. The i/251 term shifts the pattern every 251 bytes, so a block
// moved by a multiple of 256 still mismatches. For example, byte 251 is (1757 + 1) & 0xFF = 222.
std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return data;
}

// Waits for an overlapped call of the test's own server; cancels it on time-out.
bool FinishOverlapped(HANDLE handle, OVERLAPPED& overlapped, BOOL started, DWORD* transferred) {
    if (started == FALSE && GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    if (WaitForSingleObject(overlapped.hEvent, kWaitMs) != WAIT_OBJECT_0) {
        CancelIoEx(handle, &overlapped);
        GetOverlappedResult(handle, &overlapped, transferred, TRUE);
        return false;
    }
    return GetOverlappedResult(handle, &overlapped, transferred, FALSE) != FALSE;
}

// The far end of a connection, driven directly through the system.
class ServerEnd {
public:
    // The pipe handles Disconnect by dropping the client and closes its handle for any other
    // ending. The socket turns Reset into an abortive close and closes normally for any other
    // ending.
    enum class Ending { Orderly, Reset, Disconnect };
    virtual ~ServerEnd() = default;
    virtual bool Send(const std::string& data) = 0;
    virtual bool Receive(std::size_t size, std::string* data) = 0;
    virtual void End(Ending ending) = 0;
};

// One instance of a byte-mode named pipe, overlapped so every wait has a limit.
class PipeServer : public ServerEnd {
public:
    // One event serves every overlapped call of this server, so at most one call may be
    // outstanding at a time; Fresh resets it before each. Both buffers are 64 KiB.
    explicit PipeServer(const std::string& name, DWORD instances = 1) {
        handle_ = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, instances, 65536, 65536,
                                   0, nullptr);
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~PipeServer() override {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
        CloseHandle(event_);
    }
    bool Created() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const { return handle_; }

    // ERROR_PIPE_CONNECTED means the client opened the pipe before ConnectNamedPipe ran, which
    // already counts as accepted. Otherwise the call is finished through FinishOverlapped, which
    // reads its last error.
    bool Accept() {
        OVERLAPPED overlapped = Fresh();
        if (ConnectNamedPipe(handle_, &overlapped) == FALSE && GetLastError() == ERROR_PIPE_CONNECTED) {
            return true;
        }
        DWORD unused = 0;
        return FinishOverlapped(handle_, overlapped, FALSE, &unused);
    }
    // Starts listening again; the next client completes it (see Accept).
    void Listen() {
        listen_ = Fresh();
        ConnectNamedPipe(handle_, &listen_);
    }
    // Writes until every byte is out. A call that moves 0 bytes counts as failure, so the loop
    // cannot spin.
    bool Send(const std::string& data) override {
        std::size_t sent = 0;
        while (sent < data.size()) {
            OVERLAPPED overlapped = Fresh();
            DWORD done = 0;
            const BOOL started = WriteFile(handle_, data.data() + sent,
                                           static_cast<DWORD>(data.size() - sent), nullptr, &overlapped);
            if (!FinishOverlapped(handle_, overlapped, started, &done) || done == 0) {
                return false;
            }
            sent += done;
        }
        return true;
    }
    // A read of 0 bytes means the client has gone away, so Receive fails instead of looping.
    bool Receive(std::size_t size, std::string* data) override {
        data->assign(size, '\0');
        std::size_t received = 0;
        while (received < size) {
            OVERLAPPED overlapped = Fresh();
            DWORD done = 0;
            const BOOL started = ReadFile(handle_, data->data() + received,
                                          static_cast<DWORD>(size - received), nullptr, &overlapped);
            if (!FinishOverlapped(handle_, overlapped, started, &done) || done == 0) {
                return false;
            }
            received += done;
        }
        return true;
    }
    void End(Ending ending) override {
        if (ending == Ending::Disconnect) {
            DisconnectNamedPipe(handle_);
        } else {
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
    }

private:
    OVERLAPPED Fresh() {
        ResetEvent(event_);
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_;
        return overlapped;
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    OVERLAPPED listen_{};
};

// The accepted socket of a loopback listener; its blocking calls time out.
class SocketServer : public ServerEnd {
public:
    // Both time-outs are kWaitMs, so a blocking send or recv on this socket fails after 10 s
    // instead of hanging the test.
    explicit SocketServer(SOCKET socket) : socket_(socket) {
        const DWORD timeout = kWaitMs;
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                   sizeof(timeout));
        setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
                   sizeof(timeout));
    }
    ~SocketServer() override {
        if (socket_ != INVALID_SOCKET) {
            closesocket(socket_);
        }
    }
    bool Send(const std::string& data) override {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const int done = send(socket_, data.data() + sent, static_cast<int>(data.size() - sent), 0);
            if (done <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(done);
        }
        return true;
    }
    bool Receive(std::size_t size, std::string* data) override {
        data->assign(size, '\0');
        std::size_t received = 0;
        while (received < size) {
            const int done = recv(socket_, data->data() + received, static_cast<int>(size - received), 0);
            // recv answers 0 on an orderly close and a negative value on an error or a time-out;
            // both end the receive with false.
            if (done <= 0) {
                return false;
            }
            received += static_cast<std::size_t>(done);
        }
        return true;
    }
    void End(Ending ending) override {
        // A linger of on with a time of 0 makes closesocket abort the connection, which the client
        // sees as a reset.
        if (ending == Ending::Reset) {
            const linger abort{1, 0};
            setsockopt(socket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof(abort));
        }
        closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

private:
    SOCKET socket_;
};

// A loopback listener on a port the system chooses: the address is zeroed, so the bind asks for
// port 0, and getsockname reads the chosen port back.
class Listener {
public:
    explicit Listener(int family) {
        // Winsock must be started before socket can succeed.
        platform::StartSockets();
        socket_ = socket(family, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_storage address{};
        int length = 0;
        if (family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            length = sizeof(sockaddr_in6);
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        }
        // On any failure the socket is closed, so Listening answers false and Port stays empty.
        if (bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(socket_, 4) != 0 ||
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            Close();
            return;
        }
        const unsigned short port = family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                       : reinterpret_cast<sockaddr_in*>(&address)->sin_port;
        port_ = std::to_string(ntohs(port));
    }
    ~Listener() { Close(); }
    void Close() {
        if (socket_ != INVALID_SOCKET) {
            closesocket(socket_);
            socket_ = INVALID_SOCKET;
        }
    }
    bool Listening() const { return socket_ != INVALID_SOCKET; }
    const std::string& Port() const { return port_; }

    // Waits at most kWaitMs / 1000 = 10 seconds for a client, then answers nullptr. select ignores
    // its first argument on Windows.
    std::unique_ptr<SocketServer> Accept() {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(socket_, &ready);
        timeval limit{static_cast<long>(kWaitMs / 1000), 0};
        if (select(0, &ready, nullptr, nullptr, &limit) != 1) {
            return nullptr;
        }
        const SOCKET accepted = accept(socket_, nullptr, nullptr);
        return accepted == INVALID_SOCKET ? nullptr : std::make_unique<SocketServer>(accepted);
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
    std::string port_;
};

struct Transport {
    const char* label;
    StreamKind kind;
    // The family is passed to ConnectTcp and Listener as it stands, and the address is the
    // loopback one for that family.
    std::uint32_t family; // 0 for the pipe
    const char* address;
};

constexpr Transport kPipe{"pipe", StreamKind::Pipe, 0, nullptr};
constexpr Transport kTcp4{"tcp 127.0.0.1", StreamKind::Socket, AF_INET, "127.0.0.1"};
constexpr Transport kTcp6{"tcp ::1", StreamKind::Socket, AF_INET6, "::1"};
constexpr Transport kTransports[] = {kPipe, kTcp4, kTcp6};

// A client stream opened through the service and bound, with its server end.
struct Connection {
    // The stream is closed through the service in the destructor body, before the members go, so
    // the server end is always destroyed after the client's close.
    std::unique_ptr<ServerEnd> server;
    StreamHandle stream = kNoStream;
    StreamKind kind = StreamKind::Pipe;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { Close(); }
    void Close() {
        if (stream != kNoStream) {
            platform::CloseStream(stream, kind);
            stream = kNoStream;
        }
    }
};

::testing::AssertionResult Open(const Transport& transport, Connection* connection,
                                platform::CompletionRoutine routine = Record) {
    // For a pipe, the instance must exist before OpenPipe can reach it, and Accept then finds the
    // client already connected. For TCP the listener lives only inside this call; the socket
    // accepted from it outlives it. The routine is bound only after both ends are connected.
    connection->kind = transport.kind;
    if (transport.kind == StreamKind::Pipe) {
        const std::string name = UniquePipeName();
        auto server = std::make_unique<PipeServer>(name);
        if (!server->Created()) {
            return ::testing::AssertionFailure() << "CreateNamedPipeA failed: " << GetLastError();
        }
        if (const std::uint32_t error = platform::OpenPipe(name.c_str(), &connection->stream); error != 0) {
            return ::testing::AssertionFailure() << "OpenPipe answered " << error;
        }
        if (!server->Accept()) {
            return ::testing::AssertionFailure() << "the pipe server saw no client";
        }
        connection->server = std::move(server);
    } else {
        Listener listener(static_cast<int>(transport.family));
        if (!listener.Listening()) {
            return ::testing::AssertionFailure() << "no loopback listener: " << WSAGetLastError();
        }
        const std::uint32_t error = platform::ConnectTcp(transport.family, transport.address,
                                                         listener.Port().c_str(), &connection->stream);
        if (error != 0) {
            return ::testing::AssertionFailure() << "ConnectTcp answered " << error;
        }
        connection->server = listener.Accept();
        if (connection->server == nullptr) {
            return ::testing::AssertionFailure() << "the listener saw no client";
        }
    }
    if (!platform::BindCompletion(connection->stream, connection->kind, routine)) {
        return ::testing::AssertionFailure() << "BindCompletion failed: " << GetLastError();
    }
    return ::testing::AssertionSuccess();
}

// Reads exactly size bytes through the service, one completion at a time.
::testing::AssertionResult ReadThrough(Connection& connection, std::size_t size, std::string* data) {
    // Reads in a loop until size bytes have arrived, one pending read at a time. Any nonzero
    // status, a read of 0 bytes (end of stream), or a completion on the calling thread fails the
    // read.
    Completion completion;
    data->assign(size, '\0');
    std::size_t received = 0;
    while (received < size) {
        completion.Rearm();
        const std::uint32_t error =
            platform::StartRead(connection.stream, connection.kind, data->data() + received,
                                static_cast<std::uint32_t>(size - received), &completion.operation);
        if (error != 0) {
            return ::testing::AssertionFailure() << "StartRead answered " << error;
        }
        if (!completion.Arrived()) {
            return ::testing::AssertionFailure() << "no read completion after " << received << " bytes";
        }
        if (completion.status != 0 || completion.bytes == 0) {
            return ::testing::AssertionFailure()
                   << std::hex << "read completed with status 0x" << completion.status << std::dec << " and "
                   << completion.bytes << " bytes";
        }
        if (completion.thread == GetCurrentThreadId()) {
            return ::testing::AssertionFailure() << "the read completed on the thread that started it";
        }
        received += completion.bytes;
    }
    return ::testing::AssertionSuccess();
}

// Polls every 5 ms, for at most kWaitMs, until the pipe or socket holds unread bytes; the service
// carries both kinds as integers.
bool WaitUntilReadable(const Connection& connection) {
    for (DWORD waited = 0; waited < kWaitMs; waited += 5) {
        DWORD available = 0;
        if (connection.kind == StreamKind::Pipe) {
            // NOLINTNEXTLINE(performance-no-int-to-ptr): the service carries handles as integers
            const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(connection.stream));
            PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr);
        } else {
            u_long pending = 0;
            ioctlsocket(static_cast<SOCKET>(connection.stream), FIONREAD, &pending);
            available = pending;
        }
        if (available > 0) {
            return true;
        }
        Sleep(5);
    }
    return false;
}

// Wine fills only the first byte of the option's value.
int NoDelay(StreamHandle stream) {
    // Starts at 0 so any bytes the system leaves unwritten stay 0. The test compares the value
    // only against zero.
    int value = 0;
    int length = sizeof(value);
    getsockopt(static_cast<SOCKET>(stream), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&value),
               &length);
    return value;
}

TEST(AsyncStream, WritesAndReadsCompleteOnPoolThreads) {
    for (const Transport& transport : kTransports) {
        // A small block and one far larger than the pipe's and the socket's buffers.
        for (const std::size_t size : {std::size_t{5}, std::size_t{300000}}) {
            SCOPED_TRACE(std::string(transport.label) + ", " + std::to_string(size) + " bytes");
            Completion write; // outlives the connection, whose close ends what is pending
            Connection connection;
            ASSERT_TRUE(Open(transport, &connection));
            if (transport.kind == StreamKind::Socket) {
                EXPECT_EQ(NoDelay(connection.stream), 0);
                platform::SetNoDelay(connection.stream);
                EXPECT_NE(NoDelay(connection.stream), 0);
            }

            const std::string sent = Pattern(size);
            std::atomic<bool> echoed{false};
            // A 300000-byte write cannot finish until the far end reads, so the echo must run at
            // the same time as the write: it takes the whole block, compares it, and sends it
            // back.
            std::thread echo([&] {
                std::string received;
                echoed = connection.server->Receive(size, &received) && received == sent &&
                         connection.server->Send(received);
            });

            EXPECT_EQ(
                platform::StartWrite(connection.stream, transport.kind, sent.data(), size, &write.operation),
                0u);
            // If the write never completed, the read is not tried at all.
            const bool written = write.Arrived();
            std::string back;
            const bool read = written && ReadThrough(connection, size, &back);
            // The thread is joined before any ASSERT, because a failing ASSERT returns at once and
            // destroying a joinable thread ends the program.
            echo.join();
            ASSERT_TRUE(written);
            EXPECT_EQ(write.status, 0u);
            EXPECT_EQ(write.bytes, size) << "a write completes with its whole block";
            EXPECT_NE(write.thread, GetCurrentThreadId());
            EXPECT_EQ(write.count, 1);
            ASSERT_TRUE(echoed) << "the server did not get the block intact";
            ASSERT_TRUE(read);
            EXPECT_TRUE(back == sent) << "the echoed block came back changed";

            // A read whose bytes are already there finishes at once, and still
            // reports through the routine on a pool thread.
            ASSERT_TRUE(connection.server->Send("tail"));
            // Waiting until the 4 bytes are buffered makes the following read the case where the
            // data is there before the read starts.
            ASSERT_TRUE(WaitUntilReadable(connection));
            std::string tail;
            EXPECT_TRUE(ReadThrough(connection, 4, &tail));
            EXPECT_EQ(tail, "tail");
        }
    }
}

// Pieces of uneven sizes, and the bytes they make joined.
std::vector<platform::WriteBuffer> PiecesOf(const std::string& joined,
                                            const std::vector<std::size_t>& sizes) {
    // Each piece points into joined, and the sizes must add up to at most joined's length. The
    // pieces are valid only while joined lives.
    std::vector<platform::WriteBuffer> pieces;
    std::size_t at = 0;
    for (const std::size_t size : sizes) {
        pieces.push_back({joined.data() + at, static_cast<std::uint32_t>(size)});
        at += size;
    }
    return pieces;
}

TEST(AsyncStream, AGatheredWriteArrivesAsItsPiecesJoinedWhereverTheServerSplitsIt) {
    for (const Transport& transport : kTransports) {
        SCOPED_TRACE(transport.label);
        Completion write;
        Connection connection;
        ASSERT_TRUE(Open(transport, &connection));
        const std::uint32_t most = platform::MaxWriteBuffers(transport.kind);
        // A pipe write takes one block; a socket write gathers.
        ASSERT_EQ(most, transport.kind == StreamKind::Pipe ? 1u : platform::kMaxWriteBuffers);
        const std::vector<std::size_t> sizes =
            most == 1 ? std::vector<std::size_t>{75} : std::vector<std::size_t>{1, 16, 3, 44, 2, 9};
        const std::string joined = Pattern(75);
        const std::vector<platform::WriteBuffer> pieces = PiecesOf(joined, sizes);
        for (std::size_t split = 1; split < joined.size(); ++split) {
            SCOPED_TRACE(split);
            write.Rearm();
            ASSERT_EQ(platform::StartGatheredWrite(connection.stream, transport.kind, pieces.data(),
                                                   static_cast<std::uint32_t>(pieces.size()),
                                                   &write.operation),
                      0u);
            ASSERT_TRUE(write.Arrived());
            EXPECT_EQ(write.status, 0u);
            EXPECT_EQ(write.bytes, joined.size());
            std::string first;
            std::string rest;
            ASSERT_TRUE(connection.server->Receive(split, &first));
            ASSERT_TRUE(connection.server->Receive(joined.size() - split, &rest));
            ASSERT_EQ(first + rest, joined);
        }
        // One piece more than the transport allows is refused at the start, and no completion is
        // waited for.
        EXPECT_NE(platform::StartGatheredWrite(connection.stream, transport.kind, pieces.data(), most + 1,
                                               &write.operation),
                  0u);

        // Far beyond the buffers: the system takes it in parts, in order.
        std::vector<std::size_t> large(most, most == 1 ? 300000 : 3001);
        std::size_t total = 0;
        for (const std::size_t size : large) {
            total += size;
        }
        const std::string big = Pattern(total);
        const std::vector<platform::WriteBuffer> bigPieces = PiecesOf(big, large);
        std::string received;
        // The reader runs at the same time as the write, since a write this large completes only
        // after the far end has drained it.
        std::thread reader([&] { connection.server->Receive(total, &received); });
        write.Rearm();
        EXPECT_EQ(platform::StartGatheredWrite(connection.stream, transport.kind, bigPieces.data(), most,
                                               &write.operation),
                  0u);
        const bool arrived = write.Arrived();
        // Joined before the assertions for the same reason as the echo thread above.
        reader.join();
        ASSERT_TRUE(arrived);
        EXPECT_EQ(write.bytes, total);
        EXPECT_TRUE(received == big);
    }
}

TEST(AsyncStream, APostedCompletionRunsOnAPoolThreadWithoutATransfer) {
    for (const Transport& transport : kTransports) {
        SCOPED_TRACE(transport.label);
        Completion posted;
        Connection connection;
        ASSERT_TRUE(Open(transport, &connection));
        ASSERT_EQ(platform::PostCompletion(connection.stream, transport.kind, &posted.operation), 0u);
        ASSERT_TRUE(posted.Arrived());
        EXPECT_EQ(posted.status, 0u);
        EXPECT_EQ(posted.bytes, 0u);
        EXPECT_NE(posted.thread, GetCurrentThreadId());
        EXPECT_EQ(posted.count, 1);
        // The value is kept so that PostCompletion can be tried on it after Close has set the
        // member to kNoStream.
        const StreamHandle closed = connection.stream;
        connection.Close();
        EXPECT_NE(platform::PostCompletion(closed, transport.kind, &posted.operation), 0u)
            << "a closed stream takes none";
    }
}

TEST(AsyncStream, PendingReadReportsHowTheServerEnded) {
    using Ending = ServerEnd::Ending;
    struct Case {
        Transport transport;
        Ending ending;
        std::uint32_t status;
    };
    // A pipe server that closes its handle gives the broken-pipe status; one that only disconnects
    // gives the disconnected status. Reset is tried on sockets only.
    const Case cases[] = {
        {kTcp4, Ending::Orderly, 0}, // an orderly end: status 0 with 0 bytes
        {kTcp6, Ending::Orderly, 0},
        {kTcp4, Ending::Reset, kStatusConnectionReset},
        {kTcp6, Ending::Reset, kStatusConnectionReset},
        {kPipe, Ending::Orderly, kStatusPipeBroken}, // the server closed its end
        {kPipe, Ending::Disconnect, kStatusPipeDisconnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.transport.label) + ", ending " +
                     std::to_string(static_cast<int>(c.ending)));
        Completion read;
        Connection connection;
        ASSERT_TRUE(Open(c.transport, &connection));
        char buffer[64];
        ASSERT_EQ(
            platform::StartRead(connection.stream, c.transport.kind, buffer, sizeof(buffer), &read.operation),
            0u);
        // The read is already pending when the server ends, so its completion reports the ending.
        connection.server->End(c.ending);
        ASSERT_TRUE(read.Arrived());
        EXPECT_EQ(read.status, c.status) << std::hex << "got 0x" << read.status;
        EXPECT_EQ(read.bytes, 0u);
        EXPECT_EQ(read.count, 1);
    }
}

TEST(AsyncStream, CloseEndsAPendingReadAsCancelled) {
    for (const Transport& transport : kTransports) {
        SCOPED_TRACE(transport.label);
        Completion read;
        Connection connection;
        ASSERT_TRUE(Open(transport, &connection));
        char buffer[64];
        ASSERT_EQ(
            platform::StartRead(connection.stream, transport.kind, buffer, sizeof(buffer), &read.operation),
            0u);
        connection.Close();
        ASSERT_TRUE(read.Arrived());
        EXPECT_EQ(read.status, kStatusCancelled) << std::hex << "got 0x" << read.status;
        EXPECT_EQ(read.bytes, 0u);
        // The event is cleared so that a second delivery would set it again within
        // kNoCompletionMs; count must stay 1.
        ResetEvent(read.done);
        EXPECT_FALSE(read.Arrived(kNoCompletionMs)) << "one operation, one completion";
        EXPECT_EQ(read.count, 1);
    }
}

// A start that fails answers the error (and leaves it as the last error), and
// no completion follows it.
void ExpectFailsAtOnce(const Connection& connection, StreamHandle stream, bool read) {
    // The connection supplies only the kind; the stream is passed separately so a value that is
    // already closed can be used. A failed start must also be the last error, and it must
    // translate to a failure status.
    Completion completion;
    char buffer[16] = "abc";
    const std::uint32_t error =
        read ? platform::StartRead(stream, connection.kind, buffer, sizeof(buffer), &completion.operation)
             : platform::StartWrite(stream, connection.kind, buffer, 3, &completion.operation);
    EXPECT_NE(error, 0u) << (read ? "read" : "write");
    EXPECT_EQ(platform::LastSystemError(connection.kind), error);
    EXPECT_TRUE(IsNegative(platform::TranslateSystemError(error)));
    EXPECT_FALSE(completion.Arrived(kNoCompletionMs))
        << (read ? "read" : "write") << " completed all the same";
}

TEST(AsyncStream, StartsOnAClosedStreamFailAtOnce) {
    for (const Transport& transport : kTransports) {
        SCOPED_TRACE(transport.label);
        Connection connection;
        ASSERT_TRUE(Open(transport, &connection));
        const StreamHandle closed = connection.stream;
        connection.Close();
        ExpectFailsAtOnce(connection, closed, true);
        ExpectFailsAtOnce(connection, closed, false);
    }
}

TEST(AsyncStream, StartsOnABrokenPipeFailAtOnce) {
    Connection connection;
    ASSERT_TRUE(Open(kPipe, &connection));
    // Closing the server's handle breaks the pipe, so starts on the still-open client handle must
    // fail at the start instead of completing.
    connection.server->End(ServerEnd::Ending::Orderly);
    ExpectFailsAtOnce(connection, connection.stream, true);
    ExpectFailsAtOnce(connection, connection.stream, false);
}

// The system hands a closed handle's value to the next handle it makes: a
// second close, or a late start, must not reach that stranger.
TEST(AsyncStream, ClosedValueTakenByANewHandleIsLeftAlone) {
    Connection connection;
    ASSERT_TRUE(Open(kPipe, &connection));
    const StreamHandle closed = connection.stream;
    connection.Close();

    // Up to 256 events are created until one takes the closed value; every other event is closed
    // again. If none matched, the test stops at the ASSERT below.
    std::vector<HANDLE> events;
    HANDLE stranger = nullptr;
    for (int i = 0; i < 256 && stranger == nullptr; ++i) {
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (static_cast<StreamHandle>(reinterpret_cast<std::uintptr_t>(event)) == closed) {
            stranger = event;
        } else {
            events.push_back(event);
        }
    }
    for (HANDLE event : events) {
        CloseHandle(event);
    }
    ASSERT_NE(stranger, nullptr) << "no new handle took the closed value";

    // A late read on the reused value must fail, and a second CloseStream must leave the event
    // open; GetHandleInformation succeeds only on a handle that is still valid.
    ExpectFailsAtOnce(connection, closed, true);
    platform::CloseStream(closed, StreamKind::Pipe);
    DWORD flags = 0;
    EXPECT_NE(GetHandleInformation(stranger, &flags), FALSE) << "the second close closed a stranger's handle";
    CloseHandle(stranger);
}

TEST(AsyncStream, BusyPipeAnswers231UntilAnInstanceIsFree) {
    const std::string name = UniquePipeName();
    StreamHandle stream = kNoStream;
    // Before any server exists: 2, and WaitPipe gives up after 100 ms.
    EXPECT_EQ(platform::OpenPipe(name.c_str(), &stream), 2u) << "no such pipe yet";
    EXPECT_EQ(stream, kNoStream);
    EXPECT_FALSE(platform::WaitPipe(name.c_str(), 100));

    // Only one instance is allowed, so once the first client holds it a second open answers 231,
    // and WaitPipe times out with ERROR_SEM_TIMEOUT as the last error.
    PipeServer server(name, 1);
    ASSERT_TRUE(server.Created());
    StreamHandle first = kNoStream;
    ASSERT_EQ(platform::OpenPipe(name.c_str(), &first), 0u);
    ASSERT_TRUE(server.Accept());

    StreamHandle second = kNoStream;
    EXPECT_EQ(platform::OpenPipe(name.c_str(), &second), 231u);
    EXPECT_EQ(second, kNoStream);
    EXPECT_FALSE(platform::WaitPipe(name.c_str(), 200));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));

    // The first client leaves and the server listens again: the wait succeeds
    // and the open that follows gets the instance.
    platform::CloseStream(first, StreamKind::Pipe);
    // The server must drop the old client and listen again before WaitPipe sees a free instance.
    DisconnectNamedPipe(server.Handle());
    server.Listen();
    EXPECT_TRUE(platform::WaitPipe(name.c_str(), kWaitMs));
    EXPECT_EQ(platform::OpenPipe(name.c_str(), &second), 0u);
    EXPECT_NE(second, kNoStream);
    platform::CloseStream(second, StreamKind::Pipe);
}

// A process that creates the simulator's pipe name first must not be able to
// act as the user: the server may identify the client, never impersonate it.
TEST(AsyncStream, APipeServerCanOnlyIdentifyTheClient) {
    const std::string name = UniquePipeName();
    PipeServer server(name, 1);
    ASSERT_TRUE(server.Created());
    StreamHandle stream = kNoStream;
    ASSERT_EQ(platform::OpenPipe(name.c_str(), &stream), 0u);
    ASSERT_TRUE(server.Accept());
    // The server impersonates the sender of what it read last.
    const HANDLE client = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(stream));
    // The client writes through the system directly with its own event; FinishOverlapped waits for
    // that write and frees nothing.
    OVERLAPPED write{};
    write.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    const BOOL started = WriteFile(client, "x", 1, nullptr, &write);
    ASSERT_TRUE(FinishOverlapped(client, write, started, &written));
    CloseHandle(write.hEvent);
    std::string byte;
    ASSERT_TRUE(server.Receive(1, &byte));
    ASSERT_NE(ImpersonateNamedPipeClient(server.Handle()), FALSE) << GetLastError();
    HANDLE token = nullptr;
    // OpenAsSelf TRUE reads the thread's impersonation token. level starts at SecurityDelegation,
    // so a query that fills nothing cannot pass as SecurityIdentification.
    const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
    SECURITY_IMPERSONATION_LEVEL level = SecurityDelegation;
    DWORD length = 0;
    const BOOL queried = opened != FALSE && GetTokenInformation(token, TokenImpersonationLevel, &level,
                                                                sizeof level, &length) != FALSE;
    // The thread stops impersonating before any assertion, so a failure cannot leave the test
    // thread acting as the client.
    RevertToSelf();
    if (token != nullptr) {
        CloseHandle(token);
    }
    platform::CloseStream(stream, StreamKind::Pipe);
    ASSERT_TRUE(queried) << GetLastError();
    // Wine's ntdll exports wine_get_version, which is how the test detects running under Wine.
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr) {
        GTEST_SKIP() << "Wine grants every pipe server impersonation, whatever the client asked (level "
                     << level << ")";
    }
    EXPECT_EQ(level, SecurityIdentification);
}

TEST(AsyncStream, FailedTcpConnectAnswersTheErrorAndNoStream) {
    std::string closedPort;
    {
        // The listener is closed at the end of this block, leaving a port on which nothing
        // listens.
        Listener listener(AF_INET);
        ASSERT_TRUE(listener.Listening());
        closedPort = listener.Port();
    }
    struct Case {
        std::uint32_t family;
        const char* address;
        std::uint32_t error; // 0: any error
    };
    const Case cases[] = {
        {AF_INET, "127.0.0.1", WSAECONNREFUSED}, // nothing listens there any more
        {AF_INET, "::1", 0},                     // an address of the other family
        {AF_INET6, "127.0.0.1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // A value other than kNoStream, so the test sees that a failed connect resets it.
        StreamHandle stream = 12345;
        const std::uint32_t error = platform::ConnectTcp(c.family, c.address, closedPort.c_str(), &stream);
        if (c.error != 0) {
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_NE(error, 0u);
        }
        EXPECT_EQ(stream, kNoStream);
    }
}

// The event set on an operation is the system's to signal: it is reset when
// an operation starts and set when it completes, and it survives a reset of
// the operation.
TEST(AsyncStream, OperationEventFollowsEachCompletion) {
    const platform::EventHandle event = platform::CreateManualResetEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(platform::WaitForEvent(event, 0));
    platform::SignalEvent(event);
    EXPECT_TRUE(platform::WaitForEvent(event, 0));
    EXPECT_TRUE(platform::WaitForEvent(event, 0)) << "a manual-reset event stays signalled";

    Completion read;
    // The event was signalled just above, so the check after StartRead shows that the start reset
    // it. It is set before Open, and Rearm in each pass resets the operation but must keep the
    // event.
    platform::SetOperationEvent(read.operation, event);
    Connection connection;
    ASSERT_TRUE(Open(kPipe, &connection));
    char buffer[8];
    for (const char* text : {"one", "two"}) {
        SCOPED_TRACE(text);
        read.Rearm();
        ASSERT_EQ(
            platform::StartRead(connection.stream, StreamKind::Pipe, buffer, sizeof(buffer), &read.operation),
            0u);
        EXPECT_FALSE(platform::WaitForEvent(event, 0)) << "the start did not reset the event";
        ASSERT_TRUE(connection.server->Send(text));
        ASSERT_TRUE(read.Arrived());
        EXPECT_TRUE(platform::WaitForEvent(event, kWaitMs));
        // Each text is 3 bytes in an 8-byte buffer, so the completion's byte count alone decides
        // how much of the buffer is compared.
        EXPECT_EQ(std::string(buffer, read.bytes), text);
    }
    connection.Close();
    platform::CloseEvent(event);
}

TEST(AsyncStream, PostWindowMessageReachesTheQueue) {
    MSG message{};
    // A thread has no message queue until it first calls a message function, and without one the
    // post would be lost.
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE); // gives this thread its queue
    // No window: the message goes to the calling thread's own queue.
    platform::PostWindowMessage(nullptr, WM_APP + 7, 0x1234, -5);
    ASSERT_NE(PeekMessageA(&message, nullptr, WM_APP + 7, WM_APP + 7, PM_REMOVE), FALSE);
    EXPECT_EQ(message.wParam, 0x1234u);
    EXPECT_EQ(message.lParam, -5);
}

// A client posts its next read from the completion of the last one. Closing
// the stream meanwhile must end the chain: every start that answered 0 gets
// exactly one completion, and none succeeds once CloseStream has returned.
struct Chain {
    // operation must stay the first member: Continue finds the chain at the operation's address.
    IoOperation operation{};
    StreamHandle stream = kNoStream;
    StreamKind kind = StreamKind::Pipe;
    char buffer[256] = {};
    std::atomic<int> starts{0};
    std::atomic<int> completions{0};
    // Counts starts that succeeded after closed was set. closed is set only after CloseStream has
    // returned, so this must stay 0.
    std::atomic<int> startsAfterClose{0};
    std::atomic<bool> closed{false};
    HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    bool Post() {
        // The flag is read before the start, so a start counted as after the close really began
        // after CloseStream returned.
        const bool closedBefore = closed;
        platform::ResetIoOperation(operation);
        if (platform::StartRead(stream, kind, buffer, sizeof(buffer), &operation) != 0) {
            return false;
        }
        starts.fetch_add(1);
        if (closedBefore) {
            startsAfterClose.fetch_add(1);
        }
        return true;
    }
};
static_assert(std::is_standard_layout_v<Chain>, "the routine finds the chain at the operation's address");

// Each completion is counted. A successful read of at least one byte posts the next read. An
// error, an end of stream or a start that fails ends the chain by setting ended exactly once.
void Continue(std::uint32_t status, std::uint32_t bytes, IoOperation* operation) {
    auto* chain = reinterpret_cast<Chain*>(operation);
    chain->completions.fetch_add(1);
    if (status == 0 && bytes > 0 && chain->Post()) {
        return;
    }
    SetEvent(chain->ended);
}

TEST(AsyncStream, CloseEndsAChainOfReadsPostedFromCompletions) {
    for (const Transport& transport : {kPipe, kTcp4}) {
        SCOPED_TRACE(transport.label);
        Chain chain;
        Connection connection;
        ASSERT_TRUE(Open(transport, &connection, Continue));
        chain.stream = connection.stream;
        chain.kind = transport.kind;

        std::atomic<bool> stop{false};
        // Sends 100-byte chunks until stop is set, a send fails, or 100000 chunks have gone out,
        // keeping the chain fed.
        std::thread feeder([&] {
            const std::string chunk(100, 'x');
            for (int i = 0; i < 100000 && !stop && connection.server->Send(chunk); ++i) {
            }
        });
        ASSERT_TRUE(chain.Post());
        // Waits about 1 ms per pass, for at most about kWaitMs, until 50 completions, so the close
        // meets a chain that is running.
        for (DWORD waited = 0; chain.completions < 50 && waited < kWaitMs; waited += 1) {
            Sleep(1);
        }
        EXPECT_GE(chain.completions, 50) << "the chain did not get going";
        connection.Close();
        chain.closed = true;
        const bool ended = WaitForSingleObject(chain.ended, kWaitMs) == WAIT_OBJECT_0;
        // The client's close makes the server's sends fail, which ends the feeder.
        stop = true;
        feeder.join();
        ASSERT_TRUE(ended);
        // Every start that answered 0, including the first one from the test thread, got exactly
        // one completion.
        EXPECT_EQ(chain.completions, chain.starts);
        EXPECT_EQ(chain.startsAfterClose, 0);
        CloseHandle(chain.ended);
    }
}

} // namespace
