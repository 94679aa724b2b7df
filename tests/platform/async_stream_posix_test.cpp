// The Linux stream service: transfers complete on its own thread with the
// statuses of the client's tables, closed streams take no more work, and errno
// values are translated by one table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/async_stream.h"
#include "tests/support/server_end.h"

using platform::StreamEndpoint;
using testsupport::ServerEnd;

namespace {

// One completion as the service's routine reported it. NextCompletion hands these out in the order
// Record queued them, and the tests tell operations apart by the operation's address.
struct Done {
    std::uint32_t status;
    std::uint32_t bytes;
    platform::IoOperation* operation;
};

// DoneLock guards the queue and the three hold flags below. DoneSignal is shared by every wait in
// the file (a completion queued, the held completion reached, the hold released), which is why
// each change notifies all waiters.
std::mutex DoneLock;
std::condition_variable DoneSignal;
std::deque<Done> Completed;

// The completion of this operation holds the service thread until Released.
platform::IoOperation* HeldOperation = nullptr;
bool Holding = false;
bool Released = false;

// The completion routine bound in SetUp, run on the service thread. For HeldOperation it announces
// Holding and then blocks that thread until Released. The wait gives up DoneLock, so the test can
// set Released. The held completion is queued only after the release, so it always comes before
// any completion the thread delivers later.
void Record(std::uint32_t status, std::uint32_t bytes, platform::IoOperation* operation) {
    std::unique_lock<std::mutex> lock(DoneLock);
    if (operation == HeldOperation) {
        Holding = true;
        DoneSignal.notify_all();
        DoneSignal.wait(lock, [] { return Released; });
    }
    Completed.push_back({status, bytes, operation});
    DoneSignal.notify_all();
}

// Returns false when nothing was queued within timeoutMs. A 200 ms limit is used to show that no
// completion follows; the default 10 s limit keeps a lost completion from hanging the test.
bool NextCompletion(Done* done, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(DoneLock);
    if (!DoneSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return !Completed.empty(); })) {
        return false;
    }
    *done = Completed.front();
    Completed.pop_front();
    return true;
}

// Each test gets a stream that is open or connected, bound to Record, and accepted by a server end
// of the chosen kind.
class Stream : public ::testing::TestWithParam<StreamEndpoint> {
protected:
    void SetUp() override {
        // The queue is global and outlives each test. A completion from the previous test's close
        // would otherwise be taken as this test's first.
        Completed.clear();
        ASSERT_TRUE(server.Listening());
        // A pipe is opened by the server's Port under the local pipe prefix; TCP connects to the
        // server's family, address and port. Any nonzero answer fails the set-up.
        const std::uint32_t error =
            GetParam() == StreamEndpoint::Pipe
                ? platform::OpenPipe(("\\\\.\\pipe\\" + server.Port()).c_str(), &stream)
                : platform::ConnectTcp(server.Family(), server.Address().c_str(), server.Port().c_str(),
                                       &stream);
        ASSERT_EQ(error, 0u);
        ASSERT_TRUE(platform::BindCompletion(stream, Kind(), &Record));
        ASSERT_TRUE(server.Accept());
    }

    // TheServerGoingAwayEndsThePendingRead calls TearDown and SetUp itself to get a fresh
    // connection in the middle of a test.
    void TearDown() override { platform::CloseStream(stream, Kind()); }

    platform::StreamKind Kind() const {
        return GetParam() == StreamEndpoint::Pipe ? platform::StreamKind::Pipe : platform::StreamKind::Socket;
    }

    // Built from GetParam before SetUp runs, so the server already listens when SetUp checks it.
    ServerEnd server{GetParam()};
    platform::StreamHandle stream = platform::kNoStream;
    // These addresses are what each completion reports, so a test can tell a read's completion
    // from a write's.
    platform::IoOperation readOperation{};
    platform::IoOperation writeOperation{};
    std::uint8_t buffer[64] = {};
};

TEST_P(Stream, WritesAndReadsCompleteOnTheServiceThread) {
    const std::uint8_t data[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(platform::StartWrite(stream, Kind(), data, 5, &writeOperation), 0u);
    Done done{};
    ASSERT_TRUE(NextCompletion(&done));
    EXPECT_EQ(done.status, 0u);
    EXPECT_EQ(done.bytes, 5u);
    EXPECT_EQ(done.operation, &writeOperation);
    std::vector<std::uint8_t> received;
    ASSERT_TRUE(server.Read(5, &received));
    EXPECT_EQ(received, std::vector<std::uint8_t>(data, data + 5));

    // The read is started before the server writes and completes with the 3 bytes that arrived,
    // not with a full 64-byte buffer.
    ASSERT_EQ(platform::StartRead(stream, Kind(), buffer, sizeof buffer, &readOperation), 0u);
    ASSERT_TRUE(server.Write({9, 8, 7}));
    ASSERT_TRUE(NextCompletion(&done));
    EXPECT_EQ(done.status, 0u);
    EXPECT_EQ(done.bytes, 3u);
    EXPECT_EQ(done.operation, &readOperation);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(buffer[2], 7);
}

// As on Windows, a write is started in the caller's thread: its bytes leave
// even while the service thread is busy, which delivers the completion later.
TEST_P(Stream, AWriteLeavesFromTheCallerWhileTheServiceThreadIsBusy) {
    // A posted operation whose completion keeps the service thread busy for as long as the test
    // needs.
    platform::IoOperation held{};
    {
        std::lock_guard<std::mutex> lock(DoneLock);
        HeldOperation = &held;
        Holding = Released = false;
    }
    // The posted completion reaches Record on the service thread and blocks there. Waiting for
    // Holding makes sure the thread is busy before the write starts.
    ASSERT_EQ(platform::PostCompletion(stream, Kind(), &held), 0u);
    {
        std::unique_lock<std::mutex> lock(DoneLock);
        ASSERT_TRUE(DoneSignal.wait_for(lock, std::chrono::seconds(10), [] { return Holding; }));
    }
    const std::uint8_t data[4] = {4, 3, 2, 1};
    ASSERT_EQ(platform::StartWrite(stream, Kind(), data, 4, &writeOperation), 0u);
    std::vector<std::uint8_t> received;
    // A 2000 ms limit while the service thread is still blocked: if the write's bytes depended on
    // that thread, they would not arrive and arrived would be false.
    const bool arrived = server.Read(4, &received, 2000);
    {
        // The hold is released before the assertion, because a failing ASSERT returns at once and
        // would leave the service thread blocked.
        std::lock_guard<std::mutex> lock(DoneLock);
        Released = true;
        HeldOperation = nullptr;
        DoneSignal.notify_all();
    }
    ASSERT_TRUE(arrived) << "the bytes waited for the service thread";
    EXPECT_EQ(received, std::vector<std::uint8_t>(data, data + 4));
    // The held completion was queued first and the write's completion after it, because Record
    // queues only after the release.
    Done done{};
    ASSERT_TRUE(NextCompletion(&done));
    EXPECT_EQ(done.operation, &held);
    ASSERT_TRUE(NextCompletion(&done));
    EXPECT_EQ(done.operation, &writeOperation);
    EXPECT_EQ(done.status, 0u);
    EXPECT_EQ(done.bytes, 4u);
}

// A write after the server reset the connection reports the reset, not the
// broken pipe that a second try would meet.
TEST(StreamReset, AWriteAfterAResetReportsTheReset) {
    // This test is not parameterised and uses TCP only, since only a socket can be reset.
    ServerEnd server{StreamEndpoint::Tcp4};
    ASSERT_TRUE(server.Listening());
    platform::StreamHandle stream = platform::kNoStream;
    ASSERT_EQ(platform::ConnectTcp(server.Family(), server.Address().c_str(), server.Port().c_str(), &stream),
              0u);
    ASSERT_TRUE(platform::BindCompletion(stream, platform::StreamKind::Socket, &Record));
    ASSERT_TRUE(server.Accept());
    // The queue is cleared after the reset, because this test has no SetUp to clear it.
    server.CloseReset();
    Completed.clear();
    platform::IoOperation operation{};
    const std::uint8_t data[1] = {7};
    ASSERT_EQ(platform::StartWrite(stream, platform::StreamKind::Socket, data, 1, &operation), 0u);
    Done done{};
    ASSERT_TRUE(NextCompletion(&done));
    // The status the table gives ECONNRESET, with nothing written.
    EXPECT_EQ(done.status, 0xC000020Du);
    EXPECT_EQ(done.bytes, 0u);
    platform::CloseStream(stream, platform::StreamKind::Socket);
}

TEST_P(Stream, TheServerGoingAwayEndsThePendingRead) {
    // The first pass closes the server in order, the second resets it. A pipe has no reset, so the
    // pipe runs only the first pass.
    for (const bool reset : {false, true}) {
        if (reset && GetParam() == StreamEndpoint::Pipe) {
            continue;
        }
        SCOPED_TRACE(reset);
        // The first pass left the server closed, so the second pass needs a new connection.
        if (reset) {
            TearDown();
            SetUp();
        }
        ASSERT_EQ(platform::StartRead(stream, Kind(), buffer, sizeof buffer, &readOperation), 0u);
        if (reset) {
            server.CloseReset();
        } else {
            server.CloseOrderly();
        }
        Done done{};
        ASSERT_TRUE(NextCompletion(&done));
        EXPECT_EQ(done.bytes, 0u);
        // A pipe reports the status the table gives EPIPE. A TCP reset reports the ECONNRESET
        // status. An orderly TCP close ends the read with status 0 and 0 bytes.
        const std::uint32_t expected = GetParam() == StreamEndpoint::Pipe ? 0xC000014Bu
                                       : reset                            ? 0xC000020Du
                                                                          : 0u;
        EXPECT_EQ(done.status, expected);
    }
}

TEST_P(Stream, AClosedStreamCancelsItsReadOnceAndTakesNoMoreWork) {
    ASSERT_EQ(platform::StartRead(stream, Kind(), buffer, sizeof buffer, &readOperation), 0u);
    // writeOperation serves here only as a second operation: one read may be pending per stream,
    // and the second start is refused.
    EXPECT_NE(platform::StartRead(stream, Kind(), buffer, sizeof buffer, &writeOperation), 0u)
        << "one read at a time";
    platform::CloseStream(stream, Kind());
    Done done{};
    ASSERT_TRUE(NextCompletion(&done));
    // The status the table gives ECANCELED, delivered once for the pending read.
    EXPECT_EQ(done.status, 0xC0000120u);
    EXPECT_EQ(done.operation, &readOperation);
    EXPECT_NE(platform::StartRead(stream, Kind(), buffer, sizeof buffer, &readOperation), 0u);
    EXPECT_NE(platform::StartWrite(stream, Kind(), buffer, 1, &writeOperation), 0u);
    EXPECT_FALSE(NextCompletion(&done, 200)) << "nothing follows a start that failed";
    // The close must reach the peer as well.
    EXPECT_TRUE(server.WaitForPeerClose());
}

// Pieces of uneven sizes, each byte telling its piece and place.
std::vector<std::vector<std::uint8_t>> Pieces(const std::vector<std::uint32_t>& sizes) {
    std::vector<std::vector<std::uint8_t>> pieces;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::vector<std::uint8_t> piece(sizes[i]);
        for (std::size_t j = 0; j < piece.size(); ++j) {
            piece[j] = static_cast<std::uint8_t>(i * 31 + j * 7);
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// Each WriteBuffer points into pieces, which must outlive the list. joined receives the bytes the
// server should read, in order.
std::vector<platform::WriteBuffer> ListOf(const std::vector<std::vector<std::uint8_t>>& pieces,
                                          std::vector<std::uint8_t>* joined) {
    std::vector<platform::WriteBuffer> list;
    for (const auto& piece : pieces) {
        list.push_back({piece.data(), static_cast<std::uint32_t>(piece.size())});
        joined->insert(joined->end(), piece.begin(), piece.end());
    }
    return list;
}

// The pieces total 1+16+3+44+2+9 = 75 bytes. The split runs over 1 to 74, and each write is read
// in full before the next, so the stream stays aligned.
TEST_P(Stream, AGatheredWriteArrivesAsItsPiecesJoinedWhereverTheServerSplitsIt) {
    const auto pieces = Pieces({1, 16, 3, 44, 2, 9});
    std::vector<std::uint8_t> joined;
    const std::vector<platform::WriteBuffer> list = ListOf(pieces, &joined);
    for (std::size_t split = 1; split < joined.size(); ++split) {
        SCOPED_TRACE(split);
        ASSERT_EQ(platform::StartGatheredWrite(stream, Kind(), list.data(),
                                               static_cast<std::uint32_t>(list.size()), &writeOperation),
                  0u);
        Done done{};
        ASSERT_TRUE(NextCompletion(&done));
        EXPECT_EQ(done.status, 0u);
        EXPECT_EQ(done.bytes, joined.size());
        std::vector<std::uint8_t> first;
        std::vector<std::uint8_t> rest;
        ASSERT_TRUE(server.Read(split, &first));
        ASSERT_TRUE(server.Read(joined.size() - split, &rest));
        first.insert(first.end(), rest.begin(), rest.end());
        ASSERT_EQ(first, joined);
    }
}

// Far more than the socket buffers hold: the write goes out in many partial
// sends that end inside pieces, and must go on from the right byte each time.
TEST_P(Stream, AGatheredWriteLargerThanTheBuffersGoesOnWherePartialSendsStopped) {
    std::vector<std::uint32_t> sizes;
    // The modulo binds before the addition, so the sizes run from 40009 to 41021 bytes: about 40
    // KB for each of the kMaxWriteBuffers pieces.
    for (std::uint32_t i = 0; i < platform::kMaxWriteBuffers; ++i) {
        sizes.push_back(40009 + i * 97 % 1013);
    }
    const auto pieces = Pieces(sizes);
    std::vector<std::uint8_t> joined;
    const std::vector<platform::WriteBuffer> list = ListOf(pieces, &joined);
    ASSERT_EQ(platform::StartGatheredWrite(stream, Kind(), list.data(),
                                           static_cast<std::uint32_t>(list.size()), &writeOperation),
              0u);
    std::vector<std::uint8_t> received;
    while (received.size() < joined.size()) {
        // A slow reader: small reads, so the writer meets a full buffer again and again.
        std::vector<std::uint8_t> chunk;
        // At most 3001 bytes per read, and never more than what is still due, so the last read
        // does not wait for bytes that will never come.
        ASSERT_TRUE(server.Read(std::min<std::size_t>(3001, joined.size() - received.size()), &chunk));
        received.insert(received.end(), chunk.begin(), chunk.end());
    }
    // The bytes are checked before the completion, which can only come once the reader has taken
    // everything.
    EXPECT_TRUE(received == joined);
    Done done{};
    ASSERT_TRUE(NextCompletion(&done));
    EXPECT_EQ(done.status, 0u);
    EXPECT_EQ(done.bytes, joined.size());
}

TEST_P(Stream, APostedCompletionComesBackWithoutATransferOrIsCancelledByTheClose) {
    platform::IoOperation posted{};
    ASSERT_EQ(platform::PostCompletion(stream, Kind(), &posted), 0u);
    Done done{};
    ASSERT_TRUE(NextCompletion(&done));
    EXPECT_EQ(done.status, 0u);
    EXPECT_EQ(done.bytes, 0u);
    EXPECT_EQ(done.operation, &posted);

    // Posted just before the close: it comes back once, done or cancelled.
    ASSERT_EQ(platform::PostCompletion(stream, Kind(), &posted), 0u);
    platform::CloseStream(stream, Kind());
    ASSERT_TRUE(NextCompletion(&done));
    EXPECT_EQ(done.operation, &posted);
    EXPECT_TRUE(done.status == 0u || done.status == 0xC0000120u) << done.status;
    EXPECT_NE(platform::PostCompletion(stream, Kind(), &posted), 0u) << "a closed stream takes none";
    EXPECT_FALSE(NextCompletion(&done, 200));
}

TEST_P(Stream, AGatheredWriteOfNoPiecesOrTooManyIsRefused) {
    const std::uint8_t byte = 1;
    // kMaxWriteBuffers + 1 entries, so both a count of zero and a count one above the limit can be
    // passed with real buffers.
    std::vector<platform::WriteBuffer> list(platform::kMaxWriteBuffers + 1, platform::WriteBuffer{&byte, 1});
    EXPECT_NE(platform::StartGatheredWrite(stream, Kind(), list.data(), 0, &writeOperation), 0u);
    EXPECT_NE(platform::StartGatheredWrite(stream, Kind(), list.data(), platform::kMaxWriteBuffers + 1,
                                           &writeOperation),
              0u);
    Done done{};
    EXPECT_FALSE(NextCompletion(&done, 200)) << "nothing follows a start that failed";
}

// Every TEST_P runs once per endpoint: pipe, TCP over IPv4, TCP over IPv6.
INSTANTIATE_TEST_SUITE_P(Kinds, Stream,
                         ::testing::Values(StreamEndpoint::Pipe, StreamEndpoint::Tcp4, StreamEndpoint::Tcp6));

// A remote host, a local pipe that nobody serves, and a string that is no pipe name all answer 2,
// and the stream is reset to kNoStream from its starting value of 42.
TEST(StreamOpen, PipesThatCannotBeReachedAreNotFound) {
    platform::StreamHandle stream = 42;
    EXPECT_EQ(platform::OpenPipe("\\\\faraway\\pipe\\Microsoft Flight Simulator\\SimConnect", &stream), 2u);
    EXPECT_EQ(stream, platform::kNoStream);
    EXPECT_EQ(platform::OpenPipe("\\\\.\\pipe\\pitchwork-nobody-serves-this", &stream), 2u);
    EXPECT_EQ(platform::OpenPipe("not a pipe name", &stream), 2u);
}

TEST(StatusTable, ErrnoValuesBecomeTheClientsStatuses) {
    const std::pair<int, std::uint32_t> cases[] = {
        {0, 0u},
        {ECONNRESET, 0xC000020Du},
        {EPIPE, 0xC000014Bu},
        {ECANCELED, 0xC0000120u},
        {EBADF, 0xC0000008u},
        // Common errors keep their meaning; as the HRESULT form of their number
        // they would read as another error (EIO as E_ACCESSDENIED).
        {EIO, 0xC0000185u},          // STATUS_IO_DEVICE_ERROR
        {EACCES, 0xC0000022u},       // STATUS_ACCESS_DENIED
        {EINVAL, 0xC000000Du},       // STATUS_INVALID_PARAMETER
        {ENOENT, 0xC0000034u},       // STATUS_OBJECT_NAME_NOT_FOUND
        {EAGAIN, 0xC00000D8u},       // STATUS_CANT_WAIT
        {ETIMEDOUT, 0xC00000B5u},    // STATUS_IO_TIMEOUT
        {ECONNREFUSED, 0xC0000236u}, // STATUS_CONNECTION_REFUSED
        {EHOSTUNREACH, 0xC000023Du}, // STATUS_HOST_UNREACHABLE
        {ENETUNREACH, 0xC000023Cu},  // STATUS_NETWORK_UNREACHABLE
        {EDOM, 0x80070021u},         // no twin: the HRESULT form
    };
    for (const auto& [error, status] : cases) {
        EXPECT_EQ(platform::TranslateSystemError(static_cast<std::uint32_t>(error)), status) << error;
    }
    // Every errno from 1 to 199 must become a failure status: one with the high bit set, whether
    // the value is a twin status or the HRESULT form.
    for (std::uint32_t error = 1; error < 200; ++error) {
        EXPECT_LT(static_cast<std::int32_t>(platform::TranslateSystemError(error)), 0) << error;
    }
}

} // namespace
