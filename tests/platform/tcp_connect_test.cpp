// A connect to a local port where nothing listens: refused, and at once (the
// simulator's ports are tried in turn at start-up and every two seconds
// after). The time is shown, not judged.
#include "platform/async_stream.h"
#include "platform/status_codes.h"
#include "platform/stream_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

namespace {

TEST(TcpConnect, AClosedLocalPortIsRefused) {
    struct Case {
        platform::StreamEndpoint endpoint;
        std::uint32_t family;
        const char* address;
    };
    const Case cases[] = {
        {platform::StreamEndpoint::Tcp6, 23, "::1"},
        {platform::StreamEndpoint::Tcp4, 2, "127.0.0.1"},
    };
    ASSERT_TRUE(platform::StartSockets());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // A port that was just free and is closed again.
        std::string error;
        std::unique_ptr<platform::StreamListener> listener = platform::ListenTcp(c.endpoint, 0, &error);
        ASSERT_TRUE(listener) << error;
        const std::string port = std::to_string(listener->Port());
        listener->Stop();
        listener.reset();

        platform::StreamHandle stream = 0;
        const auto start = std::chrono::steady_clock::now();
        const std::uint32_t result = platform::ConnectTcp(c.family, c.address, port.c_str(), &stream);
        const auto took = std::chrono::steady_clock::now() - start;

        EXPECT_EQ(platform::TranslateSystemError(result), platform::kStatusConnectionRefused) << result;
        EXPECT_EQ(stream, platform::kNoStream);
        std::cout << c.address << " port " << port << " refused after "
                  << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";
    }
}

} // namespace
