/*
 * Tests how connection settings are read from three settings files and from published port values,
 * and tests a few helpers around them. The Settings fixture refuses to run when a settings file
 * outside the test's folders exists. It also removes the IPv4 and IPv6 port values before and
 * after each test, and holds a ScratchPortValues member for the test's lifetime. Each table case
 * writes its files into the common, user and current places, publishes the given ports, reads the
 * settings for an index and compares all five fields. Other tests cover the section check, section
 * names, reading a published port, host detection outside a simulator and the README example.
 */
#include "simconnect/connection_settings.h"

#include "platform/host_window.h"
#include "tests/settings/settings_places.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using testsupport::Place;
using testsupport::SettingsPlaces;

#ifdef _WIN32
// Only where ports live in the registry can a value carry raw bytes, so the binary port cases run
// only where this is true.
constexpr bool kPortsInRegistry = true;
#else
constexpr bool kPortsInRegistry = false;
#endif

constexpr char kIPv4[] = "SimConnect_Port_IPv4";
constexpr char kIPv6[] = "SimConnect_Port_IPv6";

struct Expected {
    // The defaults describe what reading gives when there is no file: the pipe protocol, an empty
    // address and port, the default receive size and DisableNagle off.
    Expected(TransportProtocol protocol_ = TransportProtocol::Pipe, std::string address_ = "",
             std::string port_ = "",
             std::uint32_t maxReceiveSize_ = ConnectionSettings::kDefaultMaxReceiveSize,
             bool disableNagle_ = false)
        : protocol(protocol_), address(std::move(address_)), port(std::move(port_)),
          maxReceiveSize(maxReceiveSize_), disableNagle(disableNagle_) {}
    TransportProtocol protocol;
    std::string address;
    std::string port;
    std::uint32_t maxReceiveSize;
    bool disableNagle;
};

// The label goes into every failure message so the failing table row can be found.
void ExpectSettings(const ConnectionSettings& got, const Expected& want, const std::string& label) {
    EXPECT_EQ(got.Protocol, want.protocol) << label;
    EXPECT_EQ(got.Address, want.address) << label;
    EXPECT_EQ(got.Port, want.port) << label;
    EXPECT_EQ(got.MaxReceiveSize, want.maxReceiveSize) << label;
    EXPECT_EQ(got.DisableNagle, want.disableNagle) << label;
}

class Settings : public testing::Test {
protected:
    void SetUp() override {
        // A settings file found outside the test's folders would be read along with the test's own
        // files, so the test stops before any case runs.
        const auto foreign = SettingsPlaces::ForeignSettingsFile();
        ASSERT_FALSE(foreign) << "a SimConnect.cfg outside the test's folders would change the results: "
                              << *foreign;
        testsupport::RemovePortValue(kIPv4);
        testsupport::RemovePortValue(kIPv6);
    }
    void TearDown() override {
        testsupport::RemovePortValue(kIPv4);
        testsupport::RemovePortValue(kIPv6);
    }

    // ports_ lives for the whole test, so the set and remove calls below reach scratch values and
    // not the user's.
    testsupport::ScratchPortValues ports_;
};

struct Case {
    const char* label;
    // The three file texts are written to the common, user and current places in that order.
    const char* common; // file text per place; null: no file
    const char* user;
    const char* current;
    std::uint32_t index;
    const char* portIPv4; // published ports; null: absent
    const char* portIPv6;
    Expected expected;
};

TEST_F(Settings, ReadsTheThreePlacesWithTheKeyRules) {
    const std::string longValue(2047, 'a');
    const std::string tooLongValue = longValue + "bc";
    const std::string longFile = "[SimConnect]\nAddress=" + tooLongValue + "\n";
    const std::string fullFile = "[SimConnect]\nAddress=" + longValue + "\n";

    // Files are read in the order common, user, current, and each later file overrides the earlier
    // ones key by key. So in "the current directory is strongest", Address comes from the current
    // file and Port 2 from the user file, because the current file has no Port. MaxReceiveSize is
    // the exception: the largest value wins.
    const Case cases[] = {
        {"no file anywhere", nullptr, nullptr, nullptr, 0, nullptr, nullptr, {}},
        {"index 0 reads [SimConnect]",
         nullptr,
         nullptr,
         "[SimConnect]\nProtocol=IPv6\nAddress=::1\nPort=5000\nMaxReceiveSize=65536\nDisableNagle=1\n",
         0,
         nullptr,
         nullptr,
         {TransportProtocol::IPv6, "::1", "5000", 65536, true}},
        {"index 3 reads [SimConnect.3]",
         nullptr,
         nullptr,
         "[SimConnect]\nPort=zero\n[SimConnect.3]\nPort=three\n",
         3,
         nullptr,
         nullptr,
         {TransportProtocol::Pipe, "", "three"}},
        {"only [SimConnect.3] does not serve index 0",
         nullptr,
         nullptr,
         "[SimConnect.3]\nPort=three\nProtocol=IPv4\n",
         0,
         nullptr,
         nullptr,
         {}},
        {"index 0xFFFFFFFF reads no file",
         nullptr,
         nullptr,
         "[SimConnect.4294967295]\nPort=3\n[SimConnect]\nPort=4\n",
         kNoSettingsFile,
         "500",
         nullptr,
         {}},
        {"names match without regard to case",
         nullptr,
         nullptr,
         "[simconnect]\nPROTOCOL=ipv6\nport=7\nmaxreceivesize=50000\n",
         0,
         nullptr,
         nullptr,
         {TransportProtocol::IPv6, "", "7", 50000}},
        {"Auto selects the pipe",
         "[SimConnect]\nProtocol=IPv4\nPort=1\n",
         nullptr,
         "[SimConnect]\nProtocol=Auto\n",
         0,
         nullptr,
         nullptr,
         {TransportProtocol::Pipe, "", "1"}},
        {"an unknown protocol such as TCP changes nothing",
         "[SimConnect]\nProtocol=IPv6\nPort=1\n",
         nullptr,
         "[SimConnect]\nProtocol=TCP\n",
         0,
         nullptr,
         nullptr,
         {TransportProtocol::IPv6, "", "1"}},
        {"IPv4 with no Port takes the published IPv4 port",
         nullptr,
         nullptr,
         "[SimConnect]\nProtocol=IPv4\n",
         0,
         "500",
         "600",
         {TransportProtocol::IPv4, "", "500"}},
        {"a Port key after the protocol overrides the published port",
         nullptr,
         nullptr,
         "[SimConnect]\nProtocol=IPv4\nPort=4000\n",
         0,
         "500",
         "600",
         {TransportProtocol::IPv4, "", "4000"}},
        {"a later IPv6 finds the port taken and fetches none",
         nullptr,
         "[SimConnect]\nProtocol=IPv4\n",
         "[SimConnect]\nProtocol=IPv6\n",
         0,
         "500",
         "600",
         {TransportProtocol::IPv6, "", "500"}},
        {"IPv6 without a published port leaves Port empty",
         nullptr,
         nullptr,
         "[SimConnect]\nProtocol=IPv6\nAddress=::1\n",
         0,
         "500",
         nullptr,
         {TransportProtocol::IPv6, "::1", ""}},
        {"a smaller MaxReceiveSize is not taken",
         nullptr,
         nullptr,
         "[SimConnect]\nMaxReceiveSize=1000\n",
         0,
         nullptr,
         nullptr,
         {}},
        {"the largest MaxReceiveSize of all files wins",
         nullptr,
         "[SimConnect]\nMaxReceiveSize=65536\n",
         "[SimConnect]\nMaxReceiveSize=50000\n",
         0,
         nullptr,
         nullptr,
         {TransportProtocol::Pipe, "", "", 65536}},
        {"MaxReceiveSize -1 compares unsigned",
         nullptr,
         nullptr,
         "[SimConnect]\nMaxReceiveSize=-1\n",
         0,
         nullptr,
         nullptr,
         {TransportProtocol::Pipe, "", "", 4294967295u}},
        {"MaxReceiveSize beyond the int range stops at its top",
         nullptr,
         nullptr,
         "[SimConnect]\nMaxReceiveSize=99999999999\n",
         0,
         nullptr,
         nullptr,
         {TransportProtocol::Pipe, "", "", 2147483647u}},
        {"MaxReceiveSize reads the leading number",
         nullptr,
         nullptr,
         "[SimConnect]\nMaxReceiveSize=70000 bytes\n",
         0,
         nullptr,
         nullptr,
         {TransportProtocol::Pipe, "", "", 70000}},
        {"DisableNagle 2 sets the flag",
         nullptr,
         nullptr,
         "[SimConnect]\nDisableNagle=2\n",
         0,
         nullptr,
         nullptr,
         {TransportProtocol::Pipe, "", "", ConnectionSettings::kDefaultMaxReceiveSize, true}},
        {"DisableNagle yes clears it",
         "[SimConnect]\nDisableNagle=1\n",
         nullptr,
         "[SimConnect]\nDisableNagle=yes\n",
         0,
         nullptr,
         nullptr,
         {}},
        {"an empty DisableNagle changes nothing",
         "[SimConnect]\nDisableNagle=1\n",
         nullptr,
         "[SimConnect]\nDisableNagle=\n",
         0,
         nullptr,
         nullptr,
         {TransportProtocol::Pipe, "", "", ConnectionSettings::kDefaultMaxReceiveSize, true}},
        {"an empty Address later leaves the earlier one",
         nullptr,
         "[SimConnect]\nAddress=simhost\n",
         "[SimConnect]\nAddress=\n",
         0,
         nullptr,
         nullptr,
         {TransportProtocol::Pipe, "simhost"}},
        {"the current directory is strongest",
         "[SimConnect]\nAddress=common\nPort=1\n",
         "[SimConnect]\nAddress=user\nPort=2\n",
         "[SimConnect]\nAddress=current\n",
         0,
         nullptr,
         nullptr,
         {TransportProtocol::Pipe, "current", "2"}},
        {"the user's documents come after the common ones",
         "[SimConnect]\nAddress=common\nProtocol=IPv6\nPort=1\n",
         "[SimConnect]\nAddress=user\n",
         nullptr,
         0,
         nullptr,
         nullptr,
         {TransportProtocol::IPv6, "user", "1"}},
        {"values are cut to 2047 characters",
         nullptr,
         nullptr,
         longFile.c_str(),
         0,
         nullptr,
         nullptr,
         {TransportProtocol::Pipe, longValue}},
        {"a value of 2047 characters is whole",
         nullptr,
         nullptr,
         fullFile.c_str(),
         0,
         nullptr,
         nullptr,
         {TransportProtocol::Pipe, longValue}},
    };

    for (const Case& c : cases) {
        // Cases that write the common or user file are skipped when the test does not own those
        // folders.
        if ((c.common != nullptr || c.user != nullptr) && !SettingsPlaces::DocumentsOwned()) {
            continue;
        }
        // A fresh SettingsPlaces per case, so no case sees files left by the one before.
        SettingsPlaces places;
        const char* texts[3] = {c.common, c.user, c.current};
        for (int place = 0; place < 3; ++place) {
            if (texts[place] != nullptr) {
                places.Write(static_cast<Place>(place), texts[place]);
            }
        }
        const bool publishes = c.portIPv4 != nullptr || c.portIPv6 != nullptr;
        if (c.portIPv4 != nullptr) {
            testsupport::SetPortValue(kIPv4, c.portIPv4);
        }
        if (c.portIPv6 != nullptr) {
            testsupport::SetPortValue(kIPv6, c.portIPv6);
        }
        ExpectSettings(ReadConnectionSettings(c.index), c.expected, c.label);
        // Removing the published ports here means the next case starts with none.
        if (publishes) {
            testsupport::RemovePortValue(kIPv4);
            testsupport::RemovePortValue(kIPv6);
        }
    }
}

// HasSettingsSection gives 0 only when a line follows the matching header inside its section. A
// line with no equals sign counts, and so does a line longer than thirty characters. A blank line,
// a comment, a line before the header, or a line in the next section does not count, and those
// cases give 3.
TEST_F(Settings, SectionCheckNeedsALineInTheSection) {
    struct SectionCase {
        const char* text; // null: no file
        std::uint32_t index;
        int expected;
    };
    const SectionCase cases[] = {
        {nullptr, 7, 3},
        {"[SimConnect.7]\nPort=1\n", 7, 0},
        {"[simconnect.7]\nport=1\n", 7, 0},
        {"[SimConnect.7]\nPort=1\n", 0, 3},
        {"[SimConnect.7]\nPort=1\n", 17, 3},
        {"[SimConnect.7]\n\n", 7, 3},
        {"[SimConnect.7]\n; only a comment\n[SimConnect.8]\nPort=1\n", 7, 3},
        {"[SimConnect.7]\nNoEqualsSign\n", 7, 0},
        {"[SimConnect.7]\nAddress=a-name-longer-than-the-thirty-character-probe\n", 7, 0},
        {"Port=1\n[SimConnect.7]\n", 7, 3},
        {"[SimConnect.4294967294]\nPort=1\n", 0xFFFFFFFEu, 0},
    };
    for (const SectionCase& c : cases) {
        SettingsPlaces places;
        const std::string path = (places.Folder(Place::Current) / "SimConnect.cfg").string();
        if (c.text != nullptr) {
            places.Write(Place::Current, c.text);
        }
        EXPECT_EQ(HasSettingsSection(path, c.index), c.expected)
            << (c.text != nullptr ? c.text : "(no file)") << " index " << c.index;
    }
}

TEST(SettingsSection, Names) {
    // Index 0 names the bare section. Every other index is appended in decimal, up to the 32-bit
    // value one below kNoSettingsFile.
    EXPECT_EQ(SettingsSectionName(0), "SimConnect");
    EXPECT_EQ(SettingsSectionName(1), "SimConnect.1");
    EXPECT_EQ(SettingsSectionName(0xFFFFFFFEu), "SimConnect.4294967294");
}

// Per the labels, a port is read from a 20-byte buffer: 19 characters plus the NUL fit, and 20 do
// not. Starting from "stale" shows that the output is always overwritten, with an empty string on
// failure.
TEST_F(Settings, PublishedPortsAreReadUpToTheFirstNul) {
    struct PortCase {
        const char* label;
        const char* text;   // REG_SZ / environment text; null: see binary
        const char* binary; // Windows only: REG_BINARY in hex
        bool expectedRead;
        std::string expectedPort;
    };
    const PortCase cases[] = {
        {"a plain port", "500", nullptr, true, "500"},
        {"19 characters fill the 20 bytes with the NUL", "1234567890123456789", nullptr, true,
         "1234567890123456789"},
        {"20 characters do not fit", "12345678901234567890", nullptr, false, ""},
        {"an empty value is read as empty", "", nullptr, true, ""},
        {"20 bytes without a NUL are no port", nullptr, "3132333435363738393031323334353637383930", false,
         ""},
        {"short data without a NUL end at the buffer's zeros", nullptr, "353030", true, "500"},
        {"data after a NUL are not part of the port", nullptr, "3530300037", true, "500"},
    };
    for (const TransportProtocol family : {TransportProtocol::IPv4, TransportProtocol::IPv6}) {
        const char* name = family == TransportProtocol::IPv4 ? kIPv4 : kIPv6;
        const char* other = family == TransportProtocol::IPv4 ? kIPv6 : kIPv4;
        // The other family's value is set so that a read must use the right name and cannot pick
        // up the other one.
        testsupport::SetPortValue(other, "999");
        for (const PortCase& c : cases) {
            if (c.binary != nullptr && !kPortsInRegistry) {
                continue; // an environment text always ends at a NUL
            }
            if (c.text != nullptr) {
                testsupport::SetPortValue(name, c.text);
            } else {
                testsupport::SetPortValueBinary(name, c.binary);
            }
            std::string port = "stale";
            EXPECT_EQ(ReadRegistryPort(family, port), c.expectedRead) << name << ": " << c.label;
            EXPECT_EQ(port, c.expectedPort) << name << ": " << c.label;
        }
        testsupport::RemovePortValue(name);
        std::string port = "stale";
        // A missing value reads as false and clears the output.
        EXPECT_FALSE(ReadRegistryPort(family, port)) << name << " absent";
        EXPECT_EQ(port, "");
        testsupport::RemovePortValue(other);
    }
    std::string port = "stale";
    // The pipe protocol has no port value, so the read always fails.
    EXPECT_FALSE(ReadRegistryPort(TransportProtocol::Pipe, port));
    EXPECT_EQ(port, "");
}

TEST(HostDetection, FindsNothingOutsideASimulator) {
    // Each pointer points at itself as a marker, so the checks below show that a failed search
    // leaves both outputs untouched.
    void* window = &window;
    void* module = &module;
    EXPECT_FALSE(platform::FindHostWindow(&window, &module));
    EXPECT_EQ(window, &window);
    EXPECT_EQ(module, &module);
}

// The SimConnect.cfg example of the README: the ```ini block that starts with
// [SimConnect], read through the real reader, gives what its comments say.
TEST_F(Settings, TheReadmeExampleReadsAsItSays) {
    std::ifstream readme(PW_SOURCE_DIR "/README.md");
    ASSERT_TRUE(readme) << "README.md not found";
    std::string line;
    std::string example;
    bool inside = false;
    while (std::getline(readme, line)) {
        // Dropping a trailing CR lets a README with CRLF line ends match the fence lines.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The line after an "```ini" fence decides whether this is the example. If that line is
        // "[SimConnect]", inside turns true and the header is appended below, while the fence
        // itself is never appended. The closing fence ends the loop before it is appended.
        if (!inside && line == "```ini" && std::getline(readme, line)) {
            inside = line == "[SimConnect]";
        } else if (inside && line == "```") {
            break;
        }
        if (inside) {
            example += line + "\n";
        }
    }
    ASSERT_FALSE(example.empty()) << "no ```ini block with [SimConnect] in the README";
    SettingsPlaces places;
    places.Write(Place::Current, example);
    // Index 0 selects the [SimConnect] section the example starts with.
    const ConnectionSettings settings = ReadConnectionSettings(0);
    EXPECT_EQ(settings.Protocol, TransportProtocol::IPv4);
    EXPECT_EQ(settings.Address, "127.0.0.1");
    EXPECT_EQ(settings.Port, "500");
    EXPECT_EQ(settings.MaxReceiveSize, 65536u);
    EXPECT_TRUE(settings.DisableNagle);
}

// Writes or (null) removes the user's own IPv4 port value, where a simulator
// installed on the machine keeps it.
void SetUsersPortValue(const char* text) {
#ifdef _WIN32
    const char key[] = "SOFTWARE\\Microsoft\\Microsoft Games\\KittyHawk";
    if (text != nullptr) {
        // The length includes the terminating NUL, as REG_SZ data carries it.
        RegSetKeyValueA(HKEY_CURRENT_USER, key, kIPv4, REG_SZ, text,
                        static_cast<DWORD>(std::strlen(text) + 1));
    } else {
        RegDeleteKeyValueA(HKEY_CURRENT_USER, key, kIPv4);
    }
#else
    if (text != nullptr) {
        // Elsewhere the user's value is an environment variable of the same name.
        setenv(kIPv4, text, 1);
    } else {
        unsetenv(kIPv4);
    }
#endif
}

// The user's own port values survive the tests, which set and remove theirs
// in a scratch place.
TEST(PortValues, TestsLeaveTheUsersValuesAlone) {
    std::string saved;
    // The user's current value is kept so that it can be restored at the end.
    const bool hadValue = ReadRegistryPort(TransportProtocol::IPv4, saved);
    SetUsersPortValue("4242");
    {
        // Within this scope, removing and setting the value reach only the scratch place: the
        // user's 4242 is not seen. After the scope, the read finds 4242 again.
        testsupport::ScratchPortValues scratch;
        testsupport::RemovePortValue(kIPv4);
        std::string port;
        EXPECT_FALSE(ReadRegistryPort(TransportProtocol::IPv4, port));
        testsupport::SetPortValue(kIPv4, "500");
        EXPECT_TRUE(ReadRegistryPort(TransportProtocol::IPv4, port));
        EXPECT_EQ(port, "500");
    }
    std::string port;
    EXPECT_TRUE(ReadRegistryPort(TransportProtocol::IPv4, port));
    EXPECT_EQ(port, "4242");
    // The user's earlier value is restored, or removed if there was none.
    SetUsersPortValue(hadValue ? saved.c_str() : nullptr);
}

} // namespace
