// Cutting received bytes into messages, fed into the receive buffer the way a
// read fills it: at most its free tail at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "simconnect/client.h"
#include "tests/simconnect/client_probe.h"
#include "tests/simconnect/message_bytes.h"

using testsupport::Bytes;

namespace {

// Wraps one CClient so tests can drive its framing without a stream: bytes go in through Feed and
// every message the client cuts out collects in messages, in order.
class FramingTransport {
public:
    explicit FramingTransport(std::uint32_t maxReceiveSize) {
        // Attaching with no stream sets up the receive buffer and size limit as a connect would,
        // but no read is started, so Feed is the only thing that puts bytes in.
        ClientProbe::Attach(transport_, platform::kNoStream, maxReceiveSize, false);
    }

    // Feeds bytes as reads do and extracts after each read; answers the first
    // answer other than 0 and 1, or 1.
    std::uint32_t Feed(const std::vector<std::uint8_t>& bytes, std::size_t chunk = 1u << 30) {
        // The offset advances only by what Receive accepted, which can be less than the chunk when
        // the buffer's free tail is smaller. The rest is offered again after the extractions
        // below.
        std::size_t offset = 0;
        while (offset < bytes.size()) {
            offset += ClientProbe::Receive(transport_, bytes.data() + offset,
                                           std::min(chunk, bytes.size() - offset));
            std::uint32_t answer = 0;
            std::vector<std::uint8_t> message;
            // Answer 0 means one message was cut out and more may follow in the same bytes, so
            // extraction repeats. Answer 1 means the buffer needs more bytes. Any other answer
            // ends the feed as a refusal.
            while ((answer = ClientProbe::Extract(transport_, &message)) == 0) {
                messages.push_back(message);
            }
            if (answer != 1) {
                return answer;
            }
        }
        return 1;
    }

    std::uint32_t SlotCapacity() const { return ClientProbe::SlotCapacity(transport_); }
    std::uint32_t ReceiveCapacity() const { return ClientProbe::ReceiveCapacity(transport_); }

    std::vector<std::vector<std::uint8_t>> messages;

private:
    CClient transport_{0};
};

// The size field counts itself, so Message(12, 1) is the bytes 0C 00 00 00 followed by eight bytes
// of 1. Size must be at least 4, or the fill count wraps around.
std::vector<std::uint8_t> Message(std::uint32_t size, std::uint8_t fill) {
    Bytes bytes;
    bytes.U32(size);
    bytes.Raw(std::vector<std::uint8_t>(size - 4, fill));
    return bytes.Get();
}

std::vector<std::uint8_t> Join(const std::vector<std::vector<std::uint8_t>>& parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(Framing, MessagesComeOutWholeAndInOrderWhereverTheReadsEnd) {
    // Four bytes is the smallest legal message (a size field alone), and the 356-byte stream mixes
    // short and longer messages.
    const std::vector<std::vector<std::uint8_t>> sent = {Message(12, 1), Message(4, 2), Message(40, 3),
                                                         Message(300, 4)};
    const std::vector<std::uint8_t> stream = Join(sent);
    // Chunks of 1, 2, 3 and 5 bytes end reads inside size fields and bodies alike, while 4096
    // hands over the whole stream in one read.
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{4096}}) {
        SCOPED_TRACE(chunk);
        FramingTransport transport(41088);
        EXPECT_EQ(transport.Feed(stream, chunk), 1u);
        EXPECT_EQ(transport.messages, sent);
    }
    // One split at every byte, inside the size fields included.
    for (std::size_t split = 1; split < stream.size(); ++split) {
        FramingTransport transport(41088);
        // The two halves go through one transport, so a message begun in the first feed must be
        // finished by the second.
        transport.Feed(std::vector<std::uint8_t>(stream.begin(), stream.begin() + split));
        transport.Feed(std::vector<std::uint8_t>(stream.begin() + split, stream.end()));
        EXPECT_EQ(transport.messages, sent) << "split at " << split;
    }
}

TEST(Framing, ALargeMessageGrowsTheBufferInSteps) {
    const std::vector<std::vector<std::uint8_t>> sent = {Message(5000, 7), Message(20, 8)};
    FramingTransport transport(41088);
    // With 700-byte reads, the 5000-byte message arrives across eight reads and needs room beyond
    // the starting buffer.
    EXPECT_EQ(transport.Feed(Join(sent), 700), 1u);
    EXPECT_EQ(transport.messages, sent);
    // 6144 is the smallest multiple of 2048 (the starting capacity seen in the last test) that
    // holds 5000 bytes. A doubling would have reached 8192.
    EXPECT_EQ(transport.ReceiveCapacity(), 6144u);
}

TEST(Framing, SizeFieldsOutsideTheLimitsAreRefused) {
    struct Case {
        std::uint32_t maxReceiveSize;
        std::uint32_t size;
        std::uint32_t answer; // after the good message before it
    };
    // A size equal to the limit passes, and one byte more is refused with 2. Sizes 0 to 3 are
    // refused with 3, since no message can be shorter than its 4-byte size field.
    const Case cases[] = {
        {41088, 41088, 1},
        {41088, 41089, 2},
        {5000, 5001, 2},
        {41088, 0xFFFFFFFF, 2},
        {41088, 0, 3},
        {41088, 1, 3},
        {41088, 2, 3},
        {41088, 3, 3},
        // No message above the receive buffer's 1 MiB can ever complete, whatever the limit says.
        {0xFFFFFFFF, 0x7FFFFFF0, 2},
        {0xFFFFFFFF, (1u << 20) + 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        FramingTransport transport(c.maxReceiveSize);
        std::vector<std::uint8_t> stream = Message(16, 1);
        const std::vector<std::uint8_t> tail =
            c.size >= 4 && c.size <= 41088 ? Message(c.size, 2) : Bytes().U32(c.size).U32(0).Get();
        stream.insert(stream.end(), tail.begin(), tail.end());
        EXPECT_EQ(transport.Feed(stream), c.answer);
        ASSERT_GE(transport.messages.size(), 1u);
        EXPECT_EQ(transport.messages[0], Message(16, 1));
        // Answer 1 means the second message came out too; a refusal leaves only the good 16-byte
        // one.
        EXPECT_EQ(transport.messages.size(), c.answer == 1 ? 2u : 1u);
        if (c.answer != 1) {
            // The slot had held the 16-byte message, so any larger capacity would mean the refused
            // size caused an allocation.
            EXPECT_LE(transport.SlotCapacity(), 16u) << "nothing allocated for a refused size";
        }
    }
}

TEST(Framing, TheReceiveBufferHoldsAtMostOneMebibyteMessage) {
    {
        FramingTransport transport(4u << 20);
        // A limit of 4 MiB lets the 1 MiB cap decide. A message of exactly 1 MiB still completes,
        // and the buffer grows to exactly that size.
        EXPECT_EQ(transport.Feed(Message(1u << 20, 9), 65536), 1u);
        ASSERT_EQ(transport.messages.size(), 1u);
        EXPECT_EQ(transport.messages[0].size(), 1u << 20);
        EXPECT_EQ(transport.ReceiveCapacity(), 1u << 20);
    }
    FramingTransport transport(4u << 20);
    EXPECT_EQ(transport.Feed(Message((1u << 20) + 1, 9), 65536), 2u);
    // 2048 is the starting capacity, kept because the size one byte over 1 MiB is refused on
    // sight.
    EXPECT_EQ(transport.ReceiveCapacity(), 2048u) << "refused at its size field, before any growth";
    EXPECT_TRUE(transport.messages.empty());
}

} // namespace
