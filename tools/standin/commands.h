#pragma once

// The stand-in's command line options and the commands it takes on standard
// input and in its script.

#include "tools/standin/aircraft.h"

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

inline constexpr const char* kDefaultPipeName = "\\\\.\\pipe\\Microsoft Flight Simulator\\SimConnect";

struct Options {
    bool pipe = true;
    std::string pipeName = kDefaultPipeName;
    bool tcp4 = true;
    std::uint16_t tcp4Port = 0;
    bool tcp6 = true;
    std::uint16_t tcp6Port = 0;
    std::string logPath;           // empty: no log; "-": standard output
    std::uint32_t periodMs = 1000; // length of the SECOND period
    bool quitAfter = false;
    std::uint32_t quitAfterMs = 0;
    std::string script;
    double upLimitDegrees = 15.0;
    double downLimitDegrees = 12.0;
    std::uint32_t openKey = 0;     // the field at offset 300 of the open reply
    std::uint32_t lingerMs = 2000; // how long `quit` waits for clients to hang up
    bool closeOnOpen = false;      // hang up on an open message instead of answering it
    bool readStdin = true;
    bool stampTimes = false; // every log line gets "t", the monotonic clock in nanoseconds
};

enum class ParseOutcome { Run, Help, Error };

ParseOutcome ParseOptions(const std::vector<std::string>& arguments, Options* options, std::string* error);
std::string HelpText();

enum class CommandKind {
    None, // an empty line or a comment
    SimStart,
    SystemEvent,
    Key,
    Event,
    Set,
    Data,
    Quit,
    Exit,
    Close,
    Wait,
    WaitFor,
    Fault,
    Flood,
    Resume,
    Mark,
    Help,
};

enum class FaultKind { Split, Unsplit, Oversize, Undersize, Size, Header, Huge, Cut, Reset, Stall };

inline constexpr std::uint32_t kMostFlood = 10'000'000;

struct Command {
    CommandKind kind = CommandKind::None;
    std::string text; // system event name, input definition, waitfor subject, mark text
    Quantity quantity = Quantity::ElevatorTrim;
    double value = 0.0;
    FaultKind fault = FaultKind::Split;
    std::uint32_t numbers[3] = {0, 0, 0};
    int numberCount = 0;
};

bool ParseCommand(const std::string& line, Command* command, std::string* error);
// A script: commands separated by ';' or line ends.
std::vector<std::string> SplitScript(const std::string& script);
std::string CommandHelp();

} // namespace standin
