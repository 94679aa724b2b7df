// The client against a server that misbehaves, one fault per case: the real
// entry points (SimConnect_Open, requests, SimConnect_GetNextDispatch) in a
// child process of their own, the stand-in simulator (or, for the full listen
// queue, a listener that never accepts) on the other side. For each case it
// reports the status the client ended with, how many messages it handed out
// before that, whether the child crashed or hung (a watchdog ends it), and
// the child's peak resident and virtual memory (VmHWM, VmPeak: a block that
// is allocated but never filled shows only in the second). Prints a Markdown
// table.
//
//   bench_fault_matrix [--via pipe|tcp] [CASE ...]   every case, or only those
//                                                   named; --via: all by one transport
//
// Also built for Windows (run under Wine): the same cases but the full listen
// queue, which is filled with plain non-blocking connects on Linux only. The
// peaks there are the working set's and the committed memory's.

#ifdef _WIN32
#include <windows.h>

// Needs windows.h before it.
#include <psapi.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe_path.h"
#include "platform/stream_server.h"
#include "simconnect/simconnect.h"
#include "tests/support/child_process.h"
#include "tests/support/standin.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;
using testsupport::StandinProcess;

enum class Via { Pipe, Tcp4 };
enum class Server { Standin, StandinCloseOnOpen, FullListenQueue };

// Cases() fills these fields by position, so their order matters: in "stall", the 0 leaves
// maxReceiveSize null and 200000 is requests, and in "flood-1m", 3000 is holdMs and 120000 is
// watchdogMs.
struct Case {
    const char* name;
    const char* what; // the fault, as the table shows it
    Via via;
    Server server;
    std::vector<std::string> commands;    // to the stand-in once the open message arrived
    const char* maxReceiveSize = nullptr; // MaxReceiveSize's text; null: the default
    std::uint32_t requests = 0;           // requests sent before fetching
    std::uint32_t holdMs = 0;             // pause before the first fetch
    // One budget for the whole child, from its start through open, commands and fetching. When it
    // runs out, the child is killed and the row shows a hang.
    std::uint32_t watchdogMs = 60000;
};

// The table lists the cases in this order. The names given on the command line only choose among
// them and never reorder them.
std::vector<Case> Cases() {
    return {
        {"close-before-reply",
         "server hangs up on the open message",
         Via::Pipe,
         Server::StandinCloseOnOpen,
         {}},
        {"close-in-size", "2 bytes of a message, then close", Via::Pipe, Server::Standin, {"fault cut 2"}},
        {"close-in-body",
         "10 bytes of a 24-byte message, then close",
         Via::Pipe,
         Server::Standin,
         {"fault cut"}},
        {"reset", "TCP reset", Via::Tcp4, Server::Standin, {"fault reset"}},
        {"size-0", "size field 0", Via::Pipe, Server::Standin, {"fault undersize 0"}},
        {"size-3", "size field 3", Via::Pipe, Server::Standin, {"fault undersize 3"}},
        {"size-4", "a 4-byte message", Via::Pipe, Server::Standin, {"fault size 4"}},
        {"size-11", "an 11-byte message", Via::Pipe, Server::Standin, {"fault size 11"}},
        {"above-max", "size field 41089 (limit 41088)", Via::Pipe, Server::Standin, {"fault oversize"}},
        {"2mib", "a 2 MiB message (limit 41088)", Via::Pipe, Server::Standin, {"fault huge"}},
        {"2mib-raised",
         "a 2 MiB message, MaxReceiveSize=4194304",
         Via::Pipe,
         Server::Standin,
         {"fault huge"},
         "4194304"},
        {"header-2gib",
         "a header of a 0x7FFFFFF0-byte message, MaxReceiveSize=-1",
         Via::Pipe,
         Server::Standin,
         {"fault header 2147483632"},
         "-1"},
        {"stall",
         "server stops reading; 200,000 requests",
         Via::Pipe,
         Server::Standin,
         {"fault stall"},
         0,
         200000},
        {"flood-100k", "100,000 events at once", Via::Pipe, Server::Standin, {"flood 100000"}, 0, 0, 2000},
        {"flood-1m",
         "1,000,000 events at once",
         Via::Pipe,
         Server::Standin,
         {"flood 1000000"},
         0,
         0,
         3000,
         120000},
        {"listen-queue", "pipe's listen queue full, never accepted", Via::Pipe, Server::FullListenQueue, {}},
    };
}

// While the client still answers E_FAIL (nothing pending), fetching goes on until this much time
// has passed since the last message it handed out.
constexpr std::uint32_t kQuietMs = 2000; // no message for this long ends the fetching
// Caps the wait for the "opened" line even when the case's watchdog is longer, such as the 120 s
// of flood-1m.
constexpr std::uint32_t kOpenWatchdogMs = 30000;

// Always ten characters, for example 0x8007000E. This fixed form is what lets the texts compare
// equal to kNames and to "0x00000000" in RunCase.
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
    return text;
}

// Appends a name to known codes: "0x80004005" becomes "0x80004005 E_FAIL". Unknown codes come back
// unchanged.
std::string StatusName(const std::string& hex) {
    static const struct {
        const char* hex;
        const char* name;
    } kNames[] = {{"0x00000000", "S_OK"},
                  {"0x80004005", "E_FAIL"},
                  {"0x80004004", "E_ABORT"},
                  {"0x8007000E", "E_OUTOFMEMORY"},
                  {"0xC000013E", "link failed"},
                  {"0xC000014B", "pipe broken"},
                  {"0xC000020D", "connection reset"}};
    for (const auto& known : kNames) {
        if (hex == known.hex) {
            return hex + " " + known.name;
        }
    }
    return hex;
}

// A field of a process's status in kB: VmHWM (peak resident) or VmPeak (peak virtual).
std::uint64_t StatusKb(const std::string& field, const std::string& process = "self") {
#ifdef _WIN32
    // Only the current process can be measured here, so a hung child's peaks come out as 0.0 MiB
    // on Windows.
    if (process != "self") {
        return 0;
    }
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return 0;
    }
    // VmHWM maps to the peak working set and any other field to peak pagefile usage (committed
    // memory). Both are in bytes, and dividing by 1024 gives kB.
    return (field == "VmHWM" ? counters.PeakWorkingSetSize : counters.PeakPagefileUsage) / 1024;
#endif
    // If the process is gone or the field is absent, the loop ends without a match and the result
    // is 0.
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon anchors the match to the whole field name. strtoull skips the spaces after it
        // and stops at " kB", so "VmHWM:    5120 kB" gives 5120.
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return 0;
}

// Takes kB as text because the child reports its figures as text. "5120" gives "5.0 MiB", and text
// that is not a number gives "0.0 MiB".
std::string MiB(const std::string& kb) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", std::strtod(kb.c_str(), nullptr) / 1024.0);
    return text;
}

// ---- the child: one client, one case ----

int RunClient(const Case& c) {
    // So that the watchdog can still read the memory of a child that hangs.
#ifdef _WIN32
    std::printf("pid %lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
#else
    // The parent reads this line first and keeps the pid for the watchdog.
    std::printf("pid %ld\n", static_cast<long>(getpid()));
#endif
    // stdout here is read by the parent, so each line is flushed at once. Otherwise the parent's
    // ReadLine would wait on buffered text.
    std::fflush(stdout);
    // The time taken includes SimConnect_Open.
    const auto start = Clock::now();
    ClientClient* handle = nullptr;
    // This runs in the folder that main switched to, which holds the SimConnect.cfg that RunCase
    // wrote for this case.
    const HRESULT open = SimConnect_Open(&handle, "Fault matrix", nullptr, 0, nullptr, 0);
    std::printf("opened %s\n", Hex(static_cast<std::uint32_t>(open)).c_str());
    std::fflush(stdout);

    std::uint32_t accepted = 0;
    HRESULT requestStatus = kSimConnectOk;
    std::uint64_t handedOut = 0;
    // Starts as the open result, so a failed open is also reported as the final status.
    HRESULT status = open;
    std::string go;
    // Waiting for "go" makes sure the faults are set up before any request or fetch. A failed
    // open, or a closed stdin, goes straight to the result line.
    if (open == kSimConnectOk && std::getline(std::cin, go)) {
        // All requests go out before any fetch, and the loop stops at the first status that is not
        // S_OK. accepted counts the requests before that one.
        for (std::uint32_t i = 0; i < c.requests; ++i) {
            requestStatus = SimConnect_AddToDataDefinition(handle, 1, "ELEVATOR TRIM POSITION", "radians",
                                                           SIMCONNECT_DATATYPE_FLOAT64, 0, SIMCONNECT_UNUSED);
            if (requestStatus != kSimConnectOk) {
                break;
            }
            ++accepted;
        }
        // Lets flooded messages pile up in the connection before the first fetch.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
        auto lastMessage = Clock::now();
        for (;;) {
            const std::uint8_t* message = nullptr;
            std::uint32_t size = 0;
            status = SimConnect_GetNextDispatch(handle, &message, &size);
            if (status == kSimConnectOk) {
                ++handedOut;
                lastMessage = Clock::now();
            } else if (status != kSimConnectFail) {
                break; // the connection is lost
            } else if (Clock::now() - lastMessage > std::chrono::milliseconds(kQuietMs)) {
                break; // still open, nothing more comes
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // The parent splits this line at spaces in exactly this order: open, accepted, request status,
    // handed out, final status, VmHWM, VmPeak, ms.
    std::printf("result %s %" PRIu32 " %s %" PRIu64 " %s %" PRIu64 " %" PRIu64 " %lld\n",
                Hex(static_cast<std::uint32_t>(open)).c_str(), accepted,
                Hex(static_cast<std::uint32_t>(requestStatus)).c_str(), handedOut,
                Hex(static_cast<std::uint32_t>(status)).c_str(), StatusKb("VmHWM"), StatusKb("VmPeak"),
                static_cast<long long>(ms));
    // _Exit does not flush stdio, so this flush is what gets the result line to the parent.
    std::fflush(stdout);
    // The process ends here; tearing the client down is not what is measured.
    std::_Exit(0);
}

// ---- the parent: a server, a child, a watchdog ----

#ifdef _WIN32
class ListenQueueFiller {
public:
    // Always fails. main removes the listen-queue case on Windows, so this is not reached there.
    bool Fill(const std::string&) { return false; }
};
#else
// Connections that wait in a listener's queue until it is full: a client that
// comes now finds the pipe busy.
class ListenQueueFiller {
public:
    // Makes up to 1024 non-blocking connects to the pipe's socket and keeps each one open. It
    // returns true only when a connect fails with EAGAIN, the full queue. Any other error, or 1024
    // connects that all succeed, gives false.
    bool Fill(const std::string& pipeName) {
        std::string path;
        // memcpy below copies the path with its terminating null, so the path must be shorter than
        // sun_path.
        if (!platform::PipeSocketPath(pipeName, &path) || path.size() >= sizeof(sockaddr_un{}.sun_path)) {
            return false;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        for (int i = 0; i < 1024; ++i) {
            // Without SOCK_NONBLOCK, a connect to a full queue would wait instead of failing with
            // EAGAIN.
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                return false;
            }
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                // errno is read before close, which could change it.
                const bool full = errno == EAGAIN;
                close(fd);
                return full;
            }
            fds_.push_back(fd);
        }
        return false;
    }
    // Closing these connections empties the listener's queue, so the queue stays full only while
    // the filler lives.
    ~ListenQueueFiller() {
        for (int fd : fds_) {
            close(fd);
        }
    }
    std::size_t Count() const { return fds_.size(); }

private:
    std::vector<int> fds_;
};
#endif

// Every column is text. "-" marks a value never reached. Because main counts any crash value other
// than "no" as a failure, a set-up failure, which leaves crash at "-", counts as one too.
struct Row {
    std::string open = "-", handed = "-", status = "-", requests = "-", crash = "-", hang = "no", peak = "-",
                virtualPeak = "-", ms = "-";
};

std::string Settings(const Case& c, const std::string& pipeName, std::uint16_t port) {
    std::string text = "[SimConnect]\n";
    if (c.via == Via::Pipe) {
        text += "Protocol=Pipe\nAddress=.\nPort=" + pipeName.substr(std::strlen("\\\\.\\pipe\\")) + "\n";
    } else {
        text += "Protocol=IPv4\nAddress=127.0.0.1\nPort=" + std::to_string(port) + "\n";
    }
    if (c.maxReceiveSize != nullptr) {
        text += std::string("MaxReceiveSize=") + c.maxReceiveSize + "\n";
    }
    return text;
}

Row RunCase(const Case& c, const std::string& self) {
    Row row;
    StandinProcess standin;
    std::unique_ptr<platform::StreamListener> listener;
    ListenQueueFiller filler;
    std::string pipeName = testsupport::UniquePipeName();
    std::uint16_t port = 0;
    if (c.server == Server::FullListenQueue) {
        std::string error;
        listener = platform::ListenPipe(pipeName, &error);
        // error comes only from ListenPipe, so a failed Fill leaves the message after the colon
        // empty.
        if (!listener || !filler.Fill(pipeName)) {
            row.status = "set-up failed: " + error;
            return row;
        }
    } else {
        std::vector<std::string> arguments = {"--no-tcp6", "--linger-ms", "100"};
        if (c.server == Server::StandinCloseOnOpen) {
            arguments.push_back("--close-on-open");
        }
        if (!standin.Start(arguments)) {
            row.status = "set-up failed: the stand-in did not start";
            return row;
        }
        pipeName = standin.PipeName();
        port = standin.Tcp4Port();
    }

    testsupport::TempFolder folder;
    folder.WriteFile("SimConnect.cfg", Settings(c, pipeName, port));
    ChildProcess child;
    // The child is this same program. main recognises these four arguments and runs RunClient.
    if (!child.Start(self, {"--case", c.name, "--folder", folder.Path().string()})) {
        row.status = "set-up failed: no child";
        return row;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(c.watchdogMs);
    // Time left until the case's deadline, clamped at 0 once it has passed.
    auto left = [&] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<std::uint32_t>(ms > 0 ? ms : 0);
    };
    std::string line;
    std::string pid;
    // The pid is optional. Without it, a hung child's peaks cannot be read.
    if (child.ReadLine(&line, left()) && line.rfind("pid ", 0) == 0) {
        pid = line.substr(4);
    }
    if (!child.ReadLine(&line, std::min(left(), kOpenWatchdogMs))) {
        row.hang = "**hang** in SimConnect_Open";
    } else {
        // Drops "opened ", leaving the hex status.
        row.open = StatusName(line.substr(line.find(' ') + 1));
        if (row.open.rfind("0x00000000", 0) == 0 && c.server != Server::FullListenQueue) {
            standin.Command("waitfor open", left());
            for (const auto& command : c.commands) {
                if (!standin.Command(command, left())) {
                    row.status = "stand-in refused '" + command + "': " + standin.LastAnswer();
                }
            }
        }
        child.SendLine("go");
        bool done = false;
        // Lines other than the result line are skipped until the deadline.
        while (!done && child.ReadLine(&line, left())) {
            done = line.rfind("result ", 0) == 0;
        }
        if (!done) {
            // Whole seconds: 120000 ms shows as "120 s".
            row.hang = "**hang** (watchdog " + std::to_string(c.watchdogMs / 1000) + " s)";
        } else {
            // Drops "result ", the 7 characters before the fields.
            std::istringstream in(line.substr(7));
            std::string open, accepted, requestStatus, handed, status, peakKb, virtualKb, ms;
            in >> open >> accepted >> requestStatus >> handed >> status >> peakKb >> virtualKb >> ms;
            row.handed = handed;
            row.status = StatusName(status);
            // Filled only for cases that send requests, for example "200000 × S_OK", or "1234 ×
            // S_OK, then 0xC000014B pipe broken".
            if (c.requests != 0) {
                row.requests = accepted + " × S_OK" +
                               (requestStatus == "0x00000000" ? "" : ", then " + StatusName(requestStatus));
            }
            row.peak = MiB(peakKb);
            row.virtualPeak = MiB(virtualKb);
            row.ms = ms;
        }
    }
    int code = -1;
    // A hung child's peaks are read from /proc/<pid> before it is killed, because its status file
    // goes once it has ended.
    if (row.hang != "no") {
        if (!pid.empty()) {
            row.peak = MiB(std::to_string(StatusKb("VmHWM", pid)));
            row.virtualPeak = MiB(std::to_string(StatusKb("VmPeak", pid)));
        }
        child.Kill();
        child.Wait(10000, &code);
        row.crash = "no (killed by the watchdog)";
    } else if (child.Wait(10000, &code)) {
        row.crash = code == 0 ? "no" : "**exit " + std::to_string(code) + "**";
    } else {
        child.Kill();
        row.crash = "(killed)";
    }
    if (c.server != Server::FullListenQueue) {
        standin.Finish("exit", 10000);
    }
    return row;
}

// The children and the stand-ins share a private folder for their pipes, and
// no settings or published ports of the user's reach the client.
void PrivateEnvironment(const std::filesystem::path& folder) {
#ifdef _WIN32
    (void)folder; // pipes have no folder; the registry's ports stay the machine's
#else
    setenv("XDG_RUNTIME_DIR", folder.string().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder / "config").string().c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (folder / "config").string().c_str(), 1);
    // Without these variables, no ports published in the user's environment reach the client.
    unsetenv("SimConnect_Port_IPv4");
    unsetenv("SimConnect_Port_IPv6");
#endif
}

std::filesystem::path OwnPath() {
#ifdef _WIN32
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length));
#else
    return std::filesystem::canonical("/proc/self/exe");
#endif
}

} // namespace

// One program in two roles. "--case NAME --folder PATH" runs one client. Anything else runs the
// table of cases in child processes.
int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto cases = Cases();
#ifdef _WIN32
    // Filling the listen queue works on Linux only, so that case is dropped here.
    cases.erase(std::remove_if(cases.begin(), cases.end(),
                               [](const Case& c) { return c.server == Server::FullListenQueue; }),
                cases.end());
#endif
    // --via counts only as the first two arguments. Any value other than "tcp" means the pipe, and
    // the listen-queue case always stays on the pipe.
    if (arguments.size() >= 2 && arguments[0] == "--via") {
        const Via via = arguments[1] == "tcp" ? Via::Tcp4 : Via::Pipe;
        for (Case& c : cases) {
            c.via = c.server == Server::FullListenQueue ? Via::Pipe : via;
        }
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    // Child mode needs exactly these four arguments. An unknown case name ends the child with code
    // 2.
    if (arguments.size() == 4 && arguments[0] == "--case" && arguments[2] == "--folder") {
        for (const auto& c : cases) {
            if (arguments[1] == c.name) {
                std::filesystem::current_path(arguments[3]);
                return RunClient(c);
            }
        }
        return 2;
    }

    // The stand-in is found beside this program.
    const auto self = OwnPath();
    std::filesystem::current_path(self.parent_path());
    testsupport::TempFolder runtime;
    // Only the owner may use the folder that will hold the pipes and settings.
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    PrivateEnvironment(runtime.Path());

    std::printf("| case | fault | via | open | handed out before | status seen | requests | crash | hang | "
                "peak RSS | peak virtual | ms in child |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    int failures = 0;
    for (const auto& c : cases) {
        // With no names given, every case runs. A name that matches no case is ignored.
        bool chosen = arguments.empty();
        for (const auto& name : arguments) {
            chosen = chosen || name == c.name;
        }
        if (!chosen) {
            continue;
        }
        std::fprintf(stderr, "%s ...\n", c.name);
        const Row row = RunCase(c, self.string());
        // Counts watchdog kills, non-zero exits and set-up failures alike, and any of them makes
        // the exit status 1.
        failures += row.crash != "no" || row.hang != "no";
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", c.name, c.what,
                    c.via == Via::Pipe ? "pipe" : "tcp4", row.open.c_str(), row.handed.c_str(),
                    row.status.c_str(), row.requests.c_str(), row.crash.c_str(), row.hang.c_str(),
                    row.peak.c_str(), row.virtualPeak.c_str(), row.ms.c_str());
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
