// What a trim step costs the heap: the request's one copy of its bytes. The
// test replaces operator new and wraps malloc (the linker's --wrap) to count
// the allocations made while a set-data request runs.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "tests/simconnect/client_fixture.h"
#include "tests/simconnect/client_probe.h"

namespace {

// Counted on every thread while on: the steps below run with the transport
// idle, so nothing else allocates meanwhile.
std::atomic<bool> Counting{false};
std::atomic<int> NewCalls{0};
std::atomic<int> MallocCalls{0};

} // namespace

extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __wrap_malloc(std::size_t size) {
    if (Counting.load(std::memory_order_relaxed)) {
        MallocCalls.fetch_add(1, std::memory_order_relaxed);
    }
    return __real_malloc(size);
}

void* operator new(std::size_t size) {
    if (Counting.load(std::memory_order_relaxed)) {
        NewCalls.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (Counting.load(std::memory_order_relaxed)) {
        NewCalls.fetch_add(1, std::memory_order_relaxed);
    }
    return std::malloc(size == 0 ? 1 : size);
}

// The replacements pair new with malloc and delete with free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

namespace {

using platform::StreamEndpoint;
using testsupport::Connection;
using testsupport::WaitUntil;

constexpr std::size_t kSetDataBytes = 44;

TEST(SendAllocations, ATrimStepAllocatesOnlyTheCopyOfItsMessage) {
    for (const StreamEndpoint kind : {testsupport::LocalKind(), StreamEndpoint::Tcp4}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Connection connection(kind);
        ASSERT_TRUE(connection.Ready());
        double trim = 0.0;
        std::vector<std::uint8_t> bytes;
        for (int step = 0; step < 8; ++step) {
            // The first steps fill the transport's spares and the system's queues.
            ASSERT_TRUE(WaitUntil([&] {
                return ClientProbe::WriteIdle(*connection.client) &&
                       (step == 0 || ClientProbe::SpareSendRecords(*connection.client) > 0);
            }));
            trim += 0.001;
            NewCalls = 0;
            MallocCalls = 0;
            Counting = true;
            const HRESULT result = SimConnect_SetDataOnSimObject(connection.client, 1, 0, 0, 1, 8, &trim);
            Counting = false;
            ASSERT_EQ(result, kSimConnectOk);
            if (step >= 3) {
                EXPECT_EQ(NewCalls.load(), 0) << "step " << step << ": no record of its own";
                EXPECT_EQ(MallocCalls.load(), 1) << "step " << step << ": the copy and nothing more";
            }
            ASSERT_TRUE(connection.server.Read(kSetDataBytes, &bytes));
            EXPECT_EQ(LoadF64(bytes.data() + 36), trim);
        }
    }
}

} // namespace
