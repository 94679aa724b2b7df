// The staging area, the send numbers, the recorded failure and the in-process
// way of sending, on a client whose transport is not connected: what would be
// handed to a transport is dropped there, and these tests look at the staging
// area and at the host's callbacks instead.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "simconnect/client.h"
#include "tests/simconnect/client_probe.h"
#include "tests/simconnect/message_bytes.h"

using testsupport::Bytes;

namespace {

// Tears each client down through TearDownClient rather than delete. A test that stops early on an
// ASSERT still releases its client the same way the library does.
struct ClientDeleter {
    void operator()(ClientClient* client) const { TearDownClient(client); }
};
using ClientPtr = std::unique_ptr<ClientClient, ClientDeleter>;

// Builds a client with transport kind 1 and never calls Connect, so nothing it stages leaves the
// process. The tests read the staging area and the host callbacks directly.
ClientPtr NewClient() {
    return ClientPtr(new ClientClient(1));
}

// An empty range (count 0) counts as all zero, because the loop never runs.
bool AllZero(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(Staging, WithoutAClientNothingIsGivenOrTouched) {
    // The pointer starts out holding its own address, a value that is not null. The check below
    // then proves the call writes null even when it refuses.
    std::uint8_t* buffer = reinterpret_cast<std::uint8_t*>(&buffer);
    // Every entry point answers 1 for a null client.
    EXPECT_EQ(AcquireSendBuffer(nullptr, &buffer, 24), 1);
    EXPECT_EQ(buffer, nullptr);
    std::uint8_t block[24] = {};
    EXPECT_EQ(ReleaseSendBuffer(nullptr, block, 24), 1);
    EXPECT_EQ(SubmitSendBuffer(nullptr), 1);
    // These values are sentinels. Unlike the acquire call, GetConnectionError with a null client
    // leaves both outputs as they were.
    std::uint32_t systemError = 77;
    std::uint32_t status = 88;
    EXPECT_EQ(GetConnectionError(nullptr, &systemError, &status), 1);
    EXPECT_EQ(systemError, 77u);
    EXPECT_EQ(status, 88u);
}

TEST(Staging, BuffersAreZeroedStampedAndHandedOutOnlyWhileThereIsRoom) {
    ClientPtr client = NewClient();
    std::uint8_t* first = nullptr;
    // 0 means success. The buffer is the start of the staging area, because nothing was staged
    // before it.
    ASSERT_EQ(AcquireSendBuffer(client.get(), &first, 40000), 0);
    EXPECT_EQ(first, ClientProbe::StagingArea(*client));
    // Only the word at offset 12, the send number, is stamped. The size, version and id words stay
    // zero for the caller to fill. Here the number is 1 because this is the client's first buffer.
    EXPECT_EQ(std::vector<std::uint8_t>(first, first + 16), Bytes().U32(0).U32(0).U32(0).U32(1).Get());
    EXPECT_TRUE(AllZero(first + 16, 40000 - 16));

    // 1088 bytes are left: 1089 do not fit and leave the counter alone, 1088 do.
    std::uint8_t* second = reinterpret_cast<std::uint8_t*>(&second);
    // A refused acquire answers 1 and nulls the pointer. The next successful buffer still gets
    // number 2, so the refusal used no number. The two sizes put the area's capacity at 40000 +
    // 1088 = 41088 bytes.
    EXPECT_EQ(AcquireSendBuffer(client.get(), &second, 1089), 1);
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(AcquireSendBuffer(client.get(), &second, 1088), 0);
    // A second buffer starts right where the first one ended, so staged requests lie back to back.
    EXPECT_EQ(second, ClientProbe::StagingArea(*client) + 40000);
    // The low byte of the second buffer's send number.
    EXPECT_EQ(second[12], 2);

    // Giving the first back discards everything staged after it too and zeroes it.
    std::memset(first + 16, 0xAB, 100);
    // A null buffer is refused with 1, even with a plausible size.
    EXPECT_EQ(ReleaseSendBuffer(client.get(), nullptr, 24), 1);
    EXPECT_EQ(ReleaseSendBuffer(client.get(), first, 40000), 0);
    EXPECT_EQ(ClientProbe::StagedBytes(*client), 0u);
    EXPECT_EQ(SubmitSendBuffer(client.get()), 1) << "nothing staged";
    // Releasing buffers does not wind the counter back. The next buffer would get number 3.
    EXPECT_EQ(ClientProbe::SendCounter(*client), 2u) << "released numbers are used up";
    // The 0xAB bytes written into the first buffer are gone too. The whole capacity is zero again.
    EXPECT_TRUE(AllZero(ClientProbe::StagingArea(*client), kStagingCapacity));
}

TEST(Staging, SubmitEmptiesAndZeroesTheArea) {
    ClientPtr client = NewClient();
    std::uint8_t* buffer = nullptr;
    // The 0x5A fill stands for a filled request. A successful submit must both empty the area and
    // wipe every byte of it, so the next acquire again starts on zeros.
    ASSERT_EQ(AcquireSendBuffer(client.get(), &buffer, 44), 0);
    std::memset(buffer, 0x5A, 44);
    EXPECT_EQ(SubmitSendBuffer(client.get()), 0);
    EXPECT_EQ(ClientProbe::StagedBytes(*client), 0u);
    EXPECT_TRUE(AllZero(ClientProbe::StagingArea(*client), kStagingCapacity));
}

TEST(Staging, ALostConnectionAnswersItsRecordedStatus) {
    struct Case {
        std::uint32_t reason;
        std::uint32_t status;
        HRESULT expected;
    };
    // Each case gives Close a reason and a status. A status with its high bit set comes back
    // unchanged as the HRESULT, and the last two cases show what happens to the others.
    const Case cases[] = {
        {1, 0x80004004u, static_cast<HRESULT>(0x80004004u)},
        {3, 0x8007000Eu, static_cast<HRESULT>(0x8007000Eu)},
        {5, 0xC000014Bu, static_cast<HRESULT>(0xC000014Bu)},
        // A code that would read as success is recorded as a failure all the
        // same, and not as E_FAIL, which a fetch answers for "nothing queued".
        {9, 0x00000005u, static_cast<HRESULT>(0x80004004u)},
        {4, 0x00000000u, static_cast<HRESULT>(0x80004004u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ClientPtr client = NewClient();
        client->Close(c.reason, c.status);
        EXPECT_TRUE(client->IsConnectionLost());
        std::uint8_t* buffer = reinterpret_cast<std::uint8_t*>(&buffer);
        // A lost connection answers 2 here, which sets it apart from 1 for a null client or a full
        // area.
        EXPECT_EQ(AcquireSendBuffer(client.get(), &buffer, 24), 2);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(SimConnect_SetInputGroupState(client.get(), 1, 1), c.expected);
        EXPECT_EQ(SimConnect_SubscribeToSystemEvent(client.get(), 1, "SimStart"), c.expected);
        const std::uint8_t* message = nullptr;
        std::uint32_t size = 0;
        EXPECT_EQ(SimConnect_GetNextDispatch(client.get(), &message, &size), c.expected);
        // Requests refused because of the loss use up no send numbers.
        EXPECT_EQ(ClientProbe::SendCounter(*client), 0u);
        // The first failure stays recorded.
        client->Close(8, 0xC0000120u);
        EXPECT_EQ(SimConnect_SetInputGroupState(client.get(), 1, 1), c.expected);
    }
}

// ---- the in-process way -------------------------------------------------------------------------

struct HostCall {
    char kind; // 'a'lloc, 'f'ree, 's'end, 'r'elease
    std::uint32_t key;
    std::uint32_t connectionId;
    std::uint32_t size;
    void* buffer;
    std::vector<std::uint8_t> bytes; // what a send carried
};

// Every host callback appends here, in call order. SetUp clears it, because the globals outlive
// each test.
std::vector<HostCall> HostCalls;
bool HostHasMemory = true;
// Four 600-byte blocks are handed out in turn, so the fifth allocation reuses block 0.
std::uint8_t HostMemory[4][600];
int HostNext = 0;

void* HostAlloc(std::uint32_t key, std::uint32_t connectionId, std::uint32_t size) {
    void* buffer = HostHasMemory ? HostMemory[HostNext++ % 4] : nullptr;
    if (buffer != nullptr) {
        std::memset(buffer, 0xEE, sizeof HostMemory[0]); // the host's memory is not zeroed
    }
    HostCalls.push_back({'a', key, connectionId, size, buffer, {}});
    return buffer;
}
// HostFree is the path the client takes to give back an unsent buffer.
void HostFree(std::uint32_t key, std::uint32_t connectionId, void* buffer) {
    HostCalls.push_back({'f', key, connectionId, 0, buffer, {}});
}
void HostSend(std::uint32_t key, std::uint32_t connectionId, std::uint32_t size, void* buffer) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    HostCalls.push_back(
        {'s', key, connectionId, size, buffer, std::vector<std::uint8_t>(bytes, bytes + size)});
}
// HostRelease gives back a message the host delivered. The test below expects it only at the fetch
// that follows the hand-out.
void HostRelease(std::uint32_t key, std::uint32_t connectionId, void* data) {
    HostCalls.push_back({'r', key, connectionId, 0, data, {}});
}

// The block is laid out as size, version, key and connection id, then four 64-bit function
// addresses, each split into a low and a high word. That makes 16 + 4 × 8 = 48 bytes, the size the
// accepted registration uses.
std::vector<std::uint8_t> CallbackBlock(std::uint32_t size, std::uint32_t version, std::uint32_t key,
                                        std::uint32_t connectionId) {
    Bytes block;
    block.U32(size).U32(version).U32(key).U32(connectionId);
    for (const std::uintptr_t pointer :
         {reinterpret_cast<std::uintptr_t>(&HostAlloc), reinterpret_cast<std::uintptr_t>(&HostFree),
          reinterpret_cast<std::uintptr_t>(&HostSend), reinterpret_cast<std::uintptr_t>(&HostRelease)}) {
        block.U32(static_cast<std::uint32_t>(pointer))
            .U32(static_cast<std::uint32_t>(std::uint64_t{pointer} >> 32));
    }
    return block.Get();
}

// The reply is 308 bytes: three words (size 308, version 5, id 2), then 288 zero bytes up to
// offset 300, then the key and a zero word.
std::vector<std::uint8_t> OpenReply(std::uint32_t key) {
    Bytes reply;
    reply.U32(308).U32(5).U32(2);
    reply.Raw(std::vector<std::uint8_t>(300 - 12, 0));
    reply.U32(key).U32(0);
    return reply.Get();
}

class InProcess : public ::testing::Test {
protected:
    void SetUp() override {
        HostCalls.clear();
        HostHasMemory = true;
        client = NewClient();
    }

    // The open reply with the host's key, as the fetch hands it over.
    void AnnounceKey(std::uint32_t key) {
        client->ExpectHost(reinterpret_cast<void*>(0x1234));
        const std::vector<std::uint8_t> reply = OpenReply(key);
        ClientProbe::CheckOpenReply(*client, reply, static_cast<std::uint32_t>(reply.size()));
    }

    ClientPtr client;
};

TEST_F(InProcess, TheOpenReplyWithAKeyFillsTheRegistrationBlockOnlyAtStageOne) {
    const std::vector<std::uint8_t> reply = OpenReply(0x77);
    // At stage 0 a full 308-byte reply with a key leaves both the key and the stage untouched.
    ClientProbe::CheckOpenReply(*client, reply, 308);
    EXPECT_EQ(ClientProbe::InProcessKey(*client), 0u) << "stage 0 changes nothing";
    EXPECT_EQ(ClientProbe::InProcessStage(*client), 0u);

    AnnounceKey(0x77);
    EXPECT_EQ(ClientProbe::InProcessKey(*client), 0x77u);
    EXPECT_EQ(ClientProbe::InProcessStage(*client), 2u);
    // The expected block is 32 bytes: the header with version 1, then the addresses of
    // RegisterHostCallbacks and DeliverFromHost, each split into a low and a high word (16 + 2 ×
    // 8).
    const std::uint64_t registerAddress = reinterpret_cast<std::uintptr_t>(&RegisterHostCallbacks);
    const std::uint64_t deliverAddress = reinterpret_cast<std::uintptr_t>(&DeliverFromHost);
    EXPECT_EQ(ClientProbe::RegistrationBlock(*client),
              Bytes()
                  .U32(32)
                  .U32(1)
                  .U32(0x77)
                  .U32(client->ConnectionIdValue())
                  .U32(static_cast<std::uint32_t>(registerAddress))
                  .U32(static_cast<std::uint32_t>(registerAddress >> 32))
                  .U32(static_cast<std::uint32_t>(deliverAddress))
                  .U32(static_cast<std::uint32_t>(deliverAddress >> 32))
                  .Get());

    // A second reply does not take a new key.
    const std::vector<std::uint8_t> again = OpenReply(0x99);
    // The key is already taken and the stage has moved past 1, so a second reply with key 0x99 is
    // ignored.
    ClientProbe::CheckOpenReply(*client, again, 308);
    EXPECT_EQ(ClientProbe::InProcessKey(*client), 0x77u);
}

TEST_F(InProcess, RegistrationIsRefusedUnlessBlockAndClientMatch) {
    AnnounceKey(0x42);
    const std::uint32_t id = client->ConnectionIdValue();
    EXPECT_EQ(RegisterHostCallbacks(nullptr), 0u);
    // Each refused block differs from the accepted one (48, 2, 0x42, id) in exactly one field:
    // size 40, version 1, key 0x43, or id + 1.
    EXPECT_EQ(RegisterHostCallbacks(CallbackBlock(40, 2, 0x42, id).data()), 0u);
    EXPECT_EQ(RegisterHostCallbacks(CallbackBlock(48, 1, 0x42, id).data()), 0u);
    EXPECT_EQ(RegisterHostCallbacks(CallbackBlock(48, 2, 0x43, id).data()), 0u);
    EXPECT_EQ(RegisterHostCallbacks(CallbackBlock(48, 2, 0x42, id + 1).data()), 0u);
    EXPECT_FALSE(ClientProbe::InProcessActive(*client));
    EXPECT_EQ(RegisterHostCallbacks(CallbackBlock(48, 2, 0x42, id).data()), 1u);
    EXPECT_TRUE(ClientProbe::InProcessActive(*client));
    // Once registration has succeeded, a repeat of the same valid block is refused.
    EXPECT_EQ(RegisterHostCallbacks(CallbackBlock(48, 2, 0x42, id).data()), 0u) << "only once";
}

TEST_F(InProcess, RequestsGoThroughTheHostsCallbacksOnceEach) {
    AnnounceKey(0x42);
    const std::uint32_t id = client->ConnectionIdValue();
    ASSERT_EQ(RegisterHostCallbacks(CallbackBlock(48, 2, 0x42, id).data()), 1u);

    // One request means one allocation of exactly its 24 bytes, then one send of that same buffer.
    // Both calls carry the key and the connection id.
    EXPECT_EQ(SimConnect_SetInputGroupState(client.get(), 4, 1), kSimConnectOk);
    ASSERT_EQ(HostCalls.size(), 2u);
    EXPECT_EQ(HostCalls[0].kind, 'a');
    EXPECT_EQ(HostCalls[0].key, 0x42u);
    EXPECT_EQ(HostCalls[0].connectionId, id);
    EXPECT_EQ(HostCalls[0].size, 24u);
    EXPECT_EQ(HostCalls[1].kind, 's');
    EXPECT_EQ(HostCalls[1].buffer, HostCalls[0].buffer);
    EXPECT_EQ(HostCalls[1].size, 24u);
    // The send carries size 24, version 5, the request id, send number 1, and then the group 4 and
    // state 1 arguments.
    EXPECT_EQ(HostCalls[1].bytes, Bytes().U32(24).U32(5).U32(0xF0000015).U32(1).U32(4).U32(1).Get());

    // A text that does not fit gives the host's buffer back once and sends nothing.
    HostCalls.clear();
    // The 300-character name is too long. It still draws one host allocation first, which is then
    // freed.
    EXPECT_EQ(SimConnect_SubscribeToSystemEvent(client.get(), 1, std::string(300, 'z').c_str()),
              kSimConnectTextTooLong);
    ASSERT_EQ(HostCalls.size(), 2u);
    EXPECT_EQ(HostCalls[1].kind, 'f');
    EXPECT_EQ(HostCalls[1].buffer, HostCalls[0].buffer);
    EXPECT_EQ(ClientProbe::OutstandingHostBuffers(*client), 0u);

    // A submit after an in-process send has nothing staged left.
    std::uint8_t* buffer = nullptr;
    // The acquire succeeds, but the submit answers 1, as it would for an empty area.
    ASSERT_EQ(AcquireSendBuffer(client.get(), &buffer, 24), 0);
    EXPECT_EQ(SubmitSendBuffer(client.get()), 1);

    // Without host memory the staging area takes over.
    HostCalls.clear();
    HostHasMemory = false;
    ASSERT_EQ(AcquireSendBuffer(client.get(), &buffer, 24), 0);
    EXPECT_EQ(buffer, ClientProbe::StagingArea(*client));
    // The send number here is 4: number 1 went to the first request, 2 to the refused text, and 3
    // to the acquire above.
    EXPECT_EQ(buffer[12], 4);
    EXPECT_EQ(SubmitSendBuffer(client.get()), 0);
    // Only the failed allocation is recorded. The staged submit goes to the unconnected transport,
    // not through HostSend.
    ASSERT_EQ(HostCalls.size(), 1u);
    EXPECT_EQ(HostCalls[0].kind, 'a');
}

TEST_F(InProcess, DeliveredMessagesAreQueuedAndGivenBackAtTheNextFetch) {
    AnnounceKey(0x42);
    const std::uint32_t id = client->ConnectionIdValue();
    ASSERT_EQ(RegisterHostCallbacks(CallbackBlock(48, 2, 0x42, id).data()), 1u);
    HostCalls.clear();

    std::vector<std::uint8_t> event = Bytes().U32(24).U32(5).U32(4).U32(0).U32(1).U32(0).Get();
    // A key that matches no client drops the delivery without queuing it or releasing it.
    DeliverFromHost(0x43, id, 24, event.data()); // no such client: ignored
    DeliverFromHost(0x42, id, 24, event.data());
    const std::uint8_t* message = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(SimConnect_GetNextDispatch(client.get(), &message, &size), kSimConnectOk);
    EXPECT_EQ(message, event.data()) << "handed over without a copy";
    EXPECT_EQ(size, 24u);
    // The message is not released while the caller may still be reading it.
    EXPECT_TRUE(HostCalls.empty());
    // The next fetch gives the previous message back to the host, then answers Fail for the empty
    // queue and clears both outputs.
    EXPECT_EQ(SimConnect_GetNextDispatch(client.get(), &message, &size), kSimConnectFail);
    ASSERT_EQ(HostCalls.size(), 1u);
    EXPECT_EQ(HostCalls[0].kind, 'r');
    EXPECT_EQ(HostCalls[0].buffer, event.data());
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(size, 0u);
}

} // namespace
