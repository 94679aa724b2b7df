/*
 * Builds and sends the client's request messages. Each public entry passes a message id, a byte
 * size and a lambda that writes the body. SendRequest runs the shared path inside GuardEntry.
 * SendRequestUnguarded takes the client's request lock and gets a zeroed, stamped buffer from the
 * send staging functions. It then writes the size, id and version header, lets the lambda fill the
 * body from offset 16 on, and submits it. A body that cannot be written releases its buffer
 * instead, so nothing partial is sent. Text fields are 256 bytes wide, as the offsets 20, 276 and
 * 532 show.
 */
#include <cstring>
#include <mutex>

#include "simconnect/connection.h"
#include "simconnect/entry_guard.h"
#include "simconnect/send_staging.h"

namespace {

// One request: acquire, header, body, submit (or release when the body does
// not fit), all under the connection's request lock. fill answers false for a
// text that is too long.
template <typename Fill>
HRESULT SendRequestUnguarded(ClientClient* client, std::uint32_t id, std::uint32_t size, Fill& fill) {
    if (client == nullptr) {
        return kSimConnectFail;
    }
    // The lock spans acquire to submit. A submit hands over every staged byte, and a release
    // rewinds the staging write point to its own buffer. Without the lock, a second thread staging
    // in between would have its request sent early or thrown away.
    std::lock_guard<std::mutex> lock(client->RequestLock());
    std::uint8_t* buffer = nullptr;
    const int acquired = AcquireSendBuffer(client, &buffer, size);
    // 2 means the connection is lost. The request answers the status recorded when it closed
    // rather than E_FAIL, so callers can tell a lost link from a request that could not be staged.
    if (acquired == 2) {
        std::uint32_t systemError = 0;
        std::uint32_t status = 0;
        GetConnectionError(client, &systemError, &status);
        return static_cast<HRESULT>(status);
    }
    // Any other nonzero result answers E_FAIL. That covers no staging area, a full send backlog,
    // or a message larger than the room left.
    if (acquired != 0) {
        return kSimConnectFail;
    }
    // The acquired buffer comes back zeroed with dwSendID already set, so only the other three
    // header fields are written here.
    StoreU32(buffer + MessageHeader::dwSize, size);
    StoreU32(buffer + MessageHeader::dwID, id);
    StoreU32(buffer + MessageHeader::dwVersion, MessageHeader::kVersion);
    if (!fill(buffer)) {
        // Releasing rewinds the staging area to this buffer, or frees a host buffer, so a
        // half-written body never goes out with the next submit.
        ReleaseSendBuffer(client, buffer, size);
        return kSimConnectTextTooLong;
    }
    SubmitSendBuffer(client);
    return kSimConnectOk;
}

template <typename Fill>
HRESULT SendRequest(ClientClient* client, std::uint32_t id, std::uint32_t size, Fill fill) noexcept {
    // Every public entry reaches the shared path through here, so the null check, locking and
    // header writing live in one place.
    return GuardEntry([&] { return SendRequestUnguarded(client, id, size, fill); });
}

} // namespace

HRESULT SimConnect_MapClientEventToSimEvent(ClientClient* handle, std::uint32_t clientEventId,
                                            const char* simEventName) noexcept {
    return SendRequest(handle, kMapClientEventToSimEventId, kMapClientEventToSimEventBytes,
                       [&](std::uint8_t* m) {
                           // Every body in this file starts at offset 16. Here the client event id
                           // comes first, then the name in the 256-byte field at 20.
                           StoreU32(m + 16, clientEventId);
                           // CopyTextField's answer is the fill result. A name too long for its
                           // field makes the whole request answer kSimConnectTextTooLong.
                           return CopyTextField(m + 20, simEventName);
                       });
}

HRESULT SimConnect_AddClientEventToNotificationGroup(ClientClient* handle, std::uint32_t groupId,
                                                     std::uint32_t clientEventId,
                                                     std::uint32_t maskable) noexcept {
    return SendRequest(handle, kAddClientEventToNotificationGroupId, kAddClientEventToNotificationGroupBytes,
                       [&](std::uint8_t* m) {
                           // Three 32-bit fields at 16, 20 and 24. With no text the body always
                           // fits, so the fill answers true.
                           StoreU32(m + 16, groupId);
                           StoreU32(m + 20, clientEventId);
                           StoreU32(m + 24, maskable);
                           return true;
                       });
}

HRESULT SimConnect_SetNotificationGroupPriority(ClientClient* handle, std::uint32_t groupId,
                                                std::uint32_t priority) noexcept {
    return SendRequest(handle, kSetNotificationGroupPriorityId, kSetNotificationGroupPriorityBytes,
                       [&](std::uint8_t* m) {
                           StoreU32(m + 16, groupId);
                           StoreU32(m + 20, priority);
                           return true;
                       });
}

HRESULT SimConnect_AddToDataDefinition(ClientClient* handle, std::uint32_t defineId, const char* datumName,
                                       const char* unitsName, std::uint32_t datumType, float epsilon,
                                       std::uint32_t datumId) noexcept {
    return SendRequest(handle, kAddToDataDefinitionId, kAddToDataDefinitionBytes, [&](std::uint8_t* m) {
        StoreU32(m + 16, defineId);
        // Two 256-byte text fields follow each other, at 20 and 276. If the first is too long the
        // second is never copied, and either failure releases the whole message.
        if (!CopyTextField(m + 20, datumName) || !CopyTextField(m + 276, unitsName)) {
            return false;
        }
        StoreU32(m + 532, datumType);
        // The epsilon is stored as a 32-bit float between the datum type and the datum id.
        StoreF32(m + 536, epsilon);
        StoreU32(m + 540, datumId);
        return true;
    });
}

HRESULT SimConnect_RequestDataOnSimObject(ClientClient* handle, std::uint32_t requestId,
                                          std::uint32_t defineId, std::uint32_t objectId,
                                          std::uint32_t period, std::uint32_t flags, std::uint32_t origin,
                                          std::uint32_t interval, std::uint32_t limit) noexcept {
    return SendRequest(handle, kRequestDataOnSimObjectId, kRequestDataOnSimObjectBytes, [&](std::uint8_t* m) {
        // Eight 32-bit fields from 16 to 44, in argument order.
        StoreU32(m + 16, requestId);
        StoreU32(m + 20, defineId);
        StoreU32(m + 24, objectId);
        StoreU32(m + 28, period);
        StoreU32(m + 32, flags);
        StoreU32(m + 36, origin);
        StoreU32(m + 40, interval);
        StoreU32(m + 44, limit);
        return true;
    });
}

HRESULT SimConnect_SetDataOnSimObject(ClientClient* handle, std::uint32_t defineId, std::uint32_t objectId,
                                      std::uint32_t flags, std::uint32_t arrayCount, std::uint32_t unitSize,
                                      const void* data) noexcept {
    // An arrayCount of 0 is sent as 1, so the message always carries one unit of unitSize bytes at
    // least.
    const std::uint32_t count = arrayCount == 0 ? 1 : arrayCount;
    // The product can wrap. Count 2 with unitSize 0x80000000 gives dataBytes 0, and the check
    // below catches it because 0 / 0x80000000 is 0, not 2.
    const std::uint32_t dataBytes = count * unitSize;
    const std::uint32_t size = kSetDataOnSimObjectHeadBytes + dataBytes;
    // A size that wrapped past 32 bits would stage fewer bytes than the copy
    // writes; such a message could never fit the staging area anyway.
    if (size < kSetDataOnSimObjectHeadBytes || (unitSize != 0 && dataBytes / unitSize != count) ||
        (dataBytes != 0 && data == nullptr)) {
        // Checked before SendRequest, so a bad size never takes the request lock or a staging
        // buffer.
        return kSimConnectFail;
    }
    return SendRequest(handle, kSetDataOnSimObjectId, size, [&](std::uint8_t* m) {
        StoreU32(m + 16, defineId);
        StoreU32(m + 20, objectId);
        StoreU32(m + 24, flags);
        // The adjusted count is stored, so an arrayCount of 0 reaches the server as 1.
        StoreU32(m + 28, count);
        StoreU32(m + 32, unitSize);
        if (dataBytes != 0) {
            // The payload follows the fixed head directly. With unitSize 0 nothing is copied and
            // only the head is sent.
            std::memcpy(m + kSetDataOnSimObjectHeadBytes, data, dataBytes);
        }
        return true;
    });
}

HRESULT SimConnect_MapInputEventToClientEvent(ClientClient* handle, std::uint32_t inputGroupId,
                                              const char* inputDefinition, std::uint32_t downEventId,
                                              std::uint32_t downValue, std::uint32_t upEventId,
                                              std::uint32_t upValue, std::uint32_t maskable) noexcept {
    return SendRequest(handle, kMapInputEventToClientEventId, kMapInputEventToClientEventBytes,
                       [&](std::uint8_t* m) {
                           StoreU32(m + 16, inputGroupId);
                           // There is only one text field here. The five ids and values after it
                           // start at 276, past its 256 bytes.
                           if (!CopyTextField(m + 20, inputDefinition)) {
                               return false;
                           }
                           StoreU32(m + 276, downEventId);
                           StoreU32(m + 280, downValue);
                           StoreU32(m + 284, upEventId);
                           StoreU32(m + 288, upValue);
                           StoreU32(m + 292, maskable);
                           return true;
                       });
}

HRESULT SimConnect_SetInputGroupPriority(ClientClient* handle, std::uint32_t inputGroupId,
                                         std::uint32_t priority) noexcept {
    return SendRequest(handle, kSetInputGroupPriorityId, kSetInputGroupPriorityBytes, [&](std::uint8_t* m) {
        // Same two-field layout as the notification group priority body: group id at 16, value at
        // 20.
        StoreU32(m + 16, inputGroupId);
        StoreU32(m + 20, priority);
        return true;
    });
}

HRESULT SimConnect_SetInputGroupState(ClientClient* handle, std::uint32_t inputGroupId,
                                      std::uint32_t state) noexcept {
    return SendRequest(handle, kSetInputGroupStateId, kSetInputGroupStateBytes, [&](std::uint8_t* m) {
        StoreU32(m + 16, inputGroupId);
        StoreU32(m + 20, state);
        return true;
    });
}

HRESULT SimConnect_SubscribeToSystemEvent(ClientClient* handle, std::uint32_t clientEventId,
                                          const char* systemEventName) noexcept {
    return SendRequest(handle, kSubscribeToSystemEventId, kSubscribeToSystemEventBytes, [&](std::uint8_t* m) {
        StoreU32(m + 16, clientEventId);
        // The system event name uses the same 256-byte field at 20 as a sim event name, with the
        // same too-long answer.
        return CopyTextField(m + 20, systemEventName);
    });
}
