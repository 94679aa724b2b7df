/*
 * Turns command-line arguments into Options and text lines into Commands, and holds both help
 * texts. ParseOptions walks the arguments once, with later options overriding earlier ones. It
 * checks a --script up front by splitting it with SplitScript and parsing each piece with
 * ParseCommand, returning Error on the first bad piece. ParseCommand reads one line: blank and '#'
 * lines are no-ops, the verb is case-insensitive, and each verb checks its argument count and
 * ranges, writing a message to *error when it fails. Numbers are unsigned 32-bit values, in
 * decimal or with a 0x prefix in hex.
 */
#include "tools/standin/commands.h"

#include <charconv>
#include <sstream>

namespace standin {

namespace {

// The whole text must be consumed. "0x1F" gives 31, while "12a", "-1", "" and 4294967296 (out of
// range) fail. "0x" alone is read as decimal and fails on the x.
bool ParseU32(const std::string& text, std::uint32_t* value) {
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    const auto result = std::from_chars(begin, end, *value, base);
    return begin != end && result.ec == std::errc() && result.ptr == end;
}

// std::from_chars refuses a leading '+', so one is stripped first: "+1.5" gives 1.5, and "1.5deg"
// fails.
bool ParseDouble(const std::string& text, double* value) {
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
    }
    const auto result = std::from_chars(begin, end, *value);
    return begin != end && result.ec == std::errc() && result.ptr == end;
}

bool ParsePort(const std::string& text, std::uint16_t* port) {
    std::uint32_t value = 0;
    // Refused before narrowing to 16 bits, so 70000 fails instead of wrapping.
    if (!ParseU32(text, &value) || value > 65535) {
        return false;
    }
    *port = static_cast<std::uint16_t>(value);
    return true;
}

// Splits on any whitespace, so runs of blanks produce no empty words.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

// ASCII only; used for the verb and the fault word.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The rest of the line after the first word, trimmed.
std::string Rest(const std::string& line) {
    // Example: "  sysevent   Pause Toggle \r" yields "Pause Toggle"; a verb alone, or a line of
    // blanks, yields an empty string.
    std::size_t at = line.find_first_not_of(" \t");
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) {
        return "";
    }
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) {
        return "";
    }
    std::size_t end = line.find_last_not_of(" \t\r");
    return line.substr(at, end - at + 1);
}

// Appends words from index first onward to command->numbers, starting at the current numberCount,
// and refuses more than most. Example: 'event 5 1 2 3' has four numbers against a most of 3 and
// fails before any is parsed. Callers keep first no greater than words.size().
bool TakeNumbers(const std::vector<std::string>& words, std::size_t first, std::size_t most, Command* command,
                 std::string* error) {
    if (words.size() - first > most) {
        *error = "too many numbers after '" + words[0] + "'";
        return false;
    }
    for (std::size_t i = first; i < words.size(); ++i) {
        if (!ParseU32(words[i], &command->numbers[command->numberCount])) {
            *error = "not an unsigned 32-bit number: '" + words[i] + "'";
            return false;
        }
        ++command->numberCount;
    }
    return true;
}

} // namespace

// Returns Help as soon as --help appears, even if a later argument is bad. Each option that needs
// a value consumes the next argument.
ParseOutcome ParseOptions(const std::vector<std::string>& arguments, Options* options, std::string* error) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        const std::string value = hasValue ? arguments[i + 1] : "";
        // Advances i past the value only when one exists; value was already copied, so the branch
        // reads it after the call.
        auto needValue = [&]() {
            if (!hasValue) {
                *error = option + " needs a value";
                return false;
            }
            ++i;
            return true;
        };
        auto badValue = [&]() {
            *error = "bad value for " + option;
            *error += ": '" + value + "'";
            return ParseOutcome::Error;
        };
        if (option == "--help" || option == "-h") {
            return ParseOutcome::Help;
        } else if (option == "--pipe") {
            if (!needValue()) {
                return ParseOutcome::Error;
            }
            options->pipe = true;
            // A value starting with two backslashes is kept as a full path; otherwise the pipe
            // prefix is added, so Test becomes \\.\pipe\Test.
            options->pipeName = value.rfind("\\\\", 0) == 0 ? value : "\\\\.\\pipe\\" + value;
        } else if (option == "--no-pipe") {
            options->pipe = false;
        } else if (option == "--tcp4" || option == "--tcp6") {
            if (!needValue()) {
                return ParseOutcome::Error;
            }
            const bool four = option == "--tcp4";
            // The port is stored before the listener is switched on; port 0 is accepted, and a
            // later --no-tcp4 or --no-tcp6 still turns it off.
            if (!ParsePort(value, four ? &options->tcp4Port : &options->tcp6Port)) {
                return badValue();
            }
            (four ? options->tcp4 : options->tcp6) = true;
        } else if (option == "--no-tcp4") {
            options->tcp4 = false;
        } else if (option == "--no-tcp6") {
            options->tcp6 = false;
        } else if (option == "--log") {
            if (!needValue()) {
                return ParseOutcome::Error;
            }
            options->logPath = value;
        } else if (option == "--period-ms" || option == "--quit-after-ms" || option == "--linger-ms" ||
                   option == "--open-key") {
            if (!needValue()) {
                return ParseOutcome::Error;
            }
            std::uint32_t number = 0;
            // Zero is refused only for --period-ms; the other three options accept 0.
            if (!ParseU32(value, &number) || (option == "--period-ms" && number == 0)) {
                return badValue();
            }
            if (option == "--period-ms") {
                options->periodMs = number;
            } else if (option == "--quit-after-ms") {
                options->quitAfter = true;
                options->quitAfterMs = number;
            } else if (option == "--linger-ms") {
                options->lingerMs = number;
            } else {
                options->openKey = number;
            }
        } else if (option == "--up-limit" || option == "--down-limit") {
            if (!needValue()) {
                return ParseOutcome::Error;
            }
            if (!ParseDouble(value, option == "--up-limit" ? &options->upLimitDegrees
                                                           : &options->downLimitDegrees)) {
                return badValue();
            }
        } else if (option == "--script") {
            if (!needValue()) {
                return ParseOutcome::Error;
            }
            options->script = value;
            // Each piece is parsed only to report errors at startup; the parsed Commands are
            // discarded and only the script text is kept.
            for (const auto& line : SplitScript(value)) {
                Command command;
                std::string problem;
                if (!ParseCommand(line, &command, &problem)) {
                    *error = "in --script: " + problem;
                    return ParseOutcome::Error;
                }
            }
        } else if (option == "--close-on-open") {
            options->closeOnOpen = true;
        } else if (option == "--no-stdin") {
            options->readStdin = false;
        } else if (option == "--times") {
            options->stampTimes = true;
        } else {
            *error = "unknown option '" + option + "' (--help lists them)";
            return ParseOutcome::Error;
        }
    }
    return ParseOutcome::Run;
}

// Splits on ';' and newline alike and keeps empty pieces: "a;;b" gives "a", "", "b", and an empty
// script gives one empty line, which parses as a no-op.
std::vector<std::string> SplitScript(const std::string& script) {
    std::vector<std::string> lines;
    std::string current;
    for (char c : script) {
        if (c == ';' || c == '\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    lines.push_back(current);
    return lines;
}

bool ParseCommand(const std::string& line, Command* command, std::string* error) {
    *command = Command{};
    const auto words = Words(line);
    if (words.empty() || words[0][0] == '#') {
        return true;
    }
    const std::string verb = Lower(words[0]);
    // Sets the kind only when nothing follows the verb.
    auto noArguments = [&](CommandKind kind) {
        if (words.size() > 1) {
            *error = "'" + verb + "' takes no arguments";
            return false;
        }
        command->kind = kind;
        return true;
    };
    if (verb == "simstart") {
        return noArguments(CommandKind::SimStart);
    }
    if (verb == "sysevent") {
        command->kind = CommandKind::SystemEvent;
        // Taken from the raw line, so a name with spaces survives intact and keeps its case.
        command->text = Rest(line);
        if (command->text.empty()) {
            *error = "'sysevent' needs the name of a system event";
            return false;
        }
        return true;
    }
    if (verb == "key") {
        command->kind = CommandKind::Key;
        // An empty text is allowed; the help text says it means every mapped input.
        command->text = Rest(line);
        return true;
    }
    if (verb == "event") {
        command->kind = CommandKind::Event;
        if (words.size() < 2) {
            *error = "'event' needs a client event id";
            return false;
        }
        // One to three numbers: the id, then optional data and group.
        return TakeNumbers(words, 1, 3, command, error);
    }
    if (verb == "set") {
        command->kind = CommandKind::Set;
        // The word matches case-insensitively, and the value is a double, as in 'set uplimit
        // 14.5'.
        if (words.size() != 3 || !FindQuantityByWord(words[1], &command->quantity) ||
            !ParseDouble(words[2], &command->value)) {
            *error = "use: set elevator|aileron|rudder|uplimit|downlimit VALUE";
            return false;
        }
        return true;
    }
    if (verb == "data") {
        return noArguments(CommandKind::Data);
    }
    if (verb == "quit") {
        return noArguments(CommandKind::Quit);
    }
    if (verb == "exit") {
        return noArguments(CommandKind::Exit);
    }
    if (verb == "close") {
        return noArguments(CommandKind::Close);
    }
    if (verb == "resume") {
        return noArguments(CommandKind::Resume);
    }
    if (verb == "help") {
        return noArguments(CommandKind::Help);
    }
    if (verb == "wait") {
        command->kind = CommandKind::Wait;
        // Exactly one argument, which TakeNumbers then parses as milliseconds.
        if (words.size() != 2) {
            *error = "use: wait MILLISECONDS";
            return false;
        }
        return TakeNumbers(words, 1, 1, command, error);
    }
    if (verb == "waitfor") {
        command->kind = CommandKind::WaitFor;
        if (words.size() < 2 || words.size() > 3) {
            *error = "use: waitfor open|connect|disconnect|MESSAGE [COUNT]";
            return false;
        }
        command->text = words[1];
        // The count defaults to 1 when left out, and an explicit 0 is accepted; the WHAT word
        // keeps its case.
        command->numbers[0] = 1;
        if (words.size() == 3 && (!ParseU32(words[2], &command->numbers[0]))) {
            *error = "not a count: '" + words[2] + "'";
            return false;
        }
        command->numberCount = 1;
        return true;
    }
    if (verb == "mark") {
        command->kind = CommandKind::Mark;
        command->text = Rest(line);
        return true;
    }
    if (verb == "fault") {
        command->kind = CommandKind::Fault;
        // 16 MiB, 16777216: the top of the oversize and size ranges.
        constexpr std::uint32_t kMostBytes = 16u * 1024 * 1024;
        // The number after a fault, when it takes one: its default (0: the
        // number is required) and its range.
        static const struct {
            const char* word;
            FaultKind kind;
            // numbers is 0 or 1: how many numbers may follow the fault word. For 'size' and
            // 'header' the default 0 lies below least, so leaving the number out fails the range
            // check, which makes it required.
            std::uint32_t numbers, byDefault, least, most;
            const char* range;
        } kFaults[] = {
            {"split", FaultKind::Split, 0, 0, 0, 0, ""},
            {"unsplit", FaultKind::Unsplit, 0, 0, 0, 0, ""},
            {"oversize", FaultKind::Oversize, 1, 41089, 41089, kMostBytes,
             "a size field from 41089 to 16777216"},
            {"undersize", FaultKind::Undersize, 1, 3, 0, 3, "a size field of 0 to 3"},
            {"size", FaultKind::Size, 1, 0, 4, kMostBytes, "a size from 4 to 16777216"},
            {"header", FaultKind::Header, 1, 0, 17, 0xFFFFFFFFu, "a size field from 17 to 4294967295"},
            {"huge", FaultKind::Huge, 0, 0, 0, 0, ""},
            {"cut", FaultKind::Cut, 1, 10, 1, 23, "a byte count of 1 to 23"},
            {"reset", FaultKind::Reset, 0, 0, 0, 0, ""},
            {"stall", FaultKind::Stall, 0, 0, 0, 0, ""},
        };
        // A missing fault word gives an empty string, which matches no row and falls through to
        // the usage message.
        const std::string which = words.size() > 1 ? Lower(words[1]) : "";
        for (const auto& fault : kFaults) {
            if (which != fault.word) {
                continue;
            }
            command->fault = fault.kind;
            command->numbers[0] = fault.byDefault;
            // Example: 'fault split 5' has 3 words against a limit of 2 and fails, while 'fault
            // cut 30' passes this check but fails the 1 to 23 range.
            if (words.size() > 2 + fault.numbers) {
                *error = "too many arguments after 'fault " + which + "'";
                return false;
            }
            // A third word only gets here when the fault takes a number, because the count check
            // above refuses it otherwise.
            if (words.size() == 3 && !ParseU32(words[2], &command->numbers[0])) {
                *error = "not a size: '" + words[2] + "'";
                return false;
            }
            if (fault.numbers != 0 &&
                (command->numbers[0] < fault.least || command->numbers[0] > fault.most)) {
                *error = "'fault " + which + "' takes " + fault.range;
                return false;
            }
            // numberCount is 1 even for faults that take no number; their numbers[0] is then 0.
            command->numberCount = 1;
            return true;
        }
        *error = "use: fault split|unsplit|oversize [SIZE]|undersize [SIZE]|size SIZE|header SIZE|huge|cut "
                 "[BYTES]|reset|stall";
        return false;
    }
    if (verb == "flood") {
        command->kind = CommandKind::Flood;
        // Any failure here, including one TakeNumbers reports, ends with the usage message, which
        // overwrites TakeNumbers' own.
        if (words.size() != 2 || !TakeNumbers(words, 1, 1, command, error) || command->numbers[0] == 0 ||
            command->numbers[0] > kMostFlood) {
            *error = "use: flood COUNT (1 to " + std::to_string(kMostFlood) + ")";
            return false;
        }
        return true;
    }
    *error = "unknown command '" + words[0] + "' (help lists them)";
    return false;
}

// The verbs, defaults and ranges listed here match those ParseCommand enforces, such as the
// default of 10 for cut and 3 for undersize.
std::string CommandHelp() {
    return R"(Commands (standard input, one per line, or --script "cmd; cmd; ..."):
  simstart              raise the "SimStart" system event for every client subscribed to it
  sysevent NAME         raise any subscribed system event by its name
  key [INPUT]           fire the client events mapped to an input (default: every mapped input)
  event ID [DATA [GROUP]]  send an event with this client event id as it is
  set WHAT VALUE        change the aircraft: elevator (radians), aileron, rudder (fractions
                        of full travel, -1 to 1), uplimit, downlimit (degrees)
  data                  send a snapshot now for every active data request
  quit                  send the quit message to every client, wait for them to hang up, end
  exit                  end without a quit message (connections are closed)
  close                 close every client connection; go on listening
  wait MS               pause this many milliseconds (for scripts)
  waitfor WHAT [COUNT]  wait until COUNT (default 1) of WHAT happened since the start:
                        open (open messages), connect, disconnect, or a message name
                        such as RequestDataOnSimObject
  fault split           from now on write every message 1 byte at a time, 1 ms apart
                        ('fault unsplit' ends it)
  fault oversize [SIZE] send a message whose size field is above 41088 (default 41089)
  fault undersize [SIZE] send a message whose size field is below 4 (default 3)
  fault size SIZE       send a message of SIZE bytes (4 or more) whose size field says so
  fault header SIZE     send only the 16-byte header of a message whose size field is SIZE
  fault huge            send a message of 2 MiB
  fault cut [BYTES]     send the first BYTES (default 10) of a 24-byte message, then close
  fault reset           reset the connection (TCP; a pipe is simply closed)
  fault stall           stop reading and sending ('resume' goes on)
  resume                end a stall
  flood COUNT           send COUNT events (data 0, 1, 2, ...) at once, as fast as the
                        client takes them
  mark TEXT             write TEXT into the log
  help                  this list
Commands act on every connected client. On standard input each command is
answered with "ok: COMMAND" or "error: PROBLEM"; end of input acts as 'quit'
once the script has run.
)";
}

std::string HelpText() {
    // The option text is followed by CommandHelp, so --help shows both lists in one output.
    return std::string(R"(sim-standin: a stand-in for Microsoft Flight Simulator's SimConnect server.
Pitchwork (or any SimConnect client) can connect to it, and it acts as a small
simulator: it answers the open message, keeps an aircraft with elevator,
aileron and rudder trim and elevator trim limits, applies the data the client
writes, sends snapshots of the data the client requests, raises events and the
quit message on command. It checks every message it receives, logs what
crossed the wire, and can inject faults.

Usage: sim-standin [options]

Where it listens (all on by default; a TCP port of 0 means a free port):
  --pipe NAME        the named pipe, "\\.\pipe\NAME" or just NAME (default
                     "\\.\pipe\Microsoft Flight Simulator\SimConnect"; on Linux
                     the Unix socket that Pitchwork's pipe transport uses)
  --no-pipe          no pipe
  --tcp4 PORT        TCP on 127.0.0.1 (default port 0)
  --no-tcp4          no IPv4
  --tcp6 PORT        TCP on ::1 (default port 0)
  --no-tcp6          no IPv6

Behaviour:
  --log FILE         log one JSON object per line ("-": standard output)
  --period-ms N      the length of the SECOND period of data requests (default 1000)
  --quit-after-ms N  send the quit message and end N ms after the start
  --script "CMDS"    run these commands, separated by ';', from the start
  --up-limit DEG     elevator trim up limit in degrees (default 15)
  --down-limit DEG   elevator trim down limit in degrees (default 12)
  --open-key N       value of the field at offset 300 of the open reply (default 0)
  --linger-ms N      how long 'quit' waits for clients to hang up (default 2000)
  --close-on-open    hang up on each open message instead of answering it
  --no-stdin         take no commands from standard input
  --times            stamp each log line with "t": the monotonic clock in
                     nanoseconds (CLOCK_MONOTONIC on Linux) when it happened;
                     for a received message, when the read that completed it
                     returned
  --help             this text

When ready it prints one line per listener ("listening tcp4 127.0.0.1:50123",
"listening tcp6 [::1]:50124", "listening pipe NAME") and then "ready".
At the end it prints a one-line summary of what it received. Exit code: 0
when no message broke the protocol, 1 when one did, 2 when it could not start.

)") + CommandHelp();
}

} // namespace standin
