#pragma once

// One flight, driven the same way whether the program runs as its own process
// with a fake controller tree or inside a test with the fake controller
// service: presses, the simulator's start and snapshots, a centring run, quit.

#include "tests/support/standin.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

// Elevator window 0: every elevator step is slow. Rudder window -1: every
// rudder step is fast. Centring on.
extern const char kPitchworkConfig[];
// What the program prints up to and including the controller announcement.
extern const char kStartOutput[];
// What it prints after that in the scenario, up to its end.
extern const char kScenarioOutput[];

inline constexpr std::uint32_t kTimeoutMs = 20000;

// The stand-in's arguments for the scenario: a snapshot only when asked for,
// so that none taken before a step can arrive after it.
extern const std::vector<std::string> kStandinArguments;
// Puts the aircraft's elevator trim at 0.1, before the program connects.
bool PrepareAircraft(testsupport::StandinProcess& standin);

// Sets one button (an index of the controller's button list) held or released.
using ButtonDriver = std::function<void(unsigned index, bool held)>;

// What the program has printed so far.
using OutputProbe = std::function<std::string()>;

// Runs the scenario against a program that is already connecting to standin,
// ending with the stand-in's quit; checks what the stand-in received (with
// gtest assertions) and answers the stand-in's exit code. Every step waits for
// what the program does in answer, never for a fixed time.
int RunTrimScenario(testsupport::StandinProcess& standin, const ButtonDriver& button,
                    const OutputProbe& output);

// The doubles of the set-data messages received for a definition, in order.
std::vector<double> SetDataValues(const testsupport::StandinProcess& standin, std::uint64_t definition);
std::size_t ReceivedCount(const testsupport::StandinProcess& standin, const std::string& name);
// Polls done every 10 ms; false when it did not come true within kTimeoutMs.
bool WaitUntil(const std::function<bool()>& done);

} // namespace e2e
