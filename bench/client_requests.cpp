// One SimConnect_SetDataOnSimObject from the call to the hand-over to the
// transport (QueueSend starting the write), on a connected pipe whose server
// drains the bytes; with the heap allocations the calling thread makes per
// request.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <thread>

#include "simconnect/client.h"
#include "tests/support/server_end.h"

extern "C" void* __libc_malloc(std::size_t size);

namespace {
thread_local bool CountAllocations = false;
thread_local std::uint64_t Allocations = 0;
} // namespace

// Counts the allocations of the measuring thread; everything else goes straight to the C library.
extern "C" void* malloc(std::size_t size) {
    if (CountAllocations) {
        ++Allocations;
    }
    return __libc_malloc(size);
}

namespace {

void BM_SetDataOnSimObject(benchmark::State& state) {
    testsupport::ServerEnd server(platform::StreamEndpoint::Pipe);
    auto* client = new ClientClient(server.TransportKind());
    if (client->Connect(0, "", server.Port().c_str(), 41088, false) || !server.Accept()) {
        TearDownClient(client);
        state.SkipWithError("no connection");
        return;
    }
    std::atomic<bool> done{false};
    std::thread drain([&] {
        std::vector<std::uint8_t> bytes;
        while (!done.load() && server.Read(44 * 1000, &bytes, 200)) {
        }
    });
    double trim = 0.0;
    CountAllocations = true;
    Allocations = 0;
    for (auto _ : state) {
        trim += 0.001;
        benchmark::DoNotOptimize(SimConnect_SetDataOnSimObject(client, 1, 0, 0, 1, 8, &trim));
    }
    CountAllocations = false;
    state.counters["allocs_per_request"] =
        benchmark::Counter(static_cast<double>(Allocations), benchmark::Counter::kAvgIterations);
    done.store(true);
    TearDownClient(client);
    drain.join();
    while (LiveTransportCount.load() != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

BENCHMARK(BM_SetDataOnSimObject);

} // namespace

BENCHMARK_MAIN();
