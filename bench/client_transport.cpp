// Throughput of the client's transport beside plain system calls on the same
// kind of socket, measured in the same run: a stream of 44-byte set-data
// requests written to a server that drains them, and a stream of 80-byte data
// messages received and fetched. Each iteration moves one batch of messages.

#include <benchmark/benchmark.h>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe_path.h"
#include "simconnect/client.h"
#include "tests/support/server_end.h"

using platform::StreamEndpoint;
using testsupport::ServerEnd;

namespace {

// Messages moved per timed iteration; SetItemsProcessed counts them, so the rates read as messages
// per second.
constexpr int kBatch = 10000;
// The plain write sends zeroed blocks of this size and the drain only counts bytes, so both send
// paths move the same byte count.
constexpr std::uint32_t kRequestBytes = 44;
// The size each fed data message declares in its own header, which the plain readers rely on to
// split the stream.
constexpr std::uint32_t kDataBytes = 80;

StreamEndpoint KindOf(const benchmark::State& state) {
    // Any argument other than 0 selects TCP.
    return state.range(0) == 0 ? StreamEndpoint::Pipe : StreamEndpoint::Tcp4;
}

// A plain connected socket to the server, as a program without the client would use.
int PlainConnect(const ServerEnd& server) {
    // Kind 1 is the pipe, reached here as a Unix socket at the path PipeSocketPath derives from
    // the pipe name.
    if (server.TransportKind() == 1) {
        std::string path;
        platform::PipeSocketPath("\\\\.\\pipe\\" + server.Port(), &path);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // Returns -1 on failure so the benchmark skips with an error instead of measuring nothing.
        return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? fd : -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // Resolves the server's address for IPv4 stream sockets and connects to the first result.
    if (getaddrinfo(server.Address().c_str(), server.Port().c_str(), &hints, &result) != 0) {
        return -1;
    }
    const int fd = socket(result->ai_family, result->ai_socktype, result->ai_protocol);
    const int connected = connect(fd, result->ai_addr, result->ai_addrlen);
    freeaddrinfo(result);
    return connected == 0 ? fd : -1;
}

ClientClient* ClientConnect(ServerEnd& server) {
    auto* client = new ClientClient(server.TransportKind());
    // A true return from Connect is treated as failure, as is a server that does not accept.
    // Either way the client is torn down and null returned.
    if (client->Connect(server.Family(), server.Address().c_str(), server.Port().c_str(), 41088, false) ||
        !server.Accept()) {
        TearDownClient(client);
        return nullptr;
    }
    return client;
}

void EndClient(ClientClient* client) {
    TearDownClient(client);
    // Waits until no transport of this client is still running before the ServerEnd is destroyed
    // and the next benchmark starts.
    while (LiveTransportCount.load() != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::vector<std::uint8_t> DataStream() {
    // The whole batch sits back to back, 10000 × 80 = 800000 bytes, and the feed thread writes it
    // in one call per iteration.
    std::vector<std::uint8_t> stream(static_cast<std::size_t>(kBatch) * kDataBytes);
    for (int i = 0; i < kBatch; ++i) {
        std::uint8_t* message = stream.data() + static_cast<std::size_t>(i) * kDataBytes;
        StoreU32(message, kDataBytes);
        StoreU32(message + 4, 5);
        StoreU32(message + 8, SIMCONNECT_RECV_ID_SIMOBJECT_DATA);
        // The message's index at offset 12 is what every reader adds to its checksum, so each path
        // does the same minimal work per message.
        StoreU32(message + 12, static_cast<std::uint32_t>(i));
    }
    return stream;
}

void BM_SendRequests_Client(benchmark::State& state) {
    ServerEnd server(KindOf(state));
    ClientClient* client = ClientConnect(server);
    if (client == nullptr) {
        state.SkipWithError("no connection");
        return;
    }
    double trim = 0.1;
    for (auto _ : state) {
        // A new drain thread per iteration reads exactly one batch. Its creation and join fall
        // inside the timed loop for both send benchmarks alike.
        std::thread drain([&] {
            std::vector<std::uint8_t> bytes;
            server.Read(static_cast<std::size_t>(kBatch) * kRequestBytes, &bytes);
        });
        // Requests go back to back, each with a new value. The join below ends the iteration only
        // once the server has every byte.
        for (int i = 0; i < kBatch; ++i) {
            trim += 0.001;
            SimConnect_SetDataOnSimObject(client, 1, 0, 0, 1, 8, &trim);
        }
        drain.join();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    EndClient(client);
}

void BM_SendRequests_PlainWrite(benchmark::State& state) {
    ServerEnd server(KindOf(state));
    const int fd = PlainConnect(server);
    if (fd < 0 || !server.Accept()) {
        state.SkipWithError("no connection");
        return;
    }
    std::uint8_t message[kRequestBytes] = {};
    for (auto _ : state) {
        std::thread drain([&] {
            std::vector<std::uint8_t> bytes;
            server.Read(static_cast<std::size_t>(kBatch) * kRequestBytes, &bytes);
        });
        for (int i = 0; i < kBatch; ++i) {
            // Only the low byte of the index changes, so each block differs from the one before.
            message[40] = static_cast<std::uint8_t>(i);
            benchmark::DoNotOptimize(write(fd, message, sizeof message));
        }
        drain.join();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    close(fd);
}

void BM_ReceiveData_Client(benchmark::State& state) {
    ServerEnd server(KindOf(state));
    ClientClient* client = ClientConnect(server);
    if (client == nullptr) {
        state.SkipWithError("no connection");
        return;
    }
    const std::vector<std::uint8_t> stream = DataStream();
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        // The feed writes the batch while this thread fetches, so queueing and fetching overlap as
        // they would in use.
        std::thread feed([&] { server.Write(stream); });
        int fetched = 0;
        while (fetched < kBatch) {
            const std::uint8_t* message = nullptr;
            std::uint32_t size = 0;
            // Only an ok result carries a message; any other result is taken as nothing queued
            // yet.
            if (SimConnect_GetNextDispatch(client, &message, &size) == kSimConnectOk) {
                checksum += LoadU32(message + 12);
                ++fetched;
            } else {
                // Two cores carry three threads here: leave the one that fills the queue its turn.
                std::this_thread::yield();
            }
        }
        feed.join();
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * kBatch);
    EndClient(client);
}

// Reads as the client does, into a 2048-byte buffer, and walks the messages in place.
void BM_ReceiveData_PlainRead(benchmark::State& state) {
    ServerEnd server(KindOf(state));
    const int fd = PlainConnect(server);
    if (fd < 0 || !server.Accept()) {
        state.SkipWithError("no connection");
        return;
    }
    const std::vector<std::uint8_t> stream = DataStream();
    std::uint8_t buffer[2048];
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        std::thread feed([&] { server.Write(stream); });
        std::size_t total = 0;
        std::size_t held = 0;
        while (total < stream.size()) {
            // Reads into the free tail behind any partial message left over from the previous
            // read.
            const ssize_t got = read(fd, buffer + held, sizeof buffer - held);
            if (got <= 0) {
                break;
            }
            total += static_cast<std::size_t>(got);
            held += static_cast<std::size_t>(got);
            std::size_t at = 0;
            // Walks only whole messages. For example, 20 bytes held plus 2028 read give 2048
            // bytes: 25 messages, with 48 bytes moved to the front.
            while (held - at >= kDataBytes) {
                checksum += LoadU32(buffer + at + 12);
                at += kDataBytes;
            }
            std::memmove(buffer, buffer + at, held - at);
            held -= at;
        }
        feed.join();
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * kBatch);
    close(fd);
}

// One read call per message, as a plain loop that knows the message size would do.
void BM_ReceiveData_PlainReadPerMessage(benchmark::State& state) {
    ServerEnd server(KindOf(state));
    const int fd = PlainConnect(server);
    if (fd < 0 || !server.Accept()) {
        state.SkipWithError("no connection");
        return;
    }
    const std::vector<std::uint8_t> stream = DataStream();
    std::uint8_t message[kDataBytes];
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        std::thread feed([&] { server.Write(stream); });
        for (int i = 0; i < kBatch; ++i) {
            std::size_t held = 0;
            // Loops until the message is complete, since a stream read may return fewer bytes than
            // asked for.
            while (held < kDataBytes) {
                const ssize_t got = read(fd, message + held, kDataBytes - held);
                if (got <= 0) {
                    break;
                }
                held += static_cast<std::size_t>(got);
            }
            checksum += LoadU32(message + 12);
        }
        feed.join();
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * kBatch);
    close(fd);
}

// Argument 0: the pipe (a Unix socket here); 1: TCP over IPv4 loopback.
BENCHMARK(BM_SendRequests_Client)->Arg(0)->Arg(1)->UseRealTime();
// Real time is measured because the work also runs on the feed, drain and client I/O threads, not
// only on the thread that times it.
BENCHMARK(BM_SendRequests_PlainWrite)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_ReceiveData_Client)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_ReceiveData_PlainRead)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_ReceiveData_PlainReadPerMessage)->Arg(0)->Arg(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
