// Any bytes as a received message handed to the event thread: it must read
// only what the message holds, whatever its id and size.
#include "app/app_state.h"
#include "app/console_output.h"
#include "app/sim_event_thread.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    ResetApplicationState();
    ConsoleStream = sink;
    TrimLimitsPending = size > 0 ? data[0] & 1 : 0;
    // An exact-size copy, so the sanitizer sees any read past the message.
    auto* message = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (message == nullptr) {
        return 0;
    }
    if (size > 0) {
        std::memcpy(message, data, size);
    }
    HandleSimMessage(message, static_cast<std::uint32_t>(size), nullptr);
    std::free(message);
    return 0;
}
