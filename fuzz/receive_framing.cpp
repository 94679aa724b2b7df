// Any received byte stream, cut into reads of any sizes: the framing never
// reads or writes out of bounds, and every message it hands on is one whole
// message of the stream, in order, until it refuses the rest.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "simconnect/client.h"
#include "tests/simconnect/client_probe.h"

namespace {

class FuzzTransport {
public:
    explicit FuzzTransport(std::uint32_t maxReceiveSize) : maxReceiveSize_(maxReceiveSize) {
        ClientProbe::Attach(transport_, platform::kNoStream, maxReceiveSize, false);
    }

    // Answers false when the framing refused the stream.
    bool Feed(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>* out) {
        consumed += ClientProbe::Receive(transport_, bytes, count);
        std::uint32_t answer = 0;
        std::vector<std::uint8_t> message;
        while ((answer = ClientProbe::Extract(transport_, &message)) == 0) {
            if (message.size() < 4 || message.size() > maxReceiveSize_ ||
                LoadU32(message.data()) != message.size()) {
                std::abort();
            }
            out->insert(out->end(), message.begin(), message.end());
        }
        return answer == 1;
    }

    std::size_t consumed = 0;

private:
    const std::uint32_t maxReceiveSize_;
    CClient transport_{0};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::uint32_t maxReceiveSize = 4 + static_cast<std::uint32_t>(data[0]) * 64;
    const std::size_t chunk = 1 + data[1] % 97;
    data += 2;
    size -= 2;
    FuzzTransport transport(maxReceiveSize);
    std::vector<std::uint8_t> out;
    std::size_t offset = 0;
    while (offset < size) {
        const std::size_t before = transport.consumed;
        const std::size_t count = size - offset < chunk ? size - offset : chunk;
        if (!transport.Feed(data + offset, count, &out)) {
            break;
        }
        offset += transport.consumed - before;
    }
    // What came out is the stream's beginning, byte for byte.
    if (out.size() > size || (!out.empty() && std::memcmp(out.data(), data, out.size()) != 0)) {
        std::abort();
    }
    return 0;
}
