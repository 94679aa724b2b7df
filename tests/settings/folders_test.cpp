/*
 * Tests where the settings code looks for its folders and how it joins folder and file name. The
 * current directory must be the third and last SimConnect.cfg path. On Windows the documents
 * folders are checked against the PUBLIC and USERPROFILE variables. Elsewhere they follow the XDG
 * rules, read from user-dirs.dirs, XDG_CONFIG_HOME and XDG_CONFIG_DIRS. Tests that change the
 * environment run inside SettingsPlaces or the XdgFolders fixture, which set HOME and the XDG
 * variables before each test. SettingsFilePaths is indexed in reading order: common documents,
 * user documents, current directory.
 */
#include "platform/folders.h"
#include "platform/settings_file.h"
#include "simconnect/connection_settings.h"

#include "tests/settings/settings_places.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using testsupport::Place;

// weakly_canonical resolves symlinks and dot parts of whatever exists, so one folder reached by
// two spellings compares equal.
std::string Canonical(const std::filesystem::path& path) {
    return std::filesystem::weakly_canonical(path).string();
}

// SettingsPlaces moves the current directory into its "current" folder, so both CurrentFolder and
// entry 2 of SettingsFilePaths must land there.
TEST(SettingsFolders, CurrentDirectoryIsTheLastPlace) {
    testsupport::SettingsPlaces places;
    std::string folder;
    ASSERT_TRUE(platform::CurrentFolder(&folder));
    EXPECT_EQ(Canonical(folder), Canonical(places.Folder(Place::Current)));

    const auto paths = SettingsFilePaths();
    // The entry may be empty; the assert guards the dereference on the next line.
    ASSERT_TRUE(paths[2]);
    EXPECT_EQ(Canonical(*paths[2]), Canonical(places.Folder(Place::Current) / "SimConnect.cfg"));
}

#ifdef _WIN32

// Index i of the folders array matches index i of SettingsFilePaths: common first, then user.
TEST(SettingsFolders, DocumentsFoldersAreTheShellFolders) {
    // The same folders as the environment names them, from a separate source.
    const std::pair<bool (*)(std::string*), const char*> folders[] = {
        {platform::CommonDocumentsFolder, "PUBLIC"}, {platform::UserDocumentsFolder, "USERPROFILE"}};
    const auto paths = SettingsFilePaths();
    for (std::size_t i = 0; i < 2; ++i) {
        std::string folder;
        ASSERT_TRUE(folders[i].first(&folder)) << folders[i].second;
        const char* root = std::getenv(folders[i].second);
        ASSERT_NE(root, nullptr) << folders[i].second;
        EXPECT_EQ(Canonical(folder), Canonical(std::filesystem::path(root) / "Documents"));
        ASSERT_TRUE(paths[i]);
        // Compared as plain text, not canonically: the path must be the folder text with exactly
        // one backslash and the file name appended.
        EXPECT_EQ(*paths[i], folder + "\\SimConnect.cfg");
    }
}

TEST(SettingsFolders, JoinsLikePathCombine) {
    std::string path;
    ASSERT_TRUE(platform::JoinPath("C:\\a", "SimConnect.cfg", &path));
    EXPECT_EQ(path, "C:\\a\\SimConnect.cfg");
    ASSERT_TRUE(platform::JoinPath("C:\\a\\", "SimConnect.cfg", &path));
    EXPECT_EQ(path, "C:\\a\\SimConnect.cfg");
    // 3 + 250 + 1 + 14 = 268 characters, long enough that the join is refused.
    EXPECT_FALSE(platform::JoinPath("C:\\" + std::string(250, 'f'), "SimConnect.cfg", &path));
}

#else

// Each test gets a fresh HOME inside a temporary folder, with an empty .config and both XDG
// variables unset, so user-dirs.dirs is looked for in HOME/.config.
class XdgFolders : public testing::Test {
protected:
    void SetUp() override {
        home_ = folder_.Path() / "home";
        std::filesystem::create_directories(home_ / ".config");
        setenv("HOME", home_.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_CONFIG_DIRS");
    }

    // EXPECT rather than ASSERT, because the helper returns a value; on failure it still returns
    // whatever the folder holds.
    std::string UserDocuments() {
        std::string folder;
        EXPECT_TRUE(platform::UserDocumentsFolder(&folder));
        return folder;
    }

    testsupport::TempFolder folder_;
    std::filesystem::path home_;
};

// $HOME expands only as a whole word at the start, a trailing slash is dropped, and \" is
// unescaped. Relative paths, $HOMEX, an unclosed quote, a commented line or another key all fall
// back to HOME/Documents. Of two lines, the last one wins.
TEST_F(XdgFolders, UserDocumentsFromUserDirs) {
    struct Case {
        const char* line; // of user-dirs.dirs; null: no file
        std::string expected;
    };
    const std::string home = home_.string();
    const Case cases[] = {
        {nullptr, home + "/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"", home + "/Docs"},
        {"  XDG_DOCUMENTS_DIR=\"$HOME/My Files/\"", home + "/My Files"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"", home},
        {"XDG_DOCUMENTS_DIR=\"/srv/documents\"", "/srv/documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/a\\\"b\"", home + "/a\"b"},
        {"XDG_DOCUMENTS_DIR=\"relative/docs\"", home + "/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOMEX/docs\"", home + "/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/unclosed", home + "/Documents"},
        {"# XDG_DOCUMENTS_DIR=\"/commented\"", home + "/Documents"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", home + "/Documents"},
        {"XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"/second\"", "/second"},
    };
    for (const Case& c : cases) {
        // Removed first so that a case without a file does not see the previous case's file.
        std::filesystem::remove(home_ / ".config" / "user-dirs.dirs");
        if (c.line != nullptr) {
            folder_.WriteFile("home/.config/user-dirs.dirs", std::string(c.line) + "\n");
        }
        EXPECT_EQ(UserDocuments(), c.expected) << (c.line != nullptr ? c.line : "(no file)");
    }
}

// Nothing but a regular file is read: a FIFO named user-dirs.dirs (no writer
// ever comes) must not block the open, and a file above the cap counts as none.
TEST_F(XdgFolders, UserDirsThatIsNoSmallRegularFileIsPassedOver) {
    const std::filesystem::path file = home_ / ".config" / "user-dirs.dirs";
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    // The promise is held through a shared_ptr so the detached thread keeps it alive even after
    // the test gives up and returns.
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> folder = answer->get_future();
    std::thread([answer] {
        std::string found;
        platform::UserDocumentsFolder(&found);
        answer->set_value(found);
    }).detach();
    // The wait bounds the test: if the open blocks, the thread stays detached and the test fails
    // instead of hanging.
    ASSERT_EQ(folder.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "blocked on the FIFO";
    EXPECT_EQ(folder.get(), (home_ / "Documents").string());

    std::filesystem::remove(file);
    // The cap's worth of '#' after the valid line puts the file exactly that line's length above
    // the cap, so its /srv/documents is ignored.
    folder_.WriteFile("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/documents\"\n" +
                                                         std::string(platform::kSettingsFileCap, '#'));
    EXPECT_EQ(UserDocuments(), (home_ / "Documents").string());
}

// An absolute XDG_CONFIG_HOME replaces HOME/.config as the folder of user-dirs.dirs; a relative
// one is ignored and the default file is read.
TEST_F(XdgFolders, ConfigHomeMovesUserDirs) {
    folder_.WriteFile("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/from-default\"\n");
    std::filesystem::create_directory(folder_.Path() / "config");
    folder_.WriteFile("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/from-config-home\"\n");
    setenv("XDG_CONFIG_HOME", (folder_.Path() / "config").c_str(), 1);
    EXPECT_EQ(UserDocuments(), "/from-config-home");
    setenv("XDG_CONFIG_HOME", "config", 1); // relative: not a valid base directory
    EXPECT_EQ(UserDocuments(), "/from-default");
}

// The common folder is the first absolute entry of XDG_CONFIG_DIRS, without its trailing slash:
// "relative:/opt/a/:/opt/b" gives "/opt/a". An unset or empty variable, or one with only relative
// entries, gives /etc/xdg.
TEST_F(XdgFolders, CommonDocumentsIsTheFirstConfigDir) {
    struct Case {
        const char* variable; // XDG_CONFIG_DIRS; null: unset
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "/etc/xdg"},
        {"", "/etc/xdg"},
        {"/opt/sim/etc", "/opt/sim/etc"},
        {"relative:/opt/a/:/opt/b", "/opt/a"},
        {"relative", "/etc/xdg"},
    };
    for (const Case& c : cases) {
        if (c.variable != nullptr) {
            setenv("XDG_CONFIG_DIRS", c.variable, 1);
        } else {
            unsetenv("XDG_CONFIG_DIRS");
        }
        std::string folder;
        ASSERT_TRUE(platform::CommonDocumentsFolder(&folder));
        EXPECT_EQ(folder, c.expected) << (c.variable != nullptr ? c.variable : "(unset)");
    }
}

// No SettingsPlaces here, so the current directory is not the test's own and paths[2] is only
// checked to be present.
TEST_F(XdgFolders, SettingsPathsInReadingOrder) {
    setenv("XDG_CONFIG_DIRS", "/opt/common", 1);
    const auto paths = SettingsFilePaths();
    ASSERT_TRUE(paths[0] && paths[1] && paths[2]);
    EXPECT_EQ(*paths[0], "/opt/common/SimConnect.cfg");
    EXPECT_EQ(*paths[1], home_.string() + "/Documents/SimConnect.cfg");
}

// A slash is added only when the folder lacks one, so "/" gives "/SimConnect.cfg". A refused join
// leaves the output string as it was.
TEST(SettingsFolders, JoinsWithOneSlash) {
    struct Case {
        const char* folder;
        const char* expected;
    };
    const Case cases[] = {
        {"/a", "/a/SimConnect.cfg"}, {"/a/", "/a/SimConnect.cfg"}, {"/", "/SimConnect.cfg"}};
    for (const Case& c : cases) {
        std::string path;
        ASSERT_TRUE(platform::JoinPath(c.folder, "SimConnect.cfg", &path));
        EXPECT_EQ(path, c.expected);
    }
    std::string path = "untouched";
    EXPECT_FALSE(platform::JoinPath("/" + std::string(5000, 'f'), "SimConnect.cfg", &path));
    EXPECT_EQ(path, "untouched");
}

#endif

} // namespace
