// The floors that the whole-program figures of scripts/bench.sh stand beside,
// each a process of its own that runs until it is ended:
//
//   bench_floors poll                one thread blocked in poll, on a pipe that
//                                    never becomes readable
//   bench_floors sleepers            two threads that sleep 1 ms in a loop, the
//                                    way the program sleeps
//   bench_floors connect TARGET      connects to TARGET (NAME for the pipe
//                                    \\.\pipe\NAME, tcp4:PORT for the IPv4
//                                    loopback), writes one 16-byte message and
//                                    waits: the least a program does before its
//                                    first byte arrives
//   bench_floors relay NODE TARGET   a blocked read of an event node, one
//                                    44-byte write to TARGET per key press
//   bench_floors repeat MS           sleeps until each deadline, MS apart

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/pipe_path.h"

namespace {

[[noreturn]] void BlockForever() {
    int ends[2];
    if (pipe(ends) != 0) {
        _exit(1);
    }
    pollfd wanted{ends[0], POLLIN, 0};
    for (;;) {
        (void)poll(&wanted, 1, -1);
    }
}

[[noreturn]] void SleepInALoop() {
    for (;;) {
        platform::SleepMilliseconds(1);
    }
}

[[noreturn]] void SleepInTwoThreads() {
    std::thread(SleepInALoop).detach();
    SleepInALoop();
}

// A pipe name, or tcp4:PORT for the IPv4 loopback; -1 when it cannot connect.
int ConnectTo(const std::string& target) {
    if (target.rfind("tcp4:", 0) == 0) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(std::stoul(target.substr(5))));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? fd : -1;
    }
    std::string path;
    sockaddr_un address{};
    if (!platform::PipeSocketPath("\\\\.\\pipe\\" + target, &path) ||
        path.size() >= sizeof address.sun_path) {
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? fd : -1;
}

// A message the server logs and counts: a header alone with an id no request
// has, then as many bytes as a set-data request with one double.
bool WriteMessage(int fd, std::uint32_t size, std::uint32_t sendId) {
    std::uint8_t message[44] = {};
    const std::uint32_t header[4] = {size, 5, 0xF00000FF, sendId};
    std::memcpy(message, header, sizeof header);
    return write(fd, message, size) == static_cast<ssize_t>(size);
}

int ConnectAndWrite(const std::string& target) {
    const int fd = ConnectTo(target);
    if (fd < 0 || !WriteMessage(fd, 16, 1)) {
        return 1;
    }
    BlockForever();
}

// Reads the event node as a blocked read and answers each key press with one
// message: the least between a press and its bytes on the wire.
int Relay(const std::string& node, const std::string& target) {
    const int fd = ConnectTo(target);
    const int input = open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || input < 0) {
        return 1;
    }
    constexpr std::size_t kRecordBytes = 24; // time (16), type, code (2 each), value (4)
    std::uint8_t record[kRecordBytes];
    std::size_t held = 0;
    std::uint32_t sendId = 0;
    for (;;) {
        const ssize_t got = read(input, record + held, kRecordBytes - held);
        if (got <= 0) {
            return got == 0 ? 0 : 1;
        }
        held += static_cast<std::size_t>(got);
        if (held < kRecordBytes) {
            continue;
        }
        held = 0;
        std::uint16_t type = 0;
        std::int32_t value = 0;
        std::memcpy(&type, record + 16, sizeof type);
        std::memcpy(&value, record + 20, sizeof value);
        if (type == 1 && value == 1 && !WriteMessage(fd, 44, ++sendId)) {
            return 1;
        }
    }
}

// Wakes at each deadline, period milliseconds apart, and does nothing else:
// what a loop that sleeps exactly until each hold repeat cannot go below.
[[noreturn]] void SleepUntilEachDeadline(long period) {
    auto deadline = std::chrono::steady_clock::now();
    for (;;) {
        deadline += std::chrono::milliseconds(period);
        std::this_thread::sleep_until(deadline);
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "poll") {
        BlockForever();
    }
    if (mode == "sleepers") {
        SleepInTwoThreads();
    }
    if (mode == "connect" && argc > 2) {
        return ConnectAndWrite(argv[2]);
    }
    if (mode == "repeat" && argc > 2) {
        SleepUntilEachDeadline(std::strtol(argv[2], nullptr, 10));
    }
    if (mode == "relay" && argc > 3) {
        return Relay(argv[2], argv[3]);
    }
    std::fprintf(stderr,
                 "usage: bench_floors poll | sleepers | repeat MS | connect TARGET | relay NODE TARGET\n");
    return 2;
}
