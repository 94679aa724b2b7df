// The client tests' server end: every call that waits for the client ends in
// time and fails when the client stays silent or keeps its end open, so a
// client that misbehaves fails a test instead of hanging it.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/server_end.h"

using platform::StreamEndpoint;
using testsupport::ServerEnd;

namespace {

class ServerEndTest : public ::testing::TestWithParam<StreamEndpoint> {
protected:
    std::unique_ptr<platform::StreamConnection> ConnectTo(const ServerEnd& server) {
        return GetParam() == StreamEndpoint::Pipe
                   ? platform::ConnectPipe("\\\\.\\pipe\\" + server.Port(), 10000)
                   : platform::ConnectTcp(GetParam(), static_cast<std::uint16_t>(std::stoul(server.Port())));
    }
};

TEST_P(ServerEndTest, ASilentClientRunsOutOfTimeAndAnOrderlyOneDoesNot) {
    ServerEnd server(GetParam());
    ASSERT_TRUE(server.Listening());
    EXPECT_FALSE(server.Accept(100)) << "nobody connected";

    ServerEnd silent(GetParam());
    ASSERT_TRUE(silent.Listening());
    const auto quiet = ConnectTo(silent);
    ASSERT_NE(quiet, nullptr);
    ASSERT_TRUE(silent.Accept());
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(quiet->Write("ab", 2));
    EXPECT_FALSE(silent.Read(3, &bytes, 100)) << "one byte short";
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'a', 'b'}));

    ServerEnd open(GetParam());
    ASSERT_TRUE(open.Listening());
    const auto client = ConnectTo(open);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(open.Accept());
    EXPECT_FALSE(open.WaitForPeerClose(100)) << "the client's end is still open";

    ServerEnd orderly(GetParam());
    ASSERT_TRUE(orderly.Listening());
    const auto closing = ConnectTo(orderly);
    ASSERT_NE(closing, nullptr);
    ASSERT_TRUE(orderly.Accept());
    ASSERT_TRUE(closing->Write("xyz", 3));
    EXPECT_TRUE(orderly.Read(2, &bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'x', 'y'}));
    EXPECT_TRUE(orderly.Write({7}));
    std::uint8_t echo = 0;
    EXPECT_EQ(closing->Read(&echo, 1), 1);
    EXPECT_EQ(echo, 7);
    closing->Close(false);
    EXPECT_TRUE(orderly.WaitForPeerClose());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServerEndTest,
                         ::testing::Values(StreamEndpoint::Pipe, StreamEndpoint::Tcp4, StreamEndpoint::Tcp6));

} // namespace
