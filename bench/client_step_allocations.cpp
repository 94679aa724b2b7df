// Heap allocations per trim step: SimConnect_SetDataOnSimObject with one
// double on a connected pipe whose server drains the bytes (each step after
// the previous one arrived, as presses come; and back to back), counted on every
// thread of the process (the caller's and the client's I/O thread alike)
// until the last byte has reached the server; the thread that drains is left
// out. Beside it, the same count for a plain write loop on the same kind of
// socket. Prints "name value" lines:
//
//   bench_client_step_allocations [STEPS]     (default 10000)

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe_path.h"
#include "simconnect/client.h"
#include "tests/support/server_end.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<bool> Counting{false};
std::atomic<std::uint64_t> Allocations{0};
std::atomic<std::uint64_t> AllocatedBytes{0};
thread_local bool LeftOut = false;

void Count(std::size_t size) {
    if (Counting.load(std::memory_order_relaxed) && !LeftOut) {
        Allocations.fetch_add(1, std::memory_order_relaxed);
        AllocatedBytes.fetch_add(size, std::memory_order_relaxed);
    }
}

} // namespace

// Every allocation of the process passes here (operator new calls malloc),
// then goes to the C library's own.
extern "C" void* malloc(std::size_t size) {
    Count(size);
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
    Count(count * size);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, std::size_t size) {
    Count(size);
    return __libc_realloc(block, size);
}
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
    Count(size);
    return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    Count(size);
    *block = __libc_memalign(alignment, size);
    return *block != nullptr ? 0 : ENOMEM;
}

namespace {

constexpr std::size_t kRequestBytes = 44; // a set-data request carrying one double

struct Tally {
    std::uint64_t allocations = 0;
    std::uint64_t bytes = 0;
};

// Runs steps while counting; drain reads what they send, uncounted, and
// answers once all of it has arrived. The drain thread exists before the
// count starts: making a thread allocates.
template <typename Steps, typename Drain> Tally Counted(Steps steps, Drain drain) {
    std::atomic<bool> go{false};
    bool drained = false;
    std::thread drainer([&] {
        LeftOut = true;
        while (!go.load()) {
            std::this_thread::yield();
        }
        drained = drain();
    });
    Allocations.store(0);
    AllocatedBytes.store(0);
    Counting.store(true);
    go.store(true);
    steps();
    drainer.join();
    Counting.store(false);
    if (!drained) {
        std::fprintf(stderr, "the server did not receive every byte\n");
        std::exit(1);
    }
    return {Allocations.load(), AllocatedBytes.load()};
}

bool DrainAll(testsupport::ServerEnd& server, std::size_t steps) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(steps * kRequestBytes);
    return server.Read(steps * kRequestBytes, &bytes);
}

// paced: each step waits until the previous one has reached the server, as
// presses do (a step follows the last one by a millisecond or more); else the
// steps run back to back and queue up behind the writes in flight.
Tally ClientSteps(std::size_t steps, bool paced) {
    testsupport::ServerEnd server(platform::StreamEndpoint::Pipe);
    auto* client = new ClientClient(server.TransportKind());
    if (client->Connect(0, "", server.Port().c_str(), 41088, false) || !server.Accept()) {
        std::fprintf(stderr, "no connection\n");
        std::exit(1);
    }
    double trim = 0.0;
    std::atomic<std::size_t> arrived{0};
    auto run = [&](std::size_t count) {
        arrived.store(0); // before the first step: nothing of this round has arrived yet
        for (std::size_t i = 0; i < count; ++i) {
            while (paced && arrived.load() < i) {
                std::this_thread::yield();
            }
            trim += 0.001;
            SimConnect_SetDataOnSimObject(client, 1, 0, 0, 1, 8, &trim);
        }
    };
    auto drain = [&](std::size_t count) {
        if (!paced) {
            return DrainAll(server, count);
        }
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < count; ++i) {
            if (!server.Read(kRequestBytes, &bytes)) {
                return false;
            }
            bytes.clear();
            arrived.store(i + 1);
        }
        return true;
    };
    // A first round settles whatever the client sets up once.
    Counted([&] { run(steps); }, [&] { return drain(steps); });
    const Tally tally = Counted([&] { run(steps); }, [&] { return drain(steps); });
    TearDownClient(client);
    while (LiveTransportCount.load() != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return tally;
}

Tally PlainWriteSteps(std::size_t steps) {
    testsupport::ServerEnd server(platform::StreamEndpoint::Pipe);
    std::string path;
    platform::PipeSocketPath("\\\\.\\pipe\\" + server.Port(), &path);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !server.Accept()) {
        std::fprintf(stderr, "no connection\n");
        std::exit(1);
    }
    std::uint8_t message[kRequestBytes] = {};
    const Tally tally = Counted(
        [&] {
            for (std::size_t i = 0; i < steps; ++i) {
                message[40] = static_cast<std::uint8_t>(i);
                if (write(fd, message, sizeof message) != static_cast<ssize_t>(sizeof message)) {
                    break;
                }
            }
        },
        [&] { return DrainAll(server, steps); });
    close(fd);
    return tally;
}

void Print(const char* name, const Tally& tally, std::size_t steps) {
    std::printf("%s_allocations_per_step %.3f\n", name,
                static_cast<double>(tally.allocations) / static_cast<double>(steps));
    std::printf("%s_bytes_per_step %.1f\n", name,
                static_cast<double>(tally.bytes) / static_cast<double>(steps));
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t steps = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    if (steps == 0) {
        std::fprintf(stderr, "usage: bench_client_step_allocations [STEPS]\n");
        return 2;
    }
    Print("client", ClientSteps(steps, true), steps);
    Print("client_back_to_back", ClientSteps(steps, false), steps);
    Print("plain_write", PlainWriteSteps(steps), steps);
    return 0;
}
