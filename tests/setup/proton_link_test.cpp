// pitchwork-setup proton-link on a fake Proton prefix: the simulator's
// SimConnect.xml and the SimConnect.cfg beside Pitchwork.cfg, and a client
// that reaches a server on the port they name.

#include "platform/async_stream.h"
#include "simconnect/connection_settings.h"
#include "simconnect/simconnect.h"
#include "tests/settings/settings_places.h"
#include "tests/setup/sim_tree.h"
#include "tests/support/standin.h"
#include "tools/setup/installations.h"
#include "tools/setup/start_list.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using setuptest::Edition;
using setuptest::FilesStartingWith;
using setuptest::ReadBytes;
using setuptest::SimTree;
using setuptest::Utf8;
using setuptest::WriteBytes;

// A server list in the simulator's layout: declared Windows-1252, CR LF line ends, a non-ASCII
// byte in a comment, a server on port 500 and a pipe. Every byte must come back unchanged after
// link and remove.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\r\n"
                          "<SimBase.Document Type=\"SimConnect\" version=\"1,0\">\r\n"
                          "  <Descr>SimConnect Server Configuration</Descr>\r\n"
                          "  <Filename>SimConnect.xml</Filename>\r\n"
                          "  <!-- Ren\xE9\x65's tools reach the simulator here -->\r\n"
                          "  <SimConnect.Comm>\r\n"
                          "    <Descr>Static IP4 port</Descr>\r\n"
                          "    <Protocol>IPv4</Protocol>\r\n"
                          "    <Scope>local</Scope>\r\n"
                          "    <Port>500</Port>\r\n"
                          "    <MaxClients>64</MaxClients>\r\n"
                          "  </SimConnect.Comm>\r\n"
                          "  <SimConnect.Comm>\r\n"
                          "    <Descr>Pipe</Descr>\r\n"
                          "    <Protocol>Pipe</Protocol>\r\n"
                          "    <Name>Microsoft Flight Simulator\\SimConnect</Name>\r\n"
                          "    <Scope>local</Scope>\r\n"
                          "  </SimConnect.Comm>\r\n";
// The head ends with a complete line, so the tail is just the closing tag.
const std::string kTail = "</SimBase.Document>\r\n";

// The server entry the tool must insert just before the closing tag, byte for byte.
// Server("47001") contains the line "    <Port>47001</Port>\r\n".
std::string Server(const std::string& port) {
    return "  <SimConnect.Comm>\r\n"
           "    <Descr>Pitchwork</Descr>\r\n"
           "    <Protocol>IPv4</Protocol>\r\n"
           "    <Scope>local</Scope>\r\n"
           "    <Address>127.0.0.1</Address>\r\n"
           "    <Port>" +
           port +
           "</Port>\r\n"
           "    <MaxClients>64</MaxClients>\r\n"
           "  </SimConnect.Comm>\r\n";
}

// The port of Pitchwork's server in a SimConnect.xml the tool wrote.
std::string PortIn(const std::string& xml) {
    // Searching for Port only after the Pitchwork description skips the port-500 server earlier in
    // the head.
    const std::size_t descr = xml.find("<Descr>Pitchwork</Descr>");
    const std::size_t at = xml.find("<Port>", descr);
    // If descr is npos, the find starting from npos also returns npos, so checking at alone would
    // cover both cases.
    if (descr == std::string::npos || at == std::string::npos) {
        return {};
    }
    // 6 is the length of "<Port>". For "<Port>47001</Port>" the substring starts right after the
    // tag and spans the five digits. An empty result means no Pitchwork server was found.
    return xml.substr(at + 6, xml.find("</Port>", at) - at - 6);
}

class ProtonLink : public testing::Test {
protected:
    // Each test gets a fresh tree with one Steam 2020 installation. xml_ is that installation's
    // server list. cfg_ is the client settings file beside the fake Pitchwork.exe.
    void SetUp() override {
        folder_ = tree_.AddInstallation("2020", Edition::Steam);
        xml_ = folder_ / "SimConnect.xml";
        cfg_ = tree_.ProgramFolder() / "SimConnect.cfg";
    }

    SimTree tree_;
    fs::path folder_;
    fs::path xml_;
    fs::path cfg_;
};

TEST_F(ProtonLink, AddsTheServerWritesTheSettingsAndTakesBothOutAgain) {
    // Starts from the head and tail alone, with no Pitchwork server in the list.
    WriteBytes(xml_, kHead + kTail);

    const auto linked = tree_.Run({"proton-link", "--port", "47001"});
    ASSERT_EQ(linked.exitCode, 0) << linked.output;
    // The new server goes after the existing entries and before the closing tag. The untouched
    // original is kept in a backup beside it.
    EXPECT_EQ(ReadBytes(xml_), kHead + Server("47001") + kTail);
    EXPECT_EQ(ReadBytes(folder_ / "SimConnect.xml.pitchwork-backup"), kHead + kTail);
    const std::string settings = ReadBytes(cfg_);
    // The settings use plain LF line ends and name the same address and port as the server entry.
    EXPECT_NE(settings.find("[SimConnect]\nProtocol=IPv4\nAddress=127.0.0.1\nPort=47001\n"),
              std::string::npos)
        << settings;

    // Again without a port: the one in use stays, nothing changes.
    const auto again = tree_.Run({"proton-link"});
    // A run with no --port and nothing to change still counts as success.
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(ReadBytes(xml_), kHead + Server("47001") + kTail);
    EXPECT_EQ(ReadBytes(cfg_), settings);
    // Exactly one backup exists, so a run that changes nothing adds no second backup.
    EXPECT_EQ(FilesStartingWith(folder_, "SimConnect.xml"),
              (std::vector<std::string>{"SimConnect.xml", "SimConnect.xml.pitchwork-backup"}));

    const auto status = tree_.Run({"status"});
    // status reads the server entry back and reports the address and port it names.
    EXPECT_NE(status.output.find("serves Pitchwork on 127.0.0.1:47001"), std::string::npos) << status.output;

    // --remove restores the original list exactly. It deletes the settings file, since none
    // existed before the link.
    const auto removed = tree_.Run({"proton-link", "--remove"});
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_EQ(ReadBytes(xml_), kHead + kTail);
    EXPECT_FALSE(fs::exists(cfg_));
}

TEST_F(ProtonLink, ChoosesAFreePortNoOtherServerNames) {
    WriteBytes(xml_, kHead + kTail);
    // Without --port the tool picks the port itself. The test requires only that it is not 500,
    // the port the existing server already names, and that both files carry the same port.
    const auto linked = tree_.Run({"proton-link"});
    ASSERT_EQ(linked.exitCode, 0) << linked.output;
    const std::string port = PortIn(ReadBytes(xml_));
    ASSERT_FALSE(port.empty());
    EXPECT_NE(port, "500");
    EXPECT_EQ(ReadBytes(xml_), kHead + Server(port) + kTail);
    // The settings file must name the port that was chosen for the server entry.
    EXPECT_NE(ReadBytes(cfg_).find("Port=" + port + "\n"), std::string::npos);
}

TEST_F(ProtonLink, TheUsersOwnSettingsFileComesBackOnRemove) {
    WriteBytes(xml_, kHead + kTail);
    // A settings file the user already had, with CR LF line ends and a different address. The link
    // moves it to a backup, and --remove must put it back byte for byte.
    const std::string own = "[SimConnect]\r\nProtocol=IPv4\r\nAddress=192.168.1.20\r\nPort=500\r\n";
    WriteBytes(cfg_, own);

    ASSERT_EQ(tree_.Run({"proton-link", "--port", "47002"}).exitCode, 0);
    // The backup sits beside the settings file in the program folder, not in the installation
    // folder.
    EXPECT_EQ(ReadBytes(tree_.ProgramFolder() / "SimConnect.cfg.pitchwork-backup"), own);
    EXPECT_NE(ReadBytes(cfg_).find("Port=47002"), std::string::npos);

    ASSERT_EQ(tree_.Run({"proton-link", "--remove"}).exitCode, 0);
    EXPECT_EQ(ReadBytes(cfg_), own);
}

// One way proton-link must refuse: the server list to write first, or none; whether to make it
// read-only; and a phrase the output must contain.
struct RefusedCase {
    const char* label;
    const char* xml; // null: no SimConnect.xml
    bool readOnly;
    const char* says;
};

const RefusedCase kRefused[] = {
    {"NoServerList", nullptr, false, "start the simulator once"},
    {"Broken", "<SimBase.Document>\r\n  <SimConnect.Comm>\r\n    <Port>500</Port>\r\n</SimBase.Document>\r\n",
     false, "at line 4, column 3"},
    {"ReadOnly", "<SimBase.Document>\r\n</SimBase.Document>\r\n", true, "read-only"},
};

// Reuses the ProtonLink fixture, so every case has the same tree, xml_ and cfg_ paths.
class RefusedLink : public ProtonLink, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedLink, LeavesEveryFileAsItWas) {
    const RefusedCase& c = GetParam();
    if (c.xml != nullptr) {
        WriteBytes(xml_, c.xml);
    }
    if (c.readOnly) {
        // Clearing all three write bits leaves the file's content untouched while making it
        // unwritable through its permissions.
        fs::permissions(xml_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    const auto run = tree_.Run({"proton-link", "--port", "47003"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    if (c.xml != nullptr) {
        EXPECT_EQ(ReadBytes(xml_), c.xml);
    }
    // No backup may appear. With no server list at all, nothing whose name starts with SimConnect
    // may be created.
    EXPECT_EQ(FilesStartingWith(folder_, "SimConnect"),
              c.xml != nullptr ? std::vector<std::string>{"SimConnect.xml"} : std::vector<std::string>{});
    // A refused link must not leave a settings file behind either.
    EXPECT_FALSE(fs::exists(cfg_));
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedLink, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.label; });

// The settings file the tool writes is the client's own input: read by its
// settings reader, it leads an open to the server on the port it names.
TEST_F(ProtonLink, TheClientOpensTheLinkedPort) {
    testsupport::StandinProcess standin;
    ASSERT_TRUE(standin.Start({"--no-pipe", "--no-tcp6"}));
    ASSERT_NE(standin.Tcp4Port(), 0);
    const std::string port = std::to_string(standin.Tcp4Port());
    WriteBytes(xml_, kHead + kTail);

    testsupport::SettingsPlaces places;
    // The settings file goes to the folder SettingsPlaces gives for Place::Current, not to the
    // tree's program folder.
    const std::string folder = Utf8(places.Folder(testsupport::Place::Current));
    const auto linked = tree_.Run({"proton-link", "--port", port, "--config-folder", folder});
    ASSERT_EQ(linked.exitCode, 0) << linked.output;

    ConnectionSettings settings;
    // The file is read through the client's own settings reader, so the test checks the tool's
    // output against the real consumer's parser.
    ReadSettingsSection(folder + "/SimConnect.cfg", 0, settings);
    EXPECT_EQ(settings.Protocol, TransportProtocol::IPv4);
    EXPECT_EQ(settings.Address, "127.0.0.1");
    EXPECT_EQ(settings.Port, port);

    const platform::EventHandle event = platform::CreateManualResetEvent();
    ClientClient* handle = nullptr;
    // No address or port is passed here, so a connection can come only from the settings file. The
    // wait below allows 10 seconds for the event.
    ASSERT_EQ(SimConnect_Open(&handle, "Pitchwork", nullptr, 0, event, 0), kSimConnectOk);
    EXPECT_TRUE(platform::WaitForEvent(event, 10000));
    EXPECT_EQ(SimConnect_Close(handle), kSimConnectOk);
    // The close's last completion signals the event: it must outlive the I/O.
    EXPECT_TRUE(WaitForClosedTransports(10000));
    platform::CloseEvent(event);
    const auto connects = standin.Log("connect");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].Str("via"), "tcp4");
    EXPECT_EQ(standin.Finish("exit"), 0);
}

// Run with sudo, the tool must not hand the user's file to root.
TEST(ReplacedFiles, KeepTheirOwnerAndPermissions) {
    // Handing a file to another owner needs an effective user id of 0. Any other user skips the
    // test.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    SimTree tree;
    const fs::path file = tree.AddInstallation("2020", Edition::Steam) / "exe.xml";
    WriteBytes(file, "<SimBase.Document>\n</SimBase.Document>\n");
    // The file gets owner and group 65534 and mode 0640. The tool's rewritten file must carry all
    // three over.
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

    ASSERT_EQ(tree.Run(tree.Autostart()).exitCode, 0);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The content check shows the file really was replaced, not merely left as it was.
    EXPECT_NE(ReadBytes(file).find("<Name>Pitchwork</Name>"), std::string::npos);
}

TEST(ProtonPaths, ProgramsAreNamedAsWineSeesThem) {
    SimTree tree;
    const fs::path driveC = tree.Root() / "pfx/drive_c";
    fs::create_directories(driveC / "Pitchwork");
    // A path inside drive_c maps to C:, and drive_c itself maps to "C:\". Any other path maps to
    // Z: with its slashes turned into backslashes.
    const struct {
        fs::path linux;
        std::string windows;
    } cases[] = {
        {driveC / "Pitchwork/Pitchwork.exe", "C:\\Pitchwork\\Pitchwork.exe"},
        {driveC, "C:\\"},
        {"/opt/pitchwork/Pitchwork.exe", "Z:\\opt\\pitchwork\\Pitchwork.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(setup::WindowsPathInPrefix(Utf8(c.linux), Utf8(driveC)), c.windows) << c.linux;
    }
    // Quoted, and never a backslash before the closing quote.
    EXPECT_EQ(setup::FolderArgument("C:\\Pitchwork\\"), "\"C:\\Pitchwork\"");
    // A bare drive root gets "\." appended, so its own backslash is no longer the last character
    // before the quote.
    EXPECT_EQ(setup::FolderArgument("C:\\"), "\"C:\\.\"");
    // A folder with a space stays one quoted argument, unchanged inside the quotes.
    EXPECT_EQ(setup::FolderArgument("D:\\My Tools\\Pitchwork"), "\"D:\\My Tools\\Pitchwork\"");
}

// Steam's own folders, a second library listed in libraryfolders.vdf and one
// given on the command line; the link ~/.steam/steam counts once.
TEST(SteamLibraries, AreFoundThroughTheirListsAndLinks) {
    SimTree tree;
    // Each of the three libraries holds a compatdata prefix with a simulator folder, so each one
    // adds one installation.
    const fs::path steam = tree.Home() / ".local/share/Steam";
    const fs::path second = tree.Root() / "games/SteamLibrary";
    const fs::path given = tree.Root() / "given";
    for (const fs::path& library : {steam, second, given}) {
        fs::create_directories(library /
                               "steamapps/compatdata/100/pfx/drive_c/users/steamuser/AppData/Roaming" /
                               "Microsoft Flight Simulator 2024");
    }
    fs::create_directories(tree.Home() / ".steam");
    // The link is a second path to Steam's own folder. It must not be counted twice, so three
    // libraries are expected, not four.
    fs::create_directory_symlink(steam, tree.Home() / ".steam/steam");
    // The list names Steam's own folder again as well as the second library. The given library
    // appears only on the command line.
    WriteBytes(steam / "steamapps/libraryfolders.vdf",
               "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + Utf8(steam) +
                   "\"\n\t}\n\t\"1\"\n\t{\n\t\t"
                   "\"path\"\t\t\"" +
                   Utf8(second) + "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"1250410\"\t\t\"1\"\n\t\t}\n\t}\n}\n");

    const auto libraries = setup::SteamLibraries(Utf8(tree.Home()), {Utf8(given)});
    // Three libraries: Steam's own folder, the second library from the list and the one passed in.
    EXPECT_EQ(libraries.size(), 3u);
    // The program has to find the same three through its --steam-library option.
    const auto status = tree.Run({"status", "--steam-library", Utf8(given)});
    EXPECT_NE(status.output.find("Simulator installations found: 3"), std::string::npos) << status.output;
}

} // namespace
