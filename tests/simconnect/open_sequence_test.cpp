#include "simconnect/open_sequence.h"

#include "platform/async_stream.h"
#include "platform/clock.h"
#include "simconnect/client.h"
#include "simconnect/connection_settings.h"
#include "tests/settings/settings_places.h"
#include "tests/simconnect/client_probe.h"
#include "tests/support/standin.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testsupport::Place;
using testsupport::SettingsPlaces;
using testsupport::StandinProcess;

constexpr char kIPv4[] = "SimConnect_Port_IPv4";
constexpr char kIPv6[] = "SimConnect_Port_IPv6";
constexpr char kDefaultPipe[] = "\\\\.\\pipe\\Microsoft Flight Simulator\\SimConnect";
constexpr char kName[] = "MRV58 SimConnect Link";

// Each test has the default pipe name to itself: on Linux it lives in the
// runtime folder, moved here into the test's own; on Windows the name is the
// machine's, which tests leave to the ladder tests.
class Ladder : public testing::Test {
protected:
    testsupport::ScratchPortValues ports_;

    void SetUp() override {
        const auto foreign = SettingsPlaces::ForeignSettingsFile();
        ASSERT_FALSE(foreign) << "a SimConnect.cfg outside the test's folders would change the ladder: "
                              << *foreign;
#ifndef _WIN32
        setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
#endif
        testsupport::RemovePortValue(kIPv4);
        testsupport::RemovePortValue(kIPv6);
        event_ = platform::CreateManualResetEvent();
    }

    void TearDown() override {
        places_.reset();
        testsupport::RemovePortValue(kIPv4);
        testsupport::RemovePortValue(kIPv6);
        // Whatever the open answered, nothing of it outlives its close. A read
        // still pending at the close holds its client until it completes.
        EXPECT_TRUE(NothingLives()) << LiveClientCount.load() << " clients, " << LiveTransportCount.load()
                                    << " transports left";
        EXPECT_EQ(ClientProbe::FirstListedClient(), nullptr);
        platform::CloseEvent(event_);
    }

    static bool NothingLives() {
        for (int poll = 0; poll < 10000; ++poll) {
            if (LiveClientCount.load() == 0 && LiveTransportCount.load() == 0) {
                return true;
            }
            platform::SleepMilliseconds(1);
        }
        return false;
    }

    HRESULT Open(const char* name = kName, std::uint32_t index = 0) {
        Places();
        handle_ = reinterpret_cast<ClientClient*>(&handle_); // must be overwritten
        const HRESULT result = SimConnect_Open(&handle_, name, nullptr, 0, event_, index);
        if (result != kSimConnectOk) {
            EXPECT_EQ(handle_, nullptr);
        }
        return result;
    }

    // A successful open ends with the server's answer queued and the event set.
    void ExpectAnswered() {
        ASSERT_NE(handle_, nullptr);
        EXPECT_TRUE(platform::WaitForEvent(event_, 10000)) << "no answer to the open message";
        const std::uint8_t* message = nullptr;
        std::uint32_t size = 0;
        ASSERT_EQ(SimConnect_GetNextDispatch(handle_, &message, &size), kSimConnectOk);
        ASSERT_GE(size, 12u);
        EXPECT_EQ(LoadU32(message + 8), 2u); // the open reply
    }

    void CloseHandle() {
        EXPECT_EQ(CloseConnection(handle_), 0);
        handle_ = nullptr;
    }

    // Moves into the test's own settings folders; after any stand-in has
    // started, which is found beside the test program by a relative path.
    SettingsPlaces& Places() {
        if (!places_) {
            places_.emplace();
        }
        return *places_;
    }

    testsupport::TempFolder runtime_;
    std::optional<SettingsPlaces> places_;
    platform::EventHandle event_ = nullptr;
    ClientClient* handle_ = nullptr;
};

// The open message as the stand-in received it: every field by value; the
// stand-in reports a name block with anything but zeros after its terminator.
void ExpectOpenMessage(const StandinProcess& standin, const std::string& name) {
    const auto in = standin.Log("in");
    ASSERT_EQ(in.size(), 1u);
    const auto& open = in[0];
    EXPECT_EQ(open.Str("name"), "Open");
    EXPECT_EQ(open.U64("dwSize"), 296u);
    EXPECT_EQ(open.U64("dwVersion"), 5u);
    EXPECT_EQ(open.U64("dwID"), 0xF0000001u);
    EXPECT_EQ(open.U64("dwSendID"), 1u);
    EXPECT_EQ(open.Str("szApplicationName"), name);
    EXPECT_EQ(open.U64("dwReserved"), 0u);
    EXPECT_EQ(open.U64("dwClientTag"), 0x004B4800u);
    EXPECT_EQ(open.U64("dwVersionMajor"), 11u);
    EXPECT_EQ(open.U64("dwVersionMinor"), 0u);
    EXPECT_EQ(open.U64("dwBuildMajor"), 62651u);
    EXPECT_EQ(open.U64("dwBuildMinor"), 3u);
    EXPECT_TRUE(standin.Log("violation").empty());
}

std::vector<std::string> Vias(const StandinProcess& standin) {
    std::vector<std::string> vias;
    for (const auto& entry : standin.Log("connect")) {
        vias.push_back(entry.Str("via"));
    }
    return vias;
}

enum Listener { kPipe = 1, kTcp6 = 2, kTcp4 = 4 };
enum Publish { kNone = 0, kPortV6 = 1, kPortV4 = 2, kV4AsV6 = 4 };

struct Rung {
    const char* label;
    int listeners; // on at the stand-in; the pipe under the default name
    int published; // ports in the registry (kV4AsV6: the IPv4 port as the IPv6 one, where nobody listens)
    const char* config; // SimConnect.cfg in the current directory; null: none
    std::uint32_t index;
    HRESULT result;
    const char* via; // the listener that got the connection; null: none
};

void PrintTo(const Rung& rung, std::ostream* out) {
    *out << rung.label;
}

class LadderRungs : public Ladder, public testing::WithParamInterface<Rung> {};

TEST_P(LadderRungs, ConnectsWhereTheLadderLeads) {
    const Rung& rung = GetParam();
    StandinProcess standin;
    std::vector<std::string> arguments = {"--pipe", kDefaultPipe};
    if ((rung.listeners & kPipe) == 0) {
        arguments.push_back("--no-pipe");
    }
    if ((rung.listeners & kTcp6) == 0) {
        arguments.push_back("--no-tcp6");
    }
    if ((rung.listeners & kTcp4) == 0) {
        arguments.push_back("--no-tcp4");
    }
    ASSERT_TRUE(standin.Start(arguments));
    if ((rung.published & kPortV6) != 0) {
        ASSERT_NE(standin.Tcp6Port(), 0);
        testsupport::SetPortValue(kIPv6, std::to_string(standin.Tcp6Port()));
    }
    if ((rung.published & kPortV4) != 0) {
        ASSERT_NE(standin.Tcp4Port(), 0);
        testsupport::SetPortValue(kIPv4, std::to_string(standin.Tcp4Port()));
    }
    if ((rung.published & kV4AsV6) != 0) {
        testsupport::SetPortValue(kIPv6, std::to_string(standin.Tcp4Port()));
    }
    if (rung.config != nullptr) {
        Places().Write(Place::Current, rung.config);
    }

    EXPECT_EQ(Open(kName, rung.index), rung.result);
    if (rung.via != nullptr) {
        ExpectAnswered();
        CloseHandle();
        EXPECT_EQ(Vias(standin), std::vector<std::string>{rung.via});
        ExpectOpenMessage(standin, kName);
    } else {
        EXPECT_TRUE(Vias(standin).empty());
    }
    EXPECT_EQ(standin.Finish("exit"), 0);
}

const int kAll = kPipe | kTcp6 | kTcp4;
const int kBothPorts = kPortV6 | kPortV4;

INSTANTIATE_TEST_SUITE_P(
    OpenSequence, LadderRungs,
    testing::Values(
        Rung{"PipeFirst", kAll, kBothPorts, nullptr, 0, kSimConnectOk, "pipe"},
        Rung{"ThenIPv6AtTheIPv6Port", kTcp6 | kTcp4, kBothPorts, nullptr, 0, kSimConnectOk, "tcp6"},
        Rung{"ThenIPv4AtTheIPv4Port", kTcp4, kPortV4 | kV4AsV6, nullptr, 0, kSimConnectOk, "tcp4"},
        Rung{"EmptyIPv6PortSkipsItsRung", kTcp6 | kTcp4, kPortV4, nullptr, 0, kSimConnectOk, "tcp4"},
        Rung{"IPv4LoopbackFallsBackToTheDefaultPipe", kAll, kNone,
             "[SimConnect]\nProtocol=IPv4\nAddress=127.0.0.1\n", 0, kSimConnectOk, "pipe"},
        Rung{"RemotePipeServerIsASingleAttempt", kAll, kBothPorts, "[SimConnect]\nAddress=simhost.invalid\n",
             0, kSimConnectFail, nullptr},
        Rung{"OtherTcpAddressIsASingleAttempt", kAll, kBothPorts,
             "[SimConnect]\nProtocol=IPv6\nAddress=::ffff:127.0.0.1\n", 0, kSimConnectFail, nullptr},
        Rung{"IndexWithoutSectionMakesNoAttempt", kAll, kBothPorts, "[SimConnect]\nProtocol=IPv4\n", 7,
             kSimConnectInvalidArg, nullptr},
        Rung{"IndexWithItsSection", kAll, kBothPorts, "[SimConnect.7]\nProtocol=IPv4\n", 7, kSimConnectOk,
             "tcp4"},
        Rung{"NoFileForTheLastIndex", kTcp4, kPortV4, nullptr, kNoSettingsFile, kSimConnectOk, "tcp4"}),
    [](const testing::TestParamInfo<Rung>& info) { return std::string(info.param.label); });

TEST_F(Ladder, NothingListeningFailsAndLeavesNothing) {
    EXPECT_EQ(Open(), kSimConnectFail);
}

TEST_F(Ladder, ApplicationNameOf255FitsAnd256ClosesTheConnection) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Start({"--pipe", kDefaultPipe, "--no-tcp4", "--no-tcp6"}));

    const std::string longest(255, 'n');
    ASSERT_EQ(Open(longest.c_str()), kSimConnectOk);
    ExpectAnswered();
    CloseHandle();
    ExpectOpenMessage(standin, longest);

    // A fresh event: the first one stays signalled by the answer above.
    ASSERT_TRUE(NothingLives());
    platform::CloseEvent(event_);
    event_ = platform::CreateManualResetEvent();

    const std::string tooLong(256, 'n');
    EXPECT_EQ(Open(tooLong.c_str()), kSimConnectTextTooLong);
    // A failed open leaves the caller free to drop its event at once: the
    // connection it closed must not signal it afterwards.
    ASSERT_TRUE(NothingLives());
    EXPECT_FALSE(platform::WaitForEvent(event_, 0));
    ASSERT_TRUE(standin.Command("waitfor disconnect 2"));
    EXPECT_EQ(Vias(standin).size(), 2u);
    EXPECT_EQ(standin.Log("in").size(), 1u) << "nothing may be sent for a name that does not fit";
    EXPECT_EQ(standin.Finish("exit"), 0);
}

TEST_F(Ladder, NullHandleIsRefused) {
    StandinProcess standin;
    ASSERT_TRUE(standin.Start({"--pipe", kDefaultPipe, "--no-tcp4", "--no-tcp6"}));
    EXPECT_EQ(SimConnect_Open(nullptr, kName, nullptr, 0, nullptr, 0), kSimConnectFail);
    EXPECT_EQ(standin.Finish("exit"), 0);
    EXPECT_TRUE(Vias(standin).empty());
}

TEST(CloseConnection, NullClient) {
    EXPECT_EQ(CloseConnection(nullptr), 1);
}

} // namespace
