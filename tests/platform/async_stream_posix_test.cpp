// The Linux stream service: transfers complete on its own thread with the
// statuses of the client's tables, closed streams take no more work, and errno
// values are translated by one table.

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/async_stream.h"
#include "tests/support/server_end.h"

using platform::StreamEndpoint;
using testsupport::ServerEnd;

namespace {

struct Done {
    std::uint32_t status;
    std::uint32_t bytes;
    platform::IoOperation* operation;
};

std::mutex DoneLock;
std::condition_variable DoneSignal;
std::deque<Done> Completed;

void Record(std::uint32_t status, std::uint32_t bytes, platform::IoOperation* operation) {
    std::lock_guard<std::mutex> lock(DoneLock);
    Completed.push_back({status, bytes, operation});
    DoneSignal.notify_all();
}

bool NextCompletion(Done* done, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(DoneLock);
    if (!DoneSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return !Completed.empty(); })) {
        return false;
    }
    *done = Completed.front();
    Completed.pop_front();
    return true;
}

class Stream : public ::testing::TestWithParam<StreamEndpoint> {
protected:
    void SetUp() override {
        Completed.clear();
        ASSERT_TRUE(server.Listening());
        const std::uint32_t error =
            GetParam() == StreamEndpoint::Pipe
                ? platform::OpenPipe(("\\\\.\\pipe\\" + server.Port()).c_str(), &stream)
                : platform::ConnectTcp(server.Family(), server.Address().c_str(), server.Port().c_str(),
                                       &stream);
        ASSERT_EQ(error, 0u);
        ASSERT_TRUE(platform::BindCompletion(stream, Kind(), &Record));
        ASSERT_TRUE(server.Accept());
    }

    void TearDown() override { platform::CloseStream(stream, Kind()); }

    platform::StreamKind Kind() const {
        return GetParam() == StreamEndpoint::Pipe ? platform::StreamKind::Pipe : platform::StreamKind::Socket;
    }

    ServerEnd server{GetParam()};
    platform::StreamHandle stream = platform::kNoStream;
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

    ASSERT_EQ(platform::StartRead(stream, Kind(), buffer, sizeof buffer, &readOperation), 0u);
    ASSERT_TRUE(server.Write({9, 8, 7}));
    ASSERT_TRUE(NextCompletion(&done));
    EXPECT_EQ(done.status, 0u);
    EXPECT_EQ(done.bytes, 3u);
    EXPECT_EQ(done.operation, &readOperation);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(buffer[2], 7);
}

TEST_P(Stream, TheServerGoingAwayEndsThePendingRead) {
    for (const bool reset : {false, true}) {
        if (reset && GetParam() == StreamEndpoint::Pipe) {
            continue;
        }
        SCOPED_TRACE(reset);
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
        const std::uint32_t expected = GetParam() == StreamEndpoint::Pipe ? 0xC000014Bu
                                       : reset                            ? 0xC000020Du
                                                                          : 0u;
        EXPECT_EQ(done.status, expected);
    }
}

TEST_P(Stream, AClosedStreamCancelsItsReadOnceAndTakesNoMoreWork) {
    ASSERT_EQ(platform::StartRead(stream, Kind(), buffer, sizeof buffer, &readOperation), 0u);
    EXPECT_NE(platform::StartRead(stream, Kind(), buffer, sizeof buffer, &writeOperation), 0u)
        << "one read at a time";
    platform::CloseStream(stream, Kind());
    Done done{};
    ASSERT_TRUE(NextCompletion(&done));
    EXPECT_EQ(done.status, 0xC0000120u);
    EXPECT_EQ(done.operation, &readOperation);
    EXPECT_NE(platform::StartRead(stream, Kind(), buffer, sizeof buffer, &readOperation), 0u);
    EXPECT_NE(platform::StartWrite(stream, Kind(), buffer, 1, &writeOperation), 0u);
    EXPECT_FALSE(NextCompletion(&done, 200)) << "nothing follows a start that failed";
    EXPECT_TRUE(server.WaitForPeerClose());
}

INSTANTIATE_TEST_SUITE_P(Kinds, Stream,
                         ::testing::Values(StreamEndpoint::Pipe, StreamEndpoint::Tcp4, StreamEndpoint::Tcp6));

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
    for (std::uint32_t error = 1; error < 200; ++error) {
        EXPECT_LT(static_cast<std::int32_t>(platform::TranslateSystemError(error)), 0) << error;
    }
}

} // namespace
