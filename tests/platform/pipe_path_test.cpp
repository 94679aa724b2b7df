#include "platform/pipe_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class PipePath : public testing::Test {
protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1); }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
};

TEST_F(PipePath, MapsLocalPipesIntoThePrivateFolder) {
    struct Case {
        const char* pipe;
        const char* path;
    };
    const Case cases[] = {
        {"\\\\.\\pipe\\Microsoft Flight Simulator\\SimConnect",
         "/run/user/4242/pitchwork/Microsoft Flight Simulator%5CSimConnect"},
        {"\\\\\\PIPE\\plain", "/run/user/4242/pitchwork/plain"},
        {"\\\\.\\pipe\\..", "/run/user/4242/pitchwork/%2E."},
        {"\\\\.\\pipe\\../../etc/passwd", "/run/user/4242/pitchwork/%2E.%2F..%2Fetc%2Fpasswd"},
        {"\\\\.\\pipe\\a%b", "/run/user/4242/pitchwork/a%25b"},
    };
    for (const Case& c : cases) {
        std::string path;
        EXPECT_TRUE(platform::PipeSocketPath(c.pipe, &path)) << c.pipe;
        EXPECT_EQ(path, c.path);
    }
}

TEST_F(PipePath, RefusesRemoteServersAndMalformedNames) {
    const char* refused[] = {
        "\\\\server\\pipe\\SimConnect",
        "\\\\.\\pipe\\",
        "\\\\.\\other\\x",
        "pipe\\x",
        "",
        "\\\\.",
        "\\\\.\\pipe\\"
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
    for (const char* pipe : refused) {
        std::string path = "untouched";
        EXPECT_FALSE(platform::PipeSocketPath(pipe, &path)) << pipe;
        EXPECT_TRUE(path.empty());
    }
}

} // namespace
