#include "tests/e2e/trim_scenario.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace e2e {

using testsupport::Json;
using testsupport::StandinProcess;

const char kPitchworkConfig[] =
    "Joystick=Test Stick\n"
    "ES=0.001\nEF=0.005\nRS=0.002\nRF=0.01\nAS=0\nAF=0\nEW=0\nRW=-1\nAW=25\nC=true\n";

const char kStartOutput[] = "\nPitchwork Version 0.23\n"
                            "\nPitchwork.cfg opened successfully\n"
                            "\n"
                            "ES --> 0.001000\nEF --> 0.005000\nRS --> 0.002000\nRF --> 0.010000\n"
                            "AS --> 0.000000\nAF --> 0.000000\nEW  --> 0\nRW    --> -1\nAW   --> 25\n"
                            "C --> true\n"
                            "\n"
                            "Joystick Test Stick detected\n";

const char kScenarioOutput[] = "Connected to Flight Simulator\n"
                               "\nUp Limit=0.261799  Down Limit=0.209440"
                               "\nSim Start Event"
                               "\nUp Limit=0.261799  Down Limit=0.209440"
                               "EXIT";

const std::vector<std::string> kStandinArguments = {"--period-ms", "600000"};

bool PrepareAircraft(StandinProcess& standin) {
    return standin.Command("set elevator 0.1");
}

bool WaitUntil(const std::function<bool()>& done) {
    for (std::uint32_t waited = 0; waited < kTimeoutMs; waited += 10) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

std::vector<double> SetDataValues(const StandinProcess& standin, std::uint64_t definition) {
    std::vector<double> values;
    for (const Json& entry : standin.Log("in")) {
        if (entry.Str("name") == "SetDataOnSimObject" && entry.U64("defineId") == definition) {
            for (double value : entry.Numbers("values")) {
                values.push_back(value);
            }
        }
    }
    return values;
}

std::size_t ReceivedCount(const StandinProcess& standin, const std::string& name) {
    std::size_t count = 0;
    for (const Json& entry : standin.Log("in")) {
        count += entry.Str("name") == name ? 1 : 0;
    }
    return count;
}

int RunTrimScenario(StandinProcess& standin, const ButtonDriver& button, const OutputProbe& output) {
    const auto elevator = [&] { return SetDataValues(standin, 1); };
    const auto rudder = [&] { return SetDataValues(standin, 3); };
    // Holds a button until the program has written the step it makes, then
    // lets it go: a release and the next press may meet in one poll, which is
    // still a change of the button byte.
    const auto press = [&](unsigned index, const std::function<bool()>& stepped) {
        button(index, true);
        EXPECT_TRUE(WaitUntil(stepped)) << "button " << index;
        button(index, false);
    };

    EXPECT_TRUE(standin.Command("waitfor open"));
    // The snapshot that ends the set-up brings the aircraft's trim and limits.
    EXPECT_TRUE(WaitUntil([&] { return output().find("Up Limit=") != std::string::npos; }));

    press(3, [&] { return elevator().size() == 1; }); // elevator up, slow
    press(2, [&] { return elevator().size() == 2; }); // elevator down, slow
    press(1, [&] { return rudder().size() == 1; });   // rudder up, fast
    // The first press steps from the aircraft's 0.1, not from zero.
    const double up = 0.1 + static_cast<double>(0.001f);
    EXPECT_EQ(elevator(), (std::vector<double>{up, up - static_cast<double>(0.001f)}));
    EXPECT_EQ(rudder(), (std::vector<double>{static_cast<double>(0.01f)}));

    // The simulator's first snapshot after its start replaces the program's
    // values and takes the limits, which the program prints; then the centring
    // button pulls the rudder back from 0.0105.
    EXPECT_TRUE(standin.Command("set rudder 0.0105"));
    EXPECT_TRUE(standin.Command("simstart"));
    EXPECT_TRUE(WaitUntil([&] {
        // The second limits line: the one after the simulator's start.
        const std::string text = output();
        const std::size_t first = text.find("Up Limit=");
        return first != std::string::npos && text.find("Up Limit=", first + 1) != std::string::npos;
    }));
    press(8, [&] {
        const auto writes = rudder();
        return !writes.empty() && std::fabs(writes.back() - 0.0005) < 1e-9;
    });
    const auto centring = rudder();
    EXPECT_GE(centring.size(), 11u);
    if (centring.size() >= 2) {
        EXPECT_NEAR(centring[1], 0.0095, 1e-9);
    }
    for (std::size_t i = 1; i < centring.size(); ++i) {
        // Each centring write is a whole number of 0.001 steps below 0.0105 (a
        // snapshot taken before the latest write can make the run repeat one).
        const double steps = (0.0105 - centring[i]) / 0.001;
        EXPECT_NEAR(steps, std::round(steps), 1e-6) << centring[i];
    }

    const int exitCode = standin.Finish("quit");
    EXPECT_EQ(ReceivedCount(standin, "Open"), 1u);
    EXPECT_EQ(ReceivedCount(standin, "SubscribeToSystemEvent"), 1u);
    EXPECT_EQ(ReceivedCount(standin, "AddToDataDefinition"), 8u);
    // Snapshots asked for: at the connection and at the simulator's start.
    EXPECT_EQ(ReceivedCount(standin, "RequestDataOnSimObject"), 2u);
    return exitCode;
}

} // namespace e2e
