/*
 * Tests how local pipe names become socket paths inside a per-user folder under XDG_RUNTIME_DIR,
 * and how that folder is checked before use. PipePath sets the runtime folder to a fixed path so
 * that mapped paths can be compared as plain strings. PipeFolder points it at a fresh temporary
 * folder so that each case can build the pitchwork subfolder in a different shape. The folder
 * cases check the descriptor from OpenPrivatePipeFolder and check that OpenPipe fails when the
 * folder is refused. The last test shows that paths built through the descriptor stay in the
 * folder that was checked.
 */
#include "platform/pipe_path.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/async_stream.h"
#include "tests/support/temp_folder.h"

namespace {

class PipePath : public testing::Test {
protected:
    // The third argument 1 overwrites any value already set. TearDown unsets the variable so later
    // tests do not inherit it.
    void SetUp() override { setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1); }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
};

TEST_F(PipePath, MapsLocalPipesIntoThePrivateFolder) {
    struct Case {
        const char* pipe;
        const char* path;
    };
    // The part after the pipe prefix becomes a single file name in which backslash, slash, percent
    // and only a leading dot are written as %XX. So "../../etc/passwd" keeps its later dots but
    // loses every separator, and "a%b" becomes "a%25b". The second case shows that the prefix is
    // matched whatever the case of PIPE.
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
    // In order: a remote server, an empty name, a prefix other than pipe, no prefix, an empty
    // string, a prefix cut short, and a name too long to become a path.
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
        // Starting from "untouched" lets the test check that a refusal clears the output and does
        // not leave it as it was.
        std::string path = "untouched";
        EXPECT_FALSE(platform::PipeSocketPath(pipe, &path)) << pipe;
        EXPECT_TRUE(path.empty());
    }
}

// The folder the client trusts: its own, closed to others, not a link.
class PipeFolder : public testing::Test {
protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
    std::filesystem::path Folder() const { return runtime_.Path() / "pitchwork"; }

    // runtime_ is a fresh temporary folder for each test and stands in for the user's runtime
    // folder.
    testsupport::TempFolder runtime_;
};

TEST_F(PipeFolder, OnlyAFolderOfTheUsersOwnClosedToOthersIsOpened) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        // make builds the pitchwork folder, or something in its place, in the shape the case
        // names.
        std::function<void(const fs::path&)> make;
        bool opened;
    };
    const Case cases[] = {
        {"private",
         [](const fs::path& f) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::owner_all);
         },
         true},
        {"others may enter",
         [](const fs::path& f) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
         },
         false},
        {"group may write",
         [](const fs::path& f) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::owner_all | fs::perms::group_write);
         },
         false},
        {"someone else's",
         [](const fs::path& f) {
             // Handed to nobody, which only root can do; other users meet
             // folders of someone else's as the system's own (/tmp is root's).
             if (getuid() == 0) {
                 fs::create_directory(f);
                 fs::permissions(f, fs::perms::owner_all);
                 // Group -1 leaves the group unchanged; only the owner moves away from the current
                 // user.
                 ASSERT_EQ(chown(f.c_str(), 65534, static_cast<gid_t>(-1)), 0);
             } else {
                 setenv("XDG_RUNTIME_DIR", "/", 1); // the folder /pitchwork: missing or root's
             }
         },
         false},
        {"a link to a private folder",
         [](const fs::path& f) {
             const fs::path real = f.parent_path() / "real";
             fs::create_directory(real);
             fs::permissions(real, fs::perms::owner_all);
             // The link's target is private and owned by the user, so it is the link itself that
             // must be refused.
             fs::create_directory_symlink(real, f);
         },
         false},
        {"a file", [](const fs::path& f) { std::ofstream(f) << "x"; }, false},
        {"missing", [](const fs::path&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The non-root "someone else's" case points XDG_RUNTIME_DIR elsewhere, so each case
        // restores it and rebuilds an empty runtime folder before making its own shape.
        setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
        fs::remove_all(runtime_.Path());
        fs::create_directory(runtime_.Path());
        c.make(Folder());
        const int folder = platform::OpenPrivatePipeFolder();
        EXPECT_EQ(folder >= 0, c.opened);
        if (folder >= 0) {
            close(folder);
        }
        platform::StreamHandle stream = platform::kNoStream;
        if (!c.opened) {
            // When the folder is refused, opening a pipe fails with 2 and does not fall back to an
            // unchecked path.
            EXPECT_EQ(platform::OpenPipe("\\\\.\\pipe\\x", &stream), 2u);
        }
    }
}

// A folder renamed away after the check and replaced by another: the path
// through the checked descriptor still leads into the checked folder.
TEST_F(PipeFolder, ThePathThroughTheDescriptorStaysInTheCheckedFolder) {
    namespace fs = std::filesystem;
    fs::create_directory(Folder());
    fs::permissions(Folder(), fs::perms::owner_all);
    std::ofstream(Folder() / "checked") << "x";
    const int folder = platform::OpenPrivatePipeFolder();
    ASSERT_GE(folder, 0);
    // The checked folder is renamed away and a new folder takes its name, after the descriptor was
    // opened.
    fs::rename(Folder(), runtime_.Path() / "moved");
    fs::create_directory(Folder());
    std::ofstream(Folder() / "swapped") << "x";
    // The name resolves through the descriptor, so it finds the file in the renamed folder and not
    // the one in the new folder.
    EXPECT_TRUE(fs::exists(platform::PathThroughFolder(folder, "checked")));
    EXPECT_FALSE(fs::exists(platform::PathThroughFolder(folder, "swapped")));
    close(folder);
}

} // namespace
