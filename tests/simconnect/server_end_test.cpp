// The client tests' server end: every call that waits for the client ends in
// time and fails when the client stays silent or keeps its end open, so a
// client that misbehaves fails a test instead of hanging it.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/server_end.h"

using platform::StreamEndpoint;
using testsupport::ServerEnd;

namespace {

// A server end with a client connected and accepted; client is null when either failed.
struct Connected {
    explicit Connected(StreamEndpoint endpoint) : server(endpoint) {
        if (!server.Listening()) {
            return;
        }
        client = endpoint == StreamEndpoint::Pipe
                     ? platform::ConnectPipe("\\\\.\\pipe\\" + server.Port(), 10000)
                     : platform::ConnectTcp(endpoint, static_cast<std::uint16_t>(std::stoul(server.Port())));
        if (client != nullptr && !server.Accept()) {
            client.reset();
        }
    }

    ServerEnd server;
    std::unique_ptr<platform::StreamConnection> client;
};

class ServerEndTest : public ::testing::TestWithParam<StreamEndpoint> {};

TEST_P(ServerEndTest, ASilentClientRunsOutOfTimeAndAnOrderlyOneDoesNot) {
    ServerEnd lonely(GetParam());
    ASSERT_TRUE(lonely.Listening());
    EXPECT_FALSE(lonely.Accept(100)) << "nobody connected";

    Connected silent(GetParam());
    ASSERT_NE(silent.client, nullptr);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(silent.client->Write("ab", 2));
    EXPECT_FALSE(silent.server.Read(3, &bytes, 100)) << "one byte short";
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'a', 'b'}));

    Connected open(GetParam());
    ASSERT_NE(open.client, nullptr);
    EXPECT_FALSE(open.server.WaitForPeerClose(100)) << "the client's end is still open";

    Connected orderly(GetParam());
    ASSERT_NE(orderly.client, nullptr);
    ASSERT_TRUE(orderly.client->Write("xyz", 3));
    EXPECT_TRUE(orderly.server.Read(2, &bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'x', 'y'}));
    EXPECT_TRUE(orderly.server.Write({7}));
    std::uint8_t echo = 0;
    EXPECT_EQ(orderly.client->Read(&echo, 1), 1);
    EXPECT_EQ(echo, 7);
    orderly.client->Close(false);
    EXPECT_TRUE(orderly.server.WaitForPeerClose());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServerEndTest,
                         ::testing::Values(StreamEndpoint::Pipe, StreamEndpoint::Tcp4, StreamEndpoint::Tcp6));

} // namespace
